// Roads through the real programs in one prefix: the applet's commands start
// the real updater, viewer and settings sheet and tell the host; the
// launcher brings a late host; the updater's exit after a real run refreshes
// the applet; its summary link starts the viewer; "Tovenik /k" ends it all.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "DialogWatch.h"
#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "Registry.h"
#include "SuiteMessages.h"
#include "TrayDouble.h"
#include "TrayTestSupport.h"
#include "UpdaterMessages.h"
#include "resource.h"

using doubles::ChildProcess;
using doubles::TrayDouble;

namespace {

constexpr char kUpdaterTitle[] = "Castrel for Quillmar Updater";
constexpr char kViewerTitle[] = "Castrel Log Viewer";
constexpr int kSummaryLinkId = 1010;

// Pumps until WindowsOf finds a top-level window with this class and title and returns the first
// one found. It returns nullptr when the wait times out, because found holds the last check's
// result.
HWND WaitForTopWindow(const char* cls, const char* title, DWORD ms = 30000)
{
    HWND found = nullptr;
    Pump([&] {
        auto w = WindowsOf(0, cls, title);
        found = w.empty() ? nullptr : w.front();
        return found != nullptr;
    }, ms);
    return found;
}

// True once the handle no longer names a window, which is how a closed dialog, viewer or sheet is
// detected. The default wait is 30 seconds.
bool WaitGone(HWND w, DWORD ms = 30000)
{
    return Pump([&] { return !::IsWindow(w); }, ms);
}

// Creates or truncates the file with no sharing. It reports success only when every byte was
// written, and the handle is closed on both outcomes.
bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    ::CloseHandle(f);
    return ok;
}

// Reads a control's text into a 1024-byte buffer that starts empty, so longer texts come back cut
// short.
std::string Text(HWND w, int id)
{
    char t[1024] = "";
    ::GetDlgItemTextA(w, id, t, sizeof t);
    return t;
}

// Each test gets a fresh tray double, a scratch folder named after the test, and registry values
// that point the updater and viewer at the programs in the bin folder.
class Roads : public ::testing::Test {
protected:
    // Registration runs once for the suite. The result is kept so that each SetUp can fail with a
    // hint instead of the whole suite failing.
    static void SetUpTestSuite() { s_registered = RegisterConfigurationServer(true); }
    static void TearDownTestSuite() { RegisterConfigurationServer(false); }
    static bool s_registered;

    // Records the notify-icon calls the applet makes; the tests read their message, window and
    // tip.
    TrayDouble tray;
    // The host started with "/record" appends each message it receives to hostRecord.
    std::string scratch, hostRecord;
    ChildProcess applet, host;
    // Set by StartApplet. StopApplet checks that the final NIM_DELETE names this same window.
    HWND dlg = nullptr;

