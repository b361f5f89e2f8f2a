/*
 * Waits on the user-interface thread for a handle, a condition or a time limit while running the
 * thread's queued messages, so its windows keep answering. Each turn first empties the queue, then
 * checks the condition, then the handle, then the clock. It then sleeps in
 * MsgWaitForMultipleObjects until a message arrives, the handle is signalled or the time slice
 * ends.
 */
#include "PumpWait.h"
#include "AfxCore.h"
#include "WinApp.h"

namespace {

// Runs the messages waiting now; false when WM_QUIT was among them.
bool RunWaitingMessages()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            int code = static_cast<int>(msg.wParam);
            AfxQuitRequested(&code);
            ::PostQuitMessage(code);
            return false;
        }
        if (CWinApp* app = AfxGetApp()) {
            app->DispatchThreadMessage(&msg);
        } else {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    return true;
}

} // namespace

PumpWaitResult AfxPumpWait(HANDLE handle, DWORD timeoutMs, const std::function<bool()>& done)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (!RunWaitingMessages())
            return PumpWaitResult::Quit;
        if (done && done())
            return PumpWaitResult::Done;
        if (handle && ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0)
            return PumpWaitResult::Signaled;
        // DWORD subtraction keeps the elapsed time right even when GetTickCount wraps around.
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return PumpWaitResult::TimedOut;
        DWORD left = timeoutMs - elapsed;
        // Conditions may change without a message: look again at least every 50 ms.
        DWORD slice = done ? (left < 50 ? left : 50) : left;
        ::MsgWaitForMultipleObjects(handle ? 1 : 0, handle ? &handle : nullptr, FALSE, slice, QS_ALLINPUT);
    }
}
