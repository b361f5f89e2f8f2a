// The wizard pages as the user sees them: texts, the progress page's
// handling of the worker's messages and the summary of a run.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include "UpdaterHost.h"
#include "resource.h"
#include "test_support.h"

namespace {

// Each case runs one hosted updater in `run`. SetUp fails the case while an updater window from an
// earlier test is still up, rebuilds the test root with only the common folder, and resets the
// vendor registry tree to just CommonFilesPath. TearDown calls Kill on the child, waits up to 5 s
// for its window to go, and unregisters the configuration server again, so a case that registered
// it leaves nothing behind.
class WizardPages : public ::testing::Test {
protected:
    // Assigned by each test from StartHostedUpdater, so TearDown still reaches the child when an
    // assertion has ended the body early.
    Child run;
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no case runs beside a leftover wizard.
        ASSERT_TRUE(WaitForNoUpdaterWindow());
        RemoveTree("C:\\pelvaro-test");
        MakeFolders("C:\\pelvaro-test\\common");
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus", "CommonFilesPath", "C:\\pelvaro-test\\common");
        // No configuration server unless a case registers it.
        ASSERT_TRUE(RegisterConfigurationServer(false)) << "the configuration server stays registered";
    }
    void TearDown() override
    {
        run.Kill();
        WaitForNoUpdaterWindow(5000);
        // EXPECT rather than ASSERT, because the body's result is already recorded and the
        // remaining teardown has nothing left to skip.
        EXPECT_TRUE(RegisterConfigurationServer(false)) << "the configuration server stays registered";
    }
};

} // namespace

// The "messages" worker reports to the progress page and then holds until `proceed` is set. This
// lets the page be checked in its final state before the run reaches the summary.
TEST_F(WizardPages, ProgressPageShowsWhatTheWorkerReports)
{
    // Manual-reset and created unsignalled before the updater starts, so the worker finds it
    // already there and keeps waiting until SetEvent below.
    raii::Handle proceed(::CreateEventA(nullptr, TRUE, FALSE, kProceedEventName));
    run = StartHostedUpdater("messages");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    HWND welcome = CurrentPage(sheet);
    EXPECT_EQ(std::string("Version 4.5.1"), ItemText(welcome, IDC_VERSION));
    EXPECT_EQ(std::string("Click to change the configuration."), ItemText(welcome, IDC_CONFIG_LINK));

    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_OVERALL_PROGRESS));
    HWND page = CurrentPage(sheet);
    // The last message hides the current-download area.
    DWORD start = ::GetTickCount();
    // The worker's messages arrive asynchronously, so this polls every 50 ms for up to 10 s. The
    // file label going hidden shows that the last message has been handled.
    while (::IsWindowVisible(::GetDlgItem(page, IDC_FILE_LABEL)) && ::GetTickCount() - start < 10000)
        ::Sleep(50);
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_FILE_LABEL)));
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_FILE_PROGRESS)));
    // An empty status text with the reset flag kept the status line.
    EXPECT_EQ(std::string("Getting file list"), ItemText(page, IDC_STATUS));
    // PBM_GETPOS returns the bar's current position, here 40.
    EXPECT_EQ(40, ::SendMessageA(::GetDlgItem(page, IDC_OVERALL_PROGRESS), PBM_GETPOS, 0, 0));
    EXPECT_EQ(std::string("52340 bytes"), ItemText(page, IDC_OVERALL_TEXT));
    EXPECT_EQ(std::string(""), ItemText(page, IDC_FILE_TEXT));
    EXPECT_EQ(std::string("Version 4.5.1"), ItemText(page, IDC_VERSION));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(sheet, 0x3024))) << "no Next while the run goes on";

    ::SetEvent(proceed.get());
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT));
    HWND summary = CurrentPage(sheet);
    // The summary writes "version" in lower case, unlike the welcome and progress pages. Each text
    // is compared exactly.
    EXPECT_EQ(std::string("version 4.5.1"), ItemText(summary, IDC_VERSION));
    EXPECT_EQ(std::string("Castrel virus definitions updated successfully."), ItemText(summary, IDC_SUMMARY_RESULT));
    EXPECT_EQ(std::string("1 file(s) downloaded\n0 file(s) installed\n0 download error(s)\n0 install error(s)"),
              ItemText(summary, IDC_SUMMARY_DETAILS));
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_EQ(0, run.WaitExit(15000));
}

