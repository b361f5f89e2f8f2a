// The content filter stand-in scans through the real engine wrapper and the
// stand-in engine, from several threads, on its command line and on request.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ContentFilter.h"
#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "SuiteMessages.h"

namespace {

const char kSignature[] = "X5O!KAVE8-STANDARD-ANTIVIRUS-TEST-SIGNATURE!$H+H*";

void SetString(const char* key, const char* name, const std::string& value)
{
    raii::RegKey k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr,
                                             k.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k.get(), name, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>(value.size() + 1)));
}

void WriteFile(const std::string& path, const std::string& text)
{
    raii::FileHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(static_cast<bool>(f));
    DWORD n = 0;
    // Called as ::WriteFile because unqualified lookup inside this helper would find the helper of
    // the same name first and stop there. The qualifier reaches the Win32 function.
    ASSERT_TRUE(::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
}

class ContentFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole suite tree is removed first so that values left by an earlier run, such as
        // IsReloading or DBCount, cannot satisfy this run's checks.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies");
        root_ = doubles::ScratchFolder("contentfilter");
        // CreateDirectoryA failures are ignored; a folder that already exists from a previous run
        // is fine.
        for (const char* sub : {"\\common", "\\data", "\\data\\bases", "\\host", "\\host\\App"})
            CreateDirectoryA((root_ + sub).c_str(), nullptr);
        const char* av = "SOFTWARE\\Orvane Technologies\\AntiVirus";
        SetString(av, "CommonFilesPath", root_ + "\\common");
        // AppPath is what DefaultWrapperPath reads, so a filter started without /dll loads
        // OrvaneAntiVirus.dll from BinFolder.
        SetString(av, "AppPath", doubles::BinFolder());
        // The trailing backslash is part of the value; the bases path in
        // OneInstallGivesOneLongReload is built under this same data folder.
        SetString("SOFTWARE\\Orvane Technologies\\AntiVirus\\AVCommon", "Folder", root_ + "\\data\\");
        SetString("SOFTWARE\\Orvane Technologies\\Quillmar", "AppPath", root_ + "\\host\\App");
        clean_ = root_ + "\\clean.txt";
        infected_ = root_ + "\\infected.txt";
        WriteFile(clean_, "nothing to see\r\n");
        WriteFile(infected_, std::string("before ") + kSignature + " after\r\n");
        record_ = root_ + "\\record.txt";
    }
    // Keeps only record lines that begin with prefix: compare over the first strlen(prefix)
    // characters returns 0 exactly on a prefix match.
    std::vector<std::string> Lines(const char* prefix)
    {
        std::vector<std::string> out;
        for (auto& l : doubles::ReadRecordLines(record_))
            if (l.compare(0, strlen(prefix), prefix) == 0)
                out.push_back(l);
        return out;
    }
    std::string root_, clean_, infected_, record_;
};

std::string Esc(const std::string& s) { return doubles::EscapeField(s); }

