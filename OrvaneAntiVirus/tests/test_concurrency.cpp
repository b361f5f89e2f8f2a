// Many threads scanning at once while the engine reloads, and the last
// AV_Uninit waiting for the scans in flight.
#include "AvTestSupport.h"
#include "Raii.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace avt;

namespace {

class Concurrency : public AvFixture {};

struct Expected {
    LONG status;
    int code;
    const char* fixed;
};
const Expected kOutcomes[] = {
    {0, 7750, nullptr}, {1, 7751, nullptr}, {2, 7758, nullptr}, {3, 7751, nullptr},
    {4, 7757, nullptr}, {5, 7757, "corrupted"}, {6, 7757, "access denied"},
    {8, 7756, nullptr}, {10, 7757, "password-protected"}, {11, 7756, nullptr},
};

}  // namespace

TEST_F(Concurrency, ThirtyTwoThreadsWhileReloading) {
    ASSERT_EQ(AV_Init(), 0);
    kave_.SetReloadDelayMs(30);
    kave_.SetBasesSettleMs(0);   // a reload at each rewrite, while the scans run
    constexpr int kThreads = 32, kScansEach = 40;
    std::atomic<int> mismatches{0}, done{0};
    std::atomic<bool> stop{false};

    std::thread reloader([&] {
        for (int i = 1; !stop; ++i) {
            WritePrivateProfileStringA("Bases", "Records", std::to_string(i).c_str(),
                                       (bases_ + "\\" KAVE8_BASES_FILE).c_str());
            Sleep(150);
        }
    });

    std::vector<std::thread> threads;
    std::vector<std::string> failures[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            unsigned seed = 1234u + t;
            for (int i = 0; i < kScansEach; ++i) {
                seed = seed * 1103515245u + 12345u;
                const Expected& e = kOutcomes[(seed >> 8) % (sizeof kOutcomes / sizeof kOutcomes[0])];
                const int delay = static_cast<int>((seed >> 4) % 15);
                const bool queueFull = ((seed >> 12) % 7) == 0;
                const bool file = ((seed >> 16) & 1) != 0;
                const std::string detail = "T" + std::to_string(t) + ".S" + std::to_string(i);
                std::string body = std::string(200, 'x') +
                    Directive("status=" + std::to_string(e.status) + ";detail=" + detail +
                              ";delay=" + std::to_string(delay) + (queueFull ? ";queuefull=1" : ""));
                char result[AV_RESULT_TEXT_SIZE];
                std::memset(result, 'q', sizeof result);
                int code;
                if (file) {
                    std::string path = root_ + "c" + std::to_string(t) + "_" + std::to_string(i) + ".eml";
                    WriteFileText(path, body);
                    code = AV_ScanFile(path.c_str(), result, true);
                } else {
                    code = AV_ScanMemory(body.c_str(), result, (i & 1) != 0);
                }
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
    stop = true;
    reloader.join();

    EXPECT_EQ(done.load(), kThreads * kScansEach);
    EXPECT_EQ(mismatches.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (const auto& f : failures[t]) ADD_FAILURE() << f;
    EXPECT_GT(kave_.ReloadCount(), 0) << "reloads happened during the scans";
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
    ASSERT_TRUE(WaitUntil([] { return avtest::InFlightScans() == 1; }, 5000));
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(AV_Uninit(), 0);
    ULONGLONG uninitEnded = GetTickCount64();
    scanner.join();

    EXPECT_EQ(code.load(), 7751);
    EXPECT_EQ(text, "Slow");
    EXPECT_GE(uninitEnded, scanEnded.load());
    EXPECT_GE(uninitEnded - start, 1000u);
    EXPECT_LT(uninitEnded - start, 15000u);
    EXPECT_GT(kave_.LastSequence("kavef30"), kave_.LastSequence("event32"))
        << "the engine is ended after the scan's completion";
    EXPECT_FALSE(AV_IsValid());
}

TEST_F(Concurrency, LastUninitAfterATimedOutScanDoesNotHang) {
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

// Scans released at the same moment as the last AV_Uninit: each one is either
// inside before the scanner ends (and answered in full) or turned away at once
// (4 while the last AV_Uninit runs, 0 after it); none runs on an ended engine.
TEST_F(Concurrency, ScansRacingTheLastUninit) {
    avtest::SetUninitPollMs(5);
    avtest::SetScanWaitMs(5000);  // a scan whose job the engine dropped shows as 8 soon
    constexpr int kRounds = 100, kThreads = 3;
    int answered = 0, turnedAway = 0;
    for (int r = 0; r < kRounds; ++r) {
        ASSERT_EQ(AV_Init(), 0) << "round " << r;
        raii::Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        int codes[kThreads];
        std::string texts[kThreads];
        ULONGLONG took[kThreads];
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                WaitForSingleObject(go.get(), INFINITE);
                if ((r + t) % 3) Sleep((r + t) % 3);
                const std::string body = Directive("status=1;detail=R" + std::to_string(r) + "T" +
                                                   std::to_string(t) + ";delay=" + std::to_string((r * 7 + t * 3) % 10));
                char result[AV_RESULT_TEXT_SIZE] = "untouched";
                const ULONGLONG start = GetTickCount64();
                codes[t] = AV_ScanMemory(body.c_str(), result, true);
                took[t] = GetTickCount64() - start;
                texts[t] = result;
            });
        }
        SetEvent(go.get());
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(AV_Uninit(), 0);
        const ULONGLONG uninitTook = GetTickCount64() - start;
        for (auto& th : threads) th.join();

        EXPECT_LT(uninitTook, 3000u) << "round " << r;
        for (int t = 0; t < kThreads; ++t) {
            const std::string who = "round " + std::to_string(r) + " thread " + std::to_string(t);
            EXPECT_LT(took[t], 3000u) << who;
            if (codes[t] == 7751) {
                EXPECT_EQ(texts[t], "R" + std::to_string(r) + "T" + std::to_string(t)) << who;
                ++answered;
            } else {
                EXPECT_TRUE(codes[t] == 4 || codes[t] == 0) << who << ": " << codes[t];
                EXPECT_EQ(texts[t], "untouched") << who;
                ++turnedAway;
            }
        }
        EXPECT_EQ(avtest::InFlightScans(), 0);
        EXPECT_EQ(avtest::RunningSessions(), 0u);
        EXPECT_FALSE(AV_IsValid());
        if (HasFailure()) break;
    }
    EXPECT_GT(answered, 0) << "some scans got inside before the end";
    EXPECT_GT(turnedAway, 0) << "some scans came after the end had begun";
}

// Callers that keep scanning do not hold off the last AV_Uninit: the scans
// inside are awaited, later ones are turned away, and the end comes.
TEST_F(Concurrency, LastUninitEndsWhileCallersKeepScanning) {
    avtest::SetUninitPollMs(50);
    ASSERT_EQ(AV_Init(), 0);
    constexpr int kThreads = 4;
    std::atomic<bool> stop{false}, ended{false};
    std::atomic<int> wrong{0}, afterEnd{0}, answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string body = Directive("status=0;detail=Keep" + std::to_string(t) + ";delay=30");
            while (!stop) {
                char result[AV_RESULT_TEXT_SIZE] = "";
                const bool endedBefore = ended;
                const int code = AV_ScanMemory(body.c_str(), result, true);
                if (code == 7750 && result == "Keep" + std::to_string(t)) {
                    ++answered;
                    if (endedBefore) ++wrong;  // nothing gets inside after the end
                } else if (code == 4 || code == 0) {
                    if (endedBefore) ++afterEnd;
                } else {
                    ++wrong;
                }
            }
        });
    }
    EXPECT_TRUE(WaitUntil([] { return avtest::InFlightScans() >= 2; }, 5000));
    Sleep(200);
    std::atomic<bool> uninitDone{false};
    std::thread uninit([&] {
        EXPECT_EQ(AV_Uninit(), 0);
        ended = true;
        uninitDone = true;
    });
    // The callers go on until the end has come, or for at most 5 s.
    const bool endedInTime = WaitUntil([&] { return uninitDone.load(); }, 5000);
    Sleep(100);
    stop = true;
    for (auto& th : threads) th.join();
    uninit.join();

    EXPECT_TRUE(endedInTime) << "the last AV_Uninit ends while the callers go on";
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(afterEnd.load(), 0) << "the callers went on scanning after the end";
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(avtest::InFlightScans(), 0);
    EXPECT_FALSE(AV_IsValid());
}
