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

std::string ItemText(HWND page, int id)
{
    char text[512] = "";
    ::GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}

class WizardPages : public ::testing::Test {
protected:
    Child run;
    void SetUp() override
    {
        ASSERT_TRUE(WaitForNoUpdaterWindow());
        RemoveTree("C:\\pelvaro-test");
        MakeFolders("C:\\pelvaro-test\\common");
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus", "CommonFilesPath", "C:\\pelvaro-test\\common");
    }
    void TearDown() override
    {
        run.Kill();
        WaitForNoUpdaterWindow(5000);
    }
};

} // namespace

TEST_F(WizardPages, ProgressPageShowsWhatTheWorkerReports)
{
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
    while (::IsWindowVisible(::GetDlgItem(page, IDC_FILE_LABEL)) && ::GetTickCount() - start < 10000)
        ::Sleep(50);
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_FILE_LABEL)));
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_FILE_PROGRESS)));
    // An empty status text with the reset flag kept the status line.
    EXPECT_EQ(std::string("Getting file list"), ItemText(page, IDC_STATUS));
    EXPECT_EQ(40, ::SendMessageA(::GetDlgItem(page, IDC_OVERALL_PROGRESS), PBM_GETPOS, 0, 0));
    EXPECT_EQ(std::string("52340 bytes"), ItemText(page, IDC_OVERALL_TEXT));
    EXPECT_EQ(std::string(""), ItemText(page, IDC_FILE_TEXT));
    EXPECT_EQ(std::string("Version 4.5.1"), ItemText(page, IDC_VERSION));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(sheet, 0x3024))) << "no Next while the run goes on";

    ::SetEvent(proceed.get());
    ASSERT_TRUE(WaitForPageWith(sheet, IDC_SUMMARY_RESULT));
    HWND summary = CurrentPage(sheet);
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
    EXPECT_EQ(std::string(""), ItemText(summary, IDC_SUMMARY_DETAILS));
    // Cancel is disabled on the summary: a press changes nothing.
    ::PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(-1000, run.WaitExit(500));
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_EQ(0, run.WaitExit(15000));
}
