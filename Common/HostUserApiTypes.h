// The host mail server's user-API library ("DORodo<type>.dll" in the host's
// program folder): the entry points the suite calls. Shared by our loader
// (HostUserApi) and by the stand-in library of the tests, so both sides agree
// on names, arguments and calling convention.
#pragma once
#include <windows.h>

extern "C" {

// Reads a host setting. The buffer receives the value, or defaultText when the
// host has none; at most bufferSize - 1 characters and a terminating NUL.
// The last argument is reserved and always 0. The result is not used.
typedef BOOL(WINAPI* PFN_QM_GetStringKey)(const char* section, const char* key,
                                          const char* defaultText, char* buffer,
                                          DWORD bufferSize, DWORD reserved);

// Posts an application message inside the host. The result is not used.
typedef BOOL(WINAPI* PFN_QM_PostAppMessage)(UINT message, WPARAM code, LPARAM value);

// Asks the host to reload its user data. The result is not used.
typedef BOOL(WINAPI* PFN_QM_ReloadUsers)(void);

} // extern "C"

// Export names, every one with the host's "QM_" prefix.
#define QM_GETSTRINGKEY_NAME   "QM_GetStringKey"
#define QM_POSTAPPMESSAGE_NAME "QM_PostAppMessage"
#define QM_RELOADUSERS_NAME    "QM_ReloadUsers"
