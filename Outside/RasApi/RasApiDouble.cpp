// RasEnumEntriesA over entries steered by the test (see RasApiDouble.h).
#include "RasApiDouble.h"
#include <windows.h>
#include <ras.h>
#include <raserror.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

DWORD ReadDword(HKEY key, const char* name, DWORD def, bool* present = nullptr) {
    DWORD v = 0, size = sizeof(v), type = 0;
    bool ok = key && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
              type == REG_DWORD;
    if (present) *present = ok;
    return ok ? v : def;
}

void WriteDword(HKEY key, const char* name, DWORD v) {
    if (key) RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
}

std::vector<std::string> ReadEntries(HKEY key) {
    std::vector<std::string> names;
    DWORD size = 0, type = 0;
    if (!key || RegQueryValueExA(key, "Entries", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ)
        return names;
    std::vector<char> buf(size + 2, 0);
    if (RegQueryValueExA(key, "Entries", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return names;
    for (const char* p = buf.data(); *p; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
}

} // namespace

extern "C" DWORD WINAPI RasEnumEntriesA(LPCSTR reserved, LPCSTR phoneBook, LPRASENTRYNAMEA entries, LPDWORD bytes,
                                        LPDWORD count) {
    (void)reserved;
    (void)phoneBook;
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, RASAPI_DOUBLE_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    WriteDword(key, "Calls", ReadDword(key, "Calls", 0) + 1);
    WriteDword(key, "LastBytes", bytes ? *bytes : 0);
    DWORD result = 0;
    bool forced = false;
    DWORD error = ReadDword(key, "Error", 0, &forced);
    if (forced) {
        result = error;
    } else if (!bytes || !count || !entries) {
        result = ERROR_INVALID_PARAMETER;
    } else if (entries->dwSize != sizeof(RASENTRYNAMEA)) {
        result = ERROR_INVALID_SIZE;
    } else {
        std::vector<std::string> names = ReadEntries(key);
        DWORD need = static_cast<DWORD>(names.size() * sizeof(RASENTRYNAMEA));
        if (need > *bytes) {
            *bytes = need;
            *count = static_cast<DWORD>(names.size());
            WriteDword(key, "TooSmall", ReadDword(key, "TooSmall", 0) + 1);
            result = ERROR_BUFFER_TOO_SMALL;
        } else {
            for (size_t i = 0; i < names.size(); ++i) {
                RASENTRYNAMEA& e = entries[i];
                std::memset(&e, 0, sizeof(e));
                e.dwSize = sizeof(RASENTRYNAMEA);
                std::strncpy(e.szEntryName, names[i].c_str(), RAS_MaxEntryName);
                e.dwFlags = REN_AllUsers;
            }
            *bytes = need;
            *count = static_cast<DWORD>(names.size());
        }
    }
    if (key) RegCloseKey(key);
    return result;
}
