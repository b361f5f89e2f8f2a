// A definitions update end to end with the real programs in a scratch layout:
// Pelvaro.exe, the registered configuration server, the engine wrapper with
// the engine's stand-in, the SDK's stand-in, the loopback update server, the
// host's main window, its user-API library and the tray applet's stand-in.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "FolderWatcher.h"
#include "HostStand.h"
#include "LoopbackServer.h"
#include "Raii.h"
#include "SuiteMessages.h"
#include "UpdSdkControl.h"
#include "UpdaterMessages.h"
#include "resource.h"
#include "road_support.h"
#include "test_support.h"

namespace {

const char kRoadRoot[] = "C:\\pelvaro-road";
const char kRoadCommon[] = "C:\\pelvaro-road\\common";   // CommonFilesPath and the SDK's data folder
const char kHostApp[] = "C:\\pelvaro-road\\qm\\app";
const char kRoadSiftix[] = "C:\\pelvaro-road\\qm\\siftix";
const char kRoadUpdateLog[] = "C:\\pelvaro-road\\common\\pelvaro.log";
const char kSdkControl[] = "C:\\pelvaro-road\\sdk-control.txt";
const char kSdkRecord[] = "C:\\pelvaro-road\\sdk-record.txt";
const char kApiRecord[] = "C:\\pelvaro-road\\userapi.txt";
const char kAvKey[] = "SOFTWARE\\Orvane Technologies\\AntiVirus";
const char kScannerKey[] = "SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner";

using Lines = std::vector<std::string>;

bool Copy(const std::string& from, const std::string& to)
{
    return ::CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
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

// Samples IsReloading every 20 ms on a thread of its own: how often it rose
// and fell while sampled. A reload of the content filter lasts 2500 ms, so
// no rise is missed.
class ReloadWatch {
public:
    ReloadWatch() : thread_([this] { Sample(); }) {}
    ~ReloadWatch() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int Rises() const { return rises_; }
    int Falls() const { return falls_; }
    static bool Reloading()
    {
        DWORD v = 0, size = sizeof v;
        return ::RegGetValueA(HKEY_LOCAL_MACHINE, kScannerKey, "IsReloading", RRF_RT_REG_DWORD, nullptr, &v, &size) ==
                   ERROR_SUCCESS &&
               v != 0;
    }

private:
    // The last sample is taken after the stop was asked for.
    void Sample()
    {
        bool high = Reloading();
        for (;;) {
            bool last = stop_;
            bool now = Reloading();
            rises_ += now && !high;
            falls_ += !now && high;
            high = now;
            if (last)
                break;
            ::Sleep(20);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> rises_{0}, falls_{0};
    std::thread thread_;
};

// The progress page of a sheet (its window lives on after the summary came).
HWND ProgressPage(HWND sheet)
{
    for (HWND child = ::GetWindow(sheet, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (::GetDlgItem(child, IDC_OVERALL_PROGRESS))
            return child;
    return nullptr;
}

// The server's record once it holds `n` requests answered with 200 (a line
// is written once its answer is out, so the client may have ended before);
// waits at most 30 s.
std::vector<loopback::RecordedRequest> WaitForAnswered(const loopback::LoopbackServer& server, size_t n)
{
    std::vector<loopback::RecordedRequest> all;
    const DWORD start = ::GetTickCount();
    for (;;) {
        all = server.WaitForRequests(n, 1000);
        size_t answered = 0;
        for (const loopback::RecordedRequest& q : all)
            answered += q.status == 200;
        if (answered >= n || ::GetTickCount() - start > 30000)
            return all;
        ::Sleep(50);
    }
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

class UpdateRoad : public ::testing::Test {
protected:
    loopback::LoopbackServer server;
    DefinitionSet defs = DefinitionSet::Sample();
    Stand host, tray, filter;
    std::vector<raii::Handle> started;

    void SetUp() override
    {
        ASSERT_TRUE(WaitForNoUpdaterWindow()) << "an updater of an earlier test is still running";
        ASSERT_EQ("", MakeUpdateLayout(kRoadRoot, 1, 10));
        ASSERT_TRUE(Copy(BinFolder() + "\\DORodo.dll", std::string(kHostApp) + "\\DORodo.dll"));
        WriteBytes(std::string(kHostApp) + "\\siftix.ini",
                   "[Administrators]\r\nAdmin1=postmaster@example.org\r\nAdmin2=ops@example.org\r\n");
        WriteBytes(std::string(kHostApp) + "\\cfupdate.dat", "Result: $AV_UPDATER_RESULT$\n$LIST_UPDATE_LOG$\n");
        // Old definitions.
        WriteBytes(std::string(kRoadCommon) + "\\bases\\kavbase.ini", "[Bases]\r\nRecords=12\r\nYear=2026\r\nMonth=1\r\nDay=2\r\n");

        ::SetEnvironmentVariableA(UPDSDK_CONTROL_VARIABLE, kSdkControl);
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, kSdkRecord);
        ::SetEnvironmentVariableA("QM_USERAPI_RECORD", kApiRecord);

        ASSERT_TRUE(host.Start("HostMainWindow.exe", std::string(kRoadRoot) + "\\host.txt",
                               {"/class", "OWL_Window", "/title", "Orvane Quillmar 9.6.0"}, "OWL_Window",
                               "Orvane Quillmar 9.6.0"));
        ASSERT_TRUE(tray.Start("TrayStandIn.exe", std::string(kRoadRoot) + "\\tray.txt", {}, "#32770",
                               "Castrel for Quillmar"));
    }
    void TearDown() override
    {
        EndStartedChildren(started);
        server.Stop();
        filter.process.Close(30000);
        host.process.Close();
        tray.process.Close();
        ::SetEnvironmentVariableA(UPDSDK_CONTROL_VARIABLE, nullptr);
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, nullptr);
        ::SetEnvironmentVariableA("QM_USERAPI_RECORD", nullptr);
        // Other tests of this program expect no configuration server.
        EXPECT_TRUE(RegisterConfigurationServer(false)) << "the configuration server stays registered";
    }

    void Serve(const loopback::ServerOptions& extra = loopback::ServerOptions())
    {
        loopback::ServerOptions o = extra;
        o.root = std::string(kRoadRoot) + "\\srv";
        defs.WriteSource(o.root + "\\AntiVirus\\Updates");
        ASSERT_TRUE(server.Start(o)) << server.Error();
        WriteSdkSettings(std::string(kRoadCommon) + "\\pelvaror.xml", {Source()});
    }
    std::string Source() const { return server.BaseUrl() + "/AntiVirus/Updates/"; }
    // The host's content filter with its own copy of the engine wrapper, once
    // the wrapper has initialised the engine on the old definitions. Its
    // engine reloads once the bases folder has stayed unchanged 1500 ms (the
    // files of one install come far closer), and a reload lasts 2500 ms, long
    // enough for the updater's 1-s polls.
    void StartFilter()
    {
        const std::string ready = "PelvaroRoadFilter" + std::to_string(::GetCurrentProcessId());
        raii::Handle readyEvent(::CreateEventA(nullptr, TRUE, FALSE, ready.c_str()));
        ASSERT_TRUE(readyEvent);
        ASSERT_TRUE(filter.Start("ContentFilter.exe", std::string(kRoadRoot) + "\\filter.txt",
                                 {"/stay", "/reloadms", "2500", "/settlems", "1500", "/ready", ready}, nullptr, HOST_CONTENT_FILTER_TITLE));
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(readyEvent.get(), 60000)) << "the filter's engine";
        ASSERT_FALSE(ReloadWatch::Reloading());
    }
    // Starts the wizard and presses Next; the sheet, or null.
    HWND StartWizard(Child& run)
    {
        run = Run("");
        HWND sheet = WaitForUpdaterWindow();
        if (sheet)
            ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
        return sheet;
    }
    // The records of the host, the tray applet, the SDK and the update log
    // forgotten between the runs of one test.
    void ForgetRecords()
    {
        host.Forget();
        tray.Forget();
        ::DeleteFileA(kApiRecord);
        ::DeleteFileA(kSdkRecord);
        ::DeleteFileA(kRoadUpdateLog);
        const std::string raw = std::string(kRoadRoot) + "\\qm\\raw";
        for (const char* pattern : {"*.raw", "HIWATER.MRK"})
            for (const std::string& f : FilesIn(raw, pattern))
                ::DeleteFileA((raw + "\\" + f).c_str());
    }
    // The four definition values in siftix.ini and in the registry, as
    // "ini|registry" each; a missing one reads "".
    static Lines DefinitionValues()
    {
        Lines out;
        for (const char* name : {"EngineVersion", "EngineDate", "DBCount", "DBLastUpdate"}) {
            char ini[128] = "", reg[128] = "";
            ::GetPrivateProfileStringA("VirusScanner", name, "", ini, sizeof ini,
                                       (std::string(kHostApp) + "\\siftix.ini").c_str());
            DWORD size = sizeof reg;
            ::RegGetValueA(HKEY_LOCAL_MACHINE, kScannerKey, name, RRF_RT_REG_SZ, nullptr, reg, &size);
            out.push_back(std::string(name) + "=" + ini + "|" + reg);
        }
        return out;
    }
    Child Run(const std::string& args)
    {
        Child c = StartPelvaro(args);
        HANDLE copy = nullptr;
        if (c.process && ::DuplicateHandle(::GetCurrentProcess(), c.process.get(), ::GetCurrentProcess(), &copy, 0,
                                           FALSE, DUPLICATE_SAME_ACCESS))
            started.emplace_back(copy);
        return c;
    }
    static std::string Bases(const std::string& name) { return ReadAll(std::string(kRoadCommon) + "\\bases\\" + name); }
    bool BasesAreNew() const
    {
        for (const DefinitionFile& f : defs.files)
            if (f.data != Bases(f.name))
                return false;
        return true;
    }
    // The update log's rows as "action|status|object" (headers left out).
    static Lines Entries() { return LogRows(kRoadUpdateLog); }
    static bool Has(const Lines& lines, const std::string& e)
    {
        for (const std::string& l : lines)
            if (l == e)
                return true;
        return false;
    }
    static bool HasStart(const Lines& lines, const std::string& start)
    {
        for (const std::string& l : lines)
            if (StartsWith(l, start))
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

// The values the engine's stand-in gives for the sample set.
const Lines kNewValues = {"EngineVersion=8.3.4.4|8.3.4.4", "EngineDate=N/A|N/A", "DBCount=4711|4711",
                          "DBLastUpdate=12/14/2026|12/14/2026"};

} // namespace

TEST_F(UpdateRoad, AQuietRunDownloadsInstallsAndRecordsTheRun)
{
    Serve();
    // An update log above its limit (10 KB) is rotated before the section.
    const std::string oldLog = std::string(10241, '#');
    WriteBytes(kRoadUpdateLog, oldLog);
    const std::string raw = std::string(kRoadRoot) + "\\qm\\raw";
    FolderWatcher queue(raw);
    Child run = Run("/q");
    EXPECT_EQ(0, run.WaitExit(120000));
    EXPECT_TRUE(oldLog == ReadAll(std::string(kRoadCommon) + "\\pelvaro.old"));
    EXPECT_TRUE(BasesAreNew());
    EXPECT_FALSE(FileExists(std::string(kRoadCommon) + "\\newupd.lst")) << "the run deletes the SDK's list";
    EXPECT_EQ("Success", LastResult());
    EXPECT_NE("<none>", RegGetValue("LastUpdateRun"));
    EXPECT_TRUE(FilesIn(kRoadSiftix, "*.tmp").empty()) << "no run log is left";

    // The section: header, columns, start, version, the SDK's steps, the end.
    Lines lines = ReadLines(kRoadUpdateLog);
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
    std::vector<std::string> files = FilesIn(raw, "*.raw");
    ASSERT_EQ(2u, files.size());
    EXPECT_TRUE(FilesIn(raw, "*.lck").empty());
    char counter[32] = "";
    ::GetPrivateProfileStringA("Highest", "Count", "", counter, sizeof counter, (raw + "\\HIWATER.MRK").c_str());
    EXPECT_STREQ("2", counter);
    // Each raw file was written under its guard: the guard came before it and
    // went after it.
    for (const std::string& f : files) {
        const std::string name = FolderWatcher::Lower(f.substr(0, f.size() - 4));
        EXPECT_TRUE(queue.WaitFor("-" + name + ".lck")) << name;
    }
    const Lines events = queue.Stop();
    for (const std::string& f : files) {
        const std::string name = FolderWatcher::Lower(f.substr(0, f.size() - 4));
        const int guardIn = FolderWatcher::IndexOf(events, "+" + name + ".lck");
        const int rawIn = FolderWatcher::IndexOf(events, "+" + name + ".raw");
        const int guardOut = FolderWatcher::IndexOf(events, "-" + name + ".lck");
        EXPECT_GE(guardIn, 0) << testing::PrintToString(events);
        EXPECT_LT(guardIn, rawIn) << testing::PrintToString(events);
        EXPECT_LT(rawIn, guardOut) << testing::PrintToString(events);
    }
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
        WriteBytes(std::string(kRoadCommon) + "\\bases\\" + f.name, f.data);
    struct Row {
        bool down;
        const char* result;
        const char* last;
    };
    const Row rows[] = {{false, "Castrel virus definitions already current.", "No updates"},
                        {true, "Could not connect to any server.", "Failed"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.last);
        ForgetRecords();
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
        EXPECT_TRUE(FilesIn(std::string(kRoadRoot) + "\\qm\\raw", "*.raw").empty()) << "no report outside quiet runs";
        EXPECT_EQ(kExitCommand, HostCommands());
        EXPECT_TRUE(PostedAppMessages().empty()) << "a success notice only after a success";
        EXPECT_EQ(kTrayRefresh, tray.Messages());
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

// With the host's content filter running, its engine reloads the installed
// definitions by itself and publishes the values; the updater only waits for
// that reload and logs the count. The tray applet is not told.
TEST_F(UpdateRoad, AQuietRunWithTheFilterWaitsForItsReload)
{
    Serve();
    ASSERT_NO_FATAL_FAILURE(StartFilter());
    ReloadWatch watch;
    Child run = Run("/q");
    EXPECT_EQ(0, run.WaitExit(180000));
    watch.Stop();
    EXPECT_TRUE(BasesAreNew());
    EXPECT_EQ(1, watch.Rises()) << "one install, one reload";
    EXPECT_EQ(1, watch.Falls()) << "the run ends after the reload";
    EXPECT_FALSE(ReloadWatch::Reloading());
    EXPECT_EQ(kNewValues, DefinitionValues());
    Lines e = Entries();
    ASSERT_GE(e.size(), 3u);
    const Lines tail(e.end() - 3, e.end());
    EXPECT_EQ((Lines{"Castrel virus definitions updated successfully.||", "Virus definition count: 4711||",
                     "-- CSUPDATER END   --||"}),
              tail);
    EXPECT_EQ("Success", LastResult());
    EXPECT_EQ(2u, FilesIn(std::string(kRoadRoot) + "\\qm\\raw", "*.raw").size()) << "the report of a quiet run";
    EXPECT_EQ(kExitCommand, HostCommands());
    EXPECT_EQ(kSuccessCall, PostedAppMessages());
    EXPECT_TRUE(tray.Messages().empty()) << "no WM_TRAY_REFRESH while the filter runs";
}

TEST_F(UpdateRoad, TheWizardWithTheFilterShowsTheRunAfterItsReload)
{
    Serve();
    ASSERT_NO_FATAL_FAILURE(StartFilter());
    ReloadWatch watch;
    Child run;
    HWND sheet = StartWizard(run);
    ASSERT_NE(nullptr, sheet);
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT, 180000));
    watch.Stop();
    HWND page = CurrentPage(sheet);
    EXPECT_EQ("Castrel virus definitions updated successfully.", ItemText(page, IDC_SUMMARY_RESULT));
    std::string n = std::to_string(defs.files.size());
    EXPECT_EQ(n + " file(s) downloaded\n" + n + " file(s) installed\n0 download error(s)\n0 install error(s)",
              ItemText(page, IDC_SUMMARY_DETAILS));
    EXPECT_TRUE(BasesAreNew());
    EXPECT_EQ(1, watch.Rises());
    EXPECT_EQ(1, watch.Falls());
    EXPECT_EQ(kNewValues, DefinitionValues());
    EXPECT_TRUE(Has(Entries(), "Virus definition count: 4711||"));
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_EQ(0, run.WaitExit(30000));
    EXPECT_EQ("Success", LastResult());
    EXPECT_TRUE(FilesIn(std::string(kRoadRoot) + "\\qm\\raw", "*.raw").empty());
    EXPECT_EQ(kExitCommand, HostCommands());
    EXPECT_EQ(kSuccessCall, PostedAppMessages());
    EXPECT_TRUE(tray.Messages().empty());
}

// The SDK's initialisation keeps failing; a Cancel while it is inside its
// first attempt skips the remaining attempts and their waits: the engine
// warm-up and the one last attempt follow, then the failure entries, then
// the exit's cancel entries.
TEST_F(UpdateRoad, CancelDuringTheInitialisationAttemptsEndsTheRun)
{
    Serve();
    const std::string pause = "PelvaroRoadInit" + std::to_string(::GetCurrentProcessId());
    // 0x8004025c both times; an event inside each InitializeExA (action 4 is
    // not logged) carries the pause.
    WriteBytes(kSdkControl, "init=-2147220900,-2147220900\nevent=init,3,4,~,~\npause=a4," + pause +
                                "\nerrortext=Bad AppInfo\\nsee the log\n");
    // Held open, so that the last attempt finds it still set.
    raii::Handle go(::CreateEventA(nullptr, TRUE, FALSE, pause.c_str()));
    ASSERT_TRUE(go);
    const std::string oldBase = Bases("kavbase.ini");
    Child run;
    HWND sheet = StartWizard(run);
    ASSERT_NE(nullptr, sheet);
    ASSERT_TRUE(WaitNamed(pause + ".reached", 60000)) << "the first attempt did not start";
    DWORD_PTR ignored = 0;
    ASSERT_NE(0, ::SendMessageTimeoutA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0, SMTO_NORMAL, 30000, &ignored));
    ::SetEvent(go.get());
    EXPECT_EQ(2, run.WaitExit(60000));
    EXPECT_EQ(2u, SdkCalls("InitializeExA")) << "the first attempt and the last one";
    EXPECT_EQ(0u, SdkCalls("DoDownload"));
    EXPECT_EQ(0u, SdkCalls("Uninitialize"));
    Lines e = Entries();
    EXPECT_TRUE(Has(e, "Invalid AppInfo|FAILED|"));
    EXPECT_TRUE(Has(e, "Could not initialize KLAV!|FAILED|"));
    EXPECT_TRUE(Has(e, "ERROR CODE: 8004025c|FAILED|"));
    EXPECT_TRUE(Has(e, "ERROR MSG: Bad AppInfo see the log|FAILED|"));
    ASSERT_GE(e.size(), 3u);
    const Lines tail(e.end() - 3, e.end());
    EXPECT_EQ((Lines{"User cancelled||", "Update process failed!||", "-- CSUPDATER END   --||"}), tail);
    EXPECT_TRUE(oldBase == Bases("kavbase.ini"));
    EXPECT_EQ("Failed", LastResult());
    EXPECT_EQ(kExitCommand, HostCommands());
    EXPECT_TRUE(PostedAppMessages().empty());
    EXPECT_TRUE(tray.Messages().empty());
}

// A download cut off by the server and a proxy that refuses (asking for a
// login, or forbidding): the summary tells of the failure (a quiet run mails
// it), the bases stay as they were, the host hears of no success.
TEST_F(UpdateRoad, ACutOffDownloadAndARefusingProxyFail)
{
    struct Row {
        const char* label;
        const char* proxy;
        const char* control;
        const char* entry;   // the start of the SDK's failure entry
        bool quiet;
    };
    const Row rows[] = {
        {"cut-off file", "", R"({"paths": {"/AntiVirus/Updates/daily.avc": {"cut": 100}}})",
         "Download error|FAILED|daily.avc", false},
        {"proxy asks for a login", "refuse407", "", "Failed to authorize on proxy server|FAILED|", false},
        {"proxy forbids, quiet", "refuse403", "", "Failed to establish connection to proxy server|FAILED|", true},
    };
    const std::string raw = std::string(kRoadRoot) + "\\qm\\raw";
    const std::string oldBase = Bases("kavbase.ini");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ForgetRecords();
        loopback::ServerOptions origin;
        origin.control = r.control;
        Serve(origin);
        loopback::LoopbackServer proxy;
        if (*r.proxy) {
            ASSERT_TRUE(StartProxy(proxy, r.proxy)) << proxy.Error();
            WriteSdkSettings(std::string(kRoadCommon) + "\\pelvaror.xml", {Source()}, proxy.Port());
        }
        Child run;
        if (r.quiet) {
            run = Run("/q");
            EXPECT_EQ(0, run.WaitExit(120000));
            std::vector<std::string> mails = FilesIn(raw, "*.raw");
            ASSERT_EQ(2u, mails.size()) << "a quiet run that fails mails its report";
            EXPECT_NE(std::string::npos, ReadAll(raw + "\\" + mails[0]).find("Result: Failed\r\n"));
        } else {
            HWND sheet = StartWizard(run);
            ASSERT_NE(nullptr, sheet);
            ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT, 120000));
            HWND page = CurrentPage(sheet);
            EXPECT_EQ("Could not connect to any server.", ItemText(page, IDC_SUMMARY_RESULT));
            EXPECT_EQ("", ItemText(page, IDC_SUMMARY_DETAILS));
            ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
            EXPECT_EQ(0, run.WaitExit(30000));
            EXPECT_TRUE(FilesIn(raw, "*.raw").empty());
        }

        EXPECT_TRUE(oldBase == Bases("kavbase.ini"));
        EXPECT_FALSE(FileExists(std::string(kRoadCommon) + "\\bases\\daily.avc"));
        EXPECT_FALSE(FileExists(std::string(kRoadCommon) + "\\newupd.lst"));
        EXPECT_EQ("Failed", LastResult());
        Lines e = Entries();
        EXPECT_TRUE(HasStart(e, r.entry)) << r.entry;
        EXPECT_TRUE(Has(e, "Update process failed!||"));
        EXPECT_FALSE(Has(e, "Castrel virus definitions updated successfully.||"));
        EXPECT_FALSE(HasStart(e, "Virus definition count:")) << "no definition values after a failure";
        if (*r.proxy) {
            // The proxy was asked, and nothing reached the origin.
            std::vector<loopback::RecordedRequest> asked = proxy.WaitForRequests(1);
            ASSERT_FALSE(asked.empty());
            EXPECT_EQ("/AntiVirus/Updates/index.lst", asked[0].path);
            EXPECT_EQ(std::string(r.proxy) == "refuse407" ? 407 : 403, asked[0].status);
            EXPECT_TRUE(server.Requests().empty());
        } else {
            // The file was asked for and cut off after 100 bytes.
            bool cut = false;
            for (const loopback::RecordedRequest& q : server.WaitForRequests(3))
                cut = cut || (q.path == "/AntiVirus/Updates/daily.avc" && q.bytes == 100);
            EXPECT_TRUE(cut);
        }
        EXPECT_EQ(kExitCommand, HostCommands());
        EXPECT_TRUE(PostedAppMessages().empty()) << "no success notice";
        EXPECT_EQ(kTrayRefresh, tray.Messages()) << "a failed run still has the tray applet re-read";
        proxy.Stop();
        server.Stop();
    }
}

// A proxy that demands its Basic login passes the run; the login reaches the
// proxy only, and never the update log or the report.
TEST_F(UpdateRoad, AQuietRunPassesAProxyWithItsLogin)
{
    Serve();
    loopback::LoopbackServer proxy;
    ASSERT_TRUE(StartProxy(proxy, "forward", "updater:s3cret")) << proxy.Error();
    WriteSdkSettings(std::string(kRoadCommon) + "\\pelvaror.xml", {Source()}, proxy.Port(), "updater", "s3cret");
    Child run = Run("/q");
    EXPECT_EQ(0, run.WaitExit(120000));
    EXPECT_TRUE(BasesAreNew());
    EXPECT_EQ("Success", LastResult());
    EXPECT_TRUE(Has(Entries(), "Connect to server|OK|" + Source()));

    // Every file came through the proxy, with the login, from the origin.
    const std::string origin = "127.0.0.1:" + std::to_string(server.Port());
    std::vector<loopback::RecordedRequest> asked = WaitForAnswered(proxy, 1 + defs.files.size());
    std::vector<std::string> passed;
    for (const loopback::RecordedRequest& q : asked)
        if (q.status == 200) {
            EXPECT_EQ("Basic dXBkYXRlcjpzM2NyZXQ=", q.proxyAuthorization) << q.path;
            EXPECT_EQ(origin, q.proxied) << q.path;
            passed.push_back(q.path);
        }
    ASSERT_EQ(1 + defs.files.size(), passed.size());
    EXPECT_EQ("/AntiVirus/Updates/index.lst", passed[0]);
    for (const DefinitionFile& f : defs.files)
        EXPECT_NE(passed.end(), std::find(passed.begin(), passed.end(), "/AntiVirus/Updates/" + f.name)) << f.name;
    for (const loopback::RecordedRequest& q : server.WaitForRequests(1 + defs.files.size()))
        EXPECT_EQ("", q.proxyAuthorization) << "the login stays with the proxy";

    EXPECT_EQ(std::string::npos, ReadAll(kRoadUpdateLog).find("s3cret"));
    std::vector<std::string> mails = FilesIn(std::string(kRoadRoot) + "\\qm\\raw", "*.raw");
    ASSERT_EQ(2u, mails.size());
    for (const std::string& m : mails)
        EXPECT_EQ(std::string::npos, ReadAll(std::string(kRoadRoot) + "\\qm\\raw\\" + m).find("s3cret"));
    EXPECT_EQ(kSuccessCall, PostedAppMessages());
    proxy.Stop();
}

// A flood of progress events (far more than the page can paint as they come)
// through the wizard: the run ends, and the progress page shows the last
// values the SDK gave, 100 percent and all bytes of the run.
TEST_F(UpdateRoad, AProgressFloodEndsWithTheLastValueOnThePage)
{
    Serve();
    WriteBytes(kSdkControl, "flood=5000\n");
    // Twice 5000 events: not recorded, the record's appends would be slower than the updater.
    ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, nullptr);
    size_t total = 0;
    for (const DefinitionFile& f : defs.files)
        total += f.data.size();
    Child run;
    HWND sheet = StartWizard(run);
    ASSERT_NE(nullptr, sheet);
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT, 180000));
    EXPECT_EQ("Castrel virus definitions updated successfully.", ItemText(CurrentPage(sheet), IDC_SUMMARY_RESULT));
    HWND progress = ProgressPage(sheet);
    ASSERT_NE(nullptr, progress);
    HWND bar = ::GetDlgItem(progress, IDC_OVERALL_PROGRESS);
    DWORD_PTR pos = 0, high = 0;
    ASSERT_NE(0, ::SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 10000, &pos));
    ASSERT_NE(0, ::SendMessageTimeoutA(bar, PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 10000, &high));
    EXPECT_EQ(100u, pos);
    EXPECT_EQ(100u, high);
    EXPECT_EQ(std::to_string(total) + " bytes", ItemText(progress, IDC_OVERALL_TEXT));
    EXPECT_EQ("Update complete.", ItemText(progress, IDC_STATUS));
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_EQ(0, run.WaitExit(30000));
    EXPECT_TRUE(BasesAreNew());
    EXPECT_EQ("Success", LastResult());
}