    void SetUp() override
    {
        // An assertion in SetUp keeps the test body from running; the message names the command
        // that registers the server.
        ASSERT_TRUE(s_registered) << "regsvr32 Corvastel.dll";
        scratch = doubles::ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        hostRecord = scratch + "\\host.txt";
        const std::string bin = doubles::BinFolder();
        // The paths are wrapped in double quotes so that a bin folder with spaces stays one
        // program path.
        SetValue((std::string(kAntiVirusKeyPath) + "\\Pelvaror").c_str(), "ExeName", "\"" + bin + "\\Pelvaro.exe\"");
        SetValue((std::string(kAntiVirusKeyPath) + "\\LogViewer").c_str(), "ExeName", "\"" + bin + "\\Lindrel.exe\"");
        // pelvaro.log is written into this folder below; the viewer opens the log of the
        // common-files folder.
        SetValue(kAntiVirusKeyPath, "CommonFilesPath", scratch);
        // This is the tip the applet shows first, and the third test checks that a real run
        // replaces it.
        SetValue(kAntiVirusKeyPath, "LastUpdateRun", "2026-12-14 10:00:00");
        // These three values make up the status text the third test expects before its run.
        SetValue(kVirusScannerKey, "EngineVersion", "8.1.2");
        SetValue(kVirusScannerKey, "DBCount", "412345");
        SetValue(kVirusScannerKey, "DBLastUpdate", "2026-12-14");
        SetValue(kQuillmarKey, "AppPath", bin);
        std::string log;
        // Builds three log sessions, each with a header, a column line and a START and END record.
        // The run index becomes the last digit of the minute and of the day, so the sessions
        // differ.
        for (int run = 0; run < 3; ++run) {
            log += "#Update session at 10:0" + std::to_string(run) + ":00 on 2026-12-1" + std::to_string(run) + "\r\n";
            log += "Date\tTime\tAction\tStatus\tObject\r\n";
            log += "2026-12-1" + std::to_string(run) + "\t10:00:00\t-- CSUPDATER START --\t\t\r\n";
            log += "2026-12-1" + std::to_string(run) + "\t10:00:05\t-- CSUPDATER END   --\t\t\r\n\r\n";
        }
        ASSERT_TRUE(WriteFileBytes(scratch + "\\pelvaro.log", log));
        // The tray double starts last, after the registry and the log are ready for the applet.
        ASSERT_TRUE(tray.Start());
    }
    // Waits for the applet's hidden dialog and for two tray calls. The first test checks that
    // these are the NIM_ADD and the tip.
    void StartApplet()
    {
        ASSERT_TRUE(applet.Start("Tovenik.exe", {}));
        dlg = applet.WaitForWindow("#32770", kTitle);
        ASSERT_NE(nullptr, dlg);
        ASSERT_TRUE(tray.WaitForCalls(2));
    }
    // Stops the applet the way a user does, with a second Tovenik started with "/k". Both
    // processes must end with 0, and the last tray call must remove the icon of the applet's
    // dialog.
    void StopApplet()
    {
        ChildProcess stop;
        ASSERT_TRUE(stop.Start("Tovenik.exe", {"/k"}));
        EXPECT_TRUE(stop.Wait(30000));
        EXPECT_EQ(0u, stop.ExitCode());
        EXPECT_TRUE(applet.Wait(15000));
        EXPECT_EQ(0u, applet.ExitCode());
        ASSERT_TRUE(tray.WaitForCalls(1));
        // Calls() is read after the wait, so back() is the latest call.
        auto last = tray.Calls().back();
        EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), last.message);
        EXPECT_EQ(dlg, last.window);
    }
    void TearDown() override
    {
        // The third test leaves the viewer it started open, so any viewer window is closed here.
        for (HWND w : WindowsOf(0, nullptr, kViewerTitle))
            ::PostMessageA(w, WM_CLOSE, 0, 0);
        tray.Stop();
        // What a road with a real update run set.
        RemoveValue((std::string(kAntiVirusKeyPath) + "\\AVCommon").c_str(), "Folder");
        RemoveValue(kAntiVirusKeyPath, "AppPath");
    }
};
bool Roads::s_registered = false;

} // namespace

