// Stand-in for the host mail server's user-API library "DORodo<type>.dll".
// Every call is appended to the record file named by the environment variable
// QM_USERAPI_RECORD (no record when it is unset), one tab-separated line:
//   QM_GetStringKey  <section> <key> <default> <buffer size> <reserved>
//   QM_PostAppMessage <message> <code> <value>
//   QM_ReloadUsers
// Host settings for QM_GetStringKey come from the ini file named by
// QM_USERAPI_SETTINGS, else from the host's own ini file (IniPath of the
// host's registry key). Variants built from this file leave out one export
// (DOUBLE_NO_POSTAPPMESSAGE, DOUBLE_NO_GETSTRINGKEY).
#include <windows.h>

#include <string>

#include "DoubleRecord.h"
#include "HostUserApiTypes.h"
#include "Raii.h"

namespace {

void Record(const std::vector<std::string>& fields)
{
    doubles::AppendRecordLine(doubles::GetEnv("QM_USERAPI_RECORD"), doubles::JoinFields(fields));
}

[[maybe_unused]] std::string SettingsFile()
{
    std::string path = doubles::GetEnv("QM_USERAPI_SETTINGS");
    if (!path.empty())
        return path;
    raii::RegKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane Technologies\\Quillmar", 0,
                        KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::string();
    char buf[MAX_PATH + 1] = "";
    DWORD size = MAX_PATH;
    DWORD type = 0;
    if (::RegQueryValueExA(key.get(), "IniPath", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                           &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    buf[size <= MAX_PATH ? size : MAX_PATH] = '\0';
    return buf;
}

} // namespace

extern "C" {

#ifndef DOUBLE_NO_GETSTRINGKEY
BOOL WINAPI QM_GetStringKey(const char* section, const char* key, const char* defaultText,
                            char* buffer, DWORD bufferSize, DWORD reserved)
{
    try {
        Record({"QM_GetStringKey", doubles::EscapeField(section), doubles::EscapeField(key),
                doubles::EscapeField(defaultText), std::to_string(bufferSize),
                std::to_string(reserved)});
        if (!buffer || bufferSize == 0)
            return FALSE;
        std::string settings = SettingsFile();
        const char* fallback = defaultText ? defaultText : "";
        if (settings.empty() || !section || !key) {
            lstrcpynA(buffer, fallback, static_cast<int>(bufferSize));
            return FALSE;
        }
        ::GetPrivateProfileStringA(section, key, fallback, buffer, bufferSize, settings.c_str());
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}
#endif

#ifndef DOUBLE_NO_POSTAPPMESSAGE
BOOL WINAPI QM_PostAppMessage(UINT message, WPARAM code, LPARAM value)
{
    try {
        Record({"QM_PostAppMessage", std::to_string(message), std::to_string(code),
                std::to_string(value)});
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}
#endif

BOOL WINAPI QM_ReloadUsers(void)
{
    try {
        Record({"QM_ReloadUsers"});
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        ::DisableThreadLibraryCalls(instance);
    return TRUE;
}

} // extern "C"
