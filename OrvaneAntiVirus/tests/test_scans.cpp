// Synchronous scans over the engine's asynchronous ones: result codes and
// texts, the calls that reach the engine, refusals, time-outs, late, duplicate
// and full-queue completions, and session ids.
#include "AvTestSupport.h"

#include "AVScanner.h"
#include "ScanSessions.h"

#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

using namespace avt;

namespace {

// Fixture for the scan tests: every test starts with the wrapper already initialised, and AV_Init
// must return 0, so scans in a test body reach the engine module that AvFixture::SetUp loaded.
class Scans : public AvFixture {
protected:
    void SetUp() override {
        AvFixture::SetUp();
        ASSERT_EQ(AV_Init(), 0);
    }
    // Writes content into a file under the test's own root folder and returns the full path.
    // Writing the same name again replaces the file, because WriteFileText opens with
    // CREATE_ALWAYS, so a loop can keep reusing one name.
    std::string File(const std::string& name, const std::string& content) {
        std::string path = root_ + name;
        WriteFileText(path, content);
        return path;
    }
};

// One row of the status table: an engine status, the result code the wrapper must return for it,
// and either a fixed result text or null.
struct StatusCase {
    LONG status;
    int code;
    const char* text;  // expected result text; null: the detail text
};

// The host's table of engine statuses.
const StatusCase kStatusTable[] = {
    {0, 7750, nullptr},  {1, 7751, nullptr},  {3, 7751, nullptr},
    {2, 7758, nullptr},  {4, 7757, nullptr},  {7, 7757, nullptr},
    {9, 7757, nullptr},  {5, 7757, "corrupted"}, {6, 7757, "access denied"},
    {10, 7757, "password-protected"},  {8, 7756, nullptr}, {11, 7756, nullptr},
    {-1, 7756, nullptr}, {12345, 7756, nullptr},
};

}  // namespace

// Checks the two mapping functions directly, without a scan. Each status gives its code, and only
// statuses with a fixed text return one; the others return null so the detail text is used.
// Example: status 5 gives 7757 and "corrupted", status 4 gives 7757 and null, and the unlisted
// 12345 and -1 fall to 7756.
TEST(ResultCodes, StatusTable) {
    for (const StatusCase& c : kStatusTable) {
        EXPECT_EQ(ResultCodeForStatus(c.status), c.code) << c.status;
        if (c.text) EXPECT_STREQ(FixedResultText(c.status), c.text) << c.status;
        else EXPECT_EQ(FixedResultText(c.status), nullptr) << c.status;
    }
}

// Runs every table row through both a buffer scan and a file scan. The directive in the scanned
// content tells the engine which status and detail to report.
TEST_F(Scans, EveryStatusThroughBothScanKinds) {
    for (const StatusCase& c : kStatusTable) {
        // The detail carries the status number, so a text left over from an earlier row cannot
        // pass by accident.
        std::string detail = "Detail." + std::to_string(c.status);
        std::string body = Directive("status=" + std::to_string(c.status) + ";detail=" + detail);
        // A fixed text wins over the detail. Example: status 6 expects "access denied", while
        // status 4 expects "Detail.4".
        const std::string expected = c.text ? c.text : detail;

        int code = 0;
        EXPECT_EQ(ResultOfMemoryScan(body, &code), expected) << c.status;
        EXPECT_EQ(code, c.code) << "buffer, status " << c.status;

        char result[AV_RESULT_TEXT_SIZE];
        // Filling with 'z' means a result that is unterminated or never written fails the string
        // comparison.
        std::memset(result, 'z', sizeof result);
        code = AV_ScanFile(File("s.txt", body).c_str(), result, false);
        EXPECT_EQ(code, c.code) << "file, status " << c.status;
        EXPECT_STREQ(result, expected.c_str()) << c.status;
    }
    // Once every row has finished, no scan may still count as in flight and no session may be left
    // running.
    EXPECT_EQ(avtest::InFlightScans(), 0);
    EXPECT_EQ(avtest::RunningSessions(), 0u);
}

