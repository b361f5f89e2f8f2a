// The process-wide objects of the updater that the user-interface thread and
// the worker share: the update log, the run log, the update-log switch, the
// cancel event and the updater SDK's paths.
//
// Log entries go through LogAction/LogActionId, which serialise the two
// threads' writes. Once the exit has given up waiting for a worker, writes
// from any thread but the exiting one are dropped, so a late worker never
// writes into a log that is being closed or has been deleted.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include "TabLogFile.h"

struct UpdaterShared {
    TabLogFile updateLog;                 // "pelvaro.log", opened by the worker when UseLogFile is on
    TabLogFile runLog;                    // the per-run log, opened at start-up
    std::atomic<bool> useUpdateLog{true}; // the update-log switch
    std::string sdkSettingsPath;          // the updater SDK's settings file (set by the worker)
    std::string sdkDataFolder;            // the updater SDK's data folder (set by the worker)
    std::string reportListing;            // the report mail's listing
};

UpdaterShared& Updater();

// The cancel event: null until the progress page (or the SDK run) creates it.
HANDLE GetCancelEvent() noexcept;
// Creates (or opens) the named manual-reset event unless it exists; returns it.
HANDLE EnsureCancelEvent() noexcept;
// Sets the event when it exists.
void SetCancelEvent() noexcept;
// Closes the process's handle; later GetCancelEvent calls give null.
void CloseCancelEvent() noexcept;

// Appends one entry (date, time, action, status, object) to the update log
// while the switch is on, then to the run log. statusId 0: empty status.
void LogAction(const char* action, UINT statusId = 0, const char* object = "");
void LogActionId(UINT actionId, UINT statusId = 0, const char* object = "");

// Runs `fn` under the logs' lock (for opening, ending and closing them);
// like the entries, it is skipped for a thread that may no longer write.
// True when it ran.
template <typename Fn> bool WithLogs(Fn fn);

// From now on only the calling thread writes log entries.
void RestrictLogWritesToThisThread() noexcept;
// Lifts the restriction (a new run in tests).
void AllowLogWritesFromAllThreads() noexcept;

// --- implementation details of WithLogs
void LockLogs() noexcept;
void UnlockLogs() noexcept;
bool MayWriteLogs() noexcept;   // under the lock
template <typename Fn> bool WithLogs(Fn fn)
{
    LockLogs();
    bool ran = false;
    try {
        if (MayWriteLogs()) {
            fn(Updater());
            ran = true;
        }
    } catch (...) {
        UnlockLogs();
        throw;
    }
    UnlockLogs();
    return ran;
}
