// The definition values after a successful download: the wait for the host's
// content filter to reload, or (without the filter) the versions read through
// the engine wrapper and written into "siftix.ini" and the registry. Also the
// binding of the engine wrapper library by path, which the engine warm-up of
// the SDK step uses.
#pragma once
#include <windows.h>

#include "OrvaneAntiVirus.h"

// Size of the buffer ReadAntiVirusAppPath fills and of the library path.
constexpr DWORD kAntiVirusAppPathSize = 260;
// The wrapper's file in the suite's AppPath folder.
constexpr char kWrapperFileName[] = "OrvaneAntiVirus.dll";
// Status text sent to the progress page before the wait.
constexpr char kReloadWaitStatus[] = "Waiting for reload to finish...";

// The process-wide binding of the engine wrapper: the library and its six
// exports, all resolved while module is set.
struct WrapperBinding {
    HMODULE module = nullptr;
    PFN_AV_Init AV_Init = nullptr;
    PFN_AV_Uninit AV_Uninit = nullptr;
    PFN_AV_IsValid AV_IsValid = nullptr;
    PFN_AV_ScanFile AV_ScanFile = nullptr;
    PFN_AV_ScanMemory AV_ScanMemory = nullptr;
    PFN_AV_GetVersionInfo AV_GetVersionInfo = nullptr;
};
const WrapperBinding& Wrapper();

// Loads the wrapper (the path given, or AppPath of the suite's key +
// "\OrvaneAntiVirus.dll" when the path is null or empty) and resolves its six
// exports. True when all resolved; on failure nothing stays loaded. A wrapper
// still bound is let go first.
bool BindWrapper(const char* libraryPath = nullptr);
// Frees the library when one is held and forgets it. Always true.
bool UnbindWrapper();
// Reads AppPath of HKLM "SOFTWARE\Orvane Technologies\AntiVirus" into the
// buffer (kAntiVirusAppPathSize bytes), always terminated. Returns the number
// of bytes the registry stored, or -1 when the key cannot be opened, the value
// cannot be read or it does not fit with its terminator.
int ReadAntiVirusAppPath(char* buffer);

// After a download with code 0, on the worker thread: sends the wait status to
// the progress page, then waits for the content filter's reload (when its
// window "Quillmar's Siftcore" exists) or writes the definition values itself.
void ReloadWait();

// The fixed waits of ReloadWait. Tests shorten them here.
struct ReloadWaitTimings {
    DWORD pollMs = 1000;      // one wait between two reads of IsReloading
    int risePolls = 15;       // polls for IsReloading to rise
    int reloadPolls = 80;     // waits while it reads true
    DWORD statusSendMs = 30000;  // bound of the status message to the progress page
    // Called before each wait, with true while IsReloading is awaited to
    // rise and false while the reload is awaited to end (tests step the
    // reload by the polls here).
    void (*beforePoll)(bool rising) = nullptr;
};
ReloadWaitTimings& ReloadWaitTiming();
