/*
 * Backs the script engine's environment interface with the real system. The registry, ini and file
 * queries, the string lookup, the status report and the two action steps each turn their
 * std::string arguments into C strings and forward to a free function of the same or a related
 * name. File versions are read here through the Win32 version API. No member keeps state, so calls
 * may come in any order.
 */
#include "Win32ScriptEnvironment.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "EngineModule.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Registry.h"
#include "ScriptModel.h"
#include "UpdateActions.h"

// The leading :: in these forwarders is needed: unqualified, the name would find this member first
// and the call would recurse without end.
uint32_t Win32ScriptEnvironment::RegGetDword(const std::string& subKey, const std::string& name,
                                             uint32_t defaultValue, const std::string& baseKey)
{
    return ::RegGetDword(subKey.c_str(), name.c_str(), defaultValue, baseKey.c_str());
}

std::string Win32ScriptEnvironment::RegGetStdString(const std::string& subKey, const std::string& name,
                                                    const std::string& defaultText,
                                                    const std::string& baseKey)
{
    return ::RegGetStdString(subKey.c_str(), name.c_str(), defaultText.c_str(), baseKey.c_str());
}

bool Win32ScriptEnvironment::RegGetBool(const std::string& subKey, const std::string& name,
                                        bool defaultValue, const std::string& baseKey)
{
    return ::RegGetBool(subKey.c_str(), name.c_str(), defaultValue, baseKey.c_str());
}

int Win32ScriptEnvironment::IniGetInt(const std::string& section, const std::string& key,
                                      int defaultValue, const std::string& iniFile)
{
    return ::IniGetInt(section.c_str(), key.c_str(), defaultValue, iniFile.c_str());
}

std::string Win32ScriptEnvironment::IniGetString(const std::string& section, const std::string& key,
                                                 const std::string& defaultText,
                                                 const std::string& iniFile)
{
    return ::IniGetString(section.c_str(), key.c_str(), defaultText.c_str(), iniFile.c_str());
}

bool Win32ScriptEnvironment::IniGetBool(const std::string& section, const std::string& key,
                                        bool defaultValue, const std::string& iniFile)
{
    return ::IniGetBool(section.c_str(), key.c_str(), defaultValue, iniFile.c_str());
}

// Empty when the file is missing, has no version resource, or its root block is shorter than
// VS_FIXEDFILEINFO; otherwise the four 16-bit parts of the fixed file version, most significant
// first.
std::string Win32ScriptEnvironment::GetFileVersion(const std::string& path)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0)
        return std::string();
    std::vector<char> data(size);
    if (!::GetFileVersionInfoA(path.c_str(), 0, size, data.data()))
        return std::string();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The root path "\" asks for the fixed block, and the size check keeps a truncated block from
    // being read past its end.
    if (!::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
        fixedSize < sizeof(VS_FIXEDFILEINFO))
        return std::string();
    // Each part is at most 65535, so the longest text, 65535.65535.65535.65535, is 23 characters
    // and fits; for dwFileVersionMS 0x00010000 and dwFileVersionLS 0x00000001 the result is
    // 1.0.0.1.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<int>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
                  static_cast<int>(LOWORD(fixed->dwFileVersionLS)));
    return text;
}

bool Win32ScriptEnvironment::PathExists(const std::string& path)
{
    return ::PathExists(path.c_str());
}

uint32_t Win32ScriptEnvironment::GetFileSizeOf(const std::string& path)
{
    return ::GetFileSizeOf(path.c_str());
}

std::string Win32ScriptEnvironment::LoadResourceString(int id)
{
    return ::LoadResourceString(static_cast<UINT>(id));
}

void Win32ScriptEnvironment::ReportStatus(const std::string& text, bool flag, const std::string& detail)
{
    ReportEngineStatus(text, flag, detail);
}

void Win32ScriptEnvironment::PrepareAction(RLV_Action& action)
{
    PrepareActionFolders(action);
}

bool Win32ScriptEnvironment::ExecuteAction(RLV_Action& action)
{
    return ExecuteUpdateAction(action);
}