namespace {

// A top-level window titled as the host's content filter, on a thread of
// its own that keeps its messages running: the updater then waits for the
// filter's reload.
class FilterWindow {
public:
    FilterWindow()
        : made_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), thread_([this] { Run(); })
    {
        ::WaitForSingleObject(made_.get(), 15000);
    }
    ~FilterWindow()
    {
        ::PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    bool Made() const { return window_ != nullptr; }
    void SetTitle(const char* title) { ::SetWindowTextA(window_, title); }

private:
    void Run()
    {
        threadId_ = ::GetCurrentThreadId();
        window_ = ::CreateWindowA("STATIC", HOST_CONTENT_FILTER_TITLE, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  ::GetModuleHandleA(nullptr), nullptr);
        MSG msg;
        ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the thread's queue exists
        ::SetEvent(made_.get());
        while (::GetMessageA(&msg, nullptr, 0, 0) > 0)
            ::DispatchMessageA(&msg);
        if (window_)
            ::DestroyWindow(window_);
    }
    raii::Handle made_;
    std::atomic<DWORD> threadId_{0};
    std::atomic<HWND> window_{nullptr};
    std::thread thread_;
};

void RegSetDwordValue(const char* key, const char* name, DWORD value)
{
    raii::RegKey k;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr) ==
        ERROR_SUCCESS)
        ::RegSetValueExA(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

using testsupport::WaitUntil;

} // namespace

