// The definitions updater's entry point.
#include <windows.h>
#include "PelvaroApp.h"

static CPelvaroApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int cmdShow)
{
    return AfxWinMain(instance, prev, cmdLine, cmdShow);
}
