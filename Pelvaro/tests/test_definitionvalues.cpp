// The definition values after a run: the wait for the content filter's reload
// (a test window titled "Quillmar's Siftcore", IsReloading driven here), and
// without the filter the values read through the real engine wrapper and the
// stand-in engine, copied into a scratch AppPath folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "DefinitionValues.h"
#include "DoubleProcess.h"
#include "Raii.h"
#include "SuiteTestSupport.h"
#include "PelvaroApp.h"
#include "Registry.h"
#include "SuiteMessages.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "road_support.h"
#include "test_support.h"

namespace {

const char kVirusScannerKey[] = "SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner";
const char* const kValues[] = {"EngineVersion", "EngineDate", "DBCount", "DBLastUpdate"};

std::string Ini(const std::string& file, const char* key)
{
    char buf[256] = "";
    ::GetPrivateProfileStringA("VirusScanner", key, "<none>", buf, sizeof buf, file.c_str());
    return buf;
}

std::string Published(const char* name)
{
    return RegGetStdString("VirusScanner", name, "<none>", kSiftcoreKey);
}

// A top-level window with a given title on a thread of its own, recording
// the WM_UPD_STATUS texts it receives.
class TestWindow {
public:
    explicit TestWindow(const char* title) : title_(title)
    {
        thread_ = std::thread([this] { Run(); });
        while (!ready_)
            ::Sleep(5);
    }
    ~TestWindow()
    {
        ::PostMessageA(hwnd_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND Handle() const { return hwnd_; }
    std::string LastStatus()
    {
        std::lock_guard<std::mutex> g(lock_);
        return status_;
    }

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        auto* self = reinterpret_cast<TestWindow*>(::GetWindowLongPtrA(h, GWLP_USERDATA));
        if (m == WM_UPD_STATUS && self && w > 0xFFFF) {
            std::lock_guard<std::mutex> g(self->lock_);
            self->status_ = reinterpret_cast<const char*>(w);
            return 0;
        }
        if (m == WM_CLOSE) {
            ::DestroyWindow(h);
            ::PostQuitMessage(0);
            return 0;
        }
        return ::DefWindowProcA(h, m, w, l);
    }
    void Run()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "DefinitionValuesTestWindow";
        ::RegisterClassA(&wc);
        hwnd_ = ::CreateWindowA(wc.lpszClassName, title_, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                wc.hInstance, nullptr);
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ready_ = true;
        MSG msg;
        while (::GetMessageA(&msg, nullptr, 0, 0) > 0)
            ::DispatchMessageA(&msg);
    }
    const char* title_;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    HWND hwnd_ = nullptr;
    std::mutex lock_;
    std::string status_;
};

class DefinitionValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        root_ = doubles::ScratchFolder("definitionvalues");
        av_ = root_ + "\\av";
        host_ = root_ + "\\host";
        bases_ = root_ + "\\data\\bases";
        for (const std::string& f : {av_, host_, root_ + "\\data", bases_})
            MakeFolders(f);
        // The wrapper and the stand-in engine run from copies, never from the bin folder.
        for (const char* file : {"OrvaneAntiVirus.dll", "kave8.dll"})
            ASSERT_TRUE(::CopyFileA((doubles::BinFolder() + "\\" + file).c_str(), (av_ + "\\" + file).c_str(), FALSE))
                << file;
        SetHklmString(kAntiVirusKey, "AppPath", av_);
        SetHklmString(kAntiVirusKey, "CommonFilesPath", root_ + "\\data");
        SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus\\AVCommon", "Folder", root_ + "\\data\\");
        SetHklmString(kQuillmarKey, "AppPath", host_);
        ::WritePrivateProfileStringA("Bases", "Records", "2500", (bases_ + "\\kavbase.ini").c_str());
        ::WritePrivateProfileStringA("Bases", "Year", "2026", (bases_ + "\\kavbase.ini").c_str());
        ::WritePrivateProfileStringA("Bases", "Month", "12", (bases_ + "\\kavbase.ini").c_str());
        ::WritePrivateProfileStringA("Bases", "Day", "15", (bases_ + "\\kavbase.ini").c_str());
        siftix_ = host_ + "\\siftix.ini";
        runLog_ = root_ + "\\run.log";
        Updater().runLog.Open(runLog_, TabLogFile::Write);
        Updater().useUpdateLog = false;
        saved_ = ReloadWaitTiming();
        ReloadWaitTiming().pollMs = 20;
    }
    void TearDown() override
    {
        ReloadWaitTiming() = saved_;
        Updater().runLog.Close();
        Updater().useUpdateLog = true;
        UnbindWrapper();
        // The cancel event is a named one: held open here, its state would
        // outlive this case and reach the updaters later cases start.
        ::ResetEvent(GetCancelEvent());
        CloseCancelEvent();
    }
    // The run log's action column.
    std::vector<std::string> Actions()
    {
        Updater().runLog.Close();
        std::vector<std::string> out;
        for (const std::string& line : ReadLines(runLog_)) {
            auto f = SplitTabs(line);
            if (f.size() >= 3)
                out.push_back(f[2]);
        }
        Updater().runLog.Open(runLog_, TabLogFile::Append);
        return out;
    }
    void ResetLog()
    {
        Updater().runLog.Close();
        Updater().runLog.Open(runLog_, TabLogFile::Write);
    }
    void SetReloading(DWORD v) { RegSetDword("VirusScanner", "IsReloading", v, kSiftcoreKey); }

    std::string root_, av_, host_, bases_, siftix_, runLog_;
    ReloadWaitTimings saved_;
};

