// The updater's start-up helpers and its log entries, in-process.
#include <gtest/gtest.h>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <thread>
#include "PelvaroApp.h"
#include "Startup.h"
#include "UpdaterLog.h"
#include "resource.h"
#include "test_support.h"

TEST(UpdaterSwitches, AreFoundWhereAndHowTheCommandLineRulesSay)
{
    struct Case {
        const char* raw;
        std::vector<std::string> args;
        bool stop, quiet, hidden;
    };
    const Case cases[] = {
        {"pelvaro.exe", {"pelvaro.exe"}, false, false, false},
        {"pelvaro.exe /k", {"pelvaro.exe", "/k"}, true, false, false},
        {"pelvaro.exe -x/kill", {"pelvaro.exe", "-x/kill"}, true, false, false},      // inside another argument
        {"pelvaro.exe /K", {"pelvaro.exe", "/K"}, false, false, false},              // case-sensitive
        {"pelvaro.exe /q", {"pelvaro.exe", "/q"}, false, true, false},
        {"pelvaro.exe /Q", {"pelvaro.exe", "/Q"}, false, true, false},
        {"pelvaro.exe /S", {"pelvaro.exe", "/S"}, false, true, false},
        {"pelvaro.exe x/sy", {"pelvaro.exe", "x/sy"}, false, true, false},
        {"pelvaro.exe /q /n", {"pelvaro.exe", "/q", "/n"}, false, true, true},
        {"pelvaro.exe /q /N", {"pelvaro.exe", "/q", "/N"}, false, true, true},
        {"pelvaro.exe /n /q", {"pelvaro.exe", "/n", "/q"}, false, false, false},      // "/n" counts only second
        {"pelvaro.exe a /q", {"pelvaro.exe", "a", "/q"}, false, false, false},        // "/q" counts only first
        {"pelvaro.exe /qn", {"pelvaro.exe", "/qn"}, false, true, false},
        {"pelvaro.exe /q /n /k", {"pelvaro.exe", "/q", "/n", "/k"}, true, true, true},
    };
    for (const Case& c : cases) {
        UpdaterSwitches s = ParseUpdaterSwitches(c.raw, c.args);
        EXPECT_EQ(c.stop, s.stop) << c.raw;
        EXPECT_EQ(c.quiet, s.quiet) << c.raw;
        EXPECT_EQ(c.hidden, s.hidden) << c.raw;
    }
}

TEST(UpdaterSwitches, AQuietRunUnderSystemOnWindowsSixOrLaterIsHidden)
{
    struct Case { bool quiet, hidden; DWORD major; const char* account; bool expected; };
    const Case cases[] = {
        {true, false, 6, "SYSTEM", true},
        {true, false, 10, "system", true},
        {true, false, 5, "SYSTEM", false},
        {false, false, 6, "SYSTEM", false},
        {true, false, 6, "Administrator", false},
        {true, false, 6, "SYSTEMS", false},
        {false, true, 5, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, HideForAccount(c.quiet, c.hidden, c.major, c.account))
            << c.quiet << c.hidden << c.major << c.account;
}

TEST(GetProcessAccount, NamesTheUserOfThisProcessAndFailsForAnUnknownProcess)
{
    std::string account, domain;
    ASSERT_EQ(S_OK, GetProcessAccount(::GetCurrentProcessId(), account, domain));
    char user[256] = "";
    DWORD n = sizeof user;
    ASSERT_TRUE(::GetUserNameA(user, &n));
    EXPECT_EQ(0, lstrcmpiA(user, account.c_str())) << account;

    account = "x";
    domain = "y";
    EXPECT_EQ(E_FAIL, GetProcessAccount(0xFFFFFFF0u, account, domain));
    EXPECT_TRUE(account.empty());
    EXPECT_TRUE(domain.empty());
}

namespace {
bool IsRunLogName(const std::string& path, const std::string& folder)
{
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    std::string rest = path.substr(folder.size());
    if (rest.size() < 6 || rest.substr(rest.size() - 4) != ".tmp")
        return false;
    for (size_t i = 0; i + 4 < rest.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i])))
            return false;
    return true;
}
} // namespace