TEST_F(ContentFilterTest, ScansFromTheCommandLineOnSeveralThreads)
{
    // Every infected request has a detail of its own, so a result given to
    // the wrong request or lost shows.
    std::vector<std::string> args = {"/record", record_, "/threads", "4"};
    // The init line comes first because RunContentFilterProgram records the AV_Init result before
    // any scan starts.
    std::vector<std::string> expected = {"AV_Init\t0"};
    // Odd i gets a file of its own whose directive carries the detail File.Virus.<i>; even i
    // reuses the clean file. With 6 rounds, that is 3 infected and 3 clean requests.
    for (int i = 0; i < 6; ++i) {
        std::string file = clean_;
        if (i % 2) {
            file = root_ + "\\infected" + std::to_string(i) + ".txt";
            WriteFile(file, "#KAVE8{status=1;detail=File.Virus." + std::to_string(i) + "}\r\n");
        }
        args.insert(args.end(), {"/scan", file});
        // Expected lines follow request order, because RunScans fills outcomes by request index
        // whatever thread ran them and the program prints them in that order.
        expected.push_back("file\t" + Esc(file) + "\t" +
                           ((i % 2) ? "7751\tFile.Virus." + std::to_string(i) : std::string("7750\t")));
    }
    args.insert(args.end(), {"/scan", infected_});
    expected.push_back("file\t" + Esc(infected_) + "\t7751\tKAVE8-Test-Signature");
    for (int i = 0; i < 3; ++i) {
        std::string text = "mail " + std::to_string(i) + " #KAVE8{status=3;detail=Mem.Warn." + std::to_string(i) + "}";
        args.insert(args.end(), {"/scanmem", text});
        expected.push_back("memory\t" + text + "\t7751\tMem.Warn." + std::to_string(i));
    }
    args.insert(args.end(), {"/scanmem", "plain"});
    expected.push_back("memory\tplain\t7750\t");
    expected.push_back("AV_Uninit");
    // A missing file is the engine's business: it still gets a result code.
    args.insert(args.end(), {"/scan", root_ + "\\missing.txt"});
    // end() - 1 slots the missing file's entry before AV_Uninit. It holds only the prefix up to
    // the code, since the code itself is left to the engine.
    expected.insert(expected.end() - 1, "file\t" + Esc(root_ + "\\missing.txt") + "\t");

    doubles::ChildProcess filter;
    ASSERT_TRUE(filter.Start("ContentFilter.exe", args));
    ASSERT_TRUE(filter.Wait(60000));
    EXPECT_EQ(0u, filter.ExitCode());
    auto lines = doubles::ReadRecordLines(record_);
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Index size - 2 is the missing file's line. find returning 0 checks that the line starts
        // with the expected prefix.
        if (i == expected.size() - 2) // the missing file: any code but a clean or infected one
            EXPECT_EQ(0u, lines[i].find(expected[i])) << lines[i];
        else
            EXPECT_EQ(expected[i], lines[i]);
    }
    EXPECT_EQ(std::string::npos, lines[expected.size() - 2].find("\t7750\t"));
}

TEST_F(ContentFilterTest, ServesScanRequestsWhileItStays)
{
    doubles::ChildProcess filter;
    ASSERT_TRUE(filter.Start("ContentFilter.exe", {"/record", record_, "/stay"}));
    // WaitForWindow returns once the child's window exists, which is before the engine is loaded,
    // since CreateFilterWindow runs before EngineWrapper::Load.
    HWND hwnd = filter.WaitForWindow(CONTENT_FILTER_WINDOW_CLASS, HOST_CONTENT_FILTER_TITLE);
    ASSERT_NE(nullptr, hwnd);
    ASSERT_EQ(hwnd, FindWindowA(nullptr, HOST_CONTENT_FILTER_TITLE));

    const std::string second = root_ + "\\second.txt";
    WriteFile(second, "#KAVE8{status=2;detail=Second.Suspect}");
    const std::string memoryHit = std::string("#KAVE8{status=1;detail=Memory.Hit} ") + kSignature;
    std::vector<std::pair<ULONG_PTR, std::string>> requests = {
        {CONTENT_FILTER_SCAN_FILE, infected_}, {CONTENT_FILTER_SCAN_FILE, clean_},
        {CONTENT_FILTER_SCAN_MEMORY, "hello"}, {CONTENT_FILTER_SCAN_MEMORY, memoryHit},
        {CONTENT_FILTER_SCAN_FILE, second}, {99, "not a request"}};
    std::vector<LRESULT> ids;
    for (auto& r : requests) {
        // cbData counts the terminating NUL; the window procedure stops at it through strnlen, so
        // the recorded object has no trailing NUL.
        COPYDATASTRUCT cds{r.first, static_cast<DWORD>(r.second.size() + 1), const_cast<char*>(r.second.c_str())};
        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                                        10000, &answer));
        ids.push_back(static_cast<LRESULT>(answer));
    }
    // Numbers run 1 to 5 because lastId is raised only after a request passes the checks; the
    // refused sixth request takes no number.
    EXPECT_EQ((std::vector<LRESULT>{1, 2, 3, 4, 5, 0}), ids);

    DWORD start = GetTickCount();
    // Each accepted request is scanned on its own thread after the answer was sent, so the record
    // is polled until all five SCAN lines exist or 30 s pass.
    while (Lines("SCAN\t").size() < 5 && GetTickCount() - start < 30000)
        Sleep(20);
    auto scans = Lines("SCAN\t");
    // Threads append in any order; sorting works here because the single-digit request numbers
    // sort like the expected list.
    std::sort(scans.begin(), scans.end());
    std::vector<std::string> expected = {
        "SCAN\t1\tfile\t" + Esc(infected_) + "\t7751\tKAVE8-Test-Signature",
        "SCAN\t2\tfile\t" + Esc(clean_) + "\t7750\t",
        "SCAN\t3\tmemory\thello\t7750\t",
        "SCAN\t4\tmemory\t" + Esc(memoryHit) + "\t7751\tMemory.Hit",
        "SCAN\t5\tfile\t" + Esc(second) + "\t7758\tSecond.Suspect",
    };
    EXPECT_EQ(expected, scans);

    // Closing ends the message loop; the program then waits for the scan threads, unloads the
    // wrapper and records AV_Uninit exactly once.
    EXPECT_TRUE(filter.Close(30000));
    EXPECT_EQ(0u, filter.ExitCode());
    EXPECT_EQ((std::vector<std::string>{"AV_Uninit"}), Lines("AV_Uninit"));
    EXPECT_EQ(nullptr, FindWindowA(nullptr, HOST_CONTENT_FILTER_TITLE));
}