TEST_F(DefinitionValuesTest, ReadsAppPathAndBindsTheWrapper)
{
    char buf[kAntiVirusAppPathSize];
    EXPECT_EQ(static_cast<int>(av_.size() + 1), ReadAntiVirusAppPath(buf));
    EXPECT_EQ(av_, buf);

    ASSERT_TRUE(BindWrapper(nullptr));
    EXPECT_NE(nullptr, Wrapper().module);
    EXPECT_NE(nullptr, Wrapper().AV_GetVersionInfo);
    EXPECT_TRUE(UnbindWrapper());
    EXPECT_EQ(nullptr, Wrapper().module);
    EXPECT_EQ(nullptr, Wrapper().AV_Init);

    // A library given by path; one that lacks the exports; one that is not there.
    EXPECT_TRUE(BindWrapper((av_ + "\\OrvaneAntiVirus.dll").c_str()));
    EXPECT_FALSE(BindWrapper((av_ + "\\kave8.dll").c_str()));
    EXPECT_EQ(nullptr, Wrapper().module);
    EXPECT_FALSE(BindWrapper((av_ + "\\none.dll").c_str()));

    // A value stored without a terminator is terminated; one that fills the
    // buffer, or is longer, is refused; a folder too long for the library
    // name fails the binding.
    raii::RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAntiVirusKey, 0, KEY_SET_VALUE, key.put()));
    const std::string bare = "C:\\bare";
    ::RegSetValueExA(key.get(), "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare.data()),
                     static_cast<DWORD>(bare.size()));
    std::memset(buf, 'x', sizeof buf);
    const int got = ReadAntiVirusAppPath(buf);
    EXPECT_TRUE(got == static_cast<int>(bare.size()) || got == static_cast<int>(bare.size() + 1)) << got;
    EXPECT_EQ(bare, buf);
    for (size_t length : {size_t(260), size_t(300)}) {
        const std::string full(length, 'a');
        ::RegSetValueExA(key.get(), "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(full.data()),
                         static_cast<DWORD>(full.size()));
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(-1, ReadAntiVirusAppPath(buf)) << length;
        EXPECT_LT(std::strlen(buf), sizeof buf);
    }
    SetHklmString(kAntiVirusKey, "AppPath", "C:\\" + std::string(245, 'f'));
    EXPECT_EQ(249, ReadAntiVirusAppPath(buf));
    EXPECT_FALSE(BindWrapper(nullptr));
    ::RegDeleteValueA(key.get(), "AppPath");
    EXPECT_EQ(-1, ReadAntiVirusAppPath(buf));
    EXPECT_FALSE(BindWrapper(nullptr));
}

TEST_F(DefinitionValuesTest, WithoutTheFilterTheValuesAreWritten)
{
    CPelvaroApp app;
    TestWindow page("progress page");
    app.m_hProgressWnd = page.Handle();
    ReloadWait();
    EXPECT_EQ(kReloadWaitStatus, page.LastStatus());

    const char* expected[] = {"8.3.4.4", "N/A", "2500", "12/15/2026"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i], Ini(siftix_, kValues[i])) << kValues[i];
        EXPECT_EQ(expected[i], Published(kValues[i])) << kValues[i];
    }
    std::string ini = ReadAll(siftix_);
    size_t a = ini.find("EngineVersion"), b = ini.find("EngineDate"), c = ini.find("DBCount"),
           d = ini.find("DBLastUpdate");
    EXPECT_TRUE(a < b && b < c && c < d) << ini;
    auto actions = Actions();
    ASSERT_EQ(1u, actions.size());
    EXPECT_EQ("Virus definition count: 2500", actions[0]);
    EXPECT_EQ(nullptr, Wrapper().module) << "the wrapper is bound for the step only";
}

