// Many threads scanning at once while the engine reloads, and the last
// AV_Uninit waiting for the scans in flight.
#include "AvTestSupport.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace avt;

namespace {

class Concurrency : public AvFixture {};

// One drawn outcome: the status the directive asks the engine for, the code the wrapper must
// return, and, when fixed is set, the text the wrapper must write in place of the directive's
// detail.
struct Expected {
    LONG status;
    int code;
    const char* fixed;
};
// Statuses 1 and 3 share 7751, and 8 and 11 share 7756; for 5, 6 and 10 the wrapper reports a
// fixed text rather than the detail. Statuses 7 and 9 are never drawn.
const Expected kOutcomes[] = {
    {0, 7750, nullptr}, {1, 7751, nullptr}, {2, 7758, nullptr}, {3, 7751, nullptr},
    {4, 7757, nullptr}, {5, 7757, "corrupted"}, {6, 7757, "access denied"},
    {8, 7756, nullptr}, {10, 7757, "password-protected"}, {11, 7756, nullptr},
};

}  // namespace

TEST_F(Concurrency, ThirtyTwoThreadsWhileReloading) {
    ASSERT_EQ(AV_Init(), 0);
    kave_.SetReloadDelayMs(30);
    // With no settle time, each rewrite of the bases file starts a reload at once, and each reload
    // lasts 30 ms, so reloads keep overlapping the running scans.
    kave_.SetBasesSettleMs(0);   // a reload at each rewrite, while the scans run
    constexpr int kThreads = 32, kScansEach = 40;
    std::atomic<int> mismatches{0}, done{0};
    std::atomic<bool> stop{false};

    // Writes a new Records value every 150 ms until stop is set. Because i grows, every write is a
    // real change to the file.
    std::thread reloader([&] {
        for (int i = 1; !stop; ++i) {
            WritePrivateProfileStringA("Bases", "Records", std::to_string(i).c_str(),
                                       (bases_ + "\\" KAVE8_BASES_FILE).c_str());
            Sleep(150);
        }
    });

    std::vector<std::thread> threads;
    // One list per thread, so no two threads push to the same vector. The lists are reported only
    // after all the joins.
    std::vector<std::string> failures[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Per-thread linear congruential sequence; separate bit fields of each value pick the
            // outcome, a delay of 0 to 14, a full queue about one time in seven, and file or
            // memory. For t=0, seed becomes 233191843: (seed>>8)%10 is 5 ("corrupted"), the delay
            // is 10, (seed>>12)%7 is 0 so the queue is full, and bit 16 is 0 so it is a memory
            // scan.
            unsigned seed = 1234u + t;
            for (int i = 0; i < kScansEach; ++i) {
                seed = seed * 1103515245u + 12345u;
                const Expected& e = kOutcomes[(seed >> 8) % (sizeof kOutcomes / sizeof kOutcomes[0])];
                const int delay = static_cast<int>((seed >> 4) % 15);
                const bool queueFull = ((seed >> 12) % 7) == 0;
                const bool file = ((seed >> 16) & 1) != 0;
                const std::string detail = "T" + std::to_string(t) + ".S" + std::to_string(i);
                // The directive sits behind 200 characters of padding, and the same body is used
                // for the file and the memory scan.
                std::string body = std::string(200, 'x') +
                    Directive("status=" + std::to_string(e.status) + ";detail=" + detail +
                              ";delay=" + std::to_string(delay) + (queueFull ? ";queuefull=1" : ""));
                char result[AV_RESULT_TEXT_SIZE];
                // Filling with 'q' makes any result the wrapper leaves unwritten or unterminated
                // show up as a mismatch. strnlen caps the printed part at 60 characters.
                std::memset(result, 'q', sizeof result);
                int code;
                if (file) {
                    // Each scan gets its own file name, so no two threads ever write the same
                    // file.
                    std::string path = root_ + "c" + std::to_string(t) + "_" + std::to_string(i) + ".eml";
                    WriteFileText(path, body);
                    code = AV_ScanFile(path.c_str(), result, true);
                } else {
                    code = AV_ScanMemory(body.c_str(), result, (i & 1) != 0);
                }
                // The detail names thread and scan, so a result that leaks from another scan or
                // thread never matches.
                const std::string want = e.fixed ? e.fixed : detail;
                if (code != e.code || want != result) {
                    ++mismatches;
                    failures[t].push_back(detail + ": got " + std::to_string(code) + " '" +
                                          std::string(result, strnlen(result, 60)) + "'");
                }
                ++done;
            }
        });
    }
    for (auto& th : threads) th.join();
    // stop is set only after every scanner has ended, so reloads go on for the whole run of scans.
    stop = true;
    reloader.join();

    EXPECT_EQ(done.load(), kThreads * kScansEach);
    EXPECT_EQ(mismatches.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (const auto& f : failures[t]) ADD_FAILURE() << f;
    EXPECT_GT(kave_.ReloadCount(), 0) << "reloads happened during the scans";
    // After everything has ended, no scan may still be counted as in flight and no session may
    // remain. IsReloading must fall back to 0; its default of 99 makes a missing value fail.
    EXPECT_EQ(avtest::InFlightScans(), 0);
    EXPECT_EQ(avtest::RunningSessions(), 0u);
    ASSERT_TRUE(WaitUntil([] { return RegGetDword("VirusScanner", "IsReloading", 99, kSiftcoreKey) == 0; }, 5000));
}

