// The update run's own logic in-process: the SDK's events as the callback
// reports them, the codes of a run, the log rotation, and the SDK run against
// the SDK's stand-in (initialisation retries, code-27 retries, failures).
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "DoubleRecord.h"
#include "PelvaroApp.h"
#include "Registry.h"
#include "UpdSdkControl.h"
#include "UpdateRun.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "UpdaterSdk.h"
#include "resource.h"
#include "road_support.h"
#include "test_support.h"

namespace {

const char kRunRoot[] = "C:\\pelvaro-run";
const char kRunLog[] = "C:\\pelvaro-run\\run.log";
const char kRunCommon[] = "C:\\pelvaro-run\\common";
const char kControl[] = "C:\\pelvaro-run\\sdk-control.txt";
const char kRunRecord[] = "C:\\pelvaro-run\\sdk-record.txt";

// What reached the progress page: "sent:TEXT/RESET", "post:ID/RESET",
// "progress:VALUE/KIND", "file:W/L", "done".
std::vector<std::string>* g_messages = nullptr;

LRESULT CALLBACK TargetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (g_messages) {
        switch (msg) {
        case WM_UPD_STATUS:
            if (wParam > 0xFFFF)
                g_messages->push_back("sent:" + std::string(reinterpret_cast<const char*>(wParam)) + "/" +
                                      std::to_string(lParam));
            else
                g_messages->push_back("post:" + std::to_string(wParam) + "/" + std::to_string(lParam));
            return 0;
        case WM_UPD_PROGRESS:
            g_messages->push_back("progress:" + std::to_string(static_cast<int>(wParam)) + "/" +
                                  std::to_string(static_cast<int>(lParam)));
            return 0;
        case WM_UPD_FILE_PROGRESS:
            g_messages->push_back("file:" + std::to_string(wParam) + "/" + std::to_string(lParam));
            return 0;
        case WM_UPD_DONE:
            g_messages->push_back("done");
            return 0;
        default:
            break;
        }
    }
    return ::DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Starts the run log afresh.
void ResetRunLog()
{
    WithLogs([](UpdaterShared& u) {
        u.runLog.Close();
        u.runLog.Open(kRunLog, TabLogFile::Write);
    });
}

// Entries of the run log as "action|status|object".
std::vector<std::string> Entries() { return RunLogRows(kRunLog); }

// "YYYY-MM-DD HH:MM:SS" of a clock reading: texts of one form that compare as
// the times do.
std::string ClockText(const SYSTEMTIME& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

class UpdateRun : public ::testing::Test {
protected:
    CPelvaroApp app;
    HWND target = nullptr;
    std::vector<std::string> messages;

    void SetUp() override
    {
        RemoveTree(kRunRoot);
        MakeFolders(kRunCommon);
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus", "CommonFilesPath", kRunCommon);
        AllowLogWritesFromAllThreads();
        WithLogs([](UpdaterShared& u) {
            u.useUpdateLog = false;
            u.runLog.Open(kRunLog, TabLogFile::Write);
            u.sdkSettingsPath = std::string(kRunCommon) + "\\Pelvaror.xml";
            u.sdkDataFolder = std::string(kRunCommon) + "\\";
        });
        WNDCLASSA wc{};
        wc.lpfnWndProc = TargetProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "PelvaroRunTarget";
        ::RegisterClassA(&wc);
        target = ::CreateWindowA("PelvaroRunTarget", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        g_messages = &messages;
        SdkRun() = SdkRunState{};
        SdkRun().targetWindow = target;
        EnsureCancelEvent();
        ::ResetEvent(GetCancelEvent());
        Waits().retryMs = 20;
        ::SetEnvironmentVariableA(UPDSDK_CONTROL_VARIABLE, kControl);
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, kRunRecord);
    }
    void TearDown() override
    {
        // The event is named: a set one left open would cancel the next
        // updater this program starts.
        ::ResetEvent(GetCancelEvent());
        CloseCancelEvent();
        Waits() = UpdaterWaits{};
        g_messages = nullptr;
        ::DestroyWindow(target);
        WithLogs([](UpdaterShared& u) {
            u.runLog.Close();
            u.useUpdateLog = true;
        });
        ::SetEnvironmentVariableA(UPDSDK_CONTROL_VARIABLE, nullptr);
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, nullptr);
    }
    // The posted messages that are waiting.
    void Pump()
    {
        MSG msg;
        while (::PeekMessageA(&msg, target, 0, 0, PM_REMOVE))
            ::DispatchMessageA(&msg);
    }
    static void WriteControl(const std::string& text)
    {
        raii::FileHandle f(::CreateFileA(kControl, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        ::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    static void CopySdk(const char* variant = "")
    {
        std::string from = BinFolder() + variant + "\\UpdSdk.dll";
        ASSERT_TRUE(::CopyFileA(from.c_str(), (std::string(kRunCommon) + "\\UpdSdk.dll").c_str(), FALSE)) << from;
    }
    // Record lines of the stand-in that begin with `kind` and `name`.
    static std::vector<std::vector<std::string>> Recorded(const char* kind, const char* name = nullptr)
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : doubles::ReadRecordLines(kRunRecord)) {
            std::vector<std::string> f = SplitTabs(line);
            if (f.size() >= 2 && f[0] == kind && (!name || f[1] == name))
                out.push_back(f);
        }
        return out;
    }
};

struct EventRow {
    int logLevel;
    bool cancelled;
    int type;
    LONG value;
    const char* text1;
    const char* text2;
    int answer;
    std::vector<std::string> entries;
    std::vector<std::string> messages;
    int downloaded, installed;
};

} // namespace

TEST_F(UpdateRun, EventsReachTheLogsThePageAndTheCounts)
{
    const std::string connect = "Connecting to http://user:***@127.0.0.1:8080/AntiVirus/Updates/...";
    const EventRow rows[] = {
        {0, false, 3, 100, "http://user:secret@127.0.0.1:8080/AntiVirus/Updates/", nullptr, 1,
         {"Connect to server|OK|http://user:***@127.0.0.1:8080/AntiVirus/Updates/"}, {"sent:" + connect + "/0"}, 0, 0},
        {0, true, 3, 100, "http://mirror/", nullptr, 1, {"Connect to server|OK|http://mirror/"}, {}, 0, 0},
        {0, false, 3, 103, "kavbase.ini", nullptr, 1, {}, {"sent:Downloading kavbase.ini.../0"}, 0, 0},
        {0, false, 3, 104, "kavbase.ini", nullptr, 1, {"Download file|OK|kavbase.ini"}, {}, 1, 0},
        {0, false, 3, 105, "a.avc", nullptr, 1, {"Install file|OK|a.avc"}, {"sent:Installing file a.avc... OK/0"}, 0, 1},
        {0, true, 3, 107, "a.avc", nullptr, 1, {"Install file|OK|a.avc"}, {}, 0, 1},
        {0, false, 3, 112, nullptr, nullptr, 1, {}, {"post:151/0"}, 0, 0},
        {0, false, 3, 117, "engine", nullptr, 1, {}, {}, 0, 0},
        {1, false, 3, 117, "engine", nullptr, 1, {"Component update|FAILED|engine"},
         {"sent:Component not updated... engine/0"}, 0, 0},
        {0, false, 3, 118, nullptr, nullptr, 1, {"Getting file list||"}, {"post:113/0"}, 0, 0},
        {0, false, 3, 11, "engine", "7", 1, {}, {}, 0, 0},
        {1, false, 3, 11, "engine", "7", 1, {"Not all components are updated|FAILED|engine 7"}, {}, 0, 0},
        {0, false, 3, 11, nullptr, "7", 1, {"Not all components are updated||"}, {}, 0, 0},
        {0, false, 3, 17, "a.avc", "", 1, {"Invalid file signature|FAILED|a.avc"}, {}, 0, 0},
        {0, false, 3, 28, "", nullptr, 1, {"Download error||"}, {}, 0, 0},
        {0, false, 3, 4, "x", nullptr, 1, {}, {}, 0, 0},
        {0, false, 3, 40, "x", nullptr, 1, {}, {}, 0, 0},
        {0, false, 3, 999, "x", nullptr, 1, {}, {}, 0, 0},
        {0, false, 0, 40, nullptr, nullptr, 1, {}, {"progress:40/0"}, 0, 0},
        {0, true, 1, 52340, nullptr, nullptr, 1, {}, {"progress:52340/-1"}, 0, 0},
        {0, false, 2, 0, nullptr, nullptr, 1, {}, {}, 0, 0},
        {0, true, 2, 0, nullptr, nullptr, 0, {"User cancelled||"}, {}, 0, 0},
        {0, false, 4, 0, "x", nullptr, 1, {}, {}, 0, 0},
        {0, false, 77, 3, "x", nullptr, 1, {}, {}, 0, 0},
    };
    for (const EventRow& r : rows) {
        std::string label = "type " + std::to_string(r.type) + " value " + std::to_string(r.value) + " LogLevel " +
                            std::to_string(r.logLevel) + (r.cancelled ? " cancelled" : "");
        ResetRunLog();
        messages.clear();
        SdkRun().logLevel = r.logLevel;
        SdkRun().downloaded = SdkRun().installed = 0;
        if (r.cancelled)
            ::SetEvent(GetCancelEvent());
        else
            ::ResetEvent(GetCancelEvent());
        UpdaterSdkEvent ev{r.value, r.text1, r.text2};
        EXPECT_EQ(r.answer, SdkEventCallback(r.type, &ev)) << label;
        Pump();
        EXPECT_EQ(r.entries, Entries()) << label;
        EXPECT_EQ(r.messages, messages) << label;
        EXPECT_EQ(r.downloaded, SdkRun().downloaded) << label;
        EXPECT_EQ(r.installed, SdkRun().installed) << label;
    }
}

TEST_F(UpdateRun, AnAbsentRecordIsANoOpForEveryTypeButTheCancelPoll)
{
    // The cancel poll needs no record: it answers the cancel all the same.
    ::ResetEvent(GetCancelEvent());
    EXPECT_EQ(1, SdkEventCallback(2, nullptr)) << "not cancelled";
    ::SetEvent(GetCancelEvent());
    for (int type : {0, 1, 3, 4, 5, 9}) {
        EXPECT_EQ(1, SdkEventCallback(type, nullptr)) << type;
    }
    Pump();
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(0, SdkEventCallback(2, nullptr)) << "cancelled: the SDK is asked to stop";
    EXPECT_EQ((std::vector<std::string>{"User cancelled||"}), Entries());
}

TEST_F(UpdateRun, ActionTextsCoverTheFailureActionsOnly)
{
    EXPECT_EQ(127u, ActionStringId(1));
    EXPECT_EQ(176u, ActionStringId(17));
    EXPECT_EQ(193u, ActionStringId(38));
    EXPECT_EQ(195u, ActionStringId(41));
    EXPECT_EQ(205u, ActionStringId(51));
    for (LONG none : {0L, 4L, 5L, 7L, 8L, 10L, 12L, 13L, 16L, 23L, 24L, 25L, 26L, 40L, 52L, 100L, -1L})
        EXPECT_EQ(0u, ActionStringId(none)) << none;
}

TEST_F(UpdateRun, PasswordsInSourceAddressesAreMasked)
{
    EXPECT_EQ("ftp://u:***@host/p/", MaskUrlPassword("ftp://u:pw@host/p/"));
    EXPECT_EQ("http://u:***@h:81/a@b", MaskUrlPassword("http://u:p:w@h:81/a@b"));
    EXPECT_EQ("http://u@h/", MaskUrlPassword("http://u@h/"));
    EXPECT_EQ("http://h/a:b@c", MaskUrlPassword("http://h/a:b@c"));
    EXPECT_EQ("kavbase.ini", MaskUrlPassword("kavbase.ini"));
}

TEST_F(UpdateRun, SdkCodesBecomeTheRunResultItsEntriesAndLastUpdateResult)
{
    struct Row {
        int code;
        int result;
        const char* lastResult;
        std::vector<std::string> entries;
        std::vector<std::string> messages;
        bool stopped = false;   // the cancel event is set
    };
    const std::string ok = "Castrel virus definitions updated successfully.||";
    const std::string failed = "Update process failed!||";
    const std::vector<Row> rows = {
        {0, 0, "Success", {ok}, {}},
        {11, 0, "Success", {ok}, {}},
        {10, 1, "No updates", {"Castrel virus definitions already current.||"}, {"file:0/0"}},
        {19, 3, "Failed", {}, {}},   // a stop: the exit writes its outcome rows
        {27, 3, "Failed", {"Could not connect to any server.|FAILED|", failed}, {}},
        {-1, 3, "Failed", {"Could not connect to any server.|FAILED|", failed}, {}},
        {38, 3, "Failed", {"Could not connect to any server.|FAILED|", failed}, {}},
        // After a stop: a failure is the stop's, whose rows the exit writes;
        // an outcome that stands is logged as ever.
        {-1, 3, "Failed", {}, {}, true},
        {27, 3, "Failed", {}, {}, true},
        {0, 0, "Success", {ok}, {}, true},
    };
    for (const Row& r : rows) {
        ResetRunLog();
        messages.clear();
        app.m_nRunResult = 0;
        if (r.stopped)
            ::SetEvent(GetCancelEvent());
        RecordSdkCode(r.code);
        ::ResetEvent(GetCancelEvent());
        SYSTEMTIME before, after;
        ::GetLocalTime(&before);
        WriteLastRun();
        ::GetLocalTime(&after);
        Pump();
        EXPECT_EQ(r.result, app.m_nRunResult) << r.code;
        EXPECT_EQ(r.entries, Entries()) << r.code;
        EXPECT_EQ(r.messages, messages) << r.code;
        EXPECT_EQ(r.lastResult, RegGetStdString(nullptr, "LastUpdateResult", "<none>", kAntiVirusKey)) << r.code;
        // "Tue 2026-12-15 13:45:01": the local time of the write, with the
        // C locale's weekday of that date.
        std::string when = RegGetStdString(nullptr, "LastUpdateRun", "", kAntiVirusKey);
        ASSERT_EQ(23u, when.size()) << when;
        const std::string stamp = when.substr(4);
        EXPECT_LE(ClockText(before), stamp) << when;
        EXPECT_GE(ClockText(after), stamp) << when;
        const SYSTEMTIME& day = stamp.compare(0, 10, ClockText(before), 0, 10) == 0 ? before : after;
        static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        EXPECT_EQ(std::string(kDays[day.wDayOfWeek]) + " ", when.substr(0, 4)) << when;
    }
    for (int result : {6, 11}) {
        app.m_nRunResult = result;
        WriteLastRun();
        EXPECT_EQ(result == 11 ? "Restart needed" : "Failed",
                  RegGetStdString(nullptr, "LastUpdateResult", "", kAntiVirusKey));
    }
}

TEST_F(UpdateRun, TheUpdateLogMovesAsideOnlyWhenLargerThanItsLimit)
{
    const std::string log = std::string(kRunRoot) + "\\pelvaro.log";
    const std::string old = std::string(kRunRoot) + "\\pelvaro.old";
    // A file of `size` bytes: written out when small, else sparse (only its
    // end is set, so a log of gigabytes costs no disk).
    auto make = [](const std::string& path, uint64_t size) {
        raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(f) << path;
        if (size <= 65536) {
            std::string data(static_cast<size_t>(size), 'x');
            DWORD written = 0;
            ASSERT_TRUE(::WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
            return;
        }
        DWORD ignored = 0;
        ::DeviceIoControl(f.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        ASSERT_TRUE(::SetFilePointerEx(f.get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::SetEndOfFile(f.get())) << "a sparse file of " << size << " bytes";
    };
    auto sizeOf = [](const std::string& path) -> uint64_t {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
            return 0;
        return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    };
    const uint64_t GiB = 1024ull * 1024 * 1024;
    struct Row {
        uint64_t size;
        LONG maxKb;
        bool moves;
    };
    const Row rows[] = {
        {10240, 10, false},
        {10241, 10, true},
        {10241, 0, false},
        {10241, -5, false},
        // Limits of 4 GB and more, compared in 64 bits: a 32-bit product
        // would be 0, a size capped at 4294967295 would never exceed them.
        {10241, 4194304, false},
        {4 * GiB, 4194304, false},
        {4 * GiB + 1, 4194304, true},
        {5 * GiB, 4194304, true},
        {5 * GiB, 5242880, false},
        {5 * GiB, 0x7FFFFFFF, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " bytes, limit " + std::to_string(r.maxKb) + " KB");
        ::DeleteFileA(log.c_str());
        ASSERT_NO_FATAL_FAILURE(make(old, 3));
        ASSERT_NO_FATAL_FAILURE(make(log, r.size));
        ASSERT_EQ(r.size, sizeOf(log));
        EXPECT_EQ(r.moves, RotateUpdateLog(log, r.maxKb));
        EXPECT_EQ(r.moves, !FileExists(log));
        EXPECT_EQ(r.moves ? r.size : 3u, sizeOf(old)) << "the older copy is replaced";
    }
    ::DeleteFileA(log.c_str());
    ::DeleteFileA(old.c_str());
    EXPECT_FALSE(RotateUpdateLog(log, 1)) << "a missing log has size 0";

    // A log over its limit that another program holds without letting it be
    // moved: nothing moves, and the older copy is still there.
    ASSERT_NO_FATAL_FAILURE(make(old, 3));
    ASSERT_NO_FATAL_FAILURE(make(log, 20000));
    {
        raii::FileHandle holder(::CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        EXPECT_FALSE(RotateUpdateLog(log, 10));
        EXPECT_EQ(3u, sizeOf(old)) << "the history in the older copy is kept";
        EXPECT_EQ(20000u, sizeOf(log));
    }
    EXPECT_TRUE(RotateUpdateLog(log, 10)) << "once the log is free it moves";
    EXPECT_EQ(20000u, sizeOf(old));
    EXPECT_FALSE(FileExists(log));
    ::DeleteFileA(old.c_str());
}

TEST_F(UpdateRun, TheBuiltInSourceLeavesTheListEveryTime)
{
    std::vector<std::string> urls = {"FTP://UPDATES.ORVANE.EXAMPLE/AntiVirus/Updates/", "http://a/",
                                     kBuiltInUpdateSource, "http://b/"};
    EXPECT_TRUE(RemoveBuiltInSource(urls));
    EXPECT_EQ((std::vector<std::string>{"http://a/", "http://b/"}), urls);
    EXPECT_FALSE(RemoveBuiltInSource(urls));
    EXPECT_EQ(2u, urls.size());
}

TEST_F(UpdateRun, DeletingTheNewUpdateListNeedsTheDataFolder)
{
    EXPECT_FALSE(DeleteNewUpdateList());
    SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus\\AVCommon", "Folder", kRunCommon);
    std::string list = std::string(kRunCommon) + "\\newupd.lst";
    ::CloseHandle(::CreateFileA(list.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_TRUE(DeleteNewUpdateList());
    EXPECT_FALSE(FileExists(list));
}

TEST_F(UpdateRun, AMissingOrIncompleteSdkIsNotLoaded)
{
    EXPECT_EQ(-1, RunSdkUpdate());
    EXPECT_EQ((std::vector<std::string>{"Could not load KLAV!|FAILED|"}), Entries());

    CopySdk("\\variants\\norepair");
    ResetRunLog();
    EXPECT_EQ(-1, RunSdkUpdate());
    EXPECT_EQ((std::vector<std::string>{"Could not load KLAV!|FAILED|"}), Entries());
    EXPECT_FALSE(UnloadUpdaterSdk()) << "nothing stays loaded";

    std::string longFolder(300, 'a');
    EXPECT_FALSE(LoadUpdaterSdk(longFolder.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ::GetLastError());
}

TEST_F(UpdateRun, TheSdkIsCalledOnTheWorkersThreadWithTheRunsPaths)
{
    CopySdk();
    WriteControl("download=10\n");
    EXPECT_EQ(10, RunSdkUpdate());
    auto init = Recorded("call", "InitializeExA");
    ASSERT_EQ(1u, init.size());
    EXPECT_EQ("0", init[0][2]);
    EXPECT_EQ(doubles::EscapeField(std::string(kRunCommon) + "\\Pelvaror.xml"), init[0][3]);
    EXPECT_EQ("callback", init[0][4]);
    EXPECT_EQ(doubles::EscapeField(std::string(kRunCommon) + "\\"), init[0][5]);
    EXPECT_EQ("1", init[0][6]);
    EXPECT_EQ("tid=" + std::to_string(::GetCurrentThreadId()), init[0][8]);
    EXPECT_EQ(1u, Recorded("call", "DoDownload").size());
    EXPECT_EQ(1u, Recorded("call", "Uninitialize").size());
    EXPECT_FALSE(UnloadUpdaterSdk()) << "the run released the library";
}

TEST_F(UpdateRun, InitialisationFailuresAreRetriedThenLoggedWithTheSdksDescription)
{
    CopySdk();
    std::string fails;
    for (int i = 0; i < 20; ++i)
        fails += (i ? "," : "") + std::string("0x8004025C");
    WriteControl("init=" + fails + "\nerrortext=First line\\nsecond line %x\n");
    EXPECT_EQ(-1, RunSdkUpdate());
    // 15 attempts; the engine wrapper cannot be bound here, so no last attempt.
    EXPECT_EQ(15u, Recorded("call", "InitializeExA").size());
    EXPECT_TRUE(Recorded("call", "DoDownload").empty());
    EXPECT_TRUE(Recorded("call", "Uninitialize").empty());
    EXPECT_EQ((std::vector<std::string>{"Invalid AppInfo|FAILED|", "Could not initialize KLAV!|FAILED|",
                                        "ERROR CODE: 8004025c|FAILED|",
                                        "ERROR MSG: First line second line 8004025c|FAILED|"}),
              Entries());
    auto desc = Recorded("call", "GetErrorDescriptionA");
    ASSERT_EQ(1u, desc.size());
    EXPECT_EQ("512", desc[0][4]);
}

TEST_F(UpdateRun, ACancelDuringTheInitialisationSkipsTheRemainingAttempts)
{
    CopySdk();
    WriteControl("init=-3,-3,-3,-3\nerrorresult=-1\n");
    ::SetEvent(GetCancelEvent());
    EXPECT_EQ(-1, RunSdkUpdate());
    EXPECT_EQ(1u, Recorded("call", "InitializeExA").size());
    EXPECT_EQ((std::vector<std::string>{"Could not initialize KLAV!|FAILED|", "ERROR CODE: fffffffd|FAILED|"}),
              Entries())
        << "no description when the SDK has none";
}

TEST_F(UpdateRun, ALongErrorDescriptionStaysWithinItsBuffer)
{
    CopySdk();
    WriteControl("init=-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7\nerrortext=" + std::string(700, 'd') + "\n");
    EXPECT_EQ(-1, RunSdkUpdate());
    std::vector<std::string> e = Entries();
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ("ERROR MSG: " + std::string(511, 'd') + "|FAILED|", e[2]);
}

TEST_F(UpdateRun, CodeTwentySevenIsRetriedOnTheAttemptCounter)
{
    CopySdk();
    std::string answers;
    for (int i = 0; i < 20; ++i)
        answers += (i ? "," : "") + std::string("27");
    struct Row {
        std::string init;
        size_t downloads;
    };
    // After a first-attempt initialisation 15 calls in all; after the third
    // attempt the two attempts before count too.
    const Row rows[] = {{"", 15}, {"init=-1,-1\n", 13}};
    for (const Row& r : rows) {
        ::DeleteFileA(kRunRecord);
        WriteControl(r.init + "download=" + answers + "\n");
        EXPECT_EQ(27, RunSdkUpdate()) << r.init;
        EXPECT_EQ(r.downloads, Recorded("call", "DoDownload").size()) << r.init;
        EXPECT_EQ(1u, Recorded("call", "Uninitialize").size()) << r.init;
    }
    // A negative code after a retry ends the download with 27; a first
    // negative code with -1.
    ::DeleteFileA(kRunRecord);
    WriteControl("download=27,-5\n");
    EXPECT_EQ(27, RunSdkUpdate());
    EXPECT_EQ(1u, Recorded("call", "Uninitialize").size());
    WriteControl("download=-5\n");
    EXPECT_EQ(-1, RunSdkUpdate());
    // A cancel stops the retries.
    ::DeleteFileA(kRunRecord);
    WriteControl("download=27,27,27\n");
    ::SetEvent(GetCancelEvent());
    EXPECT_EQ(27, RunSdkUpdate());
    EXPECT_EQ(1u, Recorded("call", "DoDownload").size());
}
