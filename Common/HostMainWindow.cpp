/*
 * Checks a window's class name and title prefix against the host's main window, and
 * FindHostMainWindow walks the top-level windows with EnumWindows, where LookForHost writes the
 * first match through its LPARAM and returns FALSE to end the walk.
 */
#include "HostMainWindow.h"

#include <cstring>

#include "SuiteMessages.h"

bool IsHostMainWindow(HWND window)
{
    char className[32] = "";
    char title[80] = "";
    ::GetClassNameA(window, className, sizeof className);
    if (std::strcmp(className, HOST_MAIN_WINDOW_CLASS) != 0)
        return false;
    ::GetWindowTextA(window, title, sizeof title);
    // Subtracting one from sizeof leaves the prefix's terminator out, so longer titles still
    // match.
    return std::strncmp(title, HOST_MAIN_WINDOW_TITLE_PREFIX, sizeof HOST_MAIN_WINDOW_TITLE_PREFIX - 1) == 0;
}

namespace {
BOOL CALLBACK LookForHost(HWND window, LPARAM param)
{
    if (!IsHostMainWindow(window))
        return TRUE;
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
}
} // namespace

HWND FindHostMainWindow()
{
    HWND found = nullptr;
    ::EnumWindows(LookForHost, reinterpret_cast<LPARAM>(&found));
    return found;
}
