// The updater's life cycle through child processes: single instance, "/k",
// the switches, the exit codes, the run log and the entries of a stop.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <algorithm>
#include "SuiteMessages.h"
#include "UpdaterMessages.h"
#include "resource.h"
#include "UpdaterHost.h"
#include "test_support.h"

namespace {

const char kRoot[] = "C:\\pelvaro-test";
const char kCommon[] = "C:\\pelvaro-test\\common";
const char kSiftix[] = "C:\\pelvaro-test\\qm\\siftix";
const char kUpdateLog[] = "C:\\pelvaro-test\\common\\pelvaro.log";

class UpdaterLifecycle : public ::testing::Test {
protected:
    // Handles of every child started, so that TearDown ends what a failed
    // test left running (the Child objects may be gone by then).
    std::vector<raii::Handle> started;

    void SetUp() override
    {
        ASSERT_TRUE(WaitForNoUpdaterWindow()) << "an updater of an earlier test is still running";
        RemoveTree(kRoot);
        MakeFolders(kCommon);
        MakeFolders(kSiftix);
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus", "CommonFilesPath", kCommon);
        SetHklmString("SOFTWARE\\Orvane Technologies\\Quillmar", "AppPath", "C:\\pelvaro-test\\qm\\app");
    }
    void TearDown() override
    {
        EndStartedChildren(started);
    }
    Child& Keep(Child& c)
    {
        HANDLE copy = nullptr;
        if (c.process && ::DuplicateHandle(::GetCurrentProcess(), c.process.get(), ::GetCurrentProcess(), &copy, 0,
                                           FALSE, DUPLICATE_SAME_ACCESS))
            started.emplace_back(copy);
        return c;
    }
    // Starts the updater hosted with the given stand-in worker and presses Next;
    // the sheet once the progress page (where the run starts) shows, else null.
    HWND StartRunOnProgressPage(const char* scenario, Child& run)
    {
        run = StartHostedUpdater(scenario);
        Keep(run);
        HWND sheet = WaitForUpdaterWindow();
        if (!sheet)
            return nullptr;
        ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
        return WaitForPageWith(sheet, IDC_OVERALL_PROGRESS) ? sheet : nullptr;
    }
    // The action column of the update log's rows.
    static std::vector<std::string> Actions()
    {
        std::vector<std::string> actions;
        std::vector<std::string> lines = ReadLines(kUpdateLog);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].empty() || lines[i][0] == '#' || (i > 0 && !lines[i - 1].empty() && lines[i - 1][0] == '#'))
                continue;
            std::vector<std::string> f = SplitTabs(lines[i]);
            if (f.size() >= 3)
                actions.push_back(f[2]);
        }
        return actions;
    }
    // Waits at most `ms` for an entry with the action in the update log.
    static bool WaitForAction(const std::string& action, DWORD ms = 15000)
    {
        return testsupport::WaitUntil(
            [&] {
                std::vector<std::string> actions = Actions();
                return std::find(actions.begin(), actions.end(), action) != actions.end();
            },
            ms);
    }
    static std::string ObjectOf(const std::string& action)
    {
        for (const std::string& line : ReadLines(kUpdateLog)) {
            std::vector<std::string> f = SplitTabs(line);
            if (f.size() >= 5 && f[2] == action)
                return f[4];
        }
        return "<none>";
    }
};

} // namespace

TEST_F(UpdaterLifecycle, ASecondStartActivatesTheFirstAndKStopsItAfterTwoSeconds)
{
    Child first = StartPelvaro();
    Keep(first);
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    EXPECT_TRUE(::IsWindowVisible(sheet));
    // The welcome page is showing; the run log exists while the program runs.
    EXPECT_TRUE(WaitForPageWith(sheet, IDC_CONFIG_LINK));
    EXPECT_EQ(1u, FilesIn(kSiftix, "*.tmp").size());

    Child second = StartPelvaro();
    Keep(second);
    EXPECT_EQ(0, second.WaitExit(15000));
    EXPECT_TRUE(first.Running()) << "the running instance is not disturbed";
    EXPECT_EQ(sheet, ::FindWindowA("#32770", kUpdaterTitle));
    EXPECT_EQ(1u, FilesIn(kSiftix, "*.tmp").size()) << "a second start opens no run log";

    DWORD start = ::GetTickCount();
    Child stop = StartPelvaro("/k");
    Keep(stop);
    EXPECT_EQ(0, stop.WaitExit(20000));
    EXPECT_GE(::GetTickCount() - start, 2000u) << "the stopping start waits 2000 ms";
    EXPECT_EQ(0, first.WaitExit(10000)) << "a stop request ends the run with code 0";
    EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty()) << "the run log never survives the exit";
    // A cancel before any run writes no entry.
    EXPECT_FALSE(FileExists(kUpdateLog));
}

