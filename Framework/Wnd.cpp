/*
 * Binds window handles to CWnd objects and routes their messages. CreateEx sets a per-thread CBT
 * hook. The hook subclasses the new window to StdWndProc before WM_NCCREATE reaches it. StdWndProc
 * then finds the object in the binding table and calls Dispatch, then WindowProc, then OnWndMsg.
 * OnWndMsg first offers WM_COMMAND, WM_NOTIFY and WM_CTLCOLOR* to the child control and then to
 * the parent's handlers. Unhandled messages fall back to the superclass procedure. At WM_NCDESTROY
 * the window is unbound and its old procedure restored, and PostNcDestroy is deferred until the
 * outermost handler returns. The file also keeps the process-wide app and resource-module pointers
 * and the per-thread quit request.
 */
#include "Wnd.h"
#include "WinApp.h"
#include <commctrl.h>
#include <unordered_map>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

HINSTANCE g_resourceHandle = nullptr;
CWinApp* g_app = nullptr;
thread_local bool t_quitRequested = false;
thread_local int t_quitCode = 0;
thread_local CWnd* t_pendingCreate = nullptr;
thread_local HHOOK t_createHook = nullptr;

// The table that binds a handle to its object. Every message looks its
// window up here, so the table stays in this module's memory: under Wine a
// window property costs a round trip to the server on each lookup. A DLL
// with its own copy of this library has its own table, so it never takes the
// program's objects for its own. Any thread may look up; the entries go when
// their objects detach (at the latest at WM_NCDESTROY, or in the object's
// destructor). The table lives as long as the process: windows may still be
// unbound while static objects are being destroyed.
class BindingTable {
public:
    bool Bind(HWND hwnd, CWnd* wnd) noexcept
    {
        bool bound = true;
        ::AcquireSRWLockExclusive(&m_lock);
        try {
            m_objects[hwnd] = wnd;
        } catch (...) {
            bound = false;   // out of memory: the window stays unbound
        }
        ::ReleaseSRWLockExclusive(&m_lock);
        return bound;
    }

    void Unbind(HWND hwnd) noexcept
    {
        ::AcquireSRWLockExclusive(&m_lock);
        m_objects.erase(hwnd);
        ::ReleaseSRWLockExclusive(&m_lock);
    }

    CWnd* Find(HWND hwnd) noexcept
    {
        ::AcquireSRWLockShared(&m_lock);
        auto it = m_objects.find(hwnd);
        CWnd* wnd = it == m_objects.end() ? nullptr : it->second;
        ::ReleaseSRWLockShared(&m_lock);
        return wnd;
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::unordered_map<HWND, CWnd*> m_objects;
};

BindingTable& Bindings() noexcept
{
    // The table is allocated and never deleted, so no destructor runs at process exit.
    static BindingTable* const table = new BindingTable;
    return *table;
}

bool Bind(HWND hwnd, CWnd* wnd) noexcept { return Bindings().Bind(hwnd, wnd); }
void Unbind(HWND hwnd) noexcept { Bindings().Unbind(hwnd); }

bool IsImeWindow(HWND hwnd)
{
    char cls[32] = "";
    ::GetClassNameA(hwnd, cls, sizeof cls);
    // The class name is read into 32 bytes; longer names are truncated and cannot match.
    return lstrcmpiA(cls, "IME") == 0 || lstrcmpiA(cls, "MSCTFIME UI") == 0;
}

const char kWndClass[] = "OrvaneWnd";

bool RegisterFrameworkClass()
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // Registration happens only on first use; later calls find the class and return.
    if (::GetClassInfoExA(AfxGetInstanceHandle(), kWndClass, &wc))
        return true;
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    // The hook replaces this procedure with StdWndProc, so DefWindowProcA becomes the window's
    // m_pfnSuper.
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWndClass;
    return ::RegisterClassExA(&wc) != 0;
}

} // namespace