TEST_F(Scans, SignatureIsFoundInFilesAndBuffers) {
    // The signature sits 30000 bytes into 60000 bytes of filler, so it is found only if the scan
    // looks past the start of the buffer or file.
    std::string infected = std::string(30000, 'a') + KAVE8_TEST_SIGNATURE + std::string(30000, 'b');
    int code = 0;
    EXPECT_EQ(ResultOfMemoryScan(infected, &code), KAVE8_TEST_SIGNATURE_NAME);
    EXPECT_EQ(code, 7751);
    EXPECT_EQ(ResultOfMemoryScan(std::string(60000, 'c'), &code), "");
    EXPECT_EQ(code, 7750);

    // Seeding with "previous" lets the later clean scan prove that it writes an empty text rather
    // than keeping the old one.
    char result[AV_RESULT_TEXT_SIZE] = "previous";
    EXPECT_EQ(AV_ScanFile(File("eicar.com", infected).c_str(), result, true), 7751);
    EXPECT_STREQ(result, KAVE8_TEST_SIGNATURE_NAME);
    EXPECT_EQ(AV_ScanFile(File("clean.txt", "hello").c_str(), result, true), 7750);
    EXPECT_STREQ(result, "") << "a clean result clears the previous text";
}

// Checks the arguments each of four scans hands to the engine. Files use kind 5 and buffers kind
// 7; the last argument true gives mode 4 and false gives mode 1.
TEST_F(Scans, EngineGetsTheScanArguments) {
    std::string path = File("args.txt", "data");
    char result[AV_RESULT_TEXT_SIZE];
    ASSERT_EQ(AV_ScanFile(path.c_str(), result, true), 7750);
    ASSERT_EQ(AV_ScanFile(path.c_str(), result, false), 7750);
    ASSERT_EQ(AV_ScanMemory("some text", result, true), 7750);
    ASSERT_EQ(AV_ScanMemory("", result, false), 7750);
    std::vector<Kave8ScanCall> calls = kave_.Scans();
    ASSERT_EQ(calls.size(), 4u);
    // The length is 4 for the file, matching its content "data". For the buffers it is 9 for "some
    // text" and 0 for "".
    struct Expect { LONG kind; LONG mode; DWORD length; const char* object; };
    const Expect expected[] = {{5, 4, 4, path.c_str()}, {5, 1, 4, path.c_str()},
                               {7, 4, 9, "some text"}, {7, 1, 0, ""}};
    // lastId starts at 0, so the first id must be above 0 and each later one strictly greater.
    DWORD lastId = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Kave8ScanCall& c = calls[i];
        EXPECT_EQ(c.kind, expected[i].kind) << i;
        EXPECT_EQ(c.scanMode, expected[i].mode) << i;
        EXPECT_EQ(c.length, expected[i].length) << i;
        EXPECT_STREQ(c.object, expected[i].object) << i;
        // These fields carry the same fixed values on every call, whatever the kind or mode.
        EXPECT_EQ(c.objectType, 4) << i;
        EXPECT_EQ(c.options, 0x23E3u) << i;
        EXPECT_EQ(c.timeoutMs, 300000u) << i;
        EXPECT_EQ(c.reserved8, 0) << i;
        EXPECT_EQ(c.reserved9, 0) << i;
        EXPECT_GT(c.sessionId, lastId) << "ids are not reused";
        lastId = c.sessionId;
    }
    // The wrapper's debug texts log a start line naming the id and the path, and exactly one end
    // line for the third scan's id.
    EXPECT_TRUE(HasTextStartingWith("start scanning id " + std::to_string(calls[0].sessionId) + " - " + path));
    EXPECT_EQ(CountTexts("end scanning id " + std::to_string(calls[2].sessionId)), 1);
}

// A 2000-character detail is cut to 1022 characters plus a NUL. The 1100-byte buffer is filled
// with 0x55, so any write past byte 1023 would show.
TEST_F(Scans, LongDetailIsCutAndTerminated) {
    char result[1100];
    std::memset(result, 0x55, sizeof result);
    ASSERT_EQ(AV_ScanMemory(Directive("status=1;detaillen=2000").c_str(), result, true), 7751);
    EXPECT_EQ(std::strlen(result), 1022u);
    EXPECT_EQ(result[1022], 0);
    EXPECT_EQ(static_cast<unsigned char>(result[1023]), 0x55) << "nothing written past 1023 bytes";
    // The cut keeps the start of the detail, whose first three characters are "ABC".
    EXPECT_EQ(std::string(result, 3), "ABC");

    std::memset(result, 0x55, sizeof result);
    ASSERT_EQ(AV_ScanMemory(Directive("status=1;detail=Short").c_str(), result, true), 7751);
    EXPECT_STREQ(result, "Short");
    // A short detail is followed by zeros up to byte 1022, so the wrapper fills the whole
    // 1023-byte area and not just the string.
    for (int i = 5; i < 1023; ++i) ASSERT_EQ(result[i], 0) << "zero-filled at " << i;
    EXPECT_EQ(static_cast<unsigned char>(result[1023]), 0x55);
}

