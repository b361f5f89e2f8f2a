/*
 * Creates windows that append each message they handle as one line of a record file: a top-level
 * window or a modeless dialog built from an in-memory template. Each window gets a heap
 * WindowState as its creation parameter, keeps it in GWLP_USERDATA and deletes it on WM_NCDESTROY,
 * and both window procedures go through Handle. RunRecordedWindowProgram turns argument pairs into
 * options, creates the window, signals a ready event and pumps messages, and WindowThread does the
 * same on a thread of its own between Start and Stop.
 */
#include "RecordedWindows.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "DoubleRecord.h"
#include "SuiteMessages.h"

namespace doubles {
namespace {

// Per-window state; after a successful create it is owned by the window, not the caller.
struct WindowState {
    WindowOptions options;
};

std::string Num(unsigned long long v) { return std::to_string(v); }
std::string SNum(long long v) { return std::to_string(v); }

// Drops one trailing NUL before escaping, so cbData 6 holding hello and its NUL gives hello; a
// null block, null data or zero size gives an empty field.
std::string CopyDataText(const COPYDATASTRUCT* cds)
{
    if (!cds || !cds->lpData || cds->cbData == 0)
        return std::string();
    const char* data = static_cast<const char*>(cds->lpData);
    size_t length = cds->cbData;
    if (data[length - 1] == '\0')
        --length;
    return EscapeField(data, length);
}

// Common message handling of both window kinds; true when handled.
bool Handle(WindowState* state, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    const std::string& rec = state->options.recordPath;
    result = 0;
    switch (msg) {
    case WM_DOUBLE_SYNC:
        AppendRecordLine(rec, JoinFields({"SYNC", Num(wp)}));
        return true;
    // Closing destroys the window, and WM_DESTROY posts the quit that ends RunMessageLoop, so
    // closing either kind of window ends its thread's loop.
    case WM_CLOSE:
        ::DestroyWindow(hwnd);
        return true;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return true;
    default:
        break;
    }
    if (state->options.kind == WindowKind::HostMain) {
        switch (msg) {
        case WM_HOST_COMMAND:
            AppendRecordLine(rec, JoinFields({"WM_HOST_COMMAND", Num(wp), SNum(lp)}));
            // The sleep comes after the record line, so a sender waiting for the reply is held up
            // by answerDelayMs.
            if (state->options.answerDelayMs)
                ::Sleep(state->options.answerDelayMs);
            return true;
        case WM_COPYDATA: {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            AppendRecordLine(rec, JoinFields({"WM_COPYDATA", Num(cds ? cds->dwData : 0),
                                              Num(cds ? cds->cbData : 0), CopyDataText(cds)}));
            // TRUE is the reply WM_COPYDATA returns to its sender.
            result = TRUE;
            return true;
        }
        case WM_PLUGIN_DATA:
            // lp is read only when pluginDataInProcess allows it, else question marks are
            // recorded; only the low byte of wp is kept, e.g. wp 0x1234 is recorded as 52.
            if (state->options.pluginDataInProcess && lp) {
                auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
                AppendRecordLine(rec, JoinFields({"WM_PLUGIN_DATA", Num(wp & 0xFF), Num(cds->dwData),
                                                  Num(cds->cbData), CopyDataText(cds)}));
            } else {
                AppendRecordLine(rec, JoinFields({"WM_PLUGIN_DATA", Num(wp & 0xFF), "?", "?",
                                                  "(data of another process)"}));
            }
            return true;
        default:
            break;
        }
    } else {
        switch (msg) {
        case WM_TRAY_REFRESH:
            AppendRecordLine(rec, JoinFields({"WM_TRAY_REFRESH", Num(wp), SNum(lp)}));
            return true;
        case WM_STOP_REQUEST:
            AppendRecordLine(rec, JoinFields({"WM_STOP_REQUEST", Num(wp), SNum(lp)}));
            return true;
        default:
            break;
        }
    }
    return false;
}

LRESULT CALLBACK HostWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    try {
        // WM_NCCREATE carries the state pointer given to CreateWindowExA; messages before it find
        // no state and go straight to DefWindowProcA.
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (state) {
            LRESULT result = 0;
            if (Handle(state, hwnd, msg, wp, lp, result))
                return result;
            // Handle never claims WM_NCDESTROY, so it reaches here as the window's last message;
            // the slot is cleared before the delete.
            if (msg == WM_NCDESTROY) {
                ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
                delete state;
            }
        }
    } catch (...) {
    }
    return ::DefWindowProcA(hwnd, msg, wp, lp);
}

INT_PTR CALLBACK TrayDlgProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    try {
        // lp is the state passed to CreateDialogIndirectParamA; TRUE lets the dialog manager set
        // the default focus.
        if (msg == WM_INITDIALOG) {
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, lp);
            return TRUE;
        }
        auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (!state)
            return FALSE;
        if (msg == WM_NCDESTROY) {
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            delete state;
            return FALSE;
        }
        LRESULT result = 0;
        // A dialog procedure hands a result back through DWLP_MSGRESULT and returns TRUE to mark
        // the message handled; FALSE leaves it to the dialog manager.
        if (Handle(state, hwnd, msg, wp, lp, result)) {
            ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
    } catch (...) {
    }
    return FALSE;
}

HWND CreateHostMain(std::unique_ptr<WindowState> state)
{
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    if (!::GetClassInfoA(instance, state->options.className.c_str(), &wc)) {
        wc = WNDCLASSA{};
        wc.lpfnWndProc = HostWndProc;
        wc.hInstance = instance;
        wc.lpszClassName = state->options.className.c_str();
        wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
        if (!::RegisterClassA(&wc))
            return nullptr;
    }
    std::string cls = state->options.className;
    std::string title = state->options.title;
    HWND hwnd = ::CreateWindowExA(0, cls.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr,
                                  instance, state.get());
    if (hwnd)
        state.release(); // owned by the window from here on
    return hwnd;
}

