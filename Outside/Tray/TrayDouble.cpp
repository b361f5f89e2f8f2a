#include "TrayDouble.h"

#include <cstring>

namespace doubles {

namespace {

// Wine's platform-independent form of NOTIFYICONDATA, sent by
// Shell_NotifyIcon as the data of WM_COPYDATA (dwData: the NIM_* message);
// the icon's bits follow it when NIF_ICON is set.
struct WineNotifyData {
    LONG hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    UINT uTimeoutOrVersion;
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    UINT width;
    UINT height;
    UINT planes;
    UINT bpp;
};

// Counts characters up to `max` or the first null, so a tip filling all 128 slots with no
// terminator still stops. It then converts in two passes, first for the size and then to fill;
// zero characters or a failed size give an empty string. For example, "Hi" gives n = 2 and a
// two-byte result.
std::string Narrow(const WCHAR* text, size_t max)
{
    size_t n = 0;
    while (n < max && text[n])
        ++n;
    if (!n)
        return std::string();
    int bytes = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), &out[0], bytes, nullptr, nullptr);
    return out;
}

} // namespace

bool DecodeWineIconRecord(const COPYDATASTRUCT* data, IconCall& call)
{
    // Bytes beyond the fixed header are the icon's bits, so a record shorter than the header is
    // refused.
    if (!data || !data->lpData || data->cbData < sizeof(WineNotifyData))
        return false;
    WineNotifyData nd;
    std::memcpy(&nd, data->lpData, sizeof nd);
    call.message = static_cast<DWORD>(data->dwData);
    // The 32-bit handle is widened through LONG_PTR, so 0x10020 becomes the HWND 0x10020 on either
    // pointer size.
    call.window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(nd.hWnd));
    call.id = nd.uID;
    call.flags = nd.uFlags;
    call.callbackMessage = nd.uCallbackMessage;
    call.tip = (nd.uFlags & NIF_TIP) ? Narrow(nd.szTip, 128) : std::string();
    // An icon counts only with NIF_ICON set, a nonzero width and height, and data beyond the
    // header.
    call.hasIcon = (nd.uFlags & NIF_ICON) && nd.width && nd.height && data->cbData > sizeof nd;
    return true;
}

TrayDouble::~TrayDouble()
{
    // Stop returns false only when the thread outlived its timeout; the handle is then still held,
    // so the thread is forced to end.
    if (!Stop() && thread_)
        ::TerminateThread(thread_.get(), 1);
}

LRESULT CALLBACK TrayDouble::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    try {
        // WM_NCCREATE comes before the other messages that need the object, so the pointer is
        // stored here; until then self is null and messages fall through to DefWindowProcW.
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<TrayDouble*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == WM_COPYDATA) {
            IconCall call;
            // FALSE tells the sender the data was not taken.
            if (!DecodeWineIconRecord(reinterpret_cast<const COPYDATASTRUCT*>(lp), call))
                return FALSE;
            // The test's thread reads calls_ through Calls, so appends take the same lock.
            raii::CsLock hold(self->lock_);
            self->calls_.push_back(call);
            return TRUE;
        }
        if (msg == WM_CLOSE) {
            ::DestroyWindow(hwnd);
            return 0;
        }
        if (msg == WM_DESTROY) {
            ::PostQuitMessage(0);
            return 0;
        }
    } catch (...) {
        // push_back can throw, and no exception may leave a window procedure.
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

DWORD WINAPI TrayDouble::ThreadProc(void* param)
{
    auto* self = static_cast<TrayDouble*>(param);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    // A class left registered by an earlier Start in this process is reused as it is.
    if (!::GetClassInfoW(instance, L"Shell_TrayWnd", &wc)) {
        wc = WNDCLASSW{};
        wc.lpfnWndProc = &TrayDouble::WndProc;
        wc.hInstance = instance;
        wc.lpszClassName = L"Shell_TrayWnd";
        ::RegisterClassW(&wc);
    }
    // Passing the object here is what WM_NCCREATE stores for WndProc.
    self->hwnd_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    instance, self);
    ::SetEvent(self->ready_.get());
    if (!self->hwnd_)
        return 1;
    MSG msg;
    // GetMessageW gives 0 on the WM_QUIT from WM_DESTROY and -1 on error; both end the loop.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}

bool TrayDouble::Start(DWORD timeoutMs)
{
    if (thread_)
        return false;
    hwnd_ = nullptr;
    ready_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    thread_.reset(::CreateThread(nullptr, 0, &TrayDouble::ThreadProc, this, 0, nullptr));
    if (!thread_)
        return false;
    // Waiting on the thread too means a thread that exits early ends the wait at once; only index
    // 0 with a window counts as success.
    HANDLE waits[2] = {ready_.get(), thread_.get()};
    return ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs) == WAIT_OBJECT_0 && hwnd_;
}

bool TrayDouble::Stop(DWORD timeoutMs)
{
    if (!thread_)
        return true;
    if (hwnd_)
        ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    // On timeout thread_ is kept, so a later Stop or the destructor can act on it.
    if (::WaitForSingleObject(thread_.get(), timeoutMs) != WAIT_OBJECT_0)
        return false;
    thread_.reset();
    hwnd_ = nullptr;
    return true;
}

std::vector<IconCall> TrayDouble::Calls() const
{
    raii::CsLock hold(lock_);
    return calls_;
}

void TrayDouble::Clear()
{
    raii::CsLock hold(lock_);
    calls_.clear();
}

// Polls every 10 ms; the unsigned subtraction stays right across a GetTickCount wrap. With count
// 2, it returns true once a second call is recorded.
bool TrayDouble::WaitForCalls(size_t count, DWORD timeoutMs) const
{
    DWORD start = ::GetTickCount();
    for (;;) {
        if (Calls().size() >= count)
            return true;
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        ::Sleep(10);
    }
}

void TrayDouble::AnnounceTaskbar() const
{
    // SMTO_ABORTIFHUNG with 2000 ms per window keeps a hung window from holding the broadcast; the
    // replies are not used.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 2000,
                          &ignored);
}

} // namespace doubles