// An engine refusal, given as either a negative HRESULT or -1, makes both scan kinds return 8
// without writing the result text.
TEST_F(Scans, RefusedScanGives8AndLeavesTheTextAlone) {
    for (const char* code : {"0x80004005", "-1"}) {
        char result[AV_RESULT_TEXT_SIZE] = "untouched";
        EXPECT_EQ(AV_ScanMemory(Directive(std::string("refuse=") + code).c_str(), result, true), 8);
        EXPECT_STREQ(result, "untouched");
        EXPECT_EQ(AV_ScanFile(File("r.txt", Directive(std::string("refuse=") + code)).c_str(), result, true), 8);
        EXPECT_STREQ(result, "untouched");
    }
    // Two refusal codes times two scan kinds gives four "error 1" texts.
    EXPECT_EQ(CountTexts("error 1"), 4);
    EXPECT_EQ(avtest::InFlightScans(), 0);
    EXPECT_EQ(avtest::RunningSessions(), 0u);
}

TEST_F(Scans, UnreadableFileIsReportedByTheEngine) {
    char result[AV_RESULT_TEXT_SIZE];
    std::string path = File("locked.txt", "x");
    // Opening with share mode 0 keeps anyone else from opening the file while the handle is held.
    // The engine reports this as 7757 with the fixed text of status 6.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AV_ScanFile(path.c_str(), result, true), 7757);
    EXPECT_STREQ(result, "access denied");
    CloseHandle(h);
    // A missing file also yields 7757; its text is not checked.
    EXPECT_EQ(AV_ScanFile((root_ + "missing.txt").c_str(), result, true), 7757);
}

TEST_F(Scans, MissingCompletionTimesOut) {
    // The wait is shortened to 300 ms. With complete=none the engine never completes, so the scan
    // must give up with 8.
    avtest::SetScanWaitMs(300);
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(AV_ScanMemory(Directive("complete=none").c_str(), result, true), 8);
    ULONGLONG took = GetTickCount64() - start;
    // A 10 ms allowance below the 300 ms wait absorbs the coarse resolution of GetTickCount64.
    EXPECT_GE(took, 290u);
    EXPECT_LT(took, 10000u);
    EXPECT_STREQ(result, "untouched");
    EXPECT_EQ(CountTexts("error 2"), 1);
    EXPECT_EQ(avtest::InFlightScans(), 0);
    EXPECT_EQ(avtest::RunningSessions(), 0u);
}

// The first scan gives up at 300 ms, and its completion arrives at 600 ms while the second scan
// (900 ms, with a 5000 ms wait) is running. The second must still get its own "Mine" and 7751.
TEST_F(Scans, LateCompletionNeverCompletesALaterScan) {
    avtest::SetScanWaitMs(300);
    int code = 0;
    // Completes clean after 600 ms, long after its caller gave up.
    ResultOfMemoryScan(Directive("status=0;detail=Late;delay=600"), &code);
    EXPECT_EQ(code, 8);
    // The id of the abandoned scan, taken from the most recent engine call.
    const DWORD lateId = kave_.Scans().back().sessionId;
    avtest::SetScanWaitMs(5000);
    // This scan is running when the late completion arrives.
    EXPECT_EQ(ResultOfMemoryScan(Directive("status=1;detail=Mine;delay=900"), &code), "Mine");
    EXPECT_EQ(code, 7751);
    EXPECT_TRUE(HasTextStartingWith("ERROR: could not find " + std::to_string(lateId)));
    // Each of the two scans sent one completion, and the late one was only logged as not found.
    EXPECT_EQ(kave_.CallCount("event32"), 2);
}