TEST_F(DefinitionValuesTest, VersionsThatCannotBeReadTakeOnlyTheFourValues)
{
    // Values of an earlier run, the filter's flag, another section of the ini file.
    for (const char* name : kValues) {
        RegSetString("VirusScanner", name, "old", kSiftcoreKey);
        ::WritePrivateProfileStringA("VirusScanner", name, "old", siftix_.c_str());
    }
    SetReloading(0);
    ::WritePrivateProfileStringA("Other", "Key", "stays", siftix_.c_str());
    // The wrapper's folder holds no wrapper.
    ::DeleteFileA((av_ + "\\OrvaneAntiVirus.dll").c_str());

    ReloadWait();
    for (const char* name : kValues) {
        EXPECT_EQ("<none>", Ini(siftix_, name)) << name;
        EXPECT_EQ("<none>", Published(name)) << name;
    }
    EXPECT_EQ(0u, RegGetDword("VirusScanner", "IsReloading", 99, kSiftcoreKey)) << "the filter's flag stays";
    char other[32] = "";
    ::GetPrivateProfileStringA("Other", "Key", "", other, sizeof other, siftix_.c_str());
    EXPECT_STREQ("stays", other);
    EXPECT_TRUE(Actions().empty()) << "nothing is logged";

    // A missing host AppPath: the ini path is "\siftix.ini"; nothing breaks.
    DeleteHklmTree(kQuillmarKey);
    ReloadWait();
}