// The files of one install give the stand-in engine one reload, once the
// bases folder has settled (a file written beside it afterwards none), and under the filter it lasts long enough for
// the updater's one-second polls of IsReloading.
TEST_F(ContentFilterTest, OneInstallGivesOneLongReload)
{
    doubles::ChildProcess filter;
    ASSERT_TRUE(filter.Start("ContentFilter.exe", {"/record", record_, "/stay"}));
    ASSERT_NE(nullptr, filter.WaitForWindow(CONTENT_FILTER_WINDOW_CLASS, HOST_CONTENT_FILTER_TITLE));
    DWORD start = GetTickCount();
    // The window appears before AV_Init runs, so the test waits for the init line before touching
    // the bases folder.
    while (Lines("AV_Init\t").empty() && GetTickCount() - start < 30000)
        Sleep(20);
    ASSERT_EQ((std::vector<std::string>{"AV_Init\t0"}), Lines("AV_Init\t"));

    // A missing IsReloading value counts as not reloading.
    auto reloading = [] {
        DWORD v = 0, size = sizeof v;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner",
                         "IsReloading", RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
            return false;
        return v != 0;
    };
    // An install: four files, 150 ms apart.
    const std::string bases = root_ + "\\data\\bases\\";
    for (int i = 0; i < 3; ++i) {
        WriteFile(bases + "part" + std::to_string(i) + ".avc", std::string(1000 + i, 'b'));
        Sleep(150);
    }
    WritePrivateProfileStringA("Bases", "Records", "42", (bases + "kavbase.ini").c_str());

    int rises = 0;
    DWORD riseAt = 0, highFor = 0, lastFall = 0;
    bool high = false;
    start = GetTickCount();
    // The loop stops after 15 s, or 1.5 s after the last fall, which leaves time for a second rise
    // caused by the file written at the fall.
    while (GetTickCount() - start < 15000 && !(lastFall && GetTickCount() - lastFall > 1500)) {
        bool now = reloading();
        // Only rising edges are counted; polling every 50 ms sees a 2500 ms reload as one long
        // high.
        if (now && !high) {
            ++rises;
            riseAt = GetTickCount();
        } else if (!now && high) {
            lastFall = GetTickCount();
            highFor = lastFall - riseAt;
            // A file beside the bases folder (the SDK's list of what it
            // installed) is no change of the bases.
            WriteFile(root_ + "\\data\\newupd.lst", "part0.avc\r\n");
        }
        high = now;
        Sleep(50);
    }
    EXPECT_EQ(1, rises);
    // 2000 ms is met through the filter's default /reloadms of 2500, since this test passes no
    // /reloadms.
    EXPECT_GE(highFor, 2000u);
    char count[32] = "";
    DWORD size = sizeof count;
    RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner", "DBCount",
                 RRF_RT_REG_SZ, nullptr, count, &size);
    EXPECT_STREQ("42", count);
    EXPECT_TRUE(filter.Close(30000));
}