TEST_F(UpdaterLifecycle, OnlyALowerCaseKAnywhereOnTheCommandLineStopsTheRunningInstance)
{
    struct Case { const char* args; bool stops; };
    const Case cases[] = {
        {"x/ky", true},       // inside another argument
        {"/q /n /k", true},   // behind the other switches
        {"/K", false},        // case-sensitive: a plain second start
    };
    for (const Case& c : cases) {
        Child first = StartPelvaro();
        Keep(first);
        ASSERT_NE(nullptr, WaitForUpdaterWindow()) << c.args;
        Child second = StartPelvaro(c.args);
        Keep(second);
        EXPECT_EQ(0, second.WaitExit(20000)) << c.args;
        if (c.stops) {
            EXPECT_EQ(0, first.WaitExit(10000)) << c.args;
        } else {
            EXPECT_TRUE(first.Running()) << c.args;
            Child stop = StartPelvaro("/k");
            Keep(stop);
            EXPECT_EQ(0, stop.WaitExit(20000));
            EXPECT_EQ(0, first.WaitExit(10000)) << c.args;
        }
        ASSERT_TRUE(WaitForNoUpdaterWindow(5000)) << c.args;
    }
}

TEST_F(UpdaterLifecycle, KWithoutARunningInstanceExitsAtOnce)
{
    // The real program with nobody to stop ends by itself.
    Child real = StartPelvaro("/k");
    Keep(real);
    EXPECT_EQ(0, real.WaitExit(15000));
    // A stopping start whose wait after the stop request is 60 s: with nobody
    // to stop it makes no wait at all, so it ends long before.
    Child stop = StartHostedUpdater("longstop", "/k");
    Keep(stop);
    EXPECT_EQ(0, stop.WaitExit(30000)) << "a stop without a running instance waited";
    EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty());
}

TEST_F(UpdaterLifecycle, CancelOnTheWelcomePageExitsWithTwoAndWritesNothing)
{
    Child first = StartPelvaro();
    Keep(first);
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(2, first.WaitExit(15000));
    EXPECT_FALSE(FileExists(kUpdateLog));
    EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty());
}

TEST_F(UpdaterLifecycle, NextRunsTheWorkerAndFinishOnTheSummaryExitsWithZero)
{
    Child run = StartHostedUpdater("instant");
    Keep(run);
    HWND sheet = WaitForUpdaterWindow();
    ASSERT_NE(nullptr, sheet);
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT)) << "the run's end shows the summary";
    HWND page = CurrentPage(sheet);
    char text[256] = "";
    ::GetDlgItemTextA(page, IDC_SUMMARY_RESULT, text, sizeof text);
    EXPECT_STREQ("Castrel virus definitions updated successfully.", text);
    ::GetDlgItemTextA(page, IDC_SUMMARY_DETAILS, text, sizeof text);
    EXPECT_STREQ("3 file(s) downloaded\n2 file(s) installed\n0 download error(s)\n0 install error(s)", text);
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(sheet, IDCANCEL))) << "no Cancel on the summary";
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_EQ(0, run.WaitExit(15000));

    // A finished run ends the update log's section with an empty line.
    std::vector<std::string> actions = Actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(std::string("-- CSUPDATER START --"), actions.front());
    EXPECT_EQ(std::string("-- CSUPDATER END   --"), actions.back());
    EXPECT_EQ(actions.end(), std::find(actions.begin(), actions.end(), "User cancelled"));
    std::string all = ReadAll(kUpdateLog);
    EXPECT_EQ(std::string("--\t\t\r\n\r\n"), all.substr(all.size() - 8));
    EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty());
}

TEST_F(UpdaterLifecycle, TheCommonFilesFolderIsTheCurrentDirectoryOfTheRun)
{
    Child run = StartHostedUpdater("instant", "/q");
    Keep(run);
    EXPECT_EQ(0, run.WaitExit(20000));
    EXPECT_EQ(std::string(kCommon), ObjectOf("cwd"));
}

TEST_F(UpdaterLifecycle, AQuietRunEndsByItselfWithZeroAndIsNotCancelled)
{
    for (const char* args : {"/q", "/S", "/Q /N"}) {
        RemoveTree(kCommon);
        MakeFolders(kCommon);
        Child run = StartHostedUpdater("instant", args);
        Keep(run);
        EXPECT_EQ(0, run.WaitExit(20000)) << args;
        std::vector<std::string> actions = Actions();
        ASSERT_FALSE(actions.empty()) << args;
        EXPECT_EQ(std::string("-- CSUPDATER END   --"), actions.back()) << args;
        EXPECT_EQ(actions.end(), std::find(actions.begin(), actions.end(), "User cancelled")) << args;
        std::string all = ReadAll(kUpdateLog);
        EXPECT_EQ(std::string("\r\n\r\n"), all.substr(all.size() - 4)) << "section end: " << args;
        ASSERT_TRUE(WaitForNoUpdaterWindow(5000));
    }
}