// The four values go into "siftix.ini" in one replacement: whatever keeps
// it from being written (a full disk met anywhere in the rewrite, the file
// held by another program), it holds the four old values or the four new
// ones, never a mix, and the log says when they could not be written.
TEST_F(DefinitionValuesTest, TheFourValuesAreWrittenAllOrNoneAndAFailureIsLogged)
{
    // The host's own keys around the values, so that the file is larger
    // than the run log ever gets (the limit holds for every file written).
    std::string old = "[Before]\r\nKey=" + std::string(1500, 'b') + "\r\n[VirusScanner]\r\n";
    for (const char* name : kValues)
        old += std::string(name) + "=o\r\n";
    old += "[After]\r\nKey=" + std::string(500, 'a') + "\r\n";
    const char* const fresh[] = {"8.3.4.4", "N/A", "2500", "12/15/2026"};
    std::size_t grown = old.size();
    for (const char* value : fresh)
        grown += std::strlen(value) - 1;
    const std::string failedRow = "Could not write definition values";
    auto check = [&](const std::string& what, bool wantNew) {
        int news = 0, olds = 0;
        for (int i = 0; i < 4; ++i) {
            const std::string value = Ini(siftix_, kValues[i]);
            news += value == fresh[i];
            olds += value == "o";
            EXPECT_EQ(fresh[i], Published(kValues[i])) << what << ": " << kValues[i];
        }
        EXPECT_TRUE((news == 4 && olds == 0) || (news == 0 && olds == 4))
            << what << ": " << news << " new and " << olds << " old values\n" << ReadAll(siftix_);
        const auto actions = Actions();
        const bool logged = std::find(actions.begin(), actions.end(), failedRow) != actions.end();
        EXPECT_EQ(news != 4, logged) << what << ": the log says whether the values were written";
        if (wantNew) {
            EXPECT_EQ(4, news) << what;
        }
        char before[2048] = "";
        ::GetPrivateProfileStringA("Before", "Key", "", before, sizeof before, siftix_.c_str());
        EXPECT_EQ(std::string(1500, 'b'), before) << what << ": the host's keys stay";
        return news == 4;
    };
    int landed = 0, refused = 0;
    for (unsigned long long limit = old.size() - 1; limit <= grown + 1; ++limit) {
        ResetLog();
        WriteBytes(siftix_, old);
        {
            testsupport::FileSizeLimit full(limit);
            ASSERT_TRUE(full.ok()) << full.error();
            ReloadWait();
        }
        (check("limit " + std::to_string(limit), limit >= grown) ? landed : refused)++;
    }
    EXPECT_GT(landed, 0);
    EXPECT_GT(refused, 0);

    // Held by another program without sharing: old values, and the row.
    ResetLog();
    WriteBytes(siftix_, old);
    {
        raii::FileHandle held(::CreateFileA(siftix_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(static_cast<bool>(held));
        ReloadWait();
    }
    EXPECT_FALSE(check("held", false));
    // With the file free again the next run writes the four.
    ResetLog();
    ReloadWait();
    EXPECT_TRUE(check("free again", true));

    // A host file that holds the four new values already and ends without a
    // line break: the put changes nothing, and no failure is said.
    std::string same = "[Before]\r\nKey=" + std::string(1500, 'b') + "\r\n[VirusScanner]";
    for (int i = 0; i < 4; ++i)
        same += std::string("\r\n") + kValues[i] + "=" + fresh[i];
    ResetLog();
    WriteBytes(siftix_, same);
    ReloadWait();
    EXPECT_TRUE(check("the same values, no final line break", true));
}

// The filter's window exists: the updater waits for its reload and writes
// nothing. The reload is stepped by the polls themselves (the seam is called
// before each wait), so every count below is exact.
struct ReloadScript {
    int riseAtPoll = -1;     // the rising poll that raises IsReloading (0: up before the wait)
    int fallAtPoll = 0;      // the reload poll that lowers it
    int cancelAtPoll = -1;   // the poll (of either kind, counted together) that sets the cancel event
    int risingPolls = 0, reloadPolls = 0;
};
ReloadScript g_script;

void StepReload(bool rising)
{
    ReloadScript& s = g_script;
    rising ? ++s.risingPolls : ++s.reloadPolls;
    if (rising && s.risingPolls == s.riseAtPoll)
        RegSetDword("VirusScanner", "IsReloading", 1, kSiftcoreKey);
    if (!rising && s.reloadPolls == s.fallAtPoll)
        RegSetDword("VirusScanner", "IsReloading", 0, kSiftcoreKey);
    if (s.risingPolls + s.reloadPolls == s.cancelAtPoll)
        SetCancelEvent();
}

TEST_F(DefinitionValuesTest, WithTheFilterTheReloadIsAwaited)
{
    TestWindow filter(HOST_CONTENT_FILTER_TITLE);
    RegSetString("VirusScanner", "DBCount", "777", kSiftcoreKey);
    ASSERT_NE(nullptr, EnsureCancelEvent());

    struct Row {
        const char* name;
        int riseAtPoll, fallAtPoll, cancelAtPoll;
        int risingPolls, reloadPolls;   // the polls the wait makes
        bool logged;
    } rows[] = {
        {"already reloading", 0, 3, -1, 0, 3, true},
        {"rises on the 5th poll", 5, 10, -1, 5, 10, true},
        {"rises on the 15th poll", 15, 2, -1, 15, 2, true},
        {"never rises: 15 polls", -1, 0, -1, 15, 0, false},
        {"reload longer than 80 waits", 0, 1000, -1, 0, 80, true},
        // A stop ends the wait within the poll it came in; nothing is logged.
        {"stop while it has not risen", -1, 0, 3, 3, 0, false},
        {"stop during the reload", 2, 50, 6, 2, 4, false},
    };
    ReloadWaitTiming().pollMs = 1;
    ReloadWaitTiming().beforePoll = StepReload;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetLog();
        ::ResetEvent(GetCancelEvent());
        SetReloading(row.riseAtPoll == 0 ? 1 : 0);
        g_script = ReloadScript{row.riseAtPoll, row.fallAtPoll, row.cancelAtPoll};
        ReloadWait();
        EXPECT_EQ(row.risingPolls, g_script.risingPolls);
        EXPECT_EQ(row.reloadPolls, g_script.reloadPolls);
        auto actions = Actions();
        if (row.logged) {
            ASSERT_EQ(1u, actions.size());
            EXPECT_EQ("Virus definition count: 777", actions[0]);
        } else {
            EXPECT_TRUE(actions.empty());
        }
        EXPECT_EQ("<none>", Ini(siftix_, "DBCount")) << "the updater writes nothing";
    }
    ReloadWaitTiming().beforePoll = nullptr;
    ::ResetEvent(GetCancelEvent());
    // A missing IsReloading never rises: no entry.
    ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kVirusScannerKey, "IsReloading");
    ResetLog();
    ReloadWait();
    EXPECT_TRUE(Actions().empty()) << "without the value it never rose";
}

} // namespace
