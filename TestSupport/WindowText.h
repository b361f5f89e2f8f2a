// A window's title read without sending it a message. GetWindowText sends
// WM_GETTEXT to a window of another thread of this process and waits for the
// answer: a helper thread that does so while the window's thread is joining
// it (or blocked in any other wait that does not pump) never returns. Wine
// and Windows keep the title a window was given with the window itself,
// which InternalGetWindowText reads directly.
#pragma once
#include <windows.h>

#include <string>

namespace testsupport {

// The window's title in the ANSI code page ("" for none or no window).
inline std::string WindowText(HWND window)
{
    WCHAR wide[1024] = L"";
    int n = ::InternalGetWindowText(window, wide, 1024);
    if (n <= 0)
        return std::string();
    char narrow[4096] = "";
    int m = ::WideCharToMultiByte(CP_ACP, 0, wide, n, narrow, sizeof narrow, nullptr, nullptr);
    return std::string(narrow, m > 0 ? m : 0);
}

} // namespace testsupport
