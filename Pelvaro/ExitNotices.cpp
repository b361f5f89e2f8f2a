#include "ExitNotices.h"

// Filled in by the exit-notice work: the host's updater-exit command, the
// success command through the host API and the tray applet's refresh.
void SendExitNotices(bool, int)
{
}
