// The runtime's locks, condition variables and once in a library linked as
// the plug-in is: each use keeps its promise, and loads and unloads in which
// several threads meet at them at once leave nothing in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <cstring>

#include "BrenvikTestSupport.h"
#include "LocksProbe.h"
#include "Raii.h"

using namespace bt;

namespace {

constexpr const char kProbe[] = "brenvik_locks_probe.dll";

struct Probe {
    HMODULE module = nullptr;
    decltype(&ProbeStaticOnce) staticOnce = nullptr;
    decltype(&ProbeCounter) counter = nullptr;
    decltype(&ProbeRecursive) recursive = nullptr;
    decltype(&ProbeTimed) timed = nullptr;
    decltype(&ProbeQueue) queue = nullptr;
    decltype(&ProbeThrows) throws = nullptr;
    decltype(&ProbeThrowHere) throwHere = nullptr;
    decltype(&ProbeEarlyEnds) earlyEnds = nullptr;
    decltype(&ProbeDestroyWhileWaking) destroyWhileWaking = nullptr;
    decltype(&ProbeCrowdedWaits) crowdedWaits = nullptr;
    decltype(&ProbeUseAtUnload) useAtUnload = nullptr;
    decltype(&ProbeHoldAtProcessEnd) holdAtProcessEnd = nullptr;
    decltype(&ProbeWaitForGood) waitForGood = nullptr;
    decltype(&ProbeWaiting) waiting = nullptr;
    decltype(&ProbeFarTimes) farTimes = nullptr;
    decltype(&ProbeSemantics) semantics = nullptr;
    decltype(&ProbeLastError) lastError = nullptr;