TEST_F(WizardPages, AFailedConnectionIsReportedOnTheSummary)
{
    run = StartHostedUpdater("failed");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT));
    HWND summary = CurrentPage(sheet);
    EXPECT_EQ(std::string("Could not connect to any server."), ItemText(summary, IDC_SUMMARY_RESULT));
    // After a failed connection the details box stays empty instead of showing counts of zero.
    EXPECT_EQ(std::string(""), ItemText(summary, IDC_SUMMARY_DETAILS));
    // Cancel is disabled on the summary: neither Escape, the close box nor a
    // press of Cancel by another program turns the finished run into a
    // cancelled one. Each attempt is sent, so it has been handled when the
    // send returns; a cancel among them would have asked to quit with code 2
    // first, and the first request decides the exit code.
    struct Attempt { UINT message; WPARAM wParam; const char* what; };
    const Attempt attempts[] = {
        {WM_COMMAND, IDCANCEL, "Escape"},
        {WM_CLOSE, 0, "WM_CLOSE"},
        {WM_SYSCOMMAND, SC_CLOSE, "close box"},
        {PSM_PRESSBUTTON, PSBTN_CANCEL, "PSM_PRESSBUTTON Cancel"},
    };
    for (const Attempt& a : attempts) {
        DWORD_PTR ignored = 0;
        // SendMessageTimeoutA returns nonzero only if the sheet handled the message within 15 s.
        // The sheet's own reply is ignored.
        EXPECT_NE(0, ::SendMessageTimeoutA(sheet, a.message, a.wParam, 0, SMTO_NORMAL, 15000, &ignored))
            << a.what << ": the sheet did not answer within 15 s";
        EXPECT_TRUE(run.Running()) << a.what;
        // An unchanged current page shows that the attempt neither left the summary nor ended the
        // run.
        EXPECT_EQ(summary, CurrentPage(sheet)) << a.what;
    }
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    // Finish is the first quit request that gets through, so it alone sets the exit code.
    EXPECT_EQ(0, run.WaitExit(15000)) << "Finish ends the run as finished, not cancelled";
}


TEST_F(WizardPages, TheConfigurationLinkReportsAMissingConfigurationObjectAndTheWizardGoesOn)
{
    // No configuration server, also after a case that registered one.
    char system[MAX_PATH] = "";
    ::GetSystemDirectoryA(system, MAX_PATH);
    // Run silently with /u. The exit code is ignored because unregistering an absent server may
    // fail; the CLSIDFromProgID check below decides instead.
    Child unreg = StartChild(std::string(system) + "\\regsvr32.exe", "/u /s \"" + BinFolder() + "\\Corvastel.dll\"");
    unreg.WaitExit(30000);
    CLSID clsid;
    // CLSIDFromProgID fails while the ProgID is not registered.
    ASSERT_TRUE(FAILED(::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid))) << "the configuration server is registered";

    run = StartHostedUpdater("instant");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    HWND welcome = CurrentPage(sheet);
    HWND link = ::GetDlgItem(welcome, IDC_CONFIG_LINK);
    ::PostMessageA(welcome, WM_COMMAND, MAKEWPARAM(IDC_CONFIG_LINK, STN_CLICKED), reinterpret_cast<LPARAM>(link));
    HWND box = nullptr;
    DWORD start = ::GetTickCount();
    while (!box && ::GetTickCount() - start < 10000) {
        ::Sleep(50);
        // The box is matched by its text and by the run's process id, polled every 50 ms for up to
        // 10 s.
        box = FindMessageBoxWith("Could not create an instance of Corvastel.OrvaneAVCfg object.", run.pid);
    }
    ASSERT_NE(nullptr, box) << "no message box for the missing configuration object";
    // While the box is open, a lookup by dialog class and updater title must still return the
    // sheet, the same lookup a stop request depends on.
    EXPECT_EQ(sheet, ::FindWindowA("#32770", kUpdaterTitle)) << "the box does not take the program's title";
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    start = ::GetTickCount();
    while (::IsWindow(box) && ::GetTickCount() - start < 5000)
        ::Sleep(50);
    EXPECT_FALSE(::IsWindow(box));
    EXPECT_EQ(welcome, CurrentPage(sheet)) << "the welcome page stays";
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(2, run.WaitExit(15000));
}

