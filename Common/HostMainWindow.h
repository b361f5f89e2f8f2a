// How the suite's programs find the host mail server's main window: the
// first top-level window whose class name equals "OWL_Window" exactly (read
// into 32 characters) and whose title (read into 80 characters) begins with
// "Orvane Quillmar ", both case-sensitive.
#pragma once
#include <windows.h>

HWND FindHostMainWindow();
// Whether `window` is such a window.
bool IsHostMainWindow(HWND window);