// The wizard's real run is stopped in each of its stages by "/k", by Cancel
// and by closing the sheet. Each stage has fixed waits of seconds (the first
// run's 10 s, the 5-s gaps between initialisation attempts, the reload's
// 1-s polls up to 95 s) and the exit would give up on the worker only after
// 30 s: every stop ends the run within a step of those waits, with the
// worker's end, the section's END entry, one outcome in the registry and the
// log, and the run log gone.
TEST_F(UpdateRoad, StopCancelAndCloseEndTheRealRunWithinAStepInEveryStage)
{
    Serve();
    enum Stage { FirstRunWait, InitAttempts, Download, ReloadWait };
    enum Way { Stop, Cancel, Close };
    const char* stageNames[] = {"first-run wait", "initialisation attempts", "download", "reload wait"};
    const char* wayNames[] = {"/k", "Cancel", "close"};
    const std::string siftix = std::string(kRoadRoot) + "\\qm\\siftix";
    const std::string pelvaror = std::string(kAvKey) + "\\Pelvaror";
    const std::string pause = "PelvaroRoadStage" + std::to_string(::GetCurrentProcessId());
    FilterWindow filterWindow;
    for (int stage = FirstRunWait; stage <= ReloadWait; ++stage) {
        for (int way = Stop; way <= Close; ++way) {
            const std::string label = std::string(stageNames[stage]) + ", " + wayNames[way];
            SCOPED_TRACE(label);
            ForgetRecords();
            WriteBytes(std::string(kRoadCommon) + "\\bases\\kavbase.ini",
                       "[Bases]\r\nRecords=12\r\nYear=2026\r\nMonth=1\r\nDay=2\r\n");
            const std::string oldBase = Bases("kavbase.ini");
            ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kAvKey, "LastUpdateResult");
            DWORD firstRun = stage == FirstRunWait ? 1 : 0;
            raii::RegKey key;
            ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, pelvaror.c_str(), 0, nullptr, 0,
                                                       KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
            ::RegSetValueExA(key.get(), "FirstRun", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&firstRun),
                             sizeof firstRun);
            // Initialisation that keeps failing; a download slow enough to be
            // stopped in; a filter window only for the reload stage.
            std::string control;
            if (stage == InitAttempts)
                control = "init=-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1\n";
            if (stage == Download)
                control = "pause=a103," + pause + "\ndelay=a104,1000\ncancelpoll=50\n";
            WriteBytes(kSdkControl, control);
            ASSERT_TRUE(filterWindow.Made());
            // The updater finds the filter by its window's title.
            filterWindow.SetTitle(stage == ReloadWait ? HOST_CONTENT_FILTER_TITLE : "no filter");
            ASSERT_EQ(stage == ReloadWait, ::FindWindowA(nullptr, HOST_CONTENT_FILTER_TITLE) != nullptr);

            Child run;
            HWND sheet = StartWizard(run);
            ASSERT_NE(nullptr, sheet);
            switch (stage) {
            case FirstRunWait:
                ASSERT_TRUE(WaitUntil([] { return Has(Entries(), "Version 4.5.1||"); }, 60000))
                    << "the run did not start";
                break;
            case InitAttempts:
                ASSERT_TRUE(WaitUntil([] { return SdkCalls("InitializeExA") >= 1; }, 60000))
                    << "the first initialisation attempt did not come";
                break;
            case Download:
                ASSERT_TRUE(WaitNamed(pause + ".reached", 60000)) << "the download did not start";
                SetNamed(pause);
                break;
            case ReloadWait: {
                ASSERT_TRUE(WaitUntil([] { return Has(Entries(), "Castrel virus definitions updated successfully.||"); },
                                      60000))
                    << "the download did not end";
                // The reload starts (and does not end) once the run has reset the flag.
                RegSetDwordValue(kScannerKey, "IsReloading", 1);
                // The run records its result right before it waits.
                ASSERT_TRUE(WaitUntil([] { return LastResult() == "Success"; }, 30000))
                    << "the run did not record its result; entries: " << testing::PrintToString(Entries());
                break;
            }
            }

            // The clock starts when the updater has taken the stop (its
            // cancel event is set), so the time a "/k" instance takes to
            // start on a busy machine is not counted against the run.
            raii::Handle cancel(::OpenEventW(SYNCHRONIZE, FALSE, UPDATER_CANCEL_EVENT_NAME));
            ASSERT_TRUE(cancel.get() != nullptr) << "the running updater has no cancel event";
            ASSERT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(cancel.get(), 0)) << "the run began cancelled";
            Child stop;
            if (way == Stop)
                stop = Run("/k");
            else if (way == Cancel)
                ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
            else
                ::PostMessageA(sheet, WM_CLOSE, 0, 0);
            ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(cancel.get(), 60000))
                << "the updater did not take the stop within 60 s";
            const DWORD stopAt = ::GetTickCount();
            const int code = run.WaitExit(60000);
            const DWORD took = ::GetTickCount() - stopAt;
            EXPECT_EQ(way == Stop ? 0 : 2, code);
            // The stop must not wait out the shortest wait it has to cut: the
            // first run's 10 s, a 5-s gap between initialisation attempts; in
            // the download and the reload wait the shortest left is the
            // exit's 30-s give-up on the worker (the reload itself may take
            // 80 s), which 15 s keep well clear of.
            const DWORD mustCut[] = {10000, 5000, 15000, 15000};
            EXPECT_LT(took, mustCut[stage]) << "the stop was honoured only after " << took << " ms";
            if (way == Stop) {
                EXPECT_EQ(0, stop.WaitExit(30000));
            }
            EXPECT_TRUE(FilesIn(siftix, "*.tmp").empty()) << "the run log is closed and gone";
            RegSetDwordValue(kScannerKey, "IsReloading", 0);

            Lines e = Entries();
            ASSERT_GE(e.size(), 3u);
            const Lines tail(e.end() - 3, e.end());
            const std::string all = ReadAll(kRoadUpdateLog);
            if (stage == ReloadWait) {
                // The definitions were in place: the run stays a success
                // everywhere, and only the wait was cut short.
                EXPECT_EQ((Lines{"Castrel virus definitions updated successfully.||", "User cancelled||",
                                 "-- CSUPDATER END   --||"}),
                          tail);
                EXPECT_EQ("Success", LastResult());
                EXPECT_TRUE(BasesAreNew());
                EXPECT_FALSE(HasStart(e, "Virus definition count: ")) << "the wait was cut, not ended";
                EXPECT_EQ("\r\n\r\n", all.substr(all.size() - 4)) << "the section is ended";
                EXPECT_EQ(kSuccessCall, PostedAppMessages());
            } else {
                EXPECT_EQ((Lines{"User cancelled||", "Update process failed!||", "-- CSUPDATER END   --||"}), tail);
                // One outcome row for the run, once.
                const auto start = std::find(e.rbegin(), e.rend(), "-- CSUPDATER START --||");
                ASSERT_NE(e.rend(), start) << testing::PrintToString(e);
                EXPECT_EQ(1, std::count(e.rbegin(), start, "Update process failed!||")) << testing::PrintToString(e);
                EXPECT_EQ("Failed", LastResult());
                EXPECT_TRUE(oldBase == Bases("kavbase.ini"));
                EXPECT_TRUE(PostedAppMessages().empty());
            }
            if (stage == FirstRunWait) {
                EXPECT_EQ(0u, SdkCalls("InitializeExA")) << "a run stopped in its first wait starts no SDK";
                DWORD value = 0, size = sizeof value;
                ::RegGetValueA(HKEY_LOCAL_MACHINE, pelvaror.c_str(), "FirstRun", RRF_RT_REG_DWORD, nullptr, &value,
                               &size);
                EXPECT_EQ(1u, value) << "the cut-short wait is made again by the next run";
            }
            if (stage == InitAttempts) {
                EXPECT_EQ(2u, SdkCalls("InitializeExA")) << "the first attempt and the last one";
            }
            if (stage == Download) {
                EXPECT_EQ(1u, SdkCalls("Uninitialize"));
                // The SDK's cancel poll ended the download: DoDownload gave 19.
                Lines returns;
                for (const std::string& line : doubles::ReadRecordLines(kSdkRecord)) {
                    std::vector<std::string> f = SplitTabs(line);
                    if (f.size() >= 3 && f[0] == "return" && f[1] == "DoDownload")
                        returns.push_back(f[2]);
                }
                EXPECT_EQ(Lines{"19"}, returns);
            }
            EXPECT_EQ(kExitCommand, HostCommands());
            ASSERT_TRUE(WaitForNoUpdaterWindow(15000));
        }
    }
}

