// The start-up's first load of the lists and the watcher's reloads, in
// process through the seams of the list loading: a list held at the first
// load, a shut-down in the middle of a long reload, running out of memory.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "AddressLists.h"
#include "BrenvikModule.h"
#include "Classify.h"
#include "DoubleProcess.h"
#include "PluginFixture.h"
#include "PluginHost.h"
#include "Raii.h"

using namespace brenvik;

namespace {

using bt::kNotStartedLine;
using bt::kReadyLine;
using bt::kShutDownLine;
using bt::kShuttingDownLine;
using bt::kStartingLine;

// What the seams below act on (they are plain functions).
HANDLE g_heldList = INVALID_HANDLE_VALUE;   // closed at the first retry
// Counts every call of the retry seam; the first test needs at least one to show that the held
// list was tried again.
std::atomic<unsigned> g_retries{0};
// An event that SlowExclusionRead sets, so the test knows a reload of the big file is under way
// before it shuts down.
HANDLE g_reading = nullptr;                 // set when the exclusion file is being read
// Atomic because the loading thread reads it through the seam while the test thread sets and
// clears it.
std::atomic<bool> g_failExclusion{false};

// Only the call with attempt 1 closes the held handle, so the loader's tries after it find the
// whitelist free; each call is counted either way.
void ReleaseAtFirstRetry(unsigned attempt)
{
    ++g_retries;
    if (attempt == 1 && g_heldList != INVALID_HANDLE_VALUE) {
        ::CloseHandle(g_heldList);
        g_heldList = INVALID_HANDLE_VALUE;
    }
}

// Each part of file 0 sets the event and waits 20 ms: 64 MB in parts of 65536 bytes is 1024 parts,
// about 20.5 s in all.
void SlowExclusionRead(size_t fileIndex)
{
    if (fileIndex != 0)
        return;
    ::SetEvent(g_reading);
    ::Sleep(20);
}

// Throws for file 0 only while the flag is up, so clearing the flag lets the next load of the same
// file go through.
void ExclusionOutOfMemory(size_t fileIndex)
{
    if (fileIndex == 0 && g_failExclusion)
        throw std::bad_alloc();
}

bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

class ListLoads : public ::testing::Test {
protected:
    // Each test gets an install named after itself; the flags are set only after each step
    // succeeds, so TearDown undoes only what was done.
    void SetUp() override
    {
        install_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
        install_.SetSetting("Enable", "Yes");
        ASSERT_TRUE(AttachModule(::GetModuleHandleA(nullptr)));
        attached_ = true;
        ASSERT_TRUE(host_.Start(doubles::ScratchFolder("list-loads") + "\\main.rec"));
        exclusion_ = install_.app + "CfSpamExcludes.dat";
        whitelist_ = install_.rules + "80_Quillmar_whitelist.cf";
    }
    void TearDown() override
    {
        // The seams are cleared first, so the shut-down and the detach below do not run the slow
        // or failing hooks.
        ListLoadSeams& seams = ListLoadSeamsForTests();
        seams.beforeChunk = nullptr;
        seams.beforeEntry = nullptr;
        seams.beforeRetry = nullptr;
        g_failExclusion = false;
        if (started_)
            Shutdown(host_.Window());
        if (attached_)
            DetachModule(false);
        host_.Stop();
        // Still open here when the retry seam never reached attempt 1.
        if (g_heldList != INVALID_HANDLE_VALUE)
            ::CloseHandle(g_heldList);
        g_heldList = INVALID_HANDLE_VALUE;
    }
    void StartUp()
    {
        Startup(host_.Window());
        started_ = true;
    }
    void ShutDown()
    {
        Shutdown(host_.Window());
        started_ = false;
    }
    // Takes only the lines written since the last call, so each check sees just the output of the
    // step before it.
    std::vector<std::string> Lines() { return bt::Texts(host_.TakeNewLines()); }

    bt::HostInstall install_;
    doubles::RecordingWindow host_;
    bool attached_ = false;
    bool started_ = false;
    std::string exclusion_;
    std::string whitelist_;
};

}  // namespace