    void Load()
    {
        module = ::LoadLibraryA((BinDir() + "\\" + kProbe).c_str());
        ASSERT_NE(nullptr, module) << "could not load " << kProbe << ": error " << ::GetLastError();
        ASSERT_TRUE(Resolve(module, "ProbeStaticOnce", staticOnce)) << "ProbeStaticOnce";
        ASSERT_TRUE(Resolve(module, "ProbeCounter", counter)) << "ProbeCounter";
        ASSERT_TRUE(Resolve(module, "ProbeRecursive", recursive)) << "ProbeRecursive";
        ASSERT_TRUE(Resolve(module, "ProbeTimed", timed)) << "ProbeTimed";
        ASSERT_TRUE(Resolve(module, "ProbeQueue", queue)) << "ProbeQueue";
        ASSERT_TRUE(Resolve(module, "ProbeThrows", throws)) << "ProbeThrows";
        ASSERT_TRUE(Resolve(module, "ProbeThrowHere", throwHere)) << "ProbeThrowHere";
        ASSERT_TRUE(Resolve(module, "ProbeEarlyEnds", earlyEnds)) << "ProbeEarlyEnds";
        ASSERT_TRUE(Resolve(module, "ProbeDestroyWhileWaking", destroyWhileWaking)) << "ProbeDestroyWhileWaking";
        ASSERT_TRUE(Resolve(module, "ProbeCrowdedWaits", crowdedWaits)) << "ProbeCrowdedWaits";
        ASSERT_TRUE(Resolve(module, "ProbeUseAtUnload", useAtUnload)) << "ProbeUseAtUnload";
        ASSERT_TRUE(Resolve(module, "ProbeHoldAtProcessEnd", holdAtProcessEnd)) << "ProbeHoldAtProcessEnd";
        ASSERT_TRUE(Resolve(module, "ProbeWaitForGood", waitForGood)) << "ProbeWaitForGood";
        ASSERT_TRUE(Resolve(module, "ProbeWaiting", waiting)) << "ProbeWaiting";
        ASSERT_TRUE(Resolve(module, "ProbeFarTimes", farTimes)) << "ProbeFarTimes";
        ASSERT_TRUE(Resolve(module, "ProbeSemantics", semantics)) << "ProbeSemantics";
        ASSERT_TRUE(Resolve(module, "ProbeLastError", lastError)) << "ProbeLastError";
    }
    void Unload()
    {
        if (module)
            ::FreeLibrary(module);
        module = nullptr;
        ASSERT_EQ(nullptr, ::GetModuleHandleA(kProbe)) << "the probe stayed loaded";
    }
    ~Probe()
    {
        if (module)
            ::FreeLibrary(module);
    }
};

// The bytes that the process's heaps have handed out.
size_t HeapBytesInUse()
{
    HANDLE heaps[256];
    const DWORD count = ::GetProcessHeaps(256, heaps);
    size_t total = 0;
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!::HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (::HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

// What runs of a load cycle left in the process.
struct Kept {
    long heapBytes = 0;
    DWORD slotBefore = 0;
    DWORD slotAfter = 0;
    std::vector<uintptr_t> handlesBefore;   // the process's handles before the loads
};

// Runs `cycle` twice (the first loads may leave what the process keeps
// once), then `cycles` times, and tells what those left.
void KeptOver(int cycles, const std::function<void()>& cycle, Kept& kept)
{
    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle());
    kept.slotBefore = NextFreeSlot();
    kept.handlesBefore = ProcessHandles();
    const size_t before = HeapBytesInUse();
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(cycle());
    }
    const size_t after = HeapBytesInUse();
    kept.heapBytes = static_cast<long>(after) - static_cast<long>(before);
    kept.slotAfter = NextFreeSlot();
    std::printf("heap bytes in use: %zu before the loads, %zu after\n", before, after);
}

// Threads of the host's that live through every load, each running what it
// is given in its wait.
class HostThreads {
public:
    explicit HostThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.push_back(::CreateThread(nullptr, 0, Loop, stop_.get(), 0, nullptr));
    }
    ~HostThreads()
    {
        ::SetEvent(stop_.get());
        for (HANDLE t : threads_) {
            ::WaitForSingleObject(t, 30000);
            ::CloseHandle(t);
        }
    }
    // Runs `work` once on each thread; false if one did not finish within 30 s.
    bool OnEach(std::function<void()> work)
    {
        work_ = std::move(work);
        for (HANDLE t : threads_)
            if (!::QueueUserAPC(Run, t, reinterpret_cast<ULONG_PTR>(this)))
                return false;
        for (size_t i = 0; i < threads_.size(); ++i)
            if (::WaitForSingleObject(done_.get(), 30000) != WAIT_OBJECT_0)
                return false;
        return true;
    }

private:
    static DWORD WINAPI Loop(void* stop)
    {
        while (::WaitForSingleObjectEx(static_cast<HANDLE>(stop), INFINITE, TRUE) != WAIT_OBJECT_0) {
        }
        return 0;
    }
    static void CALLBACK Run(ULONG_PTR self)
    {
        auto* me = reinterpret_cast<HostThreads*>(self);
        me->work_();
        ::ReleaseSemaphore(me->done_.get(), 1, nullptr);
    }
    raii::Handle stop_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    raii::Handle done_{::CreateSemaphoreA(nullptr, 0, 1024, nullptr)};
    std::vector<HANDLE> threads_;
    std::function<void()> work_;
};

// Runs this program again as a child with `variable` set to `value` and only
// the test `test` of RuntimeLocks; false when it did not end within 60 s
// (it is then ended), else its exit code in `code`.
bool RunAsChild(const char* test, const char* variable, const std::string& value, DWORD* code)
{
    EXPECT_TRUE(::SetEnvironmentVariableA(variable, value.c_str()));
    std::string command = testsupport::QuoteArg(testsupport::SelfPath()) + " --gtest_filter=RuntimeLocks." + test;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const BOOL started = ::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableA(variable, nullptr);
    EXPECT_TRUE(started) << "could not start " << command << ": error " << ::GetLastError();
    if (!started)
        return false;
    raii::Handle process(pi.hProcess), thread(pi.hThread);
    constexpr DWORD kLimitMs = 60000;
    const DWORD waited = ::WaitForSingleObject(process.get(), kLimitMs);
    if (waited != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        ADD_FAILURE() << testsupport::NotWithin(std::string("the end of the child running ") + test, kLimitMs);
        return false;
    }
    ::GetExitCodeProcess(process.get(), code);
    return true;
}

bool IsChild(const char* variable)
{
    char value[8] = "";
    return ::GetEnvironmentVariableA(variable, value, sizeof value) && value[0];
}

