// Loader of the host mail server's user-API library. The library lives in the
// host's program folder ("<AppPath>\DORodo<UserDllType>.dll"); its functions
// are bound by name into one process-wide table. The table is not guarded by a
// lock: each program loads and unloads it from one thread, and nobody unloads
// it while another thread may still call into it.
#pragma once
#include <windows.h>
#include "HostUserApiTypes.h"

// Registry key (under HKEY_LOCAL_MACHINE) that holds the host's AppPath and IniPath.
#define HOST_REGISTRY_KEY "Software\\Orvane Technologies\\Quillmar"

// The process-wide table. A pointer is null when its name did not resolve (or
// nothing was ever loaded). After UnloadHostUserApi the pointers keep their
// values but must not be called.
struct HostUserApiTable {
    HMODULE module = nullptr;                    // null while nothing is loaded
    PFN_QM_GetStringKey QM_GetStringKey = nullptr;
    PFN_QM_PostAppMessage QM_PostAppMessage = nullptr;
    PFN_QM_ReloadUsers QM_ReloadUsers = nullptr;
};

// The table of this process (read-only for callers).
const HostUserApiTable& HostUserApi();

// Loads the host's user-API library and binds its entry points.
//   errorCode    set to 0 first; on failure the registry error, the loader's
//                last error, or 1 when entry points were missing and partial
//                loading was not allowed (0 when AppPath is present but empty).
//   libraryPath  a full path to load instead of looking the library up through
//                the registry and the host's ini file; null or "" to look it up.
//   reloadUsers  call QM_ReloadUsers after a successful load (when it resolved).
//   allowPartial succeed even when some entry points are missing.
//   showErrors   show a "Fatal Error" message box for registry and ini failures.
bool LoadHostUserApi(DWORD& errorCode, const char* libraryPath, bool reloadUsers,
                     bool allowPartial, bool showErrors);
bool LoadHostUserApi(const char* libraryPath, bool reloadUsers, bool allowPartial,
                     bool showErrors);

// Frees the library when one is held and forgets its handle. Returns the
// result of FreeLibrary, or false when nothing was loaded.
bool UnloadHostUserApi();

// Read AppPath / IniPath of the given key under HKEY_LOCAL_MACHINE into the
// buffer (at most 254 bytes of data, always NUL-terminated; the buffer holds
// bufferSize bytes, 255 or more for the full length). The buffer is emptied
// first. Returns 0 or the platform's error code of the open or the read.
LONG ReadHostAppPath(const char* keyPath, char* buffer, DWORD bufferSize = 255);
LONG ReadHostIniPath(const char* keyPath, char* buffer, DWORD bufferSize = 255);