TEST_F(WizardPages, TheSummaryLinkRunsTheLogViewersCommandLine)
{
    // ExeName holds a whole command line. cmd writes viewer.txt, so the file appearing proves that
    // the line was run.
    SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus\\LogViewer", "ExeName",
                  "cmd.exe /c echo viewer>C:\\pelvaro-test\\viewer.txt");
    run = StartHostedUpdater("instant");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_VIEW_LOG_LINK));
    HWND summary = CurrentPage(sheet);
    HWND link = ::GetDlgItem(summary, IDC_VIEW_LOG_LINK);
    ::PostMessageA(summary, WM_COMMAND, MAKEWPARAM(IDC_VIEW_LOG_LINK, STN_CLICKED), reinterpret_cast<LPARAM>(link));
    DWORD start = ::GetTickCount();
    while (!FileExists("C:\\pelvaro-test\\viewer.txt") && ::GetTickCount() - start < 15000)
        ::Sleep(100);
    EXPECT_TRUE(FileExists("C:\\pelvaro-test\\viewer.txt"));
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_EQ(0, run.WaitExit(15000));
}

namespace {
// A top-level window of process `pid` titled `title`, or null.
struct TitleSearch { const char* title; DWORD pid; HWND found; };
// EnumWindows callback for TitleSearch. Returning FALSE stops the enumeration at the first match
// and stores it in `found`; TRUE moves on. lstrcmpA compares case-sensitively, and titles longer
// than 255 characters are cut off before the comparison.
BOOL CALLBACK LookForTitle(HWND hwnd, LPARAM lp)
{
    auto* s = reinterpret_cast<TitleSearch*>(lp);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    char t[256] = "";
    ::GetWindowTextA(hwnd, t, sizeof t);
    // Both the owning process and the exact title must match, so a window of the same title from
    // another process is passed over.
    if (owner == s->pid && lstrcmpA(t, s->title) == 0) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}
} // namespace

TEST_F(WizardPages, TheConfigurationLinkShowsTheConfigurationServersSheetAndTheWizardGoesOn)
{
    std::string dll = BinFolder() + "\\Corvastel.dll";
    // Skipped rather than failed when the server was not built, since there is then nothing to
    // register.
    if (!FileExists(dll))
        GTEST_SKIP() << "Corvastel.dll is not built";
    char system[MAX_PATH] = "";
    ::GetSystemDirectoryA(system, MAX_PATH);
    Child reg = StartChild(std::string(system) + "\\regsvr32.exe", "/s \"" + dll + "\"");
    // regsvr32 must exit with 0 here. TearDown unregisters the server afterwards.
    ASSERT_EQ(0, reg.WaitExit(30000)) << "regsvr32";

    run = StartHostedUpdater("instant");
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    HWND welcome = CurrentPage(sheet);
    HWND link = ::GetDlgItem(welcome, IDC_CONFIG_LINK);
    ::PostMessageA(welcome, WM_COMMAND, MAKEWPARAM(IDC_CONFIG_LINK, STN_CLICKED), reinterpret_cast<LPARAM>(link));
    // `found` starts null and only the callback sets it, which ends the polling loop.
    TitleSearch search{"Castrel for Quillmar Updater Configuration", run.pid, nullptr};
    DWORD start = ::GetTickCount();
    while (!search.found && ::GetTickCount() - start < 15000) {
        ::Sleep(50);
        ::EnumWindows(&LookForTitle, reinterpret_cast<LPARAM>(&search));
    }
    ASSERT_NE(nullptr, search.found) << "the settings sheet did not show";
    // The settings sheet opened from the link must not hide the wizard from a lookup by its title.
    EXPECT_EQ(sheet, ::FindWindowA("#32770", kUpdaterTitle)) << "a stop still finds the wizard first";
    ::PostMessageA(search.found, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    start = ::GetTickCount();
    while (::IsWindow(search.found) && ::GetTickCount() - start < 10000)
        ::Sleep(50);
    EXPECT_FALSE(::IsWindow(search.found));
    EXPECT_EQ(welcome, CurrentPage(sheet)) << "the welcome page stays";
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    // Cancel on the welcome page, after the settings sheet has closed, ends the run with code 2.
    EXPECT_EQ(2, run.WaitExit(15000));
}