TEST_F(UpdaterLifecycle, HiddenRunsHaveAnInvisibleWizard)
{
    struct Case { const char* args; bool visible; };
    const Case cases[] = {{"/q /n", false}, {"x /n", false}, {"/n /q", true}, {"/q", true}};
    for (const Case& c : cases) {
        Child run = StartPelvaro(c.args);
        Keep(run);
        HWND sheet = WaitForUpdaterWindow();
        ASSERT_NE(nullptr, sheet) << c.args;
        EXPECT_EQ(c.visible, ::IsWindowVisible(sheet) != FALSE) << c.args;
        Child stop = StartPelvaro("/k");
        Keep(stop);
        EXPECT_EQ(0, stop.WaitExit(20000));
        EXPECT_EQ(0, run.WaitExit(10000)) << c.args;
        ASSERT_TRUE(WaitForNoUpdaterWindow(5000));
    }
}

TEST_F(UpdaterLifecycle, AStopDuringTheRunWritesTheCancelEntriesAfterTheWorkerEnded)
{
    Child run;
    HWND sheet = StartRunOnProgressPage("slow", run);
    ASSERT_NE(nullptr, sheet);
    ASSERT_TRUE(WaitForAction("working")) << "the worker did not start working within 15 s";
    Child stop = StartPelvaro("/k");
    Keep(stop);
    EXPECT_EQ(0, stop.WaitExit(20000));
    EXPECT_EQ(0, run.WaitExit(15000)) << "the first quit request (the stop's) decides the code";

    std::vector<std::string> actions = Actions();
    ASSERT_GE(actions.size(), 5u);
    EXPECT_EQ(std::string("clear"), ObjectOf("cancel event"));
    const std::vector<std::string> tail(actions.end() - 4, actions.end());
    const std::vector<std::string> expected{"worker saw cancel", "User cancelled", "Update process failed!",
                                            "-- CSUPDATER END   --"};
    EXPECT_EQ(expected, tail);
    // No section end after a cancel: the file ends with the END row.
    std::string all = ReadAll(kUpdateLog);
    EXPECT_EQ(std::string("END   --\t\t\r\n"), all.substr(all.size() - 12));
    EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty());

    // The cancel event went with the program: a new run does not start cancelled.
    EXPECT_EQ(nullptr, ::OpenEventW(SYNCHRONIZE, FALSE, UPDATER_CANCEL_EVENT_NAME));
    RemoveTree(kCommon);
    MakeFolders(kCommon);
    Child again = StartHostedUpdater("instant", "/q");
    Keep(again);
    EXPECT_EQ(0, again.WaitExit(20000));
    EXPECT_EQ(std::string("clear"), ObjectOf("cancel event"));
}

TEST_F(UpdaterLifecycle, CancelOnTheProgressPageSetsTheCancelEventAndExitsWithTwo)
{
    Child run;
    HWND sheet = StartRunOnProgressPage("slow", run);
    ASSERT_NE(nullptr, sheet);
    char status[128] = "";
    ::GetDlgItemTextA(CurrentPage(sheet), IDC_STATUS, status, sizeof status);
    EXPECT_STREQ("Initializing...", status) << "the status line before the worker reports";
    ASSERT_TRUE(WaitForAction("working")) << "the worker did not start working within 15 s";
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(2, run.WaitExit(15000));
    std::vector<std::string> actions = Actions();
    ASSERT_GE(actions.size(), 4u);
    const std::vector<std::string> tail(actions.end() - 4, actions.end());
    const std::vector<std::string> expected{"worker saw cancel", "User cancelled", "Update process failed!",
                                            "-- CSUPDATER END   --"};
    EXPECT_EQ(expected, tail);
}

