// The seam between the update-script core and the machine it runs on: the
// registry, ini-file, file-version, existence and size reads that variables
// and conditions make, the string table, the status callback and the actions.
// The library implements it over Win32; the native tables and the fuzz
// target use an in-memory machine.
#pragma once
#include <cstdint>
#include <string>

class RLV_Action;

class ScriptEnvironment {
public:
    virtual ~ScriptEnvironment() = default;

    // Registry values under HKEY_LOCAL_MACHINE, in the key baseKey when subKey
    // is empty and in baseKey + "\" + subKey otherwise; the default on every
    // failure.
    // A value whose data is exactly four bytes long.
    virtual uint32_t RegGetDword(const std::string& subKey, const std::string& name,
                                 uint32_t defaultValue, const std::string& baseKey) = 0;
    // The text of a value of up to 1024 bytes, its terminator dropped.
    virtual std::string RegGetStdString(const std::string& subKey, const std::string& name,
                                        const std::string& defaultText,
                                        const std::string& baseKey) = 0;
    virtual bool RegGetBool(const std::string& subKey, const std::string& name,
                            bool defaultValue, const std::string& baseKey) = 0;

    // Ini keys of the file iniFile.
    virtual int IniGetInt(const std::string& section, const std::string& key, int defaultValue,
                          const std::string& iniFile) = 0;
    virtual std::string IniGetString(const std::string& section, const std::string& key,
                                     const std::string& defaultText,
                                     const std::string& iniFile) = 0;
    virtual bool IniGetBool(const std::string& section, const std::string& key,
                            bool defaultValue, const std::string& iniFile) = 0;

    // "a.b.c.d" from the fixed file version, or "" without readable version
    // information.
    virtual std::string GetFileVersion(const std::string& path) = 0;
    virtual bool PathExists(const std::string& path) = 0;
    // 0 for a missing file, 4294967295 for one of 4 GB or more.
    virtual uint32_t GetFileSizeOf(const std::string& path) = 0;

    // The library's string table; "" for an id without text.
    virtual std::string LoadResourceString(int id) = 0;
    // The caller's status callback (not called when the caller gave none).
    virtual void ReportStatus(const std::string& text, bool flag, const std::string& detail) = 0;

    // Fills the action's folders when it is constructed.
    virtual void PrepareAction(RLV_Action& action) = 0;
    // Runs the action by its type; may set its stop flag.
    virtual bool ExecuteAction(RLV_Action& action) = 0;
};
