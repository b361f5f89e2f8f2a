// The updater's exit notices against the host's stand-ins: the main window
// (HostMainWindow.exe), the tray applet's dialog (TrayStandIn.exe), the
// content filter's window and the user-API library DORodo*.dll, each
// recording what reached it.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "ExitNotices.h"
#include "HostStand.h"
#include "SuiteMessages.h"
#include "test_support.h"

BOOL CALLBACK PostHostExitNotice(HWND window, LPARAM param);

namespace {

using Lines = std::vector<std::string>;


class ExitNoticesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteHklmTree(kQuillmarKey);
        scratch_ = doubles::ScratchFolder("exitnotices");
        ini_ = scratch_ + "\\quillmar.ini";
        apiRecord_ = scratch_ + "\\userapi.txt";
        // The host is "installed" in the bin folder, where the stand-in libraries are.
        SetHklmString(kQuillmarKey, "AppPath", doubles::BinFolder());
        SetHklmString(kQuillmarKey, "IniPath", ini_);
        ::SetEnvironmentVariableA("QM_USERAPI_RECORD", apiRecord_.c_str());
    }
    void TearDown() override
    {
        ::SetEnvironmentVariableA("QM_USERAPI_RECORD", nullptr);
        DeleteHklmTree(kQuillmarKey);
    }

    void StartHost(Stand& host, const char* name = "host",
                   const char* title = "Orvane Quillmar 9.6.0", const char* cls = "OWL_Window")
    {
        ASSERT_TRUE(host.Start("HostMainWindow.exe", scratch_ + "\\" + name + ".txt",
                               {"/class", cls, "/title", title}, cls, title));
    }
    void StartTray(Stand& tray)
    {
        ASSERT_TRUE(tray.Start("TrayStandIn.exe", scratch_ + "\\tray.txt", {}, "#32770", "Castrel for Quillmar"));
    }
    void StartFilterWindow(Stand& filter)
    {
        ASSERT_TRUE(filter.Start("HostMainWindow.exe", scratch_ + "\\filter.txt",
                                 {"/class", "QuillmarSiftcoreWnd", "/title", HOST_CONTENT_FILTER_TITLE},
                                 "QuillmarSiftcoreWnd", HOST_CONTENT_FILTER_TITLE));
    }
    Lines ApiCalls() { return doubles::ReadRecordLines(apiRecord_); }

    std::string scratch_, ini_, apiRecord_;
};

// Every run result, cancelled or not, with and without the content filter:
// the exit command always; the success call after an uncancelled run with
// result 0; the tray refresh after an uncancelled run whose result is not 11,
// while no content filter runs.
TEST_F(ExitNoticesTest, NoticesFollowCancelRunResultAndContentFilter)
{
    Stand host, tray;
    StartHost(host);
    StartTray(tray);
    const int results[] = {0, 1, 3, 6, 11};
    for (bool withFilter : {false, true}) {
        std::unique_ptr<Stand> filter;
        if (withFilter) {
            filter = std::make_unique<Stand>();
            StartFilterWindow(*filter);
        }
        for (bool cancelled : {false, true}) {
            for (int result : results) {
                SCOPED_TRACE("filter " + std::to_string(withFilter) + ", cancelled " +
                             std::to_string(cancelled) + ", run result " + std::to_string(result));
                host.Forget();
                tray.Forget();
                ::DeleteFileA(apiRecord_.c_str());

                SendExitNotices(cancelled, result);

                EXPECT_EQ(kExitCommand, host.Messages());
                bool success = !cancelled && result == 0;
                EXPECT_EQ(success ? kSuccessCall : Lines{}, ApiCalls());
                bool refresh = !cancelled && result != 11 && !withFilter;
                EXPECT_EQ(refresh ? kTrayRefresh : Lines{}, tray.Messages());
                EXPECT_EQ(nullptr, ::GetModuleHandleA("DORodo.dll")) << "the user API stays loaded";
            }
        }
        if (filter) {
            EXPECT_TRUE(filter->Messages().empty()) << "the content filter is only looked for";
        }
    }
}

