// Fixtures of the update road: a definition set as the update server serves
// it (files and their index) and the updater SDK's settings file.
#pragma once
#include <string>
#include <vector>

namespace loopback {
class LoopbackServer;
}

struct DefinitionFile {
    std::string name;
    std::string data;
};

struct DefinitionSet {
    std::vector<DefinitionFile> files;
    // kavbase.ini (the engine's record: `records` definitions of the date) and
    // a few definition files.
    static DefinitionSet Sample(int records = 4711, int year = 2026, int month = 12, int day = 14);
    // `count` small files and one of `largeBytes`.
    static DefinitionSet Many(int count, size_t smallBytes, size_t largeBytes);
    // Writes the files and "index.lst" into folder (created).
    void WriteSource(const std::string& folder) const;
};

// Rows of a tab-separated log as "action|status|object" (column lines left out).
std::vector<std::string> LogRows(const std::string& path);
// The same of the updater's run log while it is open: closed for the read,
// then opened again for appending.
std::vector<std::string> RunLogRows(const std::string& path);

unsigned long Crc32(const std::string& data);
void WriteBytes(const std::string& path, const std::string& data);

// "Pelvaror.xml" with the sources and, when proxyPort is not 0, a proxy on
// 127.0.0.1 (with a login when one is given).
void WriteSdkSettings(const std::string& path, const std::vector<std::string>& urls, int proxyPort = 0,
                      const std::string& login = std::string(), const std::string& password = std::string());

// Starts `proxy` as the loopback server's proxy in `mode` ("forward",
// "refuse407" or "refuse403"), demanding the login "USER:PASS" when one is given.
bool StartProxy(loopback::LoopbackServer& proxy, const std::string& mode, const std::string& login = std::string());

// The installed layout the updater runs in, below `root`: the registry values
// (CommonFilesPath "<root>\common", the wrapper's AppPath "<root>\av", the
// host's "<root>\qm\app" and its ini), the SDK, the engine wrapper with the
// engine's stand-in, the ini files with the updater's log level and the log's
// size limit, the registered configuration server. An earlier layout and the
// suite's registry tree are removed first. Returns "" or what failed.
std::string MakeUpdateLayout(const std::string& root, int updaterLogLevel, int maxLogFileSize);
