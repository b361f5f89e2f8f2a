// The script seam over Win32: the real registry, ini files, file versions and
// sizes, the library's string table, the caller's status callback and the
// actions of UpdateActions.
#pragma once
#include "ScriptEnvironment.h"

// Implements ScriptEnvironment over the live system without fields of its own, so any instance
// behaves the same and its calls need no order.
class Win32ScriptEnvironment : public ScriptEnvironment {
public:
    // subKey and name are read under baseKey, and defaultValue is handed to the registry helper
    // unchanged.
    uint32_t RegGetDword(const std::string& subKey, const std::string& name, uint32_t defaultValue,
                         const std::string& baseKey) override;
    std::string RegGetStdString(const std::string& subKey, const std::string& name,
                                const std::string& defaultText, const std::string& baseKey) override;
    bool RegGetBool(const std::string& subKey, const std::string& name, bool defaultValue,
                    const std::string& baseKey) override;
    int IniGetInt(const std::string& section, const std::string& key, int defaultValue,
                  const std::string& iniFile) override;
    std::string IniGetString(const std::string& section, const std::string& key,
                             const std::string& defaultText, const std::string& iniFile) override;
    bool IniGetBool(const std::string& section, const std::string& key, bool defaultValue,
                    const std::string& iniFile) override;
    std::string GetFileVersion(const std::string& path) override;
    bool PathExists(const std::string& path) override;
    uint32_t GetFileSizeOf(const std::string& path) override;
    std::string LoadResourceString(int id) override;
    void ReportStatus(const std::string& text, bool flag, const std::string& detail) override;
    // PrepareAction and ExecuteAction forward to the UpdateActions functions; both take the action
    // by non-const reference, so the callee may change it.
    void PrepareAction(RLV_Action& action) override;
    bool ExecuteAction(RLV_Action& action) override;
};