// Only the host's main window by its exact class and case-sensitive title
// prefix gets the command.
TEST_F(ExitNoticesTest, HostWindowIsRecognisedByExactClassAndTitlePrefix)
{
    struct Decoy {
        const char* cls;
        const char* title;
    };
    const Decoy decoys[] = {
        {"OWL_Window", "orvane quillmar 9.6.0"},   // title in other case
        {"OWL_Window", "Orvane Quillmar"},         // no blank after the name
        {"OWL_Window", "The Orvane Quillmar 9.6"}, // the prefix not at the start
        {"OWL_Window2", "Orvane Quillmar 9.6.0"},  // class only begins alike
    };
    std::vector<std::unique_ptr<Stand>> stands;
    for (size_t i = 0; i < sizeof decoys / sizeof decoys[0]; ++i) {
        stands.push_back(std::make_unique<Stand>());
        StartHost(*stands.back(), ("decoy" + std::to_string(i)).c_str(), decoys[i].title, decoys[i].cls);
    }
    SendExitNotices(false, 3);
    for (size_t i = 0; i < stands.size(); ++i)
        EXPECT_TRUE(stands[i]->Messages().empty()) << decoys[i].cls << " / " << decoys[i].title;

    Stand host;
    StartHost(host, "host", "Orvane Quillmar ");
    SendExitNotices(true, 0);
    EXPECT_EQ(kExitCommand, host.Messages()) << "a title of just the prefix matches";
    for (auto& s : stands)
        EXPECT_TRUE(s->Messages().empty());
}

// The enumeration stops at the first host window: of two, exactly one hears it.
TEST_F(ExitNoticesTest, OnlyTheFirstHostWindowIsTold)
{
    Stand first, second;
    StartHost(first, "first", "Orvane Quillmar 9.6.0");
    StartHost(second, "second", "Orvane Quillmar 11.0.0");
    SendExitNotices(false, 1);
    Lines a = first.Messages(), b = second.Messages();
    EXPECT_EQ(1u, a.size() + b.size());
    EXPECT_EQ(kExitCommand, a.empty() ? b : a);

    // The callback itself: false (stop) on a host window, true (go on) otherwise.
    first.Forget();
    EXPECT_FALSE(PostHostExitNotice(first.window, 0));
    EXPECT_EQ(kExitCommand, first.Messages());
    EXPECT_TRUE(PostHostExitNotice(::GetDesktopWindow(), 0));
}

// The user-API library: missing entry point or missing library means no
// success notice, and the other notices go out all the same.
TEST_F(ExitNoticesTest, SuccessNoticeNeedsTheLibraryAndItsEntryPoint)
{
    Stand host, tray;
    StartHost(host);
    StartTray(tray);
    struct Case {
        const char* userDllType;
        const char* module;
        Lines calls;
    };
    const Case cases[] = {
        {nullptr, "DORodo.dll", kSuccessCall},
        {"NoKey", "DORodoNoKey.dll", kSuccessCall},     // partial table: QM_PostAppMessage is there
        {"NoPost", "DORodoNoPost.dll", Lines{}},        // loads, but has nothing to call
        {"Absent", "DORodoAbsent.dll", Lines{}},        // no such library
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userDllType ? c.userDllType : "(no UserDllType)");
        ::WritePrivateProfileStringA("Advanced", "UserDllType", c.userDllType, ini_.c_str());
        host.Forget();
        tray.Forget();
        ::DeleteFileA(apiRecord_.c_str());
        SendExitNotices(false, 0);
        EXPECT_EQ(c.calls, ApiCalls());
        EXPECT_EQ(nullptr, ::GetModuleHandleA(c.module)) << "unloaded after use";
        EXPECT_EQ(kExitCommand, host.Messages());
        EXPECT_EQ(kTrayRefresh, tray.Messages());
    }

    // No host registry at all: still no failure and the windows are told.
    DeleteHklmTree(kQuillmarKey);
    host.Forget();
    tray.Forget();
    ::DeleteFileA(apiRecord_.c_str());
    SendExitNotices(false, 0);
    EXPECT_TRUE(ApiCalls().empty());
    EXPECT_EQ(kExitCommand, host.Messages());
    EXPECT_EQ(kTrayRefresh, tray.Messages());
}

