// The host's stand-in windows record what crosses to them, in order.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "RecordedWindows.h"
#include "SuiteMessages.h"

namespace {

using doubles::ChildProcess;
using Lines = std::vector<std::string>;

// The text must outlive the message: string literals only.
COPYDATASTRUCT Data(ULONG_PTR code, const char* text, bool withNul)
{
    COPYDATASTRUCT cds;
    cds.dwData = code;
    cds.cbData = static_cast<DWORD>(strlen(text) + (withNul ? 1 : 0));
    cds.lpData = const_cast<char*>(text);
    return cds;
}

class HostWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = doubles::ScratchFolder("hostwindows");
        record_ = scratch_ + "\\record.txt";
    }
    std::string scratch_, record_;
};

TEST_F(HostWindowsTest, MainWindowProgramRecordsCommandsAndLogLinesInOrder)
{
    ChildProcess host;
    ASSERT_TRUE(host.Start("HostMainWindow.exe", {"/record", record_}));
    HWND hwnd = host.WaitForWindow("OWL_Window", "Orvane Quillmar 9.6.0");
    ASSERT_NE(nullptr, hwnd);

    ASSERT_TRUE(PostMessageA(hwnd, WM_HOST_COMMAND, HOST_CMD_UPDATER_EXIT, 0));
    // A sent message overtakes posted ones that are still queued: let the post arrive first.
    ASSERT_TRUE(doubles::SyncRecord(hwnd, record_));
    COPYDATASTRUCT line = Data(COPYDATA_LOG_LINE, "Mon 2026-12-14 10:00:00: * sent\tto admins", true);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&line),
                                    SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(TRUE, static_cast<BOOL>(answer));
    // A plug-in's data from another process cannot be read: only its wParam is recorded.
    COPYDATASTRUCT plugin = Data(22001, "*  foreign", false);
    SendMessageTimeoutA(hwnd, WM_PLUGIN_DATA, 1, reinterpret_cast<LPARAM>(&plugin), SMTO_ABORTIFHUNG,
                        5000, &answer);
    ASSERT_TRUE(PostMessageA(hwnd, WM_HOST_COMMAND, HOST_CMD_OPEN_SCHEDULER, 7));
    ASSERT_TRUE(doubles::SyncRecord(hwnd, record_));

    Lines expected = {
        "WM_HOST_COMMAND\t5\t0",
        "WM_COPYDATA\t3\t42\tMon 2026-12-14 10:00:00: * sent\\tto admins",
        "WM_PLUGIN_DATA\t1\t?\t?\t(data of another process)",
        "WM_HOST_COMMAND\t4\t7",
    };
    EXPECT_EQ(expected, doubles::ReadMessages(record_)) << ::testing::PrintToString(doubles::ReadRecordLines(record_));
    EXPECT_TRUE(host.Close());
    EXPECT_EQ(0u, host.ExitCode());
}

TEST_F(HostWindowsTest, TitleAndClassCanBeChosen)
{
    ChildProcess filter;
    ASSERT_TRUE(filter.Start("HostMainWindow.exe",
                             {"/record", record_, "/class", "SiftcoreWnd", "/title", "Quillmar's Siftcore"}));
    HWND hwnd = filter.WaitForWindow("SiftcoreWnd", "Quillmar's Siftcore");
    ASSERT_NE(nullptr, hwnd);
    EXPECT_EQ(hwnd, FindWindowA(nullptr, HOST_CONTENT_FILTER_TITLE));
    EXPECT_TRUE(filter.Close());
    EXPECT_EQ(nullptr, FindWindowA(nullptr, HOST_CONTENT_FILTER_TITLE));
}

TEST_F(HostWindowsTest, InProcessWindowReadsPluginData)
{
    doubles::WindowThread host;
    doubles::WindowOptions options;
    options.recordPath = record_;
    ASSERT_TRUE(host.Start(options));
    COPYDATASTRUCT log = Data(22001, "*  Flarewatch Protection engine is ready for use.", false);
    SendMessageA(host.Window(), WM_PLUGIN_DATA, 1, reinterpret_cast<LPARAM>(&log));
    COPYDATASTRUCT result = Data(22004, "_st=3 _vt=0 _iwf=0 _ref=abc", false);
    SendMessageA(host.Window(), WM_PLUGIN_DATA, 0, reinterpret_cast<LPARAM>(&result));
    EXPECT_TRUE(host.Stop());

    Lines expected = {
        "WM_PLUGIN_DATA\t1\t22001\t49\t*  Flarewatch Protection engine is ready for use.",
        "WM_PLUGIN_DATA\t0\t22004\t27\t_st=3 _vt=0 _iwf=0 _ref=abc",
    };
    EXPECT_EQ(expected, doubles::ReadMessages(record_));
}

TEST_F(HostWindowsTest, TrayStandInIsADialogThatRecordsRefreshes)
{
    ChildProcess tray;
    ASSERT_TRUE(tray.Start("TrayStandIn.exe", {"/record", record_}));
    HWND hwnd = tray.WaitForWindow("#32770", "Castrel for Quillmar");
    ASSERT_NE(nullptr, hwnd);
    EXPECT_EQ(hwnd, FindWindowA("#32770", "Castrel for Quillmar"));
    ASSERT_TRUE(PostMessageA(hwnd, WM_TRAY_REFRESH, 0, 0));
    ASSERT_TRUE(PostMessageA(hwnd, WM_HOST_COMMAND, 5, 0)); // not the tray's business
    ASSERT_TRUE(PostMessageA(hwnd, WM_STOP_REQUEST, 0, 0));
    ASSERT_TRUE(doubles::SyncRecord(hwnd, record_));
    EXPECT_EQ((Lines{"WM_TRAY_REFRESH\t0\t0", "WM_STOP_REQUEST\t0\t0"}), doubles::ReadMessages(record_));
    EXPECT_TRUE(tray.Close());
    EXPECT_EQ(0u, tray.ExitCode());
}

} // namespace
