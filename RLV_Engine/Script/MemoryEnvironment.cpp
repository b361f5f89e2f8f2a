/*
 * Implements the script environment over nested maps whose keys all pass through Fold, so lookups
 * ignore ASCII letter case. Setters store raw registry bytes, ini values and file entries. Getters
 * find them again, decode them the way the platform reads them, and fall back to the caller's
 * default on any miss or size mismatch. Actions are logged as joined strings; only deleting a file
 * and restarting "self" change anything.
 */
#include "MemoryEnvironment.h"

#include <cstring>

#include "ScriptConvert.h"
#include "StringUtil.h"

std::string MemoryEnvironment::Fold(const std::string& s)
{
    std::string out = s;
    // Only A to Z are lowered; every other byte, including non-ASCII letters, is kept as it is.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void MemoryEnvironment::SetRegistryBytes(const std::string& key, const std::string& name,
                                         const std::string& bytes)
{
    registry_[Fold(key)][Fold(name)] = bytes;
}

void MemoryEnvironment::SetRegistryDword(const std::string& key, const std::string& name, uint32_t value)
{
    // Little-endian layout: 0x12345678 becomes the bytes 78 56 34 12, which RegGetDword reads back
    // in that order.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    SetRegistryBytes(key, name, bytes);
}

void MemoryEnvironment::SetRegistryString(const std::string& key, const std::string& name,
                                          const std::string& text)
{
    // The appended NUL is the byte that RegGetStdString drops again.
    SetRegistryBytes(key, name, text + std::string(1, '\0'));
}

void MemoryEnvironment::SetIni(const std::string& file, const std::string& section,
                               const std::string& key, const std::string& value)
{
    ini_[Fold(file)][Fold(section)][Fold(key)] = value;
}

void MemoryEnvironment::SetFile(const std::string& path, uint32_t size, const std::string& version)
{
    File f;
    f.size = size;
    f.version = version;
    files_[Fold(path)] = f;
}

void MemoryEnvironment::RemoveFile(const std::string& path)
{
    files_.erase(Fold(path));
}

bool MemoryEnvironment::FindRegistry(const std::string& subKey, const std::string& name,
                                     const std::string& baseKey, std::string& bytes) const
{
    // Joined the same way as the full key given to the setters: base "Software" and sub "App" look
    // up "software\app" after folding.
    const std::string key = subKey.empty() ? baseKey : baseKey + "\\" + subKey;
    auto k = registry_.find(Fold(key));
    if (k == registry_.end())
        return false;
    auto v = k->second.find(Fold(name));
    if (v == k->second.end())
        return false;
    bytes = v->second;
    return true;
}