// A host thread that went into the probe's endless wait: null if it was not
// seen in it within 30 s.
HANDLE StartWaiter(Probe& probe)
{
    const int before = probe.waiting();
    HANDLE t = ::CreateThread(nullptr, 0, [](void* wait) WINAPI -> DWORD {
        reinterpret_cast<decltype(&ProbeWaitForGood)>(wait)();
        return 0;
    }, reinterpret_cast<void*>(probe.waitForGood), 0, nullptr);
    if (!WaitUntil([&] { return probe.waiting() > before; }, 30000)) {
        ::TerminateThread(t, 1);
        ::CloseHandle(t);
        return nullptr;
    }
    return t;
}

}  // namespace

TEST(RuntimeLocks, EachUseKeepsItsPromise)
{
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(probe.Load());

    int constructions = -1, wrong = -1;
    probe.staticOnce(16, &constructions, &wrong);
    EXPECT_EQ(1, constructions) << "a function-local static met by 16 threads at once";
    EXPECT_EQ(0, wrong) << "threads that went on before the static was built";

    EXPECT_EQ(8L * 20000, probe.counter(8, 20000)) << "a lock let two threads in";

    EXPECT_EQ(0, probe.recursive()) << "a recursive lock: the step that failed";

    long waited = -1;
    EXPECT_EQ(0, probe.timed(&waited)) << "a timed lock: the step that failed";
    // The system's clocks tick in steps of up to about 16 ms.
    EXPECT_GE(waited, 80) << "a timed try on a held lock ended before its time";

    long timedOut = -2;
    EXPECT_EQ(8L * 2000, probe.queue(8, 2000, &timedOut)) << "items lost between producers and a waiting consumer";
    EXPECT_GE(timedOut, 80) << "a timed wait with nothing to come (-1: it did not time out)";

    EXPECT_EQ(16L * 200, probe.throws(16, 200)) << "exceptions thrown on 16 threads at once";

    // A caller that reads the clock after a timed wait finds its time come.
    int conditionEarly = -1, lockEarly = -1;
    probe.earlyEnds(400, &conditionEarly, &lockEarly);
    EXPECT_EQ(0, conditionEarly) << "timed waits on a condition (of 400) that ended before their time";
    EXPECT_EQ(0, lockEarly) << "timed tries of a held lock (of 100) that ended before their time";

    // A condition may be destroyed as soon as its waiters are woken; one made
    // at once in its place works.
    EXPECT_EQ(300, probe.destroyWhileWaking(300)) << "rounds of a condition destroyed as its waiters woke";

    ASSERT_NO_FATAL_FAILURE(probe.Unload());
}

// Many threads at one condition and one lock at once, each with its own
// time, while others signal, broadcast and hold the lock: a timed wait or
// try that gives up finds its time come, and a wait a year ahead (longer
// than one sleep of the system) still comes out at the broadcast meant for it.
TEST(RuntimeLocks, CrowdedTimedWaitsKeepTheirTimes)
{
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(probe.Load());
    int early = -1, notWoken = -1;
    probe.crowdedWaits(12, 300, &early, &notWoken);
    EXPECT_EQ(0, early) << "timed waits and tries among 12 threads that gave up before their time";
    EXPECT_EQ(0, notWoken) << "waits a year ahead that the broadcast at the end did not wake within 30 s";
    ASSERT_NO_FATAL_FAILURE(probe.Unload());
}

TEST(RuntimeLocks, LoadsInWhichThreadsMeetAtTheLocksLeaveNoHandle)
{
    auto cycle = [] {
        Probe probe;
        ASSERT_NO_FATAL_FAILURE(probe.Load());
        int constructions = 0, wrong = 0;
        probe.staticOnce(16, &constructions, &wrong);
        EXPECT_EQ(1, constructions);
        EXPECT_EQ(16L * 50, probe.throws(16, 50));
        long timedOut = 0;
        EXPECT_EQ(4L * 500, probe.queue(4, 500, &timedOut));
        ASSERT_NO_FATAL_FAILURE(probe.Unload());
    };
    // The first load may leave what the process keeps once.
    ASSERT_NO_FATAL_FAILURE(cycle());
    const std::vector<uintptr_t> before = ProcessHandles();
    const DWORD slotBefore = NextFreeSlot();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(cycle());
    }
    EXPECT_EQ(slotBefore, NextFreeSlot()) << "a load kept a thread storage slot";
    EXPECT_EQ("", HandlesKeptSince(before)) << "loads kept handles";
}