// complete=twice sends each completion twice. The second scan's repeat comes 300 ms later, during
// the third scan's 600 ms run, and must not become the third scan's result.
TEST_F(Scans, DuplicateCompletionIsHarmless) {
    int code = 0;
    EXPECT_EQ(ResultOfMemoryScan(Directive("status=1;detail=One;complete=twice"), &code), "One");
    EXPECT_EQ(code, 7751);
    EXPECT_EQ(ResultOfMemoryScan(Directive("status=2;detail=Two;complete=twice;again=300;delay=10"), &code), "Two");
    EXPECT_EQ(code, 7758);
    // The second completion of the scan before comes while this one runs.
    EXPECT_EQ(ResultOfMemoryScan(Directive("status=0;detail=Three;delay=600"), &code), "Three");
    EXPECT_EQ(code, 7750);
    // The engine sends five completions in all (2 + 2 + 1). The repeat of the second scan may
    // arrive after the scans have returned, so the test polls.
    EXPECT_TRUE(WaitUntil([&] { return kave_.CallCount("event32") == 5; }, 5000));
    EXPECT_EQ(avtest::RunningSessions(), 0u);
}

// Scans whose completion the engine sends twice, the second a short time
// after the first: each one keeps its own code and detail text.
TEST_F(Scans, DuplicateCompletionsSoonAfterKeepTheFirstResult) {
    // again is the gap between the two completions and delay is the wait before the first, both as
    // the directive takes them. code is what status must map to.
    struct Case { int again, delay; LONG status; int code; };
    const Case cases[] = {
        {0, 0, 1, 7751}, {1, 0, 2, 7758}, {2, 0, 3, 7751}, {5, 0, 1, 7751},
        {1, 3, 2, 7758}, {2, 3, 1, 7751}, {3, 5, 3, 7751}, {10, 2, 1, 7751},
        {20, 0, 2, 7758}, {50, 1, 1, 7751},
    };
    // 16 threads times 40 scans gives 640 scans, each completed twice.
    constexpr int kThreads = 16, kScansEach = 40;
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kScansEach; ++i) {
                // (t + i) % 10 staggers the cases, so different threads run different timings at
                // the same moment.
                const Case& c = cases[(t + i) % (sizeof cases / sizeof cases[0])];
                const std::string detail = "Dup" + std::to_string(t) + "." + std::to_string(i);
                const std::string body = Directive(
                    "status=" + std::to_string(c.status) + ";detail=" + detail + ";complete=twice;again=" +
                    std::to_string(c.again) + ";delay=" + std::to_string(c.delay));
                char result[AV_RESULT_TEXT_SIZE] = "";
                const int code = AV_ScanMemory(body.c_str(), result, true);
                // Each thread writes only to its own vector, so no lock is needed. The failures
                // are reported after the join.
                if (code != c.code || detail != result)
                    failures[t].push_back(detail + " (again=" + std::to_string(c.again) + "): " +
                                          std::to_string(code) + " '" + result + "'");
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (const auto& f : failures[t]) ADD_FAILURE() << f;
    // 1280 completions are expected; the repeats may land after the last scan returned.
    EXPECT_TRUE(WaitUntil([&] { return kave_.CallCount("event32") == 2 * kThreads * kScansEach; }, 10000));
    EXPECT_EQ(avtest::RunningSessions(), 0u);
}

// The wrapper's side: once a scan is completed, a later completion of the same
// id and a later detail change neither its code nor its text.
TEST_F(Scans, LaterCompletionAndDetailOfACompletedScanAreIgnored) {
    // 20 rounds; odd rounds sleep 1 ms between the first completion and the repeat, which varies
    // the timing.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const size_t before = kave_.Scans().size();
        std::string text;
        int code = 0;
        // The engine is told never to complete, so the test itself calls the wrapper's event
        // callback with the scan's session id.
        std::thread scan([&] { text = ResultOfMemoryScan(Directive("complete=none"), &code); });
        // Waits until the engine has recorded the scan, so that its session id can be read.
        ASSERT_TRUE(WaitUntil([&] { return kave_.Scans().size() == before + 1; }, 5000));
        const DWORD id = kave_.Scans().back().sessionId;
        // The first detail and the infected completion settle the result. The later "Second"
        // detail and the suspicious completion must change nothing.
        EngineEventCallback(KAV_EVENT_DETAIL, 0, 0, "", "First", 0, 0, id);
        EngineEventCallback(KAV_EVENT_SCAN_COMPLETE, KAV_STATUS_INFECTED, 0, "", "", 0, 0, id);
        if (round % 2) Sleep(1);
        EngineEventCallback(KAV_EVENT_DETAIL, 0, 0, "", "Second", 0, 0, id);
        EngineEventCallback(KAV_EVENT_SCAN_COMPLETE, KAV_STATUS_SUSPICIOUS, 0, "", "", 0, 0, id);
        scan.join();
        EXPECT_EQ(code, 7751);
        EXPECT_EQ(text, "First");
    }
}

