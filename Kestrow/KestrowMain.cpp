// Kestrow.exe: a program without a window.
#include <windows.h>

#include <cstdlib>

#include "Launcher.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return RunLauncher(__argc, __argv);
}
