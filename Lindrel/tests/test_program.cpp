// The real Lindrel.exe: "/k" closes a running viewer, a named file that
// cannot be opened ends the program after its message.
#include <gtest/gtest.h>

#include <string>

#include "DialogWatch.h"
#include "DoubleProcess.h"
#include "ViewerTestSupport.h"

using doubles::ChildProcess;

TEST(ViewerProgram, SlashKClosesARunningViewerAfterItsWaitAndAloneEndsAtOnce)
{
    {
        ChildProcess stop;
        ASSERT_TRUE(stop.Start("Lindrel.exe", {"/k"}));
        EXPECT_TRUE(stop.Wait(30000));
        EXPECT_EQ(0u, stop.ExitCode());
    }
    ChildProcess viewer;
    ASSERT_TRUE(viewer.Start("Lindrel.exe", {}));
    ASSERT_NE(nullptr, viewer.WaitForWindow(nullptr, "Castrel Log Viewer", 30000));
    ChildProcess stop;
    DWORD start = ::GetTickCount();
    ASSERT_TRUE(stop.Start("Lindrel.exe", {"/k"}));
    EXPECT_TRUE(viewer.Wait(30000)) << "the running viewer closes";
    EXPECT_EQ(0u, viewer.ExitCode());
    EXPECT_TRUE(stop.Wait(30000));
    EXPECT_GE(::GetTickCount() - start, 2000u) << "the stopping start waits 2000 ms";
    EXPECT_EQ(0u, stop.ExitCode());
}

TEST(ViewerProgram, ANamedFileThatCannotBeOpenedEndsTheProgramAfterItsMessage)
{
    ChildProcess viewer;
    std::string missing = ScratchDir() + "\\no-such.log";
    ASSERT_TRUE(viewer.Start("Lindrel.exe", {missing}));
    HWND box = doubles::WaitForDialog("Error", 30000, viewer.Id());
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Could not open log file.", doubles::DialogText(box));
    doubles::PressButton(box, IDOK);
    EXPECT_TRUE(viewer.Wait(30000));
    EXPECT_EQ(0u, viewer.ExitCode());
}