uint32_t MemoryEnvironment::RegGetDword(const std::string& subKey, const std::string& name,
                                        uint32_t defaultValue, const std::string& baseKey)
{
    std::string bytes;
    // Data of any other length, such as a stored string, gives the default.
    if (!FindRegistry(subKey, name, baseKey, bytes) || bytes.size() != 4)
        return defaultValue;
    uint32_t value = 0;
    // Reads from the last byte down so that byte 0 ends up lowest: 78 56 34 12 gives 0x12345678.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

std::string MemoryEnvironment::RegGetStdString(const std::string& subKey, const std::string& name,
                                               const std::string& defaultText,
                                               const std::string& baseKey)
{
    std::string bytes;
    // Empty data gives the default, so pop_back below never runs on an empty string; data over
    // 1024 bytes also gives the default.
    if (!FindRegistry(subKey, name, baseKey, bytes) || bytes.empty() || bytes.size() > 1024)
        return defaultText;
    // The last byte is dropped whatever it is: "abc\0" gives "abc".
    bytes.pop_back();
    return bytes;
}

bool MemoryEnvironment::RegGetBool(const std::string& subKey, const std::string& name,
                                   bool defaultValue, const std::string& baseKey)
{
    std::string bytes;
    if (!FindRegistry(subKey, name, baseKey, bytes) || bytes.size() != 4)
        return defaultValue;
    // The value was already found with four bytes, so this reread cannot fall back to 0; any
    // nonzero value is true.
    return RegGetDword(subKey, name, 0, baseKey) != 0;
}

bool MemoryEnvironment::FindIni(const std::string& section, const std::string& key,
                                const std::string& file, std::string& value) const
{
    // File, section and key must each match after folding; the first miss gives false.
    auto f = ini_.find(Fold(file));
    if (f == ini_.end())
        return false;
    auto s = f->second.find(Fold(section));
    if (s == f->second.end())
        return false;
    auto k = s->second.find(Fold(key));
    if (k == s->second.end())
        return false;
    value = k->second;
    return true;
}

int MemoryEnvironment::IniGetInt(const std::string& section, const std::string& key,
                                 int defaultValue, const std::string& iniFile)
{
    std::string value;
    if (!FindIni(section, key, iniFile, value))
        return defaultValue;
    // A found value goes through ToInt, so "12abc" gives 12 and "abc" gives 0 rather than the
    // default.
    return script::ToInt(value);
}

std::string MemoryEnvironment::IniGetString(const std::string& section, const std::string& key,
                                            const std::string& defaultText,
                                            const std::string& iniFile)
{
    std::string value;
    return FindIni(section, key, iniFile, value) ? value : defaultText;
}

bool MemoryEnvironment::IniGetBool(const std::string& section, const std::string& key,
                                   bool defaultValue, const std::string& iniFile)
{
    // A missing key becomes "Yes" or "No" from the default and then takes the same first-character
    // test.
    const std::string text = IniGetString(section, key, defaultValue ? "Yes" : "No", iniFile);
    // Only the first character counts: "true", "yes" and "1" are true; "0", "No" and "" are false.
    return !text.empty() && std::strchr("1TtYy", text[0]) != nullptr;
}

std::string MemoryEnvironment::GetFileVersion(const std::string& path)
{
    auto f = files_.find(Fold(path));
    // An unknown path gives "", the same as a known file stored without a version.
    return f == files_.end() ? std::string() : f->second.version;
}

bool MemoryEnvironment::PathExists(const std::string& path)
{
    // Only paths added by SetFile and not removed since exist.
    return files_.count(Fold(path)) != 0;
}

uint32_t MemoryEnvironment::GetFileSizeOf(const std::string& path)
{
    auto f = files_.find(Fold(path));
    // An unknown path reports 0, so a zero size alone does not tell a missing file from an empty
    // one.
    return f == files_.end() ? 0 : f->second.size;
}

std::string MemoryEnvironment::LoadResourceString(int id)
{
    auto s = strings.find(id);
    // Looks up the public strings table; an id absent from it gives "".
    return s == strings.end() ? std::string() : s->second;
}

void MemoryEnvironment::ReportStatus(const std::string& text, bool flag, const std::string& detail)
{
    // Every report is kept, in call order.
    reports.push_back(Report{text, flag, detail});
}

void MemoryEnvironment::PrepareAction(RLV_Action& action)
{
    // Fixed folders give the same paths on every run; the temp folder and both batch paths are
    // built from appDir.
    action.appDir = "C:\\App\\";
    action.launcherPath = action.appDir + "Kestrow.exe";
    action.restartBatPath = action.appDir + "Restart.bat";
    action.tempDir = action.appDir + "Temp\\";
    action.preprocessBatPath = action.tempDir + "Preprocess.bat";
}

bool MemoryEnvironment::ExecuteAction(RLV_Action& action)
{
    // Logged before the type is examined, so unknown and failing actions are recorded too; params
    // 0 to 3 are read.
    executed.push_back(action.type + "|" + action.params[0] + "|" + action.params[1] + "|" +
                       action.params[2] + "|" + action.params[3]);
    if (EqualsNoCase(action.type, "delete_file")) {
        // True only when the file existed before removal; deleting a missing path gives false.
        const bool had = PathExists(action.params[0]);
        RemoveFile(action.params[0]);
        return had;
    }
    // Both comparisons ignore case; setting stop is the whole effect.
    if (EqualsNoCase(action.type, "restart") && EqualsNoCase(action.params[0], "self")) {
        action.stop = true;
        return true;
    }
    return false;
}