TEST_F(Concurrency, LastUninitWaitsForScansInFlight) {
    ASSERT_EQ(AV_Init(), 0);
    std::atomic<int> code{-100};
    std::atomic<ULONGLONG> scanEnded{0};
    std::string text;
    std::thread scanner([&] {
        char result[AV_RESULT_TEXT_SIZE];
        code = AV_ScanMemory(Directive("status=1;detail=Slow;delay=1500").c_str(), result, true);
        scanEnded = GetTickCount64();
        text = result;
    });
    // Uninit must start only once the scan is counted as in flight. Otherwise it could end the
    // engine before the scan begins.
    ASSERT_TRUE(WaitUntil([] { return avtest::InFlightScans() == 1; }, 5000));
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(AV_Uninit(), 0);
    ULONGLONG uninitEnded = GetTickCount64();
    scanner.join();

    EXPECT_EQ(code.load(), 7751);
    EXPECT_EQ(text, "Slow");
    EXPECT_GE(uninitEnded, scanEnded.load());
    // Uninit started while the 1500 ms scan still had most of its time left, so an Uninit that
    // waited takes at least 1000 ms.
    EXPECT_GE(uninitEnded - start, 1000u);
    EXPECT_LT(uninitEnded - start, 15000u);
    // Compares the sequence numbers of the engine's calls: kavef30 must come after the event32
    // entry.
    EXPECT_GT(kave_.LastSequence("kavef30"), kave_.LastSequence("event32"))
        << "the engine is ended after the scan's completion";
    EXPECT_FALSE(AV_IsValid());
}

TEST_F(Concurrency, LastUninitAfterATimedOutScanDoesNotHang) {
    // A 200 ms scan wait and a directive that never completes. The scan must end with code 8, and
    // the last Uninit must still return well within 10 s.
    avtest::SetScanWaitMs(200);
    ASSERT_EQ(AV_Init(), 0);
    std::atomic<int> code{-100};
    std::thread scanner([&] {
        char result[AV_RESULT_TEXT_SIZE];
        code = AV_ScanMemory(Directive("complete=none").c_str(), result, true);
    });
    ASSERT_TRUE(WaitUntil([] { return avtest::InFlightScans() == 1; }, 5000));
    ULONGLONG start = GetTickCount64();
    AV_Uninit();
    scanner.join();
    EXPECT_EQ(code.load(), 8);
    EXPECT_LT(GetTickCount64() - start, 10000u);
    EXPECT_EQ(avtest::InFlightScans(), 0);
}