// With queuefull=1 the engine reports a full queue followed by a completion that is not the
// result. The real completion comes after the 200 ms delay.
TEST_F(Scans, CompletionAfterAFullQueueReportIsNotTheResult) {
    int code = 0;
    EXPECT_EQ(ResultOfMemoryScan(Directive("queuefull=1;status=1;detail=Real;delay=200"), &code), "Real");
    EXPECT_EQ(code, 7751);
    EXPECT_EQ(CountTexts("The queue is full******"), 1);

    // A file: the ignored completion names the path in other letter case.
    char result[AV_RESULT_TEXT_SIZE];
    // Status 3 maps to 7751 with the detail text. The file's full-queue completion names the path
    // in a different letter case, and it is still ignored.
    std::string path = File("queued.txt", Directive("queuefull=1;status=3;detail=Warned;delay=100"));
    EXPECT_EQ(AV_ScanFile(path.c_str(), result, true), 7751);
    EXPECT_STREQ(result, "Warned");
    // Each of the two scans produces one full-queue report and two completions: the ignored one
    // and the real one.
    EXPECT_EQ(kave_.CallCount("event1"), 2);
    EXPECT_EQ(kave_.CallCount("event32"), 4);
}

TEST_F(Scans, FullQueueOfAnotherScanDoesNotSwallowThisOne) {
    // Two buffer scans share the empty object name; only the one the engine
    // reported as queued ignores its next completion.
    std::string queued, plain;
    int queuedCode = 0, plainCode = 0;
    // The queued scan runs on its own thread for 400 ms, while the plain scan runs on the test
    // thread during that time.
    std::thread t([&] { queued = ResultOfMemoryScan(Directive("queuefull=1;status=1;detail=Q;delay=400"), &queuedCode); });
    // The other scan starts once the queued one is in flight and the engine
    // has reported its full queue and the completion that goes with it.
    const bool inFlight = WaitUntil([&] {
        return avtest::InFlightScans() == 1 && kave_.CallCount("event1") == 1 && kave_.CallCount("event32") == 1;
    }, 10000);
    // The thread is joined before FAIL so that it does not outlive the strings and codes it writes
    // to.
    if (!inFlight) {
        t.join();
        FAIL() << "the queued scan was not seen in flight with its full-queue report";
    }
    // This scan has the same empty object name but no full-queue report, so its first completion
    // is its result.
    plain = ResultOfMemoryScan(Directive("status=0;detail=P"), &plainCode);
    t.join();
    EXPECT_EQ(plainCode, 7750);
    EXPECT_EQ(plain, "P");
    EXPECT_EQ(queuedCode, 7751);
    EXPECT_EQ(queued, "Q");
}

// Two 300 ms scans overlap, yet each must get its own text and a different session id.
TEST_F(Scans, ConcurrentScansGetDistinctIds) {
    std::string a, b;
    int ca = 0, cb = 0;
    std::thread t([&] { a = ResultOfMemoryScan(Directive("status=1;detail=A;delay=300"), &ca); });
    b = ResultOfMemoryScan(Directive("status=1;detail=B;delay=300"), &cb);
    t.join();
    EXPECT_EQ(a, "A");
    EXPECT_EQ(b, "B");
    std::vector<Kave8ScanCall> calls = kave_.Scans();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].sessionId, calls[1].sessionId);
    EXPECT_EQ(avtest::RunningSessions(), 0u);
}

TEST_F(Scans, MissingCommonFolderAnswers7757WithoutTheEngine) {
    // Points CommonFilesPath at a folder that does not exist.
    RegSetString("", "CommonFilesPath", (root_ + "gone").c_str(), kAntiVirusKey);
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    // Both scan kinds answer 7757, leave the text untouched and never call the engine.
    EXPECT_EQ(AV_ScanMemory("x", result, true), 7757);
    EXPECT_EQ(AV_ScanFile("C:\\x", result, true), 7757);
    EXPECT_STREQ(result, "untouched");
    EXPECT_TRUE(kave_.Scans().empty());
}