// The library's destructors run at the unload after its entry point's
// detach; they may still use their thread's variables and throw.
TEST(RuntimeLocks, DestructorsAtTheUnloadMayUseTheThreadsVariables)
{
    auto cycle = [] {
        Probe probe;
        ASSERT_NO_FATAL_FAILURE(probe.Load());
        EXPECT_EQ(2, probe.throwHere(2));
        probe.useAtUnload();
        ASSERT_NO_FATAL_FAILURE(probe.Unload());
    };
    constexpr int kCycles = 20;
    Kept kept;
    ASSERT_NO_FATAL_FAILURE(KeptOver(kCycles, cycle, kept));
    EXPECT_EQ(kept.slotBefore, kept.slotAfter) << "a destructor at the unload left a thread storage slot taken";
    EXPECT_LT(kept.heapBytes, 4096L) << "bytes kept over " << kCycles
                                     << " unloads whose destructors used the thread's variables";
}

// At the process's end the system stops the other threads where they stand:
// a lock one of them held must not keep the destructors, and the process,
// waiting for good. The case runs itself as a child process.
TEST(RuntimeLocks, AProcessThatEndsWhileAStoppedThreadHeldALockEnds)
{
    constexpr char kChild[] = "BRENVIK_LOCKS_CHILD_MARKER";
    char marker[MAX_PATH] = "";
    if (::GetEnvironmentVariableA(kChild, marker, MAX_PATH) && marker[0]) {
        Probe probe;
        ASSERT_NO_FATAL_FAILURE(probe.Load());
        probe.holdAtProcessEnd(marker);
        ::ExitProcess(3);
    }
    const std::string folder = testsupport::ScratchFolder("locks-at-exit");
    const std::string markerPath = folder + "\\ended.txt";
    DWORD code = 0;
    ASSERT_TRUE(RunAsChild("AProcessThatEndsWhileAStoppedThreadHeldALockEnds", kChild, markerPath, &code));
    EXPECT_EQ(3u, code) << "the child's exit code";
    EXPECT_EQ("ended", ReadFileBytes(markerPath)) << "the destructor at the process's end did not take the lock and write";
    testsupport::RemoveTree(folder);
}

// The host's threads that call into the library, throw there and live on
// after each unload: the unload frees what each of them kept in it.
TEST(RuntimeLocks, ThreadsThatOutliveTheLoadsKeepNothingOfThem)
{
    constexpr int kThreads = 16;
    HostThreads host(kThreads);
    auto cycle = [&] {
        Probe probe;
        ASSERT_NO_FATAL_FAILURE(probe.Load());
        std::atomic<long> caught{0};
        ASSERT_TRUE(host.OnEach([&] { caught += probe.throwHere(2); }))
            << "a host thread did not come back from the library within 30 s";
        EXPECT_EQ(2L * kThreads, caught.load());
        ASSERT_NO_FATAL_FAILURE(probe.Unload());
    };
    constexpr int kCycles = 20;
    Kept kept;
    ASSERT_NO_FATAL_FAILURE(KeptOver(kCycles, cycle, kept));
    // A thread's storage in the library is a few hundred bytes: kept, it
    // would grow the heaps by that for each thread and load.
    EXPECT_LT(kept.heapBytes, 4096L) << "bytes kept over " << kCycles << " loads by " << kThreads << " threads";
    EXPECT_EQ(kept.slotBefore, kept.slotAfter) << "a load kept a thread storage slot";
    // What a runtime keeps for a thread may be a handle too (an event, a
    // semaphore, the thread's own handle duplicated).
    EXPECT_EQ("", HandlesKeptSince(kept.handlesBefore)) << "handles kept over " << kCycles << " loads by " << kThreads
                                                        << " threads";
}

// Each of the threads library's calls as the runtime makes them keeps its
// promise: past the tables' entries, with the heap's locks, with times far
// away, and without changing the thread's last error.
TEST(RuntimeLocks, CallsKeepTheThreadsLibrarysPromises)
{
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(probe.Load());
    char report[4096];
    EXPECT_EQ(0, probe.semantics(report, sizeof report)) << report;
    EXPECT_EQ(0, probe.lastError(report, sizeof report)) << "the last error was changed by:\n" << report;
    // A wait that took a time far behind for one far ahead would not end:
    // run on a thread of its own.
    struct Far {
        decltype(&ProbeFarTimes) run;
        char report[4096];
        int failures = -1;
    } distant{probe.farTimes, ""};
    HANDLE t = ::CreateThread(nullptr, 0, [](void* p) WINAPI -> DWORD {
        auto* f = static_cast<Far*>(p);
        f->failures = f->run(f->report, sizeof f->report);
        return 0;
    }, &distant, 0, nullptr);
    const DWORD ended = ::WaitForSingleObject(t, 60000);
    ::CloseHandle(t);
    if (ended != WAIT_OBJECT_0) {
        // A thread is still inside the probe: it stays loaded.
        probe.module = nullptr;
        FAIL() << testsupport::NotWithin("the end of the waits until times far ahead and behind", 60000);
    }
    EXPECT_EQ(0, distant.failures) << distant.report;
    ASSERT_NO_FATAL_FAILURE(probe.Unload());
}

