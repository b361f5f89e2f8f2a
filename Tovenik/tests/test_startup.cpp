// The real Tovenik.exe: one applet runs, a second start brings it forward,
// "/k" ends it (also one of the earlier title, also with the question box
// open), and every way out ends with 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DialogWatch.h"
#include "DoubleProcess.h"
#include "SuiteMessages.h"
#include "TrayTestSupport.h"
#include "TrayWindow.h"
#include "resource.h"

using doubles::ChildProcess;

namespace {

// Starts Tovenik.exe with args and waits up to 30 seconds. A failed start or a timeout returns a
// nonzero code, so any check for 0 fails. The time is measured only when the process ends, and
// unsigned subtraction stays right across a tick-count wrap.
DWORD RunToEnd(const std::vector<std::string>& args, DWORD* tookMs = nullptr)
{
    ChildProcess p;
    DWORD start = ::GetTickCount();
    if (!p.Start("Tovenik.exe", args) || !p.Wait(30000))
        return 0xDEAD;
    if (tookMs)
        *tookMs = ::GetTickCount() - start;
    return p.ExitCode();
}
using testsupport::WaitUntil;

// A visible top-level window of the test, put in front of every other.
class ForegroundWindow {
public:
    // A visible STATIC window. If creation fails, hwnd_ stays null and Take returns false.
    ForegroundWindow()
    {
        hwnd_ = ::CreateWindowExA(0, "STATIC", "in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                  nullptr, ::GetModuleHandleA(nullptr), nullptr);
    }
    ~ForegroundWindow()
    {
        if (hwnd_)
            ::DestroyWindow(hwnd_);
    }
    // Asks to be foreground, then dispatches this thread's messages while waiting up to 10 seconds
    // for the switch.
    bool Take()
    {
        if (!hwnd_)
            return false;
        ::SetForegroundWindow(hwnd_);
        return WaitUntil([this] {
            MSG msg;
            while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageA(&msg);
            return ::GetForegroundWindow() == hwnd_;
        }, 10000);
    }

private:
    HWND hwnd_ = nullptr;
};

} // namespace

TEST(AppletProgram, OneAppletRunsASecondStartBringsItForwardAndSlashKEndsIt)
{
    EXPECT_EQ(0u, RunToEnd({"/k"})) << "no applet: ends at once";
    ChildProcess applet;
    ASSERT_TRUE(applet.Start("Tovenik.exe", {}));
    HWND dlg = applet.WaitForWindow("#32770", kTitle);
    ASSERT_NE(nullptr, dlg);
    // The applet starts hidden; only its tray icon shows.
    EXPECT_FALSE(::IsWindowVisible(dlg));
    EXPECT_EQ(dlg, FindTrayAppletWindow());

    // A window of the test's in front; each second start brings the applet
    // forward instead, and leaves it hidden.
    for (const char* second : {"", "/K"}) {
        // A new window takes the front on each pass and is destroyed at the pass's end.
        ForegroundWindow front;
        ASSERT_TRUE(front.Take()) << "the test's window did not come to the front";
        EXPECT_EQ(0u, RunToEnd(*second ? std::vector<std::string>{second} : std::vector<std::string>{}))
            << "a second start (the switch is case-sensitive): " << second;
        EXPECT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == dlg; }, 15000))
            << "brought forward: " << second;
        EXPECT_FALSE(::IsWindowVisible(dlg)) << "brought forward, not shown: " << second;
    }
    EXPECT_EQ(STILL_ACTIVE, applet.ExitCode());
    EXPECT_EQ(1u, WindowsOf(0, "#32770", kTitle).size()) << "still one applet";

    DWORD took = 0;
    EXPECT_EQ(0u, RunToEnd({"/k"}, &took));
    // A stopping start with an applet running lasts at least 1000 ms.
    EXPECT_GE(took, 1000u) << "the stopping start waits 1000 ms";
    EXPECT_TRUE(applet.Wait(15000));
    EXPECT_EQ(0u, applet.ExitCode());
}

TEST(AppletProgram, SlashKStopsAnAppletOfTheEarlierTitle)
{
    std::string record = doubles::ScratchFolder("legacy") + "\\legacy.txt";
    ChildProcess legacy;
    ASSERT_TRUE(legacy.Start("TrayStandIn.exe", {"/record", record, "/title", "Orvane Quillmar AntiVirus"}));
    HWND w = legacy.WaitForWindow("#32770", "Orvane Quillmar AntiVirus");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0u, RunToEnd({"/k"}));
    // SyncRecord is called before the record is read. The record then holds exactly one stop
    // request.
    ASSERT_TRUE(doubles::SyncRecord(w, record));
    EXPECT_EQ((std::vector<std::string>{"WM_STOP_REQUEST\t0\t0"}), doubles::ReadMessages(record));
}

TEST(AppletProgram, WithTheQuestionBoxOpenTheAppletIsStillTheOneFoundAndStopped)
{
    // Without the host's path, the scheduler command asks a question in a box with the applet's
    // title.
    RemoveValue(kQuillmarKey, "AppPath");
    ChildProcess applet;
    ASSERT_TRUE(applet.Start("Tovenik.exe", {}));
    HWND dlg = applet.WaitForWindow("#32770", kTitle);
    ASSERT_NE(nullptr, dlg);
    ::PostMessageA(dlg, WM_COMMAND, IDC_SCHEDULER, 0);
    HWND box = doubles::WaitForDialog(kTitle, 30000, applet.Id(), dlg);
    ASSERT_NE(nullptr, box) << "the question, owned by the dialog";
    // The box shares the applet's title but is never the window FindTrayAppletWindow returns.
    EXPECT_EQ(dlg, FindTrayAppletWindow()) << "the box is never taken for the applet";
    EXPECT_EQ(0u, RunToEnd({"/k"}));
    EXPECT_TRUE(applet.Wait(15000));
    EXPECT_EQ(0u, applet.ExitCode());
}

TEST(AppletProgram, EveryWayOutEndsWithZero)
{
    struct Way {
        UINT message;
        WPARAM wParam;
    } ways[] = {{WM_CLOSE, 0}, {WM_COMMAND, ID_TRAY_SHUTDOWN}, {WM_STOP_REQUEST, 0}};
    // Each way gets a fresh applet, and each must end with 0 within 15 seconds.
    for (const Way& way : ways) {
        ChildProcess applet;
        ASSERT_TRUE(applet.Start("Tovenik.exe", {}));
        HWND dlg = applet.WaitForWindow("#32770", kTitle);
        ASSERT_NE(nullptr, dlg);
        ::PostMessageA(dlg, way.message, way.wParam, 0);
        EXPECT_TRUE(applet.Wait(15000)) << way.message;
        EXPECT_EQ(0u, applet.ExitCode()) << way.message;
    }
}