HINSTANCE AfxGetInstanceHandle() noexcept
{
    // __ImageBase is the base of the module this code is linked into, so a DLL gets its own handle
    // rather than the program's.
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

HINSTANCE AfxGetResourceHandle() noexcept
{
    return g_resourceHandle ? g_resourceHandle : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE module) noexcept
{
    g_resourceHandle = module;
}

CWinApp* AfxGetApp() noexcept
{
    return g_app;
}

void AfxPostQuitMessage(int exitCode) noexcept
{
    // The flag is per-thread, so each thread's message loop sees only its own request.
    if (!t_quitRequested) {
        t_quitRequested = true;
        t_quitCode = exitCode;
    }
    // A repeated request carries the code of the first one.
    ::PostQuitMessage(t_quitCode);
}

void AfxResetQuitRequest() noexcept
{
    // Clears the flag, so the next AfxPostQuitMessage on this thread records its own code again.
    t_quitRequested = false;
}

bool AfxQuitRequested(int* exitCode) noexcept
{
    if (t_quitRequested && exitCode)
        *exitCode = t_quitCode;
    return t_quitRequested;
}

void AfxSetApp(CWinApp* app) noexcept
{
    g_app = app;
}

// ---- CWnd ---------------------------------------------------------------

LRESULT CALLBACK FrameworkCbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && t_pendingCreate) {
        HWND hwnd = reinterpret_cast<HWND>(wParam);
        // An IME helper window created on this thread is skipped, so the pending object stays for
        // the window being created.
        if (!IsImeWindow(hwnd)) {
            CWnd* wnd = t_pendingCreate;
            // The pending object is cleared before subclassing, so only one window per CreateEx
            // call takes the object.
            t_pendingCreate = nullptr;
            wnd->SubclassWindow(hwnd);
        }
    }
    return ::CallNextHookEx(t_createHook, code, wParam, lParam);
}

void CWnd::HookWindowCreate(CWnd* wnd) noexcept
{
    t_pendingCreate = wnd;
    // One hook per thread is enough; it is kept until UnhookWindowCreate.
    if (!t_createHook)
        t_createHook = ::SetWindowsHookExA(WH_CBT, FrameworkCbtHook, nullptr, ::GetCurrentThreadId());
}

bool CWnd::UnhookWindowCreate() noexcept
{
    // True when the hook consumed the pending object.
    bool used = t_pendingCreate == nullptr;
    t_pendingCreate = nullptr;
    if (t_createHook) {
        ::UnhookWindowsHookEx(t_createHook);
        t_createHook = nullptr;
    }
    return used;
}

CWnd::~CWnd()
{
    if (m_hWnd) {
        HWND hwnd = m_hWnd;
        // The flag is read before unbinding, because Detach clears m_bCreated.
        bool created = m_bCreated;
        if (m_pfnSuper)
            UnsubclassWindow();
        else
            Detach();
        // A window this object made goes with it; a window it only borrowed
        // (a dialog item, say) is left to its owner.
        if (created && ::IsWindow(hwnd))
            ::DestroyWindow(hwnd);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) noexcept
{
    if (!hwnd)
        return nullptr;
    return Bindings().Find(hwnd);
}

bool CWnd::CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                    int x, int y, int cx, int cy, HWND parent, HMENU menuOrId, void* param)
{
    if (m_hWnd)
        return false;
    if (!className) {
        if (!RegisterFrameworkClass())
            return false;
        className = kWndClass;
    }
    // The hook must be in place before CreateWindowExA, because the creation messages are sent
    // from inside that call.
    HookWindowCreate(this);
    HWND hwnd = ::CreateWindowExA(exStyle, className, windowName ? windowName : "", style, x, y, cx, cy,
                                  parent, menuOrId, AfxGetInstanceHandle(), param);
    UnhookWindowCreate();
    if (!hwnd)
        return false;
    m_bCreated = true;
    return true;
}

bool CWnd::Attach(HWND hwnd) noexcept
{
    // Refuses a handle already bound to any object. Attach does not change the window procedure,
    // so messages reach this object only if the procedure is already StdWndProc.
    if (m_hWnd || !hwnd || FromHandlePermanent(hwnd))
        return false;
    if (!Bind(hwnd, this))
        return false;
    m_hWnd = hwnd;
    return true;
}