// The system stops the other threads where they stand, one of them inside a
// wait on a condition of the library: its destructor at the process's end
// must not wait for that thread to come out.
TEST(RuntimeLocks, AProcessThatEndsWhileAThreadWaitsEnds)
{
    constexpr char kChild[] = "BRENVIK_LOCKS_CHILD_WAITING";
    if (IsChild(kChild)) {
        Probe probe;
        ASSERT_NO_FATAL_FAILURE(probe.Load());
        ASSERT_NE(nullptr, StartWaiter(probe)) << "the host thread was not seen in its wait within 30 s";
        ::ExitProcess(3);
    }
    DWORD code = 0;
    ASSERT_TRUE(RunAsChild("AProcessThatEndsWhileAThreadWaitsEnds", kChild, "1", &code));
    EXPECT_EQ(3u, code) << "the child's exit code";
}

// A host that unloads the library while one of its threads is still inside
// a wait there is at fault, but the unload ends all the same and the others
// go on: load after load.
TEST(RuntimeLocks, AnUnloadWhileAHostThreadWaitsEnds)
{
    constexpr char kChild[] = "BRENVIK_LOCKS_CHILD_UNLOAD";
    if (IsChild(kChild)) {
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            Probe probe;
            ASSERT_NO_FATAL_FAILURE(probe.Load());
            HANDLE waiter = StartWaiter(probe);
            ASSERT_NE(nullptr, waiter) << "the host thread was not seen in its wait within 30 s";
            EXPECT_EQ(16L * 20, probe.throws(16, 20));
            ASSERT_NO_FATAL_FAILURE(probe.Unload());
            // The thread would come back to code no longer there.
            ::TerminateThread(waiter, 1);
            ::WaitForSingleObject(waiter, 30000);
            ::CloseHandle(waiter);
        }
        ::ExitProcess(::testing::Test::HasFailure() ? 5 : 4);
    }
    DWORD code = 0;
    ASSERT_TRUE(RunAsChild("AnUnloadWhileAHostThreadWaitsEnds", kChild, "1", &code));
    EXPECT_EQ(4u, code) << "the child's exit code (5: a check in it failed)";
}

// The host's threads that call into the library, throw there and end while
// it stays loaded: each one's storage goes with it, so a host that keeps
// starting threads does not grow.
TEST(RuntimeLocks, ThreadsThatEndWhileLoadedKeepNothing)
{
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(probe.Load());
    auto threads = [&](int count) {
        std::vector<HANDLE> running;
        for (int i = 0; i < count; ++i)
            running.push_back(::CreateThread(nullptr, 0, [](void* throwHere) WINAPI -> DWORD {
                return static_cast<DWORD>(reinterpret_cast<decltype(&ProbeThrowHere)>(throwHere)(2));
            }, reinterpret_cast<void*>(probe.throwHere), 0, nullptr));
        for (HANDLE t : running) {
            ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(t, 30000)) << "a thread did not end within 30 s";
            DWORD caught = 0;
            ::GetExitCodeThread(t, &caught);
            EXPECT_EQ(2u, caught);
            ::CloseHandle(t);
        }
    };
    // The first ones may leave what the process keeps once.
    ASSERT_NO_FATAL_FAILURE(threads(16));
    const size_t before = HeapBytesInUse();
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i)
        ASSERT_NO_FATAL_FAILURE(threads(16));
    const size_t after = HeapBytesInUse();
    EXPECT_LT(static_cast<long>(after) - static_cast<long>(before), 4096L)
        << "bytes kept by " << 16 * kRounds << " threads that threw in the library and ended";
    ASSERT_NO_FATAL_FAILURE(probe.Unload());
}