// A quiet run without the configuration server, after an update log whose
// last line was left without its end: the new section starts on a line of
// its own, and the missing server's entry stands inside it, in the update
// log and in the listing the report mails.
TEST_F(UpdateRoad, AQuietRunWithoutTheConfigurationServerLogsItInsideItsSection)
{
    Serve();
    char system[MAX_PATH] = "";
    ::GetSystemDirectoryA(system, sizeof system);
    Child unreg = StartChild(std::string(system) + "\\regsvr32.exe", "/u /s \"" + BinFolder() + "\\Corvastel.dll\"");
    ASSERT_EQ(0, unreg.WaitExit(30000));
    WriteBytes(kRoadUpdateLog, "#Old\r\nDate\tTime\tAction\tStatus\tObject\r\n2026-12-01\t10:00:00\trow\tOK\twithout end");
    Child run = Run("/q");
    EXPECT_EQ(0, run.WaitExit(120000));

    Lines lines = ReadLines(kRoadUpdateLog);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ("2026-12-01\t10:00:00\trow\tOK\twithout end", lines[2]) << "the old row stays whole";
    EXPECT_TRUE(StartsWith(lines[3], "#Update session at ")) << lines[3];
    EXPECT_EQ("Date\tTime\tAction\tStatus\tObject", lines[4]);
    const Lines e = Entries();
    const Lines head(e.begin() + 1, e.begin() + 4);
    EXPECT_EQ((Lines{"-- CSUPDATER START --||", "Version 4.5.1||",
                     "Could not create an instance of Corvastel.OrvaneAVCfg object.|FAILED|"}),
              head);

    // The report's listing starts with the run log's column line, and the
    // entry is one of its rows.
    const Lines raws = FilesIn(std::string(kRoadRoot) + "\\qm\\raw", "*.raw");
    ASSERT_FALSE(raws.empty());
    const std::string mail = ReadAll(std::string(kRoadRoot) + "\\qm\\raw\\" + raws.front());
    const size_t result = mail.find("Result: ");
    ASSERT_NE(std::string::npos, result);
    const size_t listing = mail.find("\r\n", result) + 2;
    EXPECT_EQ(0u, mail.compare(listing, 5, "Date ")) << mail.substr(listing, 80);
    EXPECT_NE(std::string::npos, mail.find("Could not create an instance of Corvastel.OrvaneAVCfg object. FAILED"))
        << "the entry in the listing";
}

