// An in-memory machine behind the script seam: registry values, ini keys and
// files held in maps, status reports and actions recorded. Used by the native
// tables and the fuzz target; it follows the platform's rules where they
// matter to the script (key and ini names ignore letter case, a DWORD value
// is one of exactly four bytes, a registry string is cut at 1024 bytes).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "ScriptEnvironment.h"
#include "ScriptModel.h"

class MemoryEnvironment : public ScriptEnvironment {
public:
    struct Report {
        std::string text;
        bool flag;
        std::string detail;
    };
    struct File {
        uint32_t size = 0;
        std::string version;  // "" without version information
        bool folder = false;
    };

    // Registry: the full key path (base\sub) and the value's raw bytes.
    void SetRegistryBytes(const std::string& key, const std::string& name, const std::string& bytes);
    void SetRegistryDword(const std::string& key, const std::string& name, uint32_t value);
    void SetRegistryString(const std::string& key, const std::string& name, const std::string& text);
    void SetIni(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value);
    void SetFile(const std::string& path, uint32_t size, const std::string& version = std::string());
    void RemoveFile(const std::string& path);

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
    void PrepareAction(RLV_Action& action) override;
    // Records the action. "delete_file" removes p1 from the files; "restart"
    // with p1 "self" sets stop; every other type only gives false.
    bool ExecuteAction(RLV_Action& action) override;

    std::vector<Report> reports;
    // "type|p1|p2|p3|p4" of every action run, in order.
    std::vector<std::string> executed;
    // An empty table makes the run report nothing.
    std::map<int, std::string> strings = {
        {IDS_DOWNLOAD_FILE, "Download file"},
        {IDS_PROCESSING, "Processing [%s]..."},
        {IDS_CRITERIA_MET, "Criteria met"},
    };

private:
    static std::string Fold(const std::string& s);
    bool FindRegistry(const std::string& subKey, const std::string& name, const std::string& baseKey,
                      std::string& bytes) const;
    bool FindIni(const std::string& section, const std::string& key, const std::string& file,
                 std::string& value) const;

    std::map<std::string, std::map<std::string, std::string>> registry_;
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> ini_;
    std::map<std::string, File> files_;
};