// A null text, null path or null result buffer gives 7756 with no engine call and nothing left in
// flight.
TEST_F(Scans, NullArgumentsAreRefusedWithoutACrash) {
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    EXPECT_EQ(AV_ScanMemory(nullptr, result, true), 7756);
    EXPECT_EQ(AV_ScanFile(nullptr, result, true), 7756);
    EXPECT_EQ(AV_ScanMemory("x", nullptr, true), 7756);
    EXPECT_STREQ(result, "untouched");
    EXPECT_TRUE(kave_.Scans().empty());
    EXPECT_EQ(avtest::InFlightScans(), 0);
}

// The shipped bound: a scan whose completion never comes costs 540000 ms.
TEST_F(Scans, DISABLED_MissingCompletionTimesOutAfterTheFullBound) {
    // The DISABLED_ prefix makes googletest skip this test unless disabled tests are requested
    // explicitly.
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(AV_ScanMemory(Directive("complete=none").c_str(), result, true), 8);
    ULONGLONG took = GetTickCount64() - start;
    // The window of 539000 to 560000 ms brackets the 540000 ms bound with room for timer slack.
    EXPECT_GE(took, 539000u);
    EXPECT_LT(took, 560000u);
}

// AV_Uninit ends the engine even though the common folder is missing: one kavef30 call, no engine
// threads and an init count of 0.
TEST_F(Scans, EngineEndsEvenWhenTheCommonFolderIsGone) {
    RegSetString("", "CommonFilesPath", (root_ + "gone").c_str(), kAntiVirusKey);
    AV_Uninit();
    EXPECT_EQ(kave_.CallCount("kavef30"), 1);
    EXPECT_EQ(kave_.ThreadCount(), 0);
    EXPECT_EQ(avtest::EngineInitCount(), 0);
    // With the folder restored, a fresh AV_Init must succeed and scan, which shows the earlier end
    // left nothing half-closed.
    RegSetString("", "CommonFilesPath", common_.c_str(), kAntiVirusKey);
    ASSERT_EQ(AV_Init(), 0) << "a later start finds the engine ended";
    int code = 0;
    ResultOfMemoryScan("x", &code);
    EXPECT_EQ(code, 7750);
}

// Checks the recorded buffer length for text starting at offsets 0 to 7 and for lengths around
// word and page sizes, with 'y' bytes after the NUL that must not be counted.
TEST_F(Scans, BufferLengthIsMeasuredUpToTheNul) {
    // Every start alignment and lengths around word sizes, with bytes after the NUL.
    std::vector<char> storage(4200, 'y');
    int calls = 0;
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 4096u}) {
            char* text = storage.data() + offset;
            // Refilling with 'y' keeps the bytes after this round's NUL from being stale text of
            // an earlier, longer round.
            std::fill(storage.begin(), storage.end(), 'y');
            // Each length gets its own byte value with the high bit set. Example: length 17 fills
            // with 0x91.
            std::fill(text, text + length, static_cast<char>(0x80 | (length & 0x7F)));
            text[length] = 0;
            char result[AV_RESULT_TEXT_SIZE];
            ASSERT_EQ(AV_ScanMemory(text, result, true), 7750);
            ++calls;
            std::vector<Kave8ScanCall> recorded = kave_.Scans();
            // The call count grows by one per scan, so back() is this scan's call.
            ASSERT_EQ(recorded.size(), static_cast<size_t>(calls));
            EXPECT_EQ(recorded.back().length, length) << "offset " << offset;
        }
    }
}

// Each scan uses CommonFilesPath as it stands when the scan starts: a change
// between two scans takes effect for the very next one, in both directions,
// and a move to another existing folder keeps the scans going.
TEST_F(Scans, CommonFolderChangeTakesEffectForTheNextScan) {
    // A second existing folder, so that moving to it shows scans keep going.
    const std::string other = root_ + "other";
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
    struct Step { const char* what; std::string value; int code; };
    const Step steps[] = {
        {"the folder", common_, 7750},
        {"a missing folder", root_ + "gone", 7757},
        {"the folder again", common_, 7750},
        {"empty", "", 7757},
        {"another folder", other, 7750},
        {"a missing folder", root_ + "gone2", 7757},
        {"the folder", common_, 7750},
    };
    for (int round = 0; round < 20; ++round) {
        for (const Step& s : steps) {
            ASSERT_TRUE(RegSetString("", "CommonFilesPath", s.value.c_str(), kAntiVirusKey));
            const size_t before = kave_.Scans().size();
            char result[AV_RESULT_TEXT_SIZE] = "untouched";
            ASSERT_EQ(AV_ScanMemory("x", result, true), s.code) << s.what << " round " << round;
            // A missing or empty folder answers 7757 with no engine call; an existing folder adds
            // exactly one call.
            EXPECT_EQ(kave_.Scans().size(), before + (s.code == 7757 ? 0u : 1u)) << s.what;
        }
        // The value removed and written again.
        RegRemoveValue("", "CommonFilesPath", kAntiVirusKey);
        char result[AV_RESULT_TEXT_SIZE];
        ASSERT_EQ(AV_ScanMemory("x", result, true), 7757) << "value removed, round " << round;
        ASSERT_TRUE(RegSetString("", "CommonFilesPath", common_.c_str(), kAntiVirusKey));
        ASSERT_EQ(AV_ScanMemory("x", result, true), 7750) << "value written again, round " << round;
    }
}

