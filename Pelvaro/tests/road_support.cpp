/*
 * Builds the fixtures for update-road tests: files written from bytes, repeatable definition files
 * with a checksum index, the SDK settings XML, rows read from tab-separated logs, a loopback
 * proxy, and an installed folder and registry layout. Pattern makes the file contents for Sample
 * and Many. WriteSource writes those files with an index line per file. RunLogRows shares the run
 * log with the updater, so it closes the log for the read and reopens it for appending.
 * MakeUpdateLayout clears any earlier layout before it builds a new one.
 */
#include "road_support.h"
#include <windows.h>
#include <cstdio>
#include "LoopbackServer.h"
#include "Raii.h"
#include "UpdSdkControl.h"
#include "UpdaterLog.h"
#include "test_support.h"

// The index checksums come from the SDK's own CRC routine, not from one of this suite's.
unsigned long Crc32(const std::string& data) { return UpdSdkCrc32(data); }

void WriteBytes(const std::string& path, const std::string& data)
{
    // CREATE_ALWAYS replaces any earlier content, and FILE_SHARE_READ lets others read the file
    // while it is open; a file that cannot be opened gets no write.
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (f)
        ::WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

namespace {

std::string Pattern(const std::string& seed, size_t bytes)
{
    std::string out;
    out.reserve(bytes);
    // The seed's CRC sets the start, so the same seed always gives the same text; the OR with 1
    // keeps the start odd and never zero.
    unsigned long x = Crc32(seed) | 1;
    while (out.size() < bytes) {
        x = x * 1103515245UL + 12345UL;
        // Bits 16 and up of the linear congruential step, taken modulo 26, pick a letter from 'A'
        // to 'Z'.
        out += static_cast<char>('A' + (x >> 16) % 26);
        // A newline follows every 63rd character, so each 64-character line ends in '\n'.
        if (out.size() % 64 == 63)
            out += '\n';
    }
    // This trims the newline that can push the string one byte past the request: for bytes = 63,
    // 63 letters become 64 characters with the newline, and the resize cuts back to 63.
    out.resize(bytes);
    return out;
}

} // namespace

DefinitionSet DefinitionSet::Sample(int records, int year, int month, int day)
{
    DefinitionSet s;
    char ini[256];
    std::snprintf(ini, sizeof ini, "[Bases]\r\nRecords=%d\r\nYear=%d\r\nMonth=%d\r\nDay=%d\r\n", records, year, month,
                  day);
    s.files.push_back({"kavbase.ini", ini});
    s.files.push_back({"daily.avc", Pattern("daily", 40000)});
    s.files.push_back({"weekly.avc", Pattern("weekly", 3000)});
    return s;
}

DefinitionSet DefinitionSet::Many(int count, size_t smallBytes, size_t largeBytes)
{
    // This starts from Sample's defaults; each part file's name is also its seed, so no two parts
    // have the same content.
    DefinitionSet s = Sample();
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part%03d.avc", i);
        s.files.push_back({name, Pattern(name, smallBytes)});
    }
    s.files.push_back({"large.avc", Pattern("large", largeBytes)});
    return s;
}

void DefinitionSet::WriteSource(const std::string& folder) const
{
    MakeFolders(folder);
    std::string index;
    for (const DefinitionFile& f : files) {
        WriteBytes(folder + "\\" + f.name, f.data);
        char line[400];
        // Each index line reads "name size crc", with the CRC as eight lowercase hex digits, for
        // example "daily.avc 40000 0a1b2c3d".
        std::snprintf(line, sizeof line, "%s %lu %08lx\n", f.name.c_str(), static_cast<unsigned long>(f.data.size()),
                      Crc32(f.data));
        index += line;
    }
    // The index is written after all the files it lists.
    WriteBytes(folder + "\\index.lst", index);
}

void WriteSdkSettings(const std::string& path, const std::vector<std::string>& urls, int proxyPort,
                      const std::string& login, const std::string& password)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Settings>\r\n <Required>\r\n"
                      "  <ProductSettings><SelfRegion/></ProductSettings>\r\n"
                      "  <SourceSettings>\r\n   <InetUpdate>0</InetUpdate>\r\n   <UpdateSrvUrls>\r\n";
    for (const std::string& u : urls)
        xml += "    <Url>" + u + "</Url>\r\n";
    xml += "   </UpdateSrvUrls>\r\n  </SourceSettings>\r\n </Required>\r\n <Auxiliary>\r\n  <ConnectionSettings>\r\n"
           "   <UsePassiveFtpMode>1</UsePassiveFtpMode>\r\n   <ProxySettings>\r\n";
    // A proxyPort of 0 turns the proxy off and leaves the proxy URL empty.
    xml += "    <UseProxy>" + std::string(proxyPort ? "1" : "0") + "</UseProxy><ProxyUrl>" +
           (proxyPort ? "127.0.0.1" : "") + "</ProxyUrl><ProxyPort>" + std::to_string(proxyPort) + "</ProxyPort>\r\n";
    // Authorization is on whenever the login is not empty; the password is written either way.
    xml += "    <ProxyRequiresAuthorization>" + std::string(login.empty() ? "0" : "1") +
           "</ProxyRequiresAuthorization><ProxyLogin>" + login + "</ProxyLogin><ProxyPassword>" + password +
           "</ProxyPassword>\r\n";
    xml += "    <AutomaticallyDetectProxyServerAddress>0</AutomaticallyDetectProxyServerAddress>"
           "<NtlmAuthorization>0</NtlmAuthorization>\r\n   </ProxySettings>\r\n  </ConnectionSettings>\r\n"
           " </Auxiliary>\r\n</Settings>\r\n";
    WriteBytes(path, xml);
}

