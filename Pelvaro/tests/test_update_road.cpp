// A definitions update end to end with the real programs in a scratch layout:
// Pelvaro.exe, the registered configuration server, the engine wrapper with
// the engine's stand-in, the SDK's stand-in, the loopback update server, the
// host's main window, its user-API library and the tray applet's stand-in.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <string>
#include <vector>
#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "HostStand.h"
#include "LoopbackServer.h"
#include "Raii.h"
#include "UpdSdkControl.h"
#include "resource.h"
#include "road_support.h"
#include "test_support.h"

namespace {

const char kRoot[] = "C:\\pelvaro-road";
const char kCommon[] = "C:\\pelvaro-road\\common";   // CommonFilesPath and the SDK's data folder
const char kAv[] = "C:\\pelvaro-road\\av";           // the engine wrapper's AppPath
const char kHostApp[] = "C:\\pelvaro-road\\qm\\app";
const char kSiftix[] = "C:\\pelvaro-road\\qm\\siftix";
const char kUpdateLog[] = "C:\\pelvaro-road\\common\\pelvaro.log";
const char kSdkControl[] = "C:\\pelvaro-road\\sdk-control.txt";
const char kSdkRecord[] = "C:\\pelvaro-road\\sdk-record.txt";
const char kApiRecord[] = "C:\\pelvaro-road\\userapi.txt";
const char kAvKey[] = "SOFTWARE\\Orvane Technologies\\AntiVirus";
const char kHostKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";

using Lines = std::vector<std::string>;

bool Copy(const std::string& from, const std::string& to)
{
    return ::CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

std::string ItemText(HWND page, int id)
{
    char text[512] = "";
    ::GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}

// Waits at most `ms` for the named event (made here, so either side may come first).
bool WaitNamed(const std::string& name, DWORD ms)
{
    raii::Handle e(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    return e && ::WaitForSingleObject(e.get(), ms) == WAIT_OBJECT_0;
}

void SetNamed(const std::string& name)
{
    raii::Handle e(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    if (e)
        ::SetEvent(e.get());
}

class UpdateRoad : public ::testing::Test {
protected:
    loopback::LoopbackServer server;
    DefinitionSet defs = DefinitionSet::Sample();
    Stand host, tray;
    std::vector<raii::Handle> started;

    void SetUp() override
    {
        ASSERT_TRUE(WaitForNoUpdaterWindow()) << "an updater of an earlier test is still running";
        RemoveTree(kRoot);
        MakeFolders(std::string(kCommon) + "\\bases");
        MakeFolders(kAv);
        MakeFolders(kHostApp);
        MakeFolders(kSiftix);
        MakeFolders(std::string(kRoot) + "\\qm\\raw");
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        SetHklmString(kAvKey, "CommonFilesPath", kCommon);
        SetHklmString((std::string(kAvKey) + "\\AVCommon").c_str(), "Folder", kCommon);
        SetHklmString(kAvKey, "AppPath", kAv);
        SetHklmString(kHostKey, "AppPath", kHostApp);
        SetHklmString(kHostKey, "IniPath", std::string(kHostApp) + "\\quillmar.ini");
        HKEY k = nullptr;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies\\AntiVirus\\Pelvaror", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS) {
            DWORD zero = 0;
            ::RegSetValueExA(k, "FirstRun", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
            ::RegCloseKey(k);
        }

        // The programs and libraries of the layout.
        const std::string bin = BinFolder();
        ASSERT_TRUE(Copy(bin + "\\UpdSdk.dll", std::string(kCommon) + "\\UpdSdk.dll"));
        ASSERT_TRUE(Copy(bin + "\\OrvaneAntiVirus.dll", std::string(kAv) + "\\OrvaneAntiVirus.dll"));
        ASSERT_TRUE(Copy(bin + "\\kave8.dll", std::string(kAv) + "\\kave8.dll"));
        ASSERT_TRUE(Copy(bin + "\\DORodo.dll", std::string(kHostApp) + "\\DORodo.dll"));
        WriteBytes(std::string(kAv) + "\\AntiVirus.ini", "[Updater]\r\nLogLevel=1\r\n");
        WriteBytes(std::string(kCommon) + "\\AntiVirus.ini", "[LogFile]\r\nUseLogFile=Yes\r\nMaxLogFileSize=10\r\n");
        WriteBytes(std::string(kHostApp) + "\\quillmar.ini",
                   "[Directories]\r\nRaw=C:\\pelvaro-road\\qm\\raw\\\r\n[Domain]\r\nDomainName=example.org\r\n");
        WriteBytes(std::string(kHostApp) + "\\siftix.ini",
                   "[Administrators]\r\nAdmin1=postmaster@example.org\r\nAdmin2=ops@example.org\r\n");
        WriteBytes(std::string(kHostApp) + "\\cfupdate.dat", "Result: $AV_UPDATER_RESULT$\n$LIST_UPDATE_LOG$\n");
        // Old definitions.
        WriteBytes(std::string(kCommon) + "\\bases\\kavbase.ini", "[Bases]\r\nRecords=12\r\nYear=2026\r\nMonth=1\r\nDay=2\r\n");

        // The configuration server, registered.
        char system[MAX_PATH] = "";
        ::GetSystemDirectoryA(system, sizeof system);
        Child reg = StartChild(std::string(system) + "\\regsvr32.exe", "/s \"" + bin + "\\Corvastel.dll\"");
        ASSERT_EQ(0, reg.WaitExit(30000)) << "regsvr32";

        ::SetEnvironmentVariableA(UPDSDK_CONTROL_VARIABLE, kSdkControl);
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, kSdkRecord);
        ::SetEnvironmentVariableA("QM_USERAPI_RECORD", kApiRecord);

        ASSERT_TRUE(host.Start("HostMainWindow.exe", std::string(kRoot) + "\\host.txt",
                               {"/class", "OWL_Window", "/title", "Orvane Quillmar 9.6.0"}, "OWL_Window",
                               "Orvane Quillmar 9.6.0"));
        ASSERT_TRUE(tray.Start("TrayStandIn.exe", std::string(kRoot) + "\\tray.txt", {}, "#32770",
                               "Castrel for Quillmar"));
    }
    void TearDown() override
    {
        EndStartedChildren(started);
        server.Stop();
        host.process.Close();
        tray.process.Close();
        ::SetEnvironmentVariableA(UPDSDK_CONTROL_VARIABLE, nullptr);
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, nullptr);
        ::SetEnvironmentVariableA("QM_USERAPI_RECORD", nullptr);
        // Other tests of this program expect no configuration server.
        char system[MAX_PATH] = "";
        ::GetSystemDirectoryA(system, sizeof system);
        Child unreg = StartChild(std::string(system) + "\\regsvr32.exe", "/u /s \"" + BinFolder() + "\\Corvastel.dll\"");
        unreg.WaitExit(30000);
    }

    void Serve()
    {
        loopback::ServerOptions o;
        o.root = std::string(kRoot) + "\\srv";
        defs.WriteSource(o.root + "\\AntiVirus\\Updates");
        ASSERT_TRUE(server.Start(o)) << server.Error();
        WriteSdkSettings(std::string(kCommon) + "\\pelvaror.xml", {Source()});
    }
    std::string Source() const { return server.BaseUrl() + "/AntiVirus/Updates/"; }
    Child Run(const std::string& args)
    {
        Child c = StartPelvaro(args);
        HANDLE copy = nullptr;
        if (c.process && ::DuplicateHandle(::GetCurrentProcess(), c.process.get(), ::GetCurrentProcess(), &copy, 0,
                                           FALSE, DUPLICATE_SAME_ACCESS))
            started.emplace_back(copy);
        return c;
    }
    static std::string Bases(const std::string& name) { return ReadAll(std::string(kCommon) + "\\bases\\" + name); }
    bool BasesAreNew() const
    {
        for (const DefinitionFile& f : defs.files)
            if (f.data != Bases(f.name))
                return false;
        return true;
    }
    // The update log's rows as "action|status|object" (headers left out).
    static Lines Entries() { return LogRows(kUpdateLog); }
    static bool Has(const Lines& lines, const std::string& e)
    {
        for (const std::string& l : lines)
            if (l == e)
                return true;
        return false;
    }
    static size_t SdkCalls(const char* name)
    {
        size_t n = 0;
        for (const std::string& line : doubles::ReadRecordLines(kSdkRecord)) {
            std::vector<std::string> f = SplitTabs(line);
            n += f.size() >= 2 && f[0] == "call" && f[1] == name;
        }
        return n;
    }
    static std::string LastResult() { return RegGetValue("LastUpdateResult"); }
    static std::string RegGetValue(const char* name)
    {
        char buf[256] = "";
        DWORD size = sizeof buf;
        if (::RegGetValueA(HKEY_LOCAL_MACHINE, kAvKey, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
            return "<none>";
        return buf;
    }
    // What the updater asked of the host through its user-API library.
    static Lines PostedAppMessages()
    {
        Lines out;
        for (const std::string& l : doubles::ReadRecordLines(kApiRecord))
            if (l.compare(0, 17, "QM_PostAppMessage") == 0)
                out.push_back(l);
        return out;
    }
    // Host messages without the log lines of the report.
    Lines HostCommands()
    {
        Lines out;
        for (const std::string& m : host.Messages())
            if (m.compare(0, 11, "WM_COPYDATA") != 0)
                out.push_back(m);
        return out;
    }
};

const Lines kExitCommand = {"WM_HOST_COMMAND\t5\t0"};
const Lines kSuccessCall = {"QM_PostAppMessage\t941\t24\t0"};
const Lines kTrayRefresh = {"WM_TRAY_REFRESH\t0\t0"};

} // namespace

TEST_F(UpdateRoad, AQuietRunDownloadsInstallsAndRecordsTheRun)
{
    Serve();
    Child run = Run("/q");
    EXPECT_EQ(0, run.WaitExit(120000));
    EXPECT_TRUE(BasesAreNew());
    EXPECT_FALSE(FileExists(std::string(kCommon) + "\\newupd.lst")) << "the run deletes the SDK's list";
    EXPECT_EQ("Success", LastResult());
    EXPECT_NE("<none>", RegGetValue("LastUpdateRun"));
    EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty()) << "no run log is left";

    // The section: header, columns, start, version, the SDK's steps, the end.
    Lines lines = ReadLines(kUpdateLog);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(0u, lines[0].find("#Update session at "));
    EXPECT_EQ("Date\tTime\tAction\tStatus\tObject", lines[1]);
    Lines e = Entries();
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ("-- CSUPDATER START --||", e[0]);
    EXPECT_EQ("Version 4.5.1||", e[1]);
    EXPECT_TRUE(Has(e, "Connect to server|OK|" + Source()));
    EXPECT_TRUE(Has(e, "Getting file list||"));
    for (const DefinitionFile& f : defs.files) {
        EXPECT_TRUE(Has(e, "Download file|OK|" + f.name)) << f.name;
        EXPECT_TRUE(Has(e, "Install file|OK|" + f.name)) << f.name;
    }
    EXPECT_TRUE(Has(e, "Castrel virus definitions updated successfully.||"));
    EXPECT_EQ("-- CSUPDATER END   --||", e.back());
    EXPECT_EQ("", lines.back()) << "the section ends with an empty line";

    // Without the content filter the updater read the new values through the
    // wrapper and wrote them to siftix.ini and the registry.
    EXPECT_TRUE(Has(e, "Virus definition count: 4711||"));
    char count[64] = "";
    ::GetPrivateProfileStringA("VirusScanner", "DBCount", "", count, sizeof count,
                               (std::string(kHostApp) + "\\siftix.ini").c_str());
    EXPECT_STREQ("4711", count);
    char value[64] = "";
    DWORD size = sizeof value;
    ::RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner", "DBCount",
                   RRF_RT_REG_SZ, nullptr, value, &size);
    EXPECT_STREQ("4711", value);

    // The report: one raw file per administrator, the counter, no guard left;
    // two log lines to the host before its exit command.
    const std::string raw = std::string(kRoot) + "\\qm\\raw";
    std::vector<std::string> files = FilesIn(raw, "*.raw");
    ASSERT_EQ(2u, files.size());
    EXPECT_TRUE(FilesIn(raw, "*.lck").empty());
    EXPECT_TRUE(FileExists(raw + "\\HIWATER.MRK"));
    std::string mail = ReadAll(raw + "\\" + files[0]);
    EXPECT_EQ(0u, mail.find("To <postmaster@example.org>\r\n")) << mail.substr(0, 80);
    EXPECT_NE(std::string::npos, mail.find("Result: Success\r\n"));
    EXPECT_NE(std::string::npos, mail.find("Install file")) << "the listing of the run log";
    Lines all = host.Messages();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(0u, all[0].find("WM_COPYDATA\t3\t"));
    EXPECT_NE(std::string::npos, all[0].find("* Virus update notification sent to admins"));
    EXPECT_NE(std::string::npos, all[1].find("----------"));
    EXPECT_EQ(kExitCommand[0], all[2]);

    // The host hears of the success; the tray applet (no filter) is told.
    EXPECT_EQ(kSuccessCall, PostedAppMessages());
    EXPECT_EQ(kTrayRefresh, tray.Messages());
}

TEST_F(UpdateRoad, TheWizardShowsTheRunAndItsSummary)
{
    Serve();
    Child run = Run("");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT, 120000));
    HWND page = CurrentPage(sheet);
    EXPECT_EQ("Castrel virus definitions updated successfully.", ItemText(page, IDC_SUMMARY_RESULT));
    std::string n = std::to_string(defs.files.size());
    EXPECT_EQ(n + " file(s) downloaded\n" + n + " file(s) installed\n0 download error(s)\n0 install error(s)",
              ItemText(page, IDC_SUMMARY_DETAILS));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(sheet, IDCANCEL))) << "the summary's Cancel is disabled";
    EXPECT_TRUE(BasesAreNew());
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_EQ(0, run.WaitExit(30000));
    EXPECT_EQ("Success", LastResult());
    EXPECT_EQ(kExitCommand, HostCommands());
}