// In-process, through the same wrapper binding as the program: scans that each
// take a while run side by side, and every request gets its own outcome however
// many threads are asked for.
TEST_F(ContentFilterTest, ScansRunSideBySideOnItsThreads)
{
    doubles::EngineWrapper engine;
    std::string error;
    ASSERT_TRUE(engine.Load(doubles::BinFolder() + "\\OrvaneAntiVirus.dll", error)) << error;
    ASSERT_EQ(0, engine.Init());
    // The second Init returns -1 because initialised_ is already set; AV_Init is not called again.
    EXPECT_EQ(-1, engine.Init()) << "initialised once";
    ASSERT_TRUE(engine.IsValid());

    const DWORD kDelay = 1500;
    // The delay directive makes each scan take kDelay ms, so overlap shows in the elapsed time.
    // Four scans in series take 6000 ms, in parallel about 1500 ms.
    const std::string slow = "#KAVE8{delay=" + std::to_string(kDelay) + "}";
    std::vector<doubles::ScanRequest> requests;
    for (int i = 0; i < 4; ++i) {
        if (i % 2) {
            requests.push_back({true, "buffer " + std::to_string(i) + " " + slow});
        } else {
            std::string file = root_ + "\\slow" + std::to_string(i) + ".txt";
            WriteFile(file, "file " + slow + "\r\n");
            requests.push_back({false, file});
        }
    }
    struct Case { int threads; bool sideBySide; };
    const Case cases[] = {{4, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads));
        DWORD start = GetTickCount();
        auto outcomes = doubles::RunScans(engine, requests, c.threads, true);
        DWORD elapsed = GetTickCount() - start;
        ASSERT_EQ(requests.size(), outcomes.size());
        for (const auto& o : outcomes)
            EXPECT_EQ(7750, o.code) << o.detail;
        if (c.sideBySide)
            EXPECT_LT(elapsed, 3 * kDelay) << "the four scans did not overlap";
        else
            EXPECT_GE(elapsed + 50, 4 * kDelay) << "one thread scans one object at a time";
    }

    // More threads than one wait can watch: every request still comes back.
    std::vector<doubles::ScanRequest> many;
    for (int i = 0; i < 100; ++i)
        many.push_back({i % 3 == 0, i % 3 == 0 ? "text #KAVE8{status=1;detail=Many." + std::to_string(i) + "}" : clean_});
    // Asking for 100 threads is cut to 63 in RunScans: MAXIMUM_WAIT_OBJECTS is 64 and one slot
    // goes to the message queue. The 100 requests are shared out through the atomic index.
    auto outcomes = doubles::RunScans(engine, many, 100, false);
    ASSERT_EQ(many.size(), outcomes.size());
    for (size_t i = 0; i < many.size(); ++i) {
        // Each multiple of 3 is a memory request with its own Many.<i> detail, so a result stored
        // at the wrong index shows up as a mismatch.
        EXPECT_EQ(i % 3 == 0 ? 7751 : 7750, outcomes[i].code) << "request " << i;
        EXPECT_EQ(i % 3 == 0 ? "Many." + std::to_string(i) : std::string(), outcomes[i].detail) << "request " << i;
    }

    // Once the wrapper is gone nothing calls into it any more.
    engine.Unload();
    // Unload cleared every entry pointer, so IsValid fails, Scan returns the default code -1 and
    // Init returns -1 without calling into a freed library.
    EXPECT_FALSE(engine.IsValid());
    EXPECT_EQ(-1, engine.Scan({false, clean_}, true).code);
    EXPECT_EQ(-1, engine.Init());
}

