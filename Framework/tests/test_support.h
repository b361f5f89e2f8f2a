// Helpers of the class library's tests: message pumping with a bound.
#pragma once
#include <windows.h>
#include <functional>

// Runs this thread's messages until `done` holds or `ms` have passed.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000)
{
    DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        if (done())
            return true;
        if (::GetTickCount() - start > ms)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// Runs the messages that are waiting now (and those they post), briefly.
inline void PumpPending(DWORD ms = 50)
{
    PumpUntil([] { return false; }, ms);
}

// Removes a WM_QUIT left in the queue by a test (and reports its code).
inline bool TakeQuit(int* code = nullptr)
{
    MSG msg;
    if (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        if (code)
            *code = static_cast<int>(msg.wParam);
        return true;
    }
    return false;
}