// Without any of the host's windows there is nobody to tell, and nothing fails.
TEST_F(ExitNoticesTest, NothingToFindIsNoFailure)
{
    SendExitNotices(false, 0);
    EXPECT_EQ(kSuccessCall, ApiCalls());
    SendExitNotices(true, 0);
    EXPECT_EQ(kSuccessCall, ApiCalls());
}

// The real updater: a "/k" start stops the running wizard, which tells the
// host that it ended and nothing else; the "/k" instance itself tells nobody.
TEST_F(ExitNoticesTest, StopRequestGivesTheHostOnlyTheExitCommand)
{
    Stand host, tray;
    StartHost(host);
    StartTray(tray);

    Child running = StartPelvaro();
    ASSERT_TRUE(running.process);
    ASSERT_NE(nullptr, WaitForUpdaterWindow());

    // A second start only brings the wizard to the front: no notice.
    Child second = StartPelvaro();
    ASSERT_TRUE(second.process);
    EXPECT_EQ(0, second.WaitExit(20000));
    EXPECT_TRUE(host.Messages().empty());

    Child stop = StartPelvaro("/k");
    ASSERT_TRUE(stop.process);
    EXPECT_EQ(0, stop.WaitExit(20000));
    EXPECT_EQ(0, running.WaitExit(20000));

    EXPECT_EQ(kExitCommand, host.Messages());
    EXPECT_TRUE(tray.Messages().empty());
    EXPECT_TRUE(ApiCalls().empty());
}

// Whole quiet runs of the updater (with stand-in workers) and a stop request
// during a run: what the host, the host API and the tray applet hear.
TEST_F(ExitNoticesTest, WholeRunsEndWithTheirNotices)
{
    Stand host, tray;
    StartHost(host);
    StartTray(tray);
    struct Case {
        const char* scenario;
        Lines calls;
        Lines trayMessages;
    };
    const Case cases[] = {
        {"instant", kSuccessCall, kTrayRefresh}, // run result 0
        {"failed", Lines{}, kTrayRefresh},       // run result 3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        host.Forget();
        tray.Forget();
        ::DeleteFileA(apiRecord_.c_str());
        Child run = StartHostedUpdater(c.scenario, "/q");
        ASSERT_TRUE(run.process);
        EXPECT_EQ(0, run.WaitExit(30000));
        EXPECT_EQ(kExitCommand, host.Messages());
        EXPECT_EQ(c.calls, ApiCalls());
        EXPECT_EQ(c.trayMessages, tray.Messages());
    }

    // Stopped while the worker runs: the host hears that the updater ended, nothing more.
    host.Forget();
    tray.Forget();
    ::DeleteFileA(apiRecord_.c_str());
    Child run = StartHostedUpdater("slow", "/q");
    ASSERT_TRUE(run.process);
    ASSERT_NE(nullptr, WaitForUpdaterWindow());
    Child stop = StartPelvaro("/k");
    ASSERT_TRUE(stop.process);
    EXPECT_EQ(0, stop.WaitExit(30000));
    EXPECT_EQ(0, run.WaitExit(30000));
    EXPECT_EQ(kExitCommand, host.Messages());
    EXPECT_TRUE(ApiCalls().empty());
    EXPECT_TRUE(tray.Messages().empty());
}

// A "/k" start without a running instance exits without any notice.
TEST_F(ExitNoticesTest, StopRequestWithoutRunningInstanceTellsNobody)
{
    Stand host, tray;
    StartHost(host);
    StartTray(tray);
    Child stop = StartPelvaro("/k");
    ASSERT_TRUE(stop.process);
    EXPECT_EQ(0, stop.WaitExit(20000));
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_TRUE(tray.Messages().empty());
    EXPECT_TRUE(ApiCalls().empty());
}

} // namespace