HWND CWnd::Detach() noexcept
{
    HWND hwnd = m_hWnd;
    if (hwnd)
        Unbind(hwnd);
    m_hWnd = nullptr;
    m_pfnSuper = nullptr;
    m_bCreated = false;
    return hwnd;
}

bool CWnd::SubclassWindow(HWND hwnd) noexcept
{
    if (m_hWnd || !hwnd || FromHandlePermanent(hwnd))
        return false;
    // The window is bound before its procedure is swapped, so the first message through StdWndProc
    // finds the object.
    if (!Bind(hwnd, this))
        return false;
    m_hWnd = hwnd;
    WNDPROC old = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StdWndProc)));
    // The previous procedure is taken as the superclass; a zero return counts as failure and the
    // binding is undone.
    if (!old) {
        Unbind(hwnd);
        m_hWnd = nullptr;
        return false;
    }
    m_pfnSuper = old;
    return true;
}

bool CWnd::SubclassDlgItem(UINT id, CWnd* parent) noexcept
{
    if (!parent || !parent->m_hWnd)
        return false;
    HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return item && SubclassWindow(item);
}

HWND CWnd::UnsubclassWindow() noexcept
{
    HWND hwnd = m_hWnd;
    if (!hwnd)
        return nullptr;
    if (m_pfnSuper) {
        // Only put the old procedure back when nobody has subclassed on top.
        if (::GetWindowLongPtrA(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&CWnd::StdWndProc))
            ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    return Detach();
}

bool CWnd::DestroyWindow() noexcept
{
    if (!m_hWnd)
        return false;
    return ::DestroyWindow(m_hWnd) != FALSE;
}

LRESULT CALLBACK CWnd::StdWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = FromHandlePermanent(hwnd);
    // An unbound handle, or one whose object now holds a different window, gets default
    // processing.
    if (!wnd || wnd->m_hWnd != hwnd)
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return wnd->Dispatch(message, wParam, lParam);
}

LRESULT CWnd::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Saving and restoring m_current lets nested sent messages run without changing what Default()
    // passes on for the outer message.
    CurrentMessage saved = m_current;
    m_current = {message, wParam, lParam};
    ++m_nDispatchDepth;
    LRESULT result = 0;
    try {
        result = WindowProc(message, wParam, lParam);
    } catch (...) {
        ::OutputDebugStringA("CWnd: an exception ended a message handler\n");
        result = 0;
        // If the handler threw during WM_NCDESTROY, the superclass still gets the message, so it
        // can run its own teardown.
        if (message == WM_NCDESTROY && m_pfnSuper)
            ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    }
    m_current = saved;
    if (message == WM_NCDESTROY) {
        // The window is gone: unbind it, and end the program's message loop
        // when it was the main window.
        HWND hwnd = m_hWnd;
        WNDPROC super = m_pfnSuper;
        Detach();
        // The original procedure is restored, so any messages sent after this point go to it
        // directly.
        if (super && ::IsWindow(hwnd))
            ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
        CWinApp* app = AfxGetApp();
        if (app && app->m_pMainWnd == this) {
            app->m_pMainWnd = nullptr;
            AfxPostQuitMessage(0);
        }
        m_bPostNcDestroyDue = true;
    }
    // A window destroyed from inside one of its own handlers (a WM_CLOSE
    // handler calling DestroyWindow, say) gets PostNcDestroy only when that
    // outer handler has returned: PostNcDestroy may delete the object.
    if (--m_nDispatchDepth == 0 && m_bPostNcDestroyDue) {
        m_bPostNcDestroyDue = false;
        try {
            PostNcDestroy();
        } catch (...) {
            ::OutputDebugStringA("CWnd: an exception ended PostNcDestroy\n");
        }
        // Nothing of the object may be touched from here on.
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result))
        return result;
    return DefWindowProc(message, wParam, lParam);
}

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_COMMAND: {
        HWND control = reinterpret_cast<HWND>(lParam);
        // lParam is zero for menu and accelerator commands, so only controls are offered the
        // message first.
        if (control && control != m_hWnd) {
            CWnd* child = FromHandlePermanent(control);
            if (child && child->OnChildNotify(message, wParam, lParam, result))
                return true;
        }
        if (OnCommand(wParam, lParam)) {
            *result = 0;
            return true;
        }
        return false;
    }
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        // Only direct children of this window get their own notifications reflected back to them.
        if (header && header->hwndFrom && header->hwndFrom != m_hWnd && ::GetParent(header->hwndFrom) == m_hWnd) {
            CWnd* child = FromHandlePermanent(header->hwndFrom);
            if (child && child->OnChildNotify(message, wParam, lParam, result))
                return true;
        }
        return OnNotify(wParam, lParam, result);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        // The offset gives the CTLCOLOR_* value. For example, WM_CTLCOLORSTATIC gives 6.
        UINT type = message - WM_CTLCOLORMSGBOX;
        if (control && control != m_hWnd) {
            CWnd* child = FromHandlePermanent(control);
            if (child && child->OnChildNotify(message, wParam, lParam, result))
                return true;
        }
        HBRUSH brush = OnCtlColor(dc, control, type);
        if (brush) {
            *result = reinterpret_cast<LRESULT>(brush);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper)
        return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