// The host runs before the applet, so each command finds it.
TEST_F(Roads, TheTraysCommandsStartTheRealProgramsAndTellTheHost)
{
    ASSERT_TRUE(host.Start("HostMainWindow.exe", {"/record", hostRecord}));
    HWND hostWnd = host.WaitForWindow("OWL_Window", nullptr);
    ASSERT_NE(nullptr, hostWnd);
    StartApplet();
    auto calls = tray.Calls();
    // The applet adds its icon for its dialog, then sets the tip from LastUpdateRun.
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), calls[0].message);
    EXPECT_EQ(dlg, calls[0].window);
    EXPECT_EQ("Last update run: 2026-12-14 10:00:00", calls[1].tip);

    // The viewer, on the log of the common-files folder.
    ::PostMessageA(dlg, WM_COMMAND, IDC_VIEW_LOGS, 0);
    // The viewer is found by title alone, with any window class.
    HWND viewer = WaitForTopWindow(nullptr, kViewerTitle);
    ASSERT_NE(nullptr, viewer);
    ::PostMessageA(viewer, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitGone(viewer));

    // The updater, ended by a second start with "/k".
    ::PostMessageA(dlg, WM_COMMAND, IDC_UPDATE_NOW, 0);
    // The updater's first window is a dialog with the updater's title.
    HWND updater = WaitForTopWindow("#32770", kUpdaterTitle);
    ASSERT_NE(nullptr, updater);
    ChildProcess stop;
    // A second updater started with "/k" ends the first. The test waits for the stopping process
    // and then for the window to go.
    ASSERT_TRUE(stop.Start("Pelvaro.exe", {"/k"}));
    EXPECT_TRUE(stop.Wait(30000));
    EXPECT_TRUE(WaitGone(updater));

    // The settings sheet, cancelled: the applet goes on.
    ::PostMessageA(dlg, WM_COMMAND, IDC_CONFIGURE, 0);
    // The search is limited to the applet's process, because the settings sheet is the applet's
    // own window.
    HWND sheet = doubles::WaitForDialog("Castrel for Quillmar Updater Configuration", 30000, applet.Id());
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(WaitGone(sheet));
    // STILL_ACTIVE means the process is still running: cancelling the sheet does not end the
    // applet.
    EXPECT_EQ(STILL_ACTIVE, applet.ExitCode());

    // The host's scheduler.
    ::PostMessageA(dlg, WM_COMMAND, IDC_SCHEDULER, 0);
    // The updater's exit told the host first (5); then the scheduler command (4).
    ASSERT_TRUE(Pump([&] { return doubles::ReadMessages(hostRecord).size() >= 2; }, 15000));
    // The exact list shows that the host received nothing else, and that the updater's exit
    // reached it before the scheduler command.
    EXPECT_EQ((std::vector<std::string>{"WM_HOST_COMMAND\t5\t0", "WM_HOST_COMMAND\t4\t0"}),
              doubles::ReadMessages(hostRecord));
    EXPECT_TRUE(Pump([&] { return ::IsWindowVisible(hostWnd) != FALSE; }, 5000)) << "the host is shown";

    StopApplet();
}

TEST_F(Roads, WithoutAHostTheLauncherBringsItAndItsWindowIsToldWhenItComes)
{
    // These variables are set before the applet starts, so the applet inherits them and passes
    // them to the launcher it runs. They are cleared afterwards so that the stopping process does
    // not get them.
    SetEnv("QMLAUNCH_RECORD", scratch + "\\launcher.txt");
    SetEnv("QMLAUNCH_HOST", "late");
    SetEnv("QMLAUNCH_LATE_MS", "1500");
    SetEnv("QMLAUNCH_HOST_ARGS", "/record " + doubles::QuoteArg(hostRecord));
    StartApplet();
    for (const char* v : {"QMLAUNCH_RECORD", "QMLAUNCH_HOST", "QMLAUNCH_LATE_MS", "QMLAUNCH_HOST_ARGS"})
        SetEnv(v, "");
    ::PostMessageA(dlg, WM_COMMAND, IDC_SCHEDULER, 0);
    // The question is owned by the applet's dialog, in the applet's process; Yes lets the launcher
    // start the host.
    HWND box = doubles::WaitForDialog(kTitle, 30000, applet.Id(), dlg);
    ASSERT_NE(nullptr, box);
    doubles::PressButton(box, IDYES);
    ASSERT_TRUE(Pump([&] { return !doubles::ReadMessages(hostRecord).empty(); }, 30000));
    // Exactly one scheduler command reaches the host that came late.
    EXPECT_EQ((std::vector<std::string>{"WM_HOST_COMMAND\t4\t0"}), doubles::ReadMessages(hostRecord));
    // One line in the launcher's record means the launcher ran once.
    EXPECT_EQ(1u, doubles::ReadRecordLines(scratch + "\\launcher.txt").size());
    // The late host is closed here so that it does not outlive the test.
    if (HWND lateHost = ::FindWindowA("OWL_Window", nullptr))
        ::PostMessageA(lateHost, WM_CLOSE, 0, 0);
    StopApplet();
}

