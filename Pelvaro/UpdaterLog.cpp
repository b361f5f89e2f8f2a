#include "UpdaterLog.h"
#include "WinString.h"
#include "resource.h"
#include "UpdaterMessages.h"

namespace {

// The lock lives as long as the process: a worker that outlasts the exit may
// still reach it while static objects are being destroyed.
CRITICAL_SECTION* LogLock()
{
    static CRITICAL_SECTION* cs = [] {
        auto* p = new CRITICAL_SECTION;
        ::InitializeCriticalSection(p);
        return p;
    }();
    return cs;
}

std::atomic<DWORD> g_onlyWriter{0};
std::atomic<HANDLE> g_cancelEvent{nullptr};

} // namespace

UpdaterShared& Updater()
{
    static UpdaterShared shared;
    return shared;
}

void LockLogs() noexcept { ::EnterCriticalSection(LogLock()); }
void UnlockLogs() noexcept { ::LeaveCriticalSection(LogLock()); }

bool MayWriteLogs() noexcept
{
    DWORD only = g_onlyWriter.load();
    return !only || only == ::GetCurrentThreadId();
}

void RestrictLogWritesToThisThread() noexcept
{
    LockLogs();
    g_onlyWriter = ::GetCurrentThreadId();
    UnlockLogs();
}

void AllowLogWritesFromAllThreads() noexcept
{
    LockLogs();
    g_onlyWriter = 0;
    UnlockLogs();
}

void LogAction(const char* action, UINT statusId, const char* object)
{
    DWORD only = g_onlyWriter.load();
    if (only && only != ::GetCurrentThreadId())
        return;
    CString status;
    if (statusId)
        status.LoadString(statusId);
    const char* act = action ? action : "";
    const char* obj = object ? object : "";
    LockLogs();
    try {
        only = g_onlyWriter.load();
        if (!only || only == ::GetCurrentThreadId()) {
            UpdaterShared& u = Updater();
            if (u.useUpdateLog)
                u.updateLog.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, act, status.GetString(), obj});
            u.runLog.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, act, status.GetString(), obj});
        }
    } catch (...) {
        // A failed log write must not end the run.
    }
    UnlockLogs();
}

void LogActionId(UINT actionId, UINT statusId, const char* object)
{
    CString action;
    action.LoadString(actionId);
    LogAction(action.GetString(), statusId, object);
}

HANDLE GetCancelEvent() noexcept
{
    return g_cancelEvent.load();
}

HANDLE EnsureCancelEvent() noexcept
{
    HANDLE h = g_cancelEvent.load();
    if (h)
        return h;
    HANDLE created = ::CreateEventW(nullptr, TRUE, FALSE, UPDATER_CANCEL_EVENT_NAME);
    if (!created)
        return nullptr;
    HANDLE expected = nullptr;
    if (!g_cancelEvent.compare_exchange_strong(expected, created)) {
        ::CloseHandle(created);   // the other thread made it first
        return expected;
    }
    return created;
}

void SetCancelEvent() noexcept
{
    HANDLE h = g_cancelEvent.load();
    if (h)
        ::SetEvent(h);
}

void CloseCancelEvent() noexcept
{
    HANDLE h = g_cancelEvent.exchange(nullptr);
    if (h)
        ::CloseHandle(h);
}
