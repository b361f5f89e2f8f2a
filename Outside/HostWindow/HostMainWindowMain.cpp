// HostMainWindow.exe: the host mail server's main window for tests and the demo.
#include <windows.h>
#include <cstdlib>

#include "RecordedWindows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return doubles::RunRecordedWindowProgram(doubles::WindowOptions{}, __argc, __argv);
}
