// The real Lindrel.exe: "/k" closes a running viewer (also while it shows a
// file dialog or one of that dialog's own boxes), a named file that cannot
// be opened ends the program after its message.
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

namespace {

// Puts a file name into a file dialog of another process (whichever name
// control the dialog has) and presses OK.
void EnterFileName(HWND dialog, const std::string& name)
{
    for (int id : {1148, 1152})   // cmb13, edt1
        if (HWND control = ::GetDlgItem(dialog, id))
            ::SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()), SMTO_BLOCK, 10000,
                                  nullptr);
    doubles::PressButton(dialog, IDOK);
}

} // namespace

// "/k" while the viewer shows a file dialog, a box of the file dialog's own,
// the about box or the Clear log question: the dialogs end (declining), the
// viewer closes with exit code 0, and nothing is written.
TEST(ViewerProgram, SlashKWhileAFileDialogOrItsOwnBoxIsUpClosesTheViewer)
{
    const std::string existing = ScratchDir() + "\\exists.csv";
    PutBytes(existing, "kept\r\n");
    const std::string nowhere = ScratchDir() + "\\no such folder\\x.log";
    struct Case {
        const char* name;
        UINT command;
        const char* caption;
        std::string typed;   // empty: no name is entered, the dialog alone is up
    } cases[] = {
        {"the Open dialog", 0xE101, "Open", ""},
        {"Open: a path that does not exist", 0xE101, "Open", nowhere},
        {"the Export dialog", 32777, "Export", ""},
        {"Export: a path that does not exist", 32777, "Export", nowhere},
        {"Export: a file that exists (replace?)", 32777, "Export", existing},
        {"the Save As dialog", 0xE104, "Save As", ""},
        {"the About box", 0xE140, "About Castrel Log Viewer", ""},
        {"the Clear log question", 32775, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess viewer;
        ASSERT_TRUE(viewer.Start("Lindrel.exe", {}));
        HWND frame = viewer.WaitForWindow(nullptr, "Castrel Log Viewer", 30000);
        ASSERT_NE(nullptr, frame) << "the viewer's frame did not come";
        ::PostMessageA(frame, WM_COMMAND, c.command, 0);
        HWND dialog = doubles::WaitForDialog(c.caption, 30000, viewer.Id());
        ASSERT_NE(nullptr, dialog) << "the file dialog did not come";
        if (!c.typed.empty()) {
            EnterFileName(dialog, c.typed);
            ASSERT_NE(nullptr, doubles::WaitForDialog(nullptr, 30000, viewer.Id(), dialog))
                << "the file dialog's own box did not come";
        }
        ChildProcess stop;
        ASSERT_TRUE(stop.Start("Lindrel.exe", {"/k"}));
        EXPECT_TRUE(viewer.Wait(30000)) << "the viewer did not end (a crash leaves it in the crash dialog)";
        EXPECT_EQ(0u, viewer.ExitCode());
        EXPECT_TRUE(stop.Wait(30000));
        EXPECT_EQ(0u, stop.ExitCode());
        EXPECT_EQ("kept\r\n", GetBytes(existing)) << "the declined replace wrote nothing";
    }
}