TEST_F(UpdateRoad, NothingNewAndADownServerAreReportedOnTheSummary)
{
    Serve();
    for (const DefinitionFile& f : defs.files)
        WriteBytes(std::string(kCommon) + "\\bases\\" + f.name, f.data);
    struct Row {
        bool down;
        const char* result;
        const char* last;
    };
    const Row rows[] = {{false, "Castrel virus definitions already current.", "No updates"},
                        {true, "Could not connect to any server.", "Failed"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.last);
        if (r.down)
            server.Stop();
        Child run = Run("");
        HWND sheet = WaitForUpdaterWindow();
        ASSERT_NE(nullptr, sheet);
        ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
        ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT, 120000));
        EXPECT_EQ(r.result, ItemText(CurrentPage(sheet), IDC_SUMMARY_RESULT));
        ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
        EXPECT_EQ(0, run.WaitExit(30000));
        EXPECT_EQ(r.last, LastResult());
        EXPECT_TRUE(FilesIn(std::string(kRoot) + "\\qm\\raw", "*.raw").empty()) << "no report outside quiet runs";
    }
}

TEST_F(UpdateRoad, CancelOnTheWelcomePageNeverCallsTheSdk)
{
    Serve();
    Child run = Run("");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(2, run.WaitExit(30000));
    EXPECT_FALSE(FileExists(kSdkRecord));
    EXPECT_EQ(kExitCommand, HostCommands());
    EXPECT_TRUE(tray.Messages().empty());
}

