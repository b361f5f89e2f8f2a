// A bounded wait of the user-interface thread that keeps its windows alive:
// the thread's messages are run (offered to the window objects first, as the
// message loop does) while it waits for a handle, a condition or the time.
#pragma once
#include <windows.h>
#include <functional>

enum class PumpWaitResult {
    Signaled,   // the handle was signalled
    Done,       // the condition held
    TimedOut,   // the time ran out
    Quit,       // the thread's message loop was asked to end (the request stays queued)
};

// Waits at most `timeoutMs` for `handle` (may be null) or for `done` (may be
// empty; checked after every batch of messages). A WM_QUIT met on the way is
// posted again for the outer loop and ends the wait.
PumpWaitResult AfxPumpWait(HANDLE handle, DWORD timeoutMs, const std::function<bool()>& done = {});
