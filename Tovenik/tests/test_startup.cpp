// The real Tovenik.exe: one applet runs, a second start brings it forward,
// "/k" ends it (also one of the earlier title, also with the question box
// open), and every way out ends with 0.
#include <gtest/gtest.h>

#include <string>

#include "DialogWatch.h"
#include "DoubleProcess.h"
#include "SuiteMessages.h"
#include "TrayTestSupport.h"
#include "TrayWindow.h"
#include "resource.h"

using doubles::ChildProcess;

namespace {
constexpr char kTitle[] = "Castrel for Quillmar";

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
} // namespace

TEST(AppletProgram, OneAppletRunsASecondStartBringsItForwardAndSlashKEndsIt)
{
    EXPECT_EQ(0u, RunToEnd({"/k"})) << "no applet: ends at once";
    ChildProcess applet;
    ASSERT_TRUE(applet.Start("Tovenik.exe", {}));
    HWND dlg = applet.WaitForWindow("#32770", kTitle);
    ASSERT_NE(nullptr, dlg);
    EXPECT_FALSE(::IsWindowVisible(dlg));
    EXPECT_EQ(dlg, FindTrayAppletWindow());

    EXPECT_EQ(0u, RunToEnd({}));
    EXPECT_EQ(0u, RunToEnd({"/K"})) << "the switch is case-sensitive: a second start";
    EXPECT_EQ(STILL_ACTIVE, applet.ExitCode());
    EXPECT_FALSE(::IsWindowVisible(dlg)) << "brought forward, not shown";
    EXPECT_EQ(1u, WindowsOf(0, "#32770", kTitle).size()) << "still one applet";

    DWORD took = 0;
    EXPECT_EQ(0u, RunToEnd({"/k"}, &took));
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
    ASSERT_TRUE(doubles::SyncRecord(w, record));
    EXPECT_EQ((std::vector<std::string>{"WM_STOP_REQUEST\t0\t0"}), doubles::ReadMessages(record));
}

TEST(AppletProgram, WithTheQuestionBoxOpenTheAppletIsStillTheOneFoundAndStopped)
{
    RemoveValue(kQuillmarKey, "AppPath");
    ChildProcess applet;
    ASSERT_TRUE(applet.Start("Tovenik.exe", {}));
    HWND dlg = applet.WaitForWindow("#32770", kTitle);
    ASSERT_NE(nullptr, dlg);
    ::PostMessageA(dlg, WM_COMMAND, IDC_SCHEDULER, 0);
    HWND box = doubles::WaitForDialog(kTitle, 30000, applet.Id(), dlg);
    ASSERT_NE(nullptr, box) << "the question, owned by the dialog";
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
