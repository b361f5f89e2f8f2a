// CWnd: a window object bound to one window handle.
//
// Messages reach the object through its virtual WindowProc. The default
// WindowProc calls OnWndMsg, which
//   - reflects WM_COMMAND, WM_NOTIFY and WM_CTLCOLOR* sent by a child control
//     to that child's object first (OnChildNotify), so a control class can
//     paint itself and handle its own clicks,
//   - then offers WM_COMMAND to OnCommand, WM_NOTIFY to OnNotify and
//     WM_CTLCOLOR* to OnCtlColor,
// and whatever is left goes to DefWindowProc: the window procedure that was in
// place before the object took the window over (or DefWindowProc itself).
// Derived classes override WindowProc (switch on the message, call the base
// for the rest) or the On* hooks.
//
// The object owns no window by default: windows it creates or subclasses are
// detached when they are destroyed, and PostNcDestroy is called last.
#pragma once
#include <windows.h>
#include "AfxCore.h"
#include "WinString.h"

class CWnd {
public:
    CWnd() noexcept = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const noexcept { return m_hWnd; }

    // The object bound to a window handle by this library, or null.
    static CWnd* FromHandlePermanent(HWND hwnd) noexcept;

    // Creates a window of a registered class (null: the library's own class
    // "OrvaneWnd", a plain window with an arrow cursor and the window colour).
    bool CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                  int x, int y, int cx, int cy, HWND parent, HMENU menuOrId, void* param = nullptr);

    // Binds an existing window without changing its window procedure: the
    // object then sees no messages (useful for calling helpers on it).
    bool Attach(HWND hwnd) noexcept;
    HWND Detach() noexcept;
    // Binds an existing window and routes its messages through WindowProc.
    bool SubclassWindow(HWND hwnd) noexcept;
    bool SubclassDlgItem(UINT id, CWnd* parent) noexcept;
    HWND UnsubclassWindow() noexcept;

    bool DestroyWindow() noexcept;

    // Message processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Runs the default processing of the message being handled now.
    LRESULT Default();
    // Called in the message loop before a message of this window (or of a
    // child) is dispatched; true when it has been handled.
    virtual bool PreTranslateMessage(MSG* msg);
    // Called after the last message (WM_NCDESTROY) of the window, once every
    // handler of the object has returned (so it may delete the object).
    virtual void PostNcDestroy() {}

    // Hooks of the default OnWndMsg.
    virtual bool OnCommand(WPARAM wParam, LPARAM lParam);   // true: handled (result 0)
    virtual bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // WM_CTLCOLOR* of a child (or of the window itself for a dialog's
    // WM_CTLCOLORDLG); null lets the default colouring apply.
    virtual HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlType);
    // A notification of this control reflected by its parent. The default
    // sends WM_CTLCOLOR* to CtlColor, WM_COMMAND to OnReflectedCommand and
    // WM_NOTIFY to OnReflectedNotify.
    virtual bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual HBRUSH CtlColor(HDC dc, UINT ctlType);                 // null: not handled
    virtual bool OnReflectedCommand(UINT notifyCode);              // true: handled
    virtual bool OnReflectedNotify(NMHDR* header, LRESULT* result); // true: handled

    // Helpers over the window.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const noexcept { return ::SendMessageA(m_hWnd, message, wParam, lParam); }
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const noexcept { return ::PostMessageA(m_hWnd, message, wParam, lParam) != FALSE; }
    void SetWindowText(const char* text) noexcept { ::SetWindowTextA(m_hWnd, text ? text : ""); }
    CString GetWindowText() const;
    // The text of any window or control, empty when it has none.
    static CString GetWindowTextOf(HWND window);
    void GetWindowText(CString& text) const { text = GetWindowText(); }
    HWND GetDlgItem(int id) const noexcept { return ::GetDlgItem(m_hWnd, id); }
    void SetDlgItemText(int id, const char* text) noexcept { ::SetDlgItemTextA(m_hWnd, id, text ? text : ""); }
    CString GetDlgItemText(int id) const;
    void SetDlgItemInt(int id, UINT value, bool isSigned = true) noexcept { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
    UINT GetDlgItemInt(int id, bool* ok = nullptr, bool isSigned = true) const noexcept;
    void CheckDlgButton(int id, UINT check) noexcept { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const noexcept { return ::IsDlgButtonChecked(m_hWnd, id); }
    void CheckRadioButton(int first, int last, int check) noexcept { ::CheckRadioButton(m_hWnd, first, last, check); }
    int GetCheckedRadioButton(int first, int last) const noexcept;
    bool ShowWindow(int cmd) noexcept { return ::ShowWindow(m_hWnd, cmd) != FALSE; }
    bool EnableWindow(bool enable = true) noexcept { return ::EnableWindow(m_hWnd, enable) != FALSE; }
    bool IsWindowVisible() const noexcept { return ::IsWindowVisible(m_hWnd) != FALSE; }
    bool IsWindowEnabled() const noexcept { return ::IsWindowEnabled(m_hWnd) != FALSE; }
    bool IsWindow() const noexcept { return m_hWnd && ::IsWindow(m_hWnd); }
    void UpdateWindow() noexcept { ::UpdateWindow(m_hWnd); }
    void Invalidate(bool erase = true) noexcept { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void RedrawWindow(UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) noexcept { ::RedrawWindow(m_hWnd, nullptr, nullptr, flags); }
    HWND GetParent() const noexcept { return ::GetParent(m_hWnd); }
    HWND SetFocus() noexcept { return ::SetFocus(m_hWnd); }
    bool SetForegroundWindow() noexcept { return ::SetForegroundWindow(m_hWnd) != FALSE; }
    DWORD GetStyle() const noexcept { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const noexcept { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }
    bool ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0) noexcept;
    void SetFont(HFONT font, bool redraw = true) noexcept { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw); }
    HFONT GetFont() const noexcept { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    HICON SetIcon(HICON icon, bool big) noexcept { return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon))); }
    void GetClientRect(RECT* rc) const noexcept { ::GetClientRect(m_hWnd, rc); }
    void GetWindowRect(RECT* rc) const noexcept { ::GetWindowRect(m_hWnd, rc); }
    void ScreenToClient(RECT* rc) const noexcept { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(rc), 2); }
    void MoveWindow(int x, int y, int cx, int cy, bool repaint = true) noexcept { ::MoveWindow(m_hWnd, x, y, cx, cy, repaint); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse) noexcept { return ::SetTimer(m_hWnd, id, elapse, nullptr); }
    bool KillTimer(UINT_PTR id) noexcept { return ::KillTimer(m_hWnd, id) != FALSE; }
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK) noexcept { return ::MessageBoxA(m_hWnd, text, caption, type); }
    int GetDlgCtrlID() const noexcept { return ::GetDlgCtrlID(m_hWnd); }

    // The window procedure that routes to objects (public for dialogs and
    // the creation hook).
    static LRESULT CALLBACK StdWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    WNDPROC m_pfnSuper = nullptr;   // the procedure before subclassing
    bool m_bCreated = false;        // this object created the window: its destructor destroys it

    // The next window created on this thread is subclassed to `wnd` as soon
    // as it exists (before WM_NCCREATE), so the object sees its WM_CREATE.
    static void HookWindowCreate(CWnd* wnd) noexcept;
    static bool UnhookWindowCreate() noexcept;   // true when the hook was used

private:
    friend LRESULT CALLBACK FrameworkCbtHook(int, WPARAM, LPARAM);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    struct CurrentMessage { UINT message; WPARAM wParam; LPARAM lParam; };
    CurrentMessage m_current{0, 0, 0};
    int m_nDispatchDepth = 0;           // messages of this object being handled now
    bool m_bPostNcDestroyDue = false;   // the window is gone; PostNcDestroy runs when the outermost handler returns
};