std::vector<std::string> LogRows(const std::string& path)
{
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(path)) {
        std::vector<std::string> f = SplitTabs(line);
        // Lines with fewer than five fields, and the header rows whose first column is "Date", are
        // skipped.
        if (f.size() >= 5 && f[0] != "Date")
            out.push_back(f[2] + "|" + f[3] + "|" + f[4]);
    }
    return out;
}

std::vector<std::string> RunLogRows(const std::string& path)
{
    // The log is closed first so that all its rows are on disk before the file is read; it is
    // reopened for appending so that later rows follow the existing ones.
    WithLogs([](UpdaterShared& u) { u.runLog.Close(); });
    std::vector<std::string> out = LogRows(path);
    WithLogs([&](UpdaterShared& u) { u.runLog.Open(path, TabLogFile::Append); });
    return out;
}

bool StartProxy(loopback::LoopbackServer& proxy, const std::string& mode, const std::string& login)
{
    loopback::ServerOptions p;
    p.proxy = mode;
    p.proxyLogin = login;
    return proxy.Start(p);
}

std::string MakeUpdateLayout(const std::string& root, int updaterLogLevel, int maxLogFileSize)
{
    const char avKey[] = "SOFTWARE\\Orvane Technologies\\AntiVirus";
    const char hostKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";
    const std::string common = root + "\\common", av = root + "\\av", hostApp = root + "\\qm\\app";
    // The folder and the suite's registry tree are removed first, so nothing from an earlier case
    // carries over.
    RemoveTree(root);
    MakeFolders(common + "\\bases");
    MakeFolders(av);
    MakeFolders(hostApp);
    MakeFolders(root + "\\qm\\siftix");
    MakeFolders(root + "\\qm\\raw");
    DeleteHklmTree("SOFTWARE\\Orvane Technologies");
    SetHklmString(avKey, "CommonFilesPath", common);
    SetHklmString((std::string(avKey) + "\\AVCommon").c_str(), "Folder", common);
    SetHklmString(avKey, "AppPath", av);
    SetHklmString(hostKey, "AppPath", hostApp);
    SetHklmString(hostKey, "IniPath", hostApp + "\\quillmar.ini");
    raii::RegKey k;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies\\AntiVirus\\Pelvaror", 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, k.put(), nullptr) == ERROR_SUCCESS) {
        DWORD zero = 0;
        ::RegSetValueExA(k.get(), "FirstRun", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    }
    const std::string bin = BinFolder();
    // The entries hold references to common and av, which outlive the loop.
    const struct {
        const char* name;
        const std::string& to;
    } copies[] = {{"UpdSdk.dll", common}, {"OrvaneAntiVirus.dll", av}, {"kave8.dll", av}};
    for (const auto& c : copies) {
        const std::string from = bin + "\\" + c.name;
        // FALSE lets the copy overwrite an existing file; the first copy that fails ends the setup
        // with a message, leaving the layout only partly built.
        if (!::CopyFileA(from.c_str(), (c.to + "\\" + c.name).c_str(), FALSE))
            return std::string(c.name) + " could not be copied from " + bin;
    }
    WriteBytes(av + "\\AntiVirus.ini", "[Updater]\r\nLogLevel=" + std::to_string(updaterLogLevel) + "\r\n");
    WriteBytes(common + "\\AntiVirus.ini",
               "[LogFile]\r\nUseLogFile=Yes\r\nMaxLogFileSize=" + std::to_string(maxLogFileSize) + "\r\n");
    WriteBytes(hostApp + "\\quillmar.ini",
               "[Directories]\r\nRaw=" + root + "\\qm\\raw\\\r\n[Domain]\r\nDomainName=example.org\r\n");
    WriteBytes(hostApp + "\\siftix.ini", "[Administrators]\r\nAdmin1=postmaster@example.org\r\n");
    // The configuration server is registered last, and an empty string means every step succeeded.
    if (!RegisterConfigurationServer())
        return "regsvr32 of Corvastel.dll failed";
    return std::string();
}