// A buffer's length is measured up to its NUL, whatever its alignment and
// wherever it ends; a text that ends at the last byte before an inaccessible
// page is measured without touching that page.
TEST_F(Scans, BufferLengthIsMeasuredUpToItsNul) {
    // Commits three pages and makes the third inaccessible. Any read past a NUL that sits at the
    // end of the second page would fault.
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    char* block = static_cast<char*>(VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, block);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(block + 2 * page, page, PAGE_NOACCESS, &old));
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 47, 63, 64, 65, 127, 200, page - 1, page, page + 33, 2 * page - 1};
    for (size_t length : lengths) {
        for (size_t endGap : {size_t(0), size_t(1), size_t(7), size_t(40)}) {
            // The NUL lies endGap bytes before the inaccessible page.
            if (length + 1 + endGap > 2 * page) continue;
            // Example: length 0 and gap 0 put the text, and so its NUL, at block + 8191, the last
            // readable byte.
            char* text = block + 2 * page - 1 - endGap - length;
            // Refilling with 'n' clears the NULs of earlier rounds, so none ends the text early.
            std::memset(block, 'n', 2 * page);
            text[length] = 0;
            char result[AV_RESULT_TEXT_SIZE];
            ASSERT_EQ(AV_ScanMemory(text, result, true), 7750) << length << " " << endGap;
            ASSERT_EQ(kave_.Scans().back().length, length) << "length " << length << ", " << endGap << " before the page end";
        }
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

// Completions that come about when their scans give up: each scan ends either
// with its own result or with 8 and its text untouched, and no session is left.
// Each thread's first scan completes at once, well inside the wait, and its
// scans of 21 ms and more outlast it: both endings are seen.
TEST_F(Scans, CompletionsAtTheEndOfTheWaitGiveTheirOwnResultOr8) {
    // The wait is 20 ms. Later scans take 14 + (t + i) % 12, that is 14 to 25 ms, so some finish
    // inside the wait and some after it.
    avtest::SetScanWaitMs(20);
    constexpr int kThreads = 16, kScansEach = 30;
    std::vector<std::string> failures[kThreads];
    std::atomic<int> ownResults(0), gaveUps(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kScansEach; ++i) {
                const std::string detail = "Edge" + std::to_string(t) + "." + std::to_string(i);
                const int delay = i == 0 ? 0 : 14 + (t + i) % 12;
                const std::string body = Directive("status=1;detail=" + detail + ";delay=" + std::to_string(delay));
                char result[AV_RESULT_TEXT_SIZE] = "untouched";
                const int code = AV_ScanMemory(body.c_str(), result, true);
                const bool own = code == 7751 && detail == result;
                // Giving up counts only with 8 and the text untouched. Any other mix of code and
                // text is a failure.
                const bool gaveUp = code == 8 && std::strcmp(result, "untouched") == 0;
                if (own) ++ownResults;
                if (gaveUp) ++gaveUps;
                if (!own && !gaveUp)
                    failures[t].push_back(detail + ": " + std::to_string(code) + " '" + result + "'");
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (const auto& f : failures[t]) ADD_FAILURE() << f;
    EXPECT_GT(ownResults.load(), 0) << "no scan returned its own result";
    EXPECT_GT(gaveUps.load(), 0) << "no scan gave up at the end of its wait";
    // Every completion still arrives, even for scans that gave up: 16 times 30 gives 480.
    EXPECT_TRUE(WaitUntil([&] { return kave_.CallCount("event32") == kThreads * kScansEach; }, 10000));
    EXPECT_EQ(avtest::RunningSessions(), 0u);
    EXPECT_EQ(avtest::InFlightScans(), 0);
}