TEST(GetRunLogPath, LiesInSiftixBesideTheHostsProgramFolder)
{
    const char* quillmar = "SOFTWARE\\Orvane Technologies\\Quillmar";
    DeleteHklmTree(quillmar);
    std::string p = GetRunLogPath();
    EXPECT_TRUE(IsRunLogName(p, "c:\\quillmar\\siftix\\")) << p;

    struct Case { const char* appPath; const char* folder; };
    const Case cases[] = {
        {"C:\\pelvaro-test\\qm\\app", "C:\\pelvaro-test\\qm\\siftix\\"},
        {"C:\\pelvaro-test\\qm\\app\\", "C:\\pelvaro-test\\qm\\siftix\\"},   // one trailing "\" is dropped
        {"D:\\hosts\\Quillmar\\App", "D:\\hosts\\Quillmar\\siftix\\"},
    };
    for (const Case& c : cases) {
        SetHklmString(quillmar, "AppPath", c.appPath);
        std::string path = GetRunLogPath();
        EXPECT_TRUE(IsRunLogName(path, c.folder)) << c.appPath << " -> " << path;
        EXPECT_FALSE(FileExists(path));
    }
    DeleteHklmTree(quillmar);
}

TEST(GetRunLogPath, DrawsFromTheTimeSeedAndSkipsNamesThatExist)
{
    const char* quillmar = "SOFTWARE\\Orvane Technologies\\Quillmar";
    RemoveTree("C:\\pelvaro-test");
    MakeFolders("C:\\pelvaro-test\\qm\\siftix");
    SetHklmString(quillmar, "AppPath", "C:\\pelvaro-test\\qm\\app");
    // Within one second the seed is the same, so the first draw repeats: the
    // name is the second number followed by the first, and a name that is
    // taken makes the next call draw on.
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
        std::time_t before = std::time(nullptr);
        std::string first = GetRunLogPath();
        std::srand(static_cast<unsigned>(before));
        int r1 = std::rand();
        int r2 = std::rand();
        std::string expected = "C:\\pelvaro-test\\qm\\siftix\\" + std::to_string(r2) + std::to_string(r1) + ".tmp";
        raii::FileHandle taken(::CreateFileA(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(taken) << first;
        taken.reset();
        std::string second = GetRunLogPath();
        if (std::time(nullptr) != before)
            continue;   // the second changed under us: try again
        EXPECT_EQ(expected, first);
        EXPECT_NE(first, second) << "an existing file's name is never returned";
        EXPECT_FALSE(FileExists(second));
        ::DeleteFileA(first.c_str());
        checked = true;
    }
    EXPECT_TRUE(checked) << "no two calls within one second";
    DeleteHklmTree(quillmar);
    RemoveTree("C:\\pelvaro-test");
}

TEST(CommonFilesFolder, IsTheSettingOrElseTheProgramsOwnFolder)
{
    const char* av = "SOFTWARE\\Orvane Technologies\\AntiVirus";
    DeleteHklmTree(av);
    EXPECT_EQ(BinFolder(), CommonFilesFolder());
    SetHklmString(av, "CommonFilesPath", "C:\\pelvaro-test\\common");
    EXPECT_EQ(std::string("C:\\pelvaro-test\\common"), CommonFilesFolder());
    DeleteHklmTree(av);
}

class UpdaterLogEntries : public ::testing::Test {
protected:
    std::string folder = "C:\\pelvaro-test\\logs";
    std::string update = folder + "\\pelvaro.log";
    std::string run = folder + "\\run.tmp";
    CPelvaroApp app;   // the string table is this program's

    void SetUp() override
    {
        RemoveTree("C:\\pelvaro-test");
        MakeFolders(folder);
        AllowLogWritesFromAllThreads();
        WithLogs([&](UpdaterShared& u) {
            u.useUpdateLog = true;
            u.updateLog.Open(update, TabLogFile::Write);
            u.runLog.Open(run, TabLogFile::Write);
            u.updateLog.WriteHeader("T", {"Date", "Time", "Action", "Status", "Object"});
            u.runLog.WriteHeader("T", {"Date", "Time", "Action", "Status", "Object"});
        });
    }
    void TearDown() override
    {
        AllowLogWritesFromAllThreads();
        WithLogs([](UpdaterShared& u) {
            u.updateLog.Close();
            u.runLog.Close();
            u.useUpdateLog = true;
        });
        RemoveTree("C:\\pelvaro-test");
    }
    void CloseBoth()
    {
        WithLogs([](UpdaterShared& u) {
            u.updateLog.Close();
            u.runLog.Close();
        });
    }
};

TEST_F(UpdaterLogEntries, GoToBothLogsWithStatusTextsFromTheStringTable)
{
    LogAction("Downloading", 145, "daily.avc");
    LogActionId(162);
    LogAction("Install", 144, "");
    CloseBoth();
    for (const std::string& path : {update, run}) {
        std::vector<std::string> lines = ReadLines(path);
        ASSERT_EQ(5u, lines.size()) << path;   // title, columns, three rows
        std::vector<std::string> f = SplitTabs(lines[2]);
        ASSERT_EQ(5u, f.size());
        EXPECT_EQ(10u, f[0].size());   // YYYY-MM-DD
        EXPECT_EQ(8u, f[1].size());    // HH:MM:SS
        EXPECT_EQ(std::string("Downloading"), f[2]);
        EXPECT_EQ(std::string("OK"), f[3]);
        EXPECT_EQ(std::string("daily.avc"), f[4]);
        EXPECT_EQ((std::vector<std::string>{f[0], f[1], "User cancelled", "", ""}), SplitTabs(lines[3]));
        f = SplitTabs(lines[4]);
        EXPECT_EQ(std::string("FAILED"), f[3]);
    }
}

TEST_F(UpdaterLogEntries, WithTheSwitchOffOnlyTheRunLogGetsThem)
{
    Updater().useUpdateLog = false;
    LogAction("only in the run log");
    CloseBoth();
    EXPECT_EQ(2u, ReadLines(update).size());
    ASSERT_EQ(3u, ReadLines(run).size());
    EXPECT_EQ(std::string("only in the run log"), SplitTabs(ReadLines(run)[2])[2]);
}

TEST_F(UpdaterLogEntries, OnceRestrictedOtherThreadsWriteNothing)
{
    LogAction("before");
    RestrictLogWritesToThisThread();
    bool opened = true;
    std::thread other([&] {
        LogAction("from the late worker");
        opened = WithLogs([](UpdaterShared& u) { u.updateLog.WriteEntry({"late", "header"}); });
    });
    other.join();
    EXPECT_FALSE(opened) << "a late worker cannot reach the logs through WithLogs either";
    LogAction("exit entry");
    CloseBoth();
    std::vector<std::string> lines = ReadLines(update);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(std::string("before"), SplitTabs(lines[2])[2]);
    EXPECT_EQ(std::string("exit entry"), SplitTabs(lines[3])[2]);
}

#include "MainSheet.h"

TEST(CMainSheet, TheWindowCarriesTheProgramIconBigAndSmall)
{
    CPropertyPage page(IDD_PELVARO_DIALOG);
    CMainSheet sheet(kUpdaterTitle);
    sheet.SetWizardMode();
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create(nullptr));
    sheet.ShowWindow(SW_SHOW);
    DWORD start = ::GetTickCount();
    MSG msg;
    while (::GetTickCount() - start < 300) {
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        ::Sleep(10);
    }
    EXPECT_NE(0, sheet.SendMessage(WM_GETICON, ICON_BIG, 0));
    EXPECT_NE(0, sheet.SendMessage(WM_GETICON, ICON_SMALL, 0));
    sheet.DestroyWindow();
}