bool CWnd::PreTranslateMessage(MSG*)
{
    return false;
}

bool CWnd::OnCommand(WPARAM, LPARAM)
{
    return false;
}

bool CWnd::OnNotify(WPARAM, LPARAM, LRESULT*)
{
    return false;
}

HBRUSH CWnd::OnCtlColor(HDC, HWND, UINT)
{
    return nullptr;
}

bool CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // This range test relies on the WM_CTLCOLOR* messages having consecutive values, from MSGBOX
    // to STATIC.
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        HBRUSH brush = CtlColor(reinterpret_cast<HDC>(wParam), message - WM_CTLCOLORMSGBOX);
        if (!brush)
            return false;
        *result = reinterpret_cast<LRESULT>(brush);
        return true;
    }
    if (message == WM_COMMAND) {
        // HIWORD(wParam) is the control's notification code.
        if (!OnReflectedCommand(HIWORD(wParam)))
            return false;
        *result = 0;
        return true;
    }
    if (message == WM_NOTIFY)
        return OnReflectedNotify(reinterpret_cast<NMHDR*>(lParam), result);
    return false;
}

HBRUSH CWnd::CtlColor(HDC, UINT)
{
    return nullptr;
}

bool CWnd::OnReflectedCommand(UINT)
{
    return false;
}

bool CWnd::OnReflectedNotify(NMHDR*, LRESULT*)
{
    return false;
}

CString CWnd::GetWindowTextOf(HWND window)
{
    CString text;
    int n = window ? ::GetWindowTextLengthA(window) : 0;
    if (n > 0) {
        // n + 1 leaves room for the NUL that GetWindowTextA writes.
        char* buf = text.GetBuffer(n + 1);
        int got = ::GetWindowTextA(window, buf, n + 1);
        // The length is trimmed to what was actually copied: 5 characters give a buffer of 6 and a
        // final length of 5. A failed read leaves the text empty.
        text.ReleaseBuffer(got > 0 ? got : 0);
    }
    return text;
}

CString CWnd::GetWindowText() const
{
    return GetWindowTextOf(m_hWnd);
}

CString CWnd::GetDlgItemText(int id) const
{
    return GetWindowTextOf(::GetDlgItem(m_hWnd, id));
}

UINT CWnd::GetDlgItemInt(int id, bool* ok, bool isSigned) const noexcept
{
    BOOL translated = FALSE;
    UINT v = ::GetDlgItemInt(m_hWnd, id, &translated, isSigned);
    if (ok)
        *ok = translated != FALSE;
    return v;
}

int CWnd::GetCheckedRadioButton(int first, int last) const noexcept
{
    // Buttons are checked in ascending id order and the first checked one wins; 0 means none in
    // the range is checked.
    for (int id = first; id <= last; ++id)
        if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED)
            return id;
    return 0;
}

bool CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) noexcept
{
    DWORD style = GetStyle();
    DWORD changed = (style & ~remove) | add;
    // Returns false without touching the window when the bits are already as asked.
    if (changed == style)
        return false;
    ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    // Style bits are cached by the system, so a caller passes, for example, SWP_FRAMECHANGED to
    // make the frame change take effect.
    if (swpFlags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    return true;
}