TEST_F(UpdateRoad, CancelDuringTheDownloadStopsTheSdkAndLeavesTheBases)
{
    Serve();
    const std::string pause = "PelvaroRoadPause" + std::to_string(::GetCurrentProcessId());
    WriteBytes(kSdkControl, "pause=a103," + pause + "\ncancelpoll=1\n");
    const std::string oldBase = Bases("kavbase.ini");
    Child run = Run("");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    ASSERT_TRUE(WaitNamed(pause + ".reached", 60000)) << "the download did not start";
    // Sent, not posted: the SDK is released only once the cancel was handled.
    DWORD_PTR ignored = 0;
    ASSERT_NE(0, ::SendMessageTimeoutA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0, SMTO_NORMAL, 30000, &ignored));
    SetNamed(pause);
    EXPECT_EQ(2, run.WaitExit(60000));
    EXPECT_TRUE(oldBase == Bases("kavbase.ini"));
    EXPECT_EQ("Failed", LastResult());
    Lines e = Entries();
    ASSERT_GE(e.size(), 4u);
    EXPECT_TRUE(Has(e, "User cancelled||")) << "the SDK's cancel poll";
    const Lines tail(e.end() - 3, e.end());
    EXPECT_EQ((Lines{"User cancelled||", "Update process failed!||", "-- CSUPDATER END   --||"}), tail);
    EXPECT_EQ(kExitCommand, HostCommands());
    EXPECT_TRUE(PostedAppMessages().empty());
    EXPECT_TRUE(tray.Messages().empty());
}

TEST_F(UpdateRoad, KDuringAQuietRunStopsItWithZero)
{
    Serve();
    const std::string pause = "PelvaroRoadStop" + std::to_string(::GetCurrentProcessId());
    WriteBytes(kSdkControl, "pause=a103," + pause + "\ncancelpoll=1\n");
    Child run = Run("/q");
    ASSERT_TRUE(WaitNamed(pause + ".reached", 60000)) << "the download did not start";
    Child stop = Run("/k");
    // The stop has sent its request once it has ended; the running one waits
    // for its worker meanwhile, and the SDK is released only then.
    EXPECT_EQ(0, stop.WaitExit(60000));
    SetNamed(pause);
    EXPECT_EQ(0, run.WaitExit(60000));
    Lines e = Entries();
    ASSERT_GE(e.size(), 3u);
    const Lines tail(e.end() - 3, e.end());
    EXPECT_EQ((Lines{"User cancelled||", "Update process failed!||", "-- CSUPDATER END   --||"}), tail);
    EXPECT_EQ("Failed", LastResult());
    EXPECT_EQ(kExitCommand, HostCommands());
    EXPECT_TRUE(tray.Messages().empty());
}
