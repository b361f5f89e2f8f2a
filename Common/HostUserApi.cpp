/*
 * Loads the host's user-API library and binds its three exports by name into the file-wide
 * g_table, which HostUserApi hands out read-only. The library path comes from the caller or is
 * built from the registry's AppPath, IniPath and the ini file's UserDllType. Each failure returns
 * false with errorCode set. UnloadHostUserApi frees the module held in the table.
 */
#include "HostUserApi.h"

#include <cstdio>
#include <string>

#include "Raii.h"

namespace {

HostUserApiTable g_table;

// Longest value data read from the host's key.
constexpr DWORD kMaxHostPathData = 254;
// Longest UserDllType text taken from the host's ini file.
constexpr DWORD kMaxUserDllType = 15;

// Opens the key for querying only, and empties the buffer first so every failure after the
// argument check leaves an empty string.
LONG ReadHostValue(const char* keyPath, const char* valueName, char* buffer, DWORD bufferSize)
{
    if (!buffer || bufferSize == 0)
        return ERROR_INVALID_PARAMETER;
    buffer[0] = '\0';
    raii::RegKey key;
    LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath ? keyPath : "", 0, KEY_QUERY_VALUE,
                              key.put());
    if (rc != ERROR_SUCCESS)
        return rc;
    // Caps the read at bufferSize - 1 and at 254, so a terminator always fits: 255 allows 254
    // bytes, 100 allows 99.
    DWORD size = bufferSize - 1 < kMaxHostPathData ? bufferSize - 1 : kMaxHostPathData;
    DWORD type = 0;
    rc = ::RegQueryValueExA(key.get(), valueName, nullptr, &type,
                            reinterpret_cast<BYTE*>(buffer), &size);
    if (rc != ERROR_SUCCESS) {
        buffer[0] = '\0';
        return rc;
    }
    // Registry strings need not carry their terminator.
    buffer[size < bufferSize ? size : bufferSize - 1] = '\0';
    return ERROR_SUCCESS;
}

// snprintf cuts the text at 511 characters; the format takes the code first, then the key path.
void ShowLoadError(bool showErrors, const char* format, int code, const char* keyPath)
{
    if (!showErrors)
        return;
    char text[512];
    std::snprintf(text, sizeof text, format, code, keyPath);
    ::MessageBoxA(nullptr, text, "Fatal Error", MB_OK);
}

} // namespace

const HostUserApiTable& HostUserApi()
{
    return g_table;
}

LONG ReadHostAppPath(const char* keyPath, char* buffer, DWORD bufferSize)
{
    return ReadHostValue(keyPath, "AppPath", buffer, bufferSize);
}

LONG ReadHostIniPath(const char* keyPath, char* buffer, DWORD bufferSize)
{
    return ReadHostValue(keyPath, "IniPath", buffer, bufferSize);
}

bool LoadHostUserApi(DWORD& errorCode, const char* libraryPath, bool reloadUsers,
                     bool allowPartial, bool showErrors)
{
    errorCode = 0;
    if (!g_table.module) {
        // A failed load leaves nothing bound, also after an earlier load.
        g_table = HostUserApiTable{};
    }
    try {
        std::string path;
        if (libraryPath && *libraryPath) {
            path = libraryPath;
        } else {
            const char* keyPath = HOST_REGISTRY_KEY;
            char hostFolder[kMaxHostPathData + 1];
            LONG rc = ReadHostAppPath(keyPath, hostFolder, sizeof hostFolder);
            errorCode = static_cast<DWORD>(rc);
            if (rc != ERROR_SUCCESS) {
                ShowLoadError(showErrors, "Err: %d, Can't open registry for key: %s", static_cast<int>(rc), keyPath);
                return false;
            }
            // An empty AppPath fails with errorCode still 0, since the read itself succeeded.
            if (hostFolder[0] == '\0') {
                ShowLoadError(showErrors, "Err: %d, Can't get AppPath value from key: %s", 0, keyPath);
                return false;
            }
            char iniPath[kMaxHostPathData + 1];
            rc = ReadHostIniPath(keyPath, iniPath, sizeof iniPath);
            errorCode = static_cast<DWORD>(rc);
            if (rc != ERROR_SUCCESS || iniPath[0] == '\0') {
                ShowLoadError(showErrors, "Err: %d, Can't get IniPath value from key: %s", static_cast<int>(rc), keyPath);
                return false;
            }
            // A missing UserDllType stays empty and yields "DORodo.dll". A value such as "32"
            // gives "<AppPath>\DORodo32.dll". At most 15 characters are taken.
            char dllType[kMaxUserDllType + 1] = "";
            ::GetPrivateProfileStringA("Advanced", "UserDllType", "", dllType, sizeof dllType,
                                       iniPath);
            path = std::string(hostFolder) + "\\DORodo" + dllType + ".dll";
        }

        HMODULE module = ::LoadLibraryA(path.c_str());
        if (!module) {
            errorCode = ::GetLastError();
            return false;
        }
        // Stored before binding, so the UnloadHostUserApi call below can free it.
        g_table.module = module;

        // The &= does not short-circuit, so each export is looked up even after an earlier one
        // fails.
        bool all = true;
        all &= raii::ResolveExport(module, QM_GETSTRINGKEY_NAME, g_table.QM_GetStringKey);
        all &= raii::ResolveExport(module, QM_POSTAPPMESSAGE_NAME, g_table.QM_PostAppMessage);
        all &= raii::ResolveExport(module, QM_RELOADUSERS_NAME, g_table.QM_ReloadUsers);

        if (!all && !allowPartial) {
            UnloadHostUserApi();
            // The value 1 sets missing exports apart from registry and loader errors.
            errorCode = 1;
            return false;
        }
        // This is skipped when the export did not resolve, even if reloadUsers was requested.
        if (reloadUsers && g_table.QM_ReloadUsers)
            g_table.QM_ReloadUsers();
        return true;
    } catch (...) {
        // Only an allocation can throw here; report it like a failed load.
        if (errorCode == 0)
            errorCode = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
}

// Same as the first overload, but the error code is dropped.
bool LoadHostUserApi(const char* libraryPath, bool reloadUsers, bool allowPartial, bool showErrors)
{
    DWORD errorCode = 0;
    return LoadHostUserApi(errorCode, libraryPath, reloadUsers, allowPartial, showErrors);
}

bool UnloadHostUserApi()
{
    if (!g_table.module)
        return false;
    BOOL freed = ::FreeLibrary(g_table.module);
    // The handle is cleared even when FreeLibrary fails, so a second call returns false instead of
    // freeing again.
    g_table.module = nullptr;
    return freed != FALSE;
}
