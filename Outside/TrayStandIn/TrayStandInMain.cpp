// TrayStandIn.exe: a dialog in the tray applet's place ("#32770",
// "Castrel for Quillmar") that records WM_TRAY_REFRESH and WM_STOP_REQUEST.
#include <windows.h>
#include <cstdlib>

#include "RecordedWindows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return doubles::RunRecordedWindowProgram(doubles::TrayDialogOptions(std::string()), __argc, __argv);
}
