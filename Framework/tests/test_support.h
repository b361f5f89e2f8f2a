// Helpers of the class library's tests: message pumping with a bound (the
// shared test-side pump) and the queue's WM_QUIT.
#pragma once
#include <windows.h>

#include "SuiteTestSupport.h"

using testsupport::PumpUntil;

// Runs the messages that are waiting now (and those they post), briefly.
inline void PumpPending(DWORD ms = 50)
{
    testsupport::PumpFor(ms);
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
