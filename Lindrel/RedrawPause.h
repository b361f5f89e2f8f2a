// Holds a control's drawing while it is rebuilt: one repaint (and one update
// of its scroll bars) for the whole rebuild instead of one per call.
#pragma once
#include <windows.h>

class RedrawPause {
public:
    explicit RedrawPause(HWND window) noexcept : m_window(window) { ::SendMessageA(m_window, WM_SETREDRAW, FALSE, 0); }
    ~RedrawPause()
    {
        ::SendMessageA(m_window, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(m_window, nullptr, TRUE);
    }
    RedrawPause(const RedrawPause&) = delete;
    RedrawPause& operator=(const RedrawPause&) = delete;

private:
    HWND m_window;
};