// Many requests at once from several senders: the record holds one whole
// line per request, each with the request's own result.
TEST_F(ContentFilterTest, RecordKeepsEveryResultOfConcurrentRequests)
{
    doubles::ChildProcess filter;
    ASSERT_TRUE(filter.Start("ContentFilter.exe", {"/record", record_, "/stay"}));
    HWND hwnd = filter.WaitForWindow(CONTENT_FILTER_WINDOW_CLASS, HOST_CONTENT_FILTER_TITLE);
    ASSERT_NE(nullptr, hwnd);

    // 8 senders with 150 requests each make 1200 WM_COPYDATA requests, all served by the one
    // window thread.
    constexpr int kSenders = 8, kEach = 150, kTotal = kSenders * kEach;
    auto text = [](int n) {
        return "request " + std::to_string(n) + " #KAVE8{status=1;detail=Virus.No." + std::to_string(n) +
               ";delay=" + std::to_string(n % 7) + "}";
    };
    // Each sender writes only its own indices, s * kEach + k, so no two threads share an element;
    // a failed send leaves 0.
    std::vector<LRESULT> idOf(kTotal, 0);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int k = 0; k < kEach; ++k) {
                const int n = s * kEach + k;
                const std::string body = text(n);
                COPYDATASTRUCT cds{CONTENT_FILTER_SCAN_MEMORY, static_cast<DWORD>(body.size() + 1),
                                   const_cast<char*>(body.c_str())};
                DWORD_PTR answer = 0;
                if (SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                                        10000, &answer))
                    idOf[n] = static_cast<LRESULT>(answer);
            }
        });
    }
    for (auto& t : senders)
        t.join();

    DWORD start = GetTickCount();
    while (Lines("SCAN\t").size() < static_cast<size_t>(kTotal) && GetTickCount() - start < 60000)
        Sleep(50);
    EXPECT_TRUE(filter.Close(60000));
    EXPECT_EQ(0u, filter.ExitCode());

    std::vector<std::string> got = Lines("SCAN\t");
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected;
    for (int n = 0; n < kTotal; ++n) {
        ASSERT_GT(idOf[n], 0) << "request " << n << " was not taken";
        // Each expected line pairs the number the window answered with that request's own detail.
        expected.push_back("SCAN\t" + std::to_string(idOf[n]) + "\tmemory\t" + text(n) + "\t7751\tVirus.No." +
                           std::to_string(n));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, got);
    // Nothing but whole lines: the record's line count is exactly the requests plus start and end.
    EXPECT_EQ(static_cast<size_t>(kTotal) + 2, doubles::ReadRecordLines(record_).size());
}

// A failed load after a good one leaves nothing bound either.
TEST_F(ContentFilterTest, FailedLoadLeavesNothingToCall)
{
    doubles::EngineWrapper engine;
    std::string error;
    ASSERT_TRUE(engine.Load(doubles::BinFolder() + "\\OrvaneAntiVirus.dll", error)) << error;
    ASSERT_EQ(0, engine.Init());
    // Load first calls Unload, which runs AV_Uninit on the engine that was initialised; root_
    // holds no such library, so LoadLibraryA then fails.
    EXPECT_FALSE(engine.Load(root_ + "\\OrvaneAntiVirus.dll", error));
    EXPECT_NE(std::string::npos, error.find("cannot load")) << error;
    EXPECT_FALSE(engine.IsValid());
    EXPECT_EQ(-1, engine.Scan({true, "text"}, true).code);
}

TEST_F(ContentFilterTest, MissingWrapperEndsWithCodeTwo)
{
    doubles::ChildProcess filter;
    ASSERT_TRUE(filter.Start("ContentFilter.exe",
                             {"/record", record_, "/dll", root_ + "\\OrvaneAntiVirus.dll", "/scan", clean_}));
    ASSERT_TRUE(filter.Wait(30000));
    EXPECT_EQ(2u, filter.ExitCode());
    auto lines = doubles::ReadRecordLines(record_);
    // The load fails before AV_Init is recorded and before any scan runs, so the record holds only
    // the ERROR line and the exit code is 2.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("ERROR\tcannot load ")) << lines[0];
}

} // namespace
