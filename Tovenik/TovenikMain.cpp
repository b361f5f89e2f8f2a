// The tray applet's entry point.
#include <windows.h>
#include "TovenikApp.h"

static CTovenikApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int cmdShow)
{
    return AfxWinMain(instance, prev, cmdLine, cmdShow);
}