TEST_F(ListLoads, AListHeldForAMomentAtTheFirstLoadIsWaitedFor)
{
    ASSERT_TRUE(bt::WriteFileBytes(whitelist_, "whitelist_from white@sender.example\r\n"));
    // Share mode 0 keeps the loader from opening the whitelist until ReleaseAtFirstRetry closes
    // this handle.
    g_heldList = ::CreateFileA(whitelist_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, g_heldList);
    g_retries = 0;
    ListLoadSeamsForTests().beforeRetry = &ReleaseAtFirstRetry;
    StartUp();
    EXPECT_LE(1u, g_retries.load()) << "the held list was not tried again";
    const auto lines = Lines();
    EXPECT_EQ(kReadyLine, lines.back());
    EXPECT_FALSE(Contains(lines, "could not read")) << "the list was given up while it could still be read";
    EXPECT_TRUE(IsWhitelistedSender("white@sender.example"));
    EXPECT_TRUE(ListsKnownFor(true));
}

TEST_F(ListLoads, AShutDownInTheMiddleOfALongReloadEndsItAndTheNextStartUpWorks)
{
    ASSERT_TRUE(bt::WriteFileBytes(exclusion_, "to first@rcpt.example\r\n"));
    StartUp();
    ASSERT_EQ(kReadyLine, Lines().back());
    ASSERT_TRUE(IsExcludedRecipient("first@rcpt.example"));

    // 64 MB of nothing (sparse) and one entry at its end; each part of it is
    // read slowly, so the reload takes about 20 s.
    raii::Handle reading(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    g_reading = reading.get();
    ListLoadSeamsForTests().beforeChunk = &SlowExclusionRead;
    {
        raii::FileHandle big(::CreateFileA(exclusion_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(big);
        LARGE_INTEGER at;
        // 64LL << 20 is 67108864; writing after moving the pointer there leaves the bytes before
        // it as zeros.
        at.QuadPart = 64LL << 20;
        ASSERT_TRUE(::SetFilePointerEx(big.get(), at, nullptr, FILE_BEGIN));
        // The leading LF ends the run of zero bytes, so the entry starts a line of its own.
        const char tail[] = "\nto late@rcpt.example\r\n";
        DWORD written = 0;
        // sizeof tail - 1 leaves out the string's terminating NUL.
        ASSERT_TRUE(::WriteFile(big.get(), tail, sizeof tail - 1, &written, nullptr));
    }
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(reading.get(), 30000)) << "the watcher never read the big list";

    // The unsigned difference of two GetTickCount values stays right across a wrap of the counter.
    const DWORD begin = ::GetTickCount();
    ShutDown();
    // The 15000 ms limit is below the 20 s the slowed reload would take, so passing means the
    // reload was cut short.
    EXPECT_LT(::GetTickCount() - begin, 15000u) << "the shut-down waited for the reload to end";
    EXPECT_EQ((std::vector<std::string>{kShuttingDownLine, kShutDownLine}), Lines());
    // The reload that was stopped changed nothing.
    EXPECT_TRUE(IsExcludedRecipient("first@rcpt.example"));
    EXPECT_FALSE(IsExcludedRecipient("late@rcpt.example"));

    // Cleared before the next start-up so the same 64 MB file is read at full speed.
    ListLoadSeamsForTests().beforeChunk = nullptr;
    StartUp();
    const auto lines = Lines();
    EXPECT_EQ(kStartingLine, lines.front());
    EXPECT_EQ(kReadyLine, lines.back());
    EXPECT_FALSE(Contains(lines, "Error")) << lines[1];
    // The whole file was read, its one entry found after 64 MB.
    EXPECT_TRUE(IsExcludedRecipient("late@rcpt.example"));
    // The rewrite replaced the only entry, so the first address is gone.
    EXPECT_FALSE(IsExcludedRecipient("first@rcpt.example"));
    // The raii handle closes the event at the end of scope; the global must not keep pointing at
    // it.
    g_reading = nullptr;
}

TEST_F(ListLoads, RunningOutOfMemoryAtTheStartUpSaysItCouldNotStart)
{
    ASSERT_TRUE(bt::WriteFileBytes(exclusion_, "to kept@rcpt.example\r\n"));
    ASSERT_TRUE(bt::WriteFileBytes(whitelist_, "whitelist_from white@sender.example\r\n"));
    // Set before the seam goes in, so the very first entry of the start-up's load throws.
    g_failExclusion = true;
    ListLoadSeamsForTests().beforeEntry = &ExclusionOutOfMemory;
    StartUp();
    auto lines = Lines();
    // At least the starting line, the error line and the not-started line.
    ASSERT_LE(3u, lines.size());
    EXPECT_EQ(kStartingLine, lines.front());
    EXPECT_EQ("22001|1|*  Flarewatch Protection Error: the start-up failed (out of memory).", lines[lines.size() - 2]);
    EXPECT_EQ(kNotStartedLine, lines.back());
    EXPECT_FALSE(Contains(lines, "ready for use"));
    // Nothing half set up: no engine, so a message passes over untouched.
    EXPECT_FALSE(EngineReady());
    bt::MessageSpec m;
    m.directive = "class=4";
    m.envelopeSender = "white@sender.example";
    const std::string path = bt::WriteMessage(install_.queue, m);
    // A copy of the control file taken before the call, to show that the call leaves it as it was.
    const std::string control = bt::ReadFileBytes(doubles::ControlPathOf(path));
    ClassifyOneMessage(host_.Window(), path.c_str());
    EXPECT_TRUE(bt::FileExists(path));
    EXPECT_EQ(control, bt::ReadFileBytes(doubles::ControlPathOf(path)));
    EXPECT_TRUE(Lines().empty());
    ShutDown();
    EXPECT_EQ((std::vector<std::string>{kShuttingDownLine, kShutDownLine}), Lines());

    // With the memory back, the next start-up loads everything.
    g_failExclusion = false;
    StartUp();
    EXPECT_EQ(kReadyLine, Lines().back());
    EXPECT_TRUE(EngineReady());
    EXPECT_TRUE(IsExcludedRecipient("kept@rcpt.example"));
    EXPECT_TRUE(IsWhitelistedSender("white@sender.example"));
}

TEST_F(ListLoads, RunningOutOfMemoryInAReloadKeepsTheListsAndTheWatcherGoesOn)
{
    ASSERT_TRUE(bt::WriteFileBytes(exclusion_, "to kept@rcpt.example\r\n"));
    StartUp();
    ASSERT_EQ(kReadyLine, Lines().back());
    // The seam goes in only after the start-up, so the first load succeeds and only the watcher's
    // reload fails.
    ListLoadSeamsForTests().beforeEntry = &ExclusionOutOfMemory;
    g_failExclusion = true;
    ASSERT_TRUE(bt::WriteFileBytes(exclusion_, "to kept@rcpt.example\r\nto added@rcpt.example\r\n"));
    std::vector<std::string> told;
    // Every line seen while waiting is collected, so the count below covers all output since the
    // rewrite.
    ASSERT_TRUE(bt::WaitUntil(
        [&] {
            for (const auto& l : Lines())
                told.push_back(l);
            return Contains(told, "out of memory while reloading");
        },
        30000))
        << "the failed reload was not told";
    EXPECT_EQ(1u, told.size());
    EXPECT_EQ(0u, told[0].find("22001|1|*  Flarewatch Protection Error: ")) << told[0];
    EXPECT_TRUE(IsExcludedRecipient("kept@rcpt.example")) << "the lists in use were lost";
    EXPECT_FALSE(IsExcludedRecipient("added@rcpt.example"));

    g_failExclusion = false;
    // The file has not changed since the failed reload, so this passes only if the watcher reads
    // it again anyway.
    EXPECT_TRUE(bt::WaitUntil([] { return IsExcludedRecipient("added@rcpt.example"); }, 30000))
        << "the watcher did not go on after the failed reload";
    EXPECT_TRUE(IsExcludedRecipient("kept@rcpt.example"));
}