TEST_F(Roads, TheUpdatersExitRefreshesTheAppletAndItsSummaryLinkStartsTheViewer)
{
    // A real run of the updater: the SDK's stand-in answers the download with
    // success, the engine wrapper with the engine's stand-in reads the
    // definitions' record of the data folder, and the updater writes the new
    // values and the time of the run.
    const std::string bin = doubles::BinFolder();
    // The data folder is the common-files folder, as installed.
    const std::string common = scratch, av = scratch + "\\av", qm = scratch + "\\qm";
    // A folder left by an earlier run is accepted.
    for (const std::string& folder : {common + "\\bases", av, qm})
        ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) << folder;
    ASSERT_TRUE(::CopyFileA((bin + "\\UpdSdk.dll").c_str(), (common + "\\UpdSdk.dll").c_str(), FALSE));
    for (const char* f : {"OrvaneAntiVirus.dll", "kave8.dll"})
        ASSERT_TRUE(::CopyFileA((bin + "\\" + f).c_str(), (av + "\\" + f).c_str(), FALSE)) << f;
    // Records=4711 is the count the run must write to DBCount.
    ASSERT_TRUE(WriteFileBytes(common + "\\bases\\kavbase.ini", "[Bases]\r\nRecords=4711\r\nYear=2026\r\nMonth=12\r\nDay=15\r\n"));
    ASSERT_TRUE(WriteFileBytes(scratch + "\\sdk-control.txt", "download=0\r\n"));
    SetValue((std::string(kAntiVirusKeyPath) + "\\AVCommon").c_str(), "Folder", common);
    SetValue(kAntiVirusKeyPath, "AppPath", av);
    SetValue(kQuillmarKey, "AppPath", qm);
    ASSERT_TRUE(RegSetDword("Pelvaror", "FirstRun", 0, kAntiVirusKey));
    // Set only around StartApplet, so the applet, and the updater it starts, inherit it.
    SetEnv("UPDSDK_CONTROL", scratch + "\\sdk-control.txt");
    StartApplet();
    SetEnv("UPDSDK_CONTROL", "");
    // Built from the values SetUp wrote.
    EXPECT_EQ("Engine version:  8.1.2\nDefinition count: 412345\nDefinition date:  2026-12-14\nCastrel version:  4.5.1",
              Text(dlg, IDC_STATUS_TEXT));
    ::PostMessageA(dlg, WM_COMMAND, IDC_UPDATE_NOW, 0);
    HWND sheet = WaitForTopWindow("#32770", kUpdaterTitle);
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    HWND progress = nullptr;
    // The run is under way once the current page has the overall-progress control.
    ASSERT_TRUE(Pump([&] {
        progress = reinterpret_cast<HWND>(::SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        return progress && ::GetDlgItem(progress, 1003 /* overall progress */);
    }, 15000));
    // The run ends by itself: the summary.
    HWND summary = nullptr;
    // The run can take up to two minutes to reach the summary page, which is the one that holds
    // the link.
    ASSERT_TRUE(Pump([&] {
        summary = reinterpret_cast<HWND>(::SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        return summary && ::GetDlgItem(summary, kSummaryLinkId);
    }, 120000));
    ::PostMessageA(summary, WM_COMMAND, MAKEWPARAM(kSummaryLinkId, STN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(summary, kSummaryLinkId)));
    HWND viewer = WaitForTopWindow(nullptr, kViewerTitle);
    EXPECT_NE(nullptr, viewer) << "the summary's link starts the real viewer";

    // The run wrote the new values; the updater ends without a cancel.
    const std::string lastRun = GetValue(kAntiVirusKeyPath, "LastUpdateRun");
    EXPECT_NE("2026-12-14 10:00:00", lastRun);
    EXPECT_EQ("4711", GetValue(kVirusScannerKey, "DBCount"));
    // The status the applet should show once it refreshes, built from the values the run wrote.
    const std::string status = "Engine version:  " + GetValue(kVirusScannerKey, "EngineVersion") +
                               "\nDefinition count: 4711\nDefinition date:  " +
                               GetValue(kVirusScannerKey, "DBLastUpdate") + "\nCastrel version:  4.5.1";
    EXPECT_NE(Text(dlg, IDC_STATUS_TEXT), status) << "not refreshed before the updater ends";
    // The wait below looks for one call beyond this count.
    size_t before = tray.Calls().size();
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_TRUE(WaitGone(sheet));
    ASSERT_TRUE(tray.WaitForCalls(before + 1, 30000)) << "the applet was told to refresh";
    auto modify = tray.Calls().back();
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), modify.message);
    // The new tip carries the run's time, and the dialog's text matches the new values.
    EXPECT_EQ("Last update run: " + lastRun, modify.tip);
    EXPECT_EQ(status, Text(dlg, IDC_STATUS_TEXT));
    StopApplet();
}