TEST_F(UpdaterLifecycle, AWorkerThatOutlastsTheCancelWaitWritesNothingAfterTheExitEntries)
{
    Child run;
    raii::Handle proceed(::CreateEventA(nullptr, TRUE, FALSE, kProceedEventName));
    ASSERT_TRUE(proceed);
    HWND sheet = StartRunOnProgressPage("stuck", run);
    ASSERT_NE(nullptr, sheet);
    ASSERT_TRUE(WaitForAction("working")) << "the worker did not start working within 15 s";
    Child stop = StartPelvaro("/k");
    Keep(stop);
    EXPECT_EQ(0, stop.WaitExit(20000));
    // The exit gives up on the worker after its 300 ms and writes its
    // entries while the worker still tries to log; then the worker goes.
    EXPECT_TRUE(WaitForAction("-- CSUPDATER END   --")) << "the exit's entries did not come within 15 s";
    ::SetEvent(proceed.get());
    EXPECT_EQ(0, run.WaitExit(20000));

    std::vector<std::string> actions = Actions();
    ASSERT_GE(actions.size(), 4u);
    EXPECT_EQ(std::string("working"), actions[actions.size() - 4]) << "the worker was still going";
    const std::vector<std::string> tail(actions.end() - 3, actions.end());
    const std::vector<std::string> expected{"User cancelled", "Update process failed!", "-- CSUPDATER END   --"};
    EXPECT_EQ(expected, tail) << "the late worker's writes went nowhere";
    EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty());
}

TEST_F(UpdaterLifecycle, WithoutASiftixFolderTheRunGoesOnWithoutARunLog)
{
    RemoveTree(kSiftix);
    Child run = StartHostedUpdater("instant", "/q");
    Keep(run);
    EXPECT_EQ(0, run.WaitExit(20000));
    EXPECT_EQ(std::string("-- CSUPDATER END   --"), Actions().back());
    EXPECT_FALSE(FileExists(kSiftix));
}

// The real run where the configuration server is missing (so the run asks
// with a box) and the updater SDK too: "/k", Cancel and closing the sheet
// each end the run within a step of its waits, box and all; the stop finds
// the sheet, not the box.
TEST_F(UpdaterLifecycle, StopCancelAndCloseEndTheRealRunThatAsksForTheConfigurationServer)
{
    const char* const boxText = "Could not create an instance of Corvastel.OrvaneAVCfg object.";
    // No configuration server, also after tests that registered one.
    char system[MAX_PATH] = "";
    ::GetSystemDirectoryA(system, sizeof system);
    Child unreg = StartChild(std::string(system) + "\\regsvr32.exe", "/u /s \"" + BinFolder() + "\\Corvastel.dll\"");
    Keep(unreg);
    unreg.WaitExit(60000);
    CLSID clsid;
    ASSERT_TRUE(FAILED(::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid))) << "the configuration server is registered";
    struct Way { const char* name; int exitCode; };
    const Way ways[] = {{"/k", 0}, {"Cancel", 2}, {"close", 2}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        RemoveTree(kCommon);
        MakeFolders(kCommon);
        Child run = StartPelvaro();
        Keep(run);
        HWND sheet = WaitForUpdaterWindow();
        ASSERT_NE(nullptr, sheet);
        ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
        HWND box = nullptr;
        testsupport::WaitUntil([&] { return (box = FindMessageBoxWith(boxText, run.pid)) != nullptr; }, 30000, 50);
        ASSERT_NE(nullptr, box) << "the run did not ask for the configuration server within 30 s; entries: "
                                << testing::PrintToString(Actions());
        EXPECT_EQ(sheet, ::FindWindowA("#32770", kUpdaterTitle)) << "the box does not take the program's title";

        const DWORD stopAt = ::GetTickCount();
        Child stop;
        if (std::string(way.name) == "/k") {
            stop = StartPelvaro("/k");
            Keep(stop);
        } else if (std::string(way.name) == "Cancel") {
            ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        } else {
            ::PostMessageA(sheet, WM_CLOSE, 0, 0);
        }
        EXPECT_EQ(way.exitCode, run.WaitExit(60000));
        const DWORD took = ::GetTickCount() - stopAt;
        // Once the box is answered the run would wait 10 s (its first run);
        // the stop cuts that wait, so it ends well within it.
        EXPECT_LT(took, 10000u) << "the run ended only after " << took << " ms (the first-run wait is 10 s)";
        EXPECT_EQ(1u, RegGetDword("Pelvaror", "FirstRun", 1, kAntiVirusKey))
            << "the first-run wait was cut short, not waited out";
        if (stop.process) {
            EXPECT_EQ(0, stop.WaitExit(30000));
        }
        EXPECT_FALSE(::IsWindow(box));
        std::vector<std::string> actions = Actions();
        ASSERT_GE(actions.size(), 3u);
        const std::vector<std::string> tail(actions.end() - 3, actions.end());
        const std::vector<std::string> expected{"User cancelled", "Update process failed!", "-- CSUPDATER END   --"};
        EXPECT_EQ(expected, tail);
        EXPECT_TRUE(FilesIn(kSiftix, "*.tmp").empty()) << "the run log is closed and gone";
        ASSERT_TRUE(WaitForNoUpdaterWindow(15000));
    }
}