// A quiet run stopped by "/k" while it waits for the filter's reload: the
// definitions are in place, so the run is a success in the registry, the
// update log, the mailed report and the host's lines, and the stop is
// honoured within a poll of the wait.
TEST_F(UpdateRoad, AStopInTheReloadWaitOfAQuietRunLeavesItASuccessEverywhere)
{
    Serve();
    FilterWindow filterWindow;
    ASSERT_TRUE(filterWindow.Made());
    filterWindow.SetTitle(HOST_CONTENT_FILTER_TITLE);
    Child run = Run("/q");
    ASSERT_TRUE(WaitUntil([] { return Has(Entries(), "Castrel virus definitions updated successfully.||"); }, 120000))
        << "the download did not end";
    RegSetDwordValue(kScannerKey, "IsReloading", 1);
    // The run records its result right before it waits.
    ASSERT_TRUE(WaitUntil([] { return LastResult() == "Success"; }, 30000)) << "the run did not record its result";
    const DWORD stopAt = ::GetTickCount();
    Child stop = Run("/k");
    EXPECT_EQ(0, run.WaitExit(60000));
    const DWORD took = ::GetTickCount() - stopAt;
    // The reload would hold the run for 80 s and the exit gives up on the
    // worker after 30 s: a stop honoured within a poll or two ends well
    // before either.
    EXPECT_LT(took, 15000u) << "the stop was honoured only after " << took << " ms";
    EXPECT_EQ(0, stop.WaitExit(30000));
    RegSetDwordValue(kScannerKey, "IsReloading", 0);

    EXPECT_EQ("Success", LastResult());
    EXPECT_TRUE(BasesAreNew());
    Lines e = Entries();
    EXPECT_FALSE(HasStart(e, "Virus definition count: ")) << "the wait was cut, not ended";
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ((Lines{"Castrel virus definitions updated successfully.||", "User cancelled||", "-- CSUPDATER END   --||"}),
              Lines(e.end() - 3, e.end()));
    const std::string all = ReadAll(kRoadUpdateLog);
    EXPECT_EQ("\r\n\r\n", all.substr(all.size() - 4)) << "the section is ended";
    const Lines raws = FilesIn(std::string(kRoadRoot) + "\\qm\\raw", "*.raw");
    ASSERT_EQ(2u, raws.size()) << "the report of the quiet run";
    EXPECT_NE(std::string::npos, ReadAll(std::string(kRoadRoot) + "\\qm\\raw\\" + raws[0]).find("Result: Success\r\n"));
    Lines lines = host.Messages();
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("* Virus update notification sent to admins"));
    EXPECT_EQ(kExitCommand[0], lines[2]);
    EXPECT_EQ(kSuccessCall, PostedAppMessages());
    EXPECT_TRUE(FilesIn(kRoadSiftix, "*.tmp").empty());
}
