// The update-log viewer's entry point.
#include <windows.h>
#include "LindrelApp.h"

static CLindrelApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int cmdShow)
{
    return AfxWinMain(instance, prev, cmdLine, cmdShow);
}