HWND CreateTrayDialog(std::unique_ptr<WindowState> state)
{
    // An in-memory dialog template: header, no menu, the default class, the title.
    std::vector<WORD> tpl(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3 + state->options.title.size() + 1 + 1, 0);
    auto* dlg = reinterpret_cast<DLGTEMPLATE*>(tpl.data());
    // Without WS_VISIBLE the dialog is created hidden; cx and cy are in dialog units.
    dlg->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    dlg->cdit = 0;
    dlg->cx = 160;
    dlg->cy = 80;
    WORD* p = tpl.data() + sizeof(DLGTEMPLATE) / sizeof(WORD);
    *p++ = 0; // menu
    *p++ = 0; // class
    // Template strings are UTF-16 even for the A call; each byte of the title is widened to one
    // WORD unchanged.
    for (char c : state->options.title)
        *p++ = static_cast<unsigned char>(c);
    *p++ = 0;
    HWND hwnd = ::CreateDialogIndirectParamA(::GetModuleHandleA(nullptr), dlg, nullptr, TrayDlgProc,
                                             reinterpret_cast<LPARAM>(state.get()));
    if (hwnd)
        state.release();
    return hwnd;
}

} // namespace

WindowOptions TrayDialogOptions(const std::string& recordPath)
{
    WindowOptions o;
    o.kind = WindowKind::TrayDialog;
    o.className = "#32770";
    o.title = "Castrel for Quillmar";
    o.recordPath = recordPath;
    return o;
}

HWND CreateRecordedWindow(const WindowOptions& options)
{
    try {
        auto state = std::make_unique<WindowState>();
        state->options = options;
        if (options.kind == WindowKind::TrayDialog)
            return CreateTrayDialog(std::move(state));
        return CreateHostMain(std::move(state));
    } catch (...) {
        return nullptr;
    }
}

int RunMessageLoop()
{
    MSG msg;
    BOOL rc;
    // GetMessageA returns 0 on WM_QUIT and -1 on error; the exit value is the quit's wParam, 0
    // after WM_DESTROY.
    while ((rc = ::GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        if (rc == -1)
            return -1;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

int RunRecordedWindowProgram(WindowOptions options, int argc, char** argv)
{
    try {
        std::string readyEvent;
        // Arguments come as name and value pairs from argv[1]; unknown names are skipped and a
        // last name without a value is ignored, e.g. /record r.txt /delay 200 sets both.
        for (int i = 1; i + 1 < argc; i += 2) {
            std::string name = argv[i];
            std::string value = argv[i + 1];
            if (name == "/record")
                options.recordPath = value;
            else if (name == "/title")
                options.title = value;
            else if (name == "/class")
                options.className = value;
            else if (name == "/ready")
                readyEvent = value;
            else if (name == "/answer-late")
                options.answerDelayMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
            else if (name == "/delay")
                options.createDelayMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        }
        // The pointer of a WM_PLUGIN_DATA from another process is not ours to read.
        options.pluginDataInProcess = false;
        if (options.createDelayMs)
            ::Sleep(options.createDelayMs);
        HWND hwnd = CreateRecordedWindow(options);
        if (!hwnd)
            return 3;
        // The event is set only after the window exists, so a waiter may look for it at once; a
        // missing event is not an error.
        if (!readyEvent.empty()) {
            raii::Handle ev(::OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str()));
            if (ev)
                ::SetEvent(ev.get());
        }
        return RunMessageLoop();
    } catch (...) {
        return 4;
    }
}

DWORD WINAPI WindowThread::ThreadProc(void* param)
{
    auto* self = static_cast<WindowThread*>(param);
    try {
        // Created on this thread so its messages are pumped here; ready is set even on failure, so
        // Start need not wait out its timeout.
        self->hwnd_ = CreateRecordedWindow(self->options_);
        ::SetEvent(self->ready_.get());
        if (!self->hwnd_)
            return 1;
        return static_cast<DWORD>(RunMessageLoop());
    } catch (...) {
        ::SetEvent(self->ready_.get());
        return 1;
    }
}

bool WindowThread::Start(const WindowOptions& options, DWORD timeoutMs)
{
    // A second Start is refused while a thread handle is held.
    if (thread_)
        return false;
    options_ = options;
    hwnd_ = nullptr;
    ready_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ready_)
        return false;
    thread_.reset(::CreateThread(nullptr, 0, &WindowThread::ThreadProc, this, 0, nullptr));
    if (!thread_)
        return false;
    HANDLE waits[2] = {ready_.get(), thread_.get()};
    // Waiting on the thread handle too catches a thread that ends without setting ready; true only
    // when ready came first and a window exists.
    DWORD rc = ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    return rc == WAIT_OBJECT_0 && hwnd_ != nullptr;
}

WindowThread::~WindowThread()
{
    // Stop runs with its default timeout; a thread that has not ended by then is terminated.
    if (!Stop() && thread_) {
        // A window thread that does not end would outlive this object.
        ::TerminateThread(thread_.get(), 1);
    }
}

bool WindowThread::Stop(DWORD timeoutMs)
{
    if (!thread_)
        return true;
    // WM_CLOSE leads through DestroyWindow and WM_DESTROY to the quit that ends the thread's loop.
    if (hwnd_)
        ::PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    bool ended = ::WaitForSingleObject(thread_.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!ended)
        return false; // keep the handle: the thread still uses this object
    thread_.reset();
    hwnd_ = nullptr;
    return true;
}

} // namespace doubles
