// The runtime's locks, condition variables and once in a library linked as
// the plug-in is: each use keeps its promise, and loads and unloads in which
// several threads meet at them at once leave nothing in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "BrenvikTestSupport.h"
#include "LocksProbe.h"

using namespace bt;

namespace {

constexpr const char kProbe[] = "brenvik_locks_probe.dll";

template <typename Fn>
void Resolve(HMODULE m, const char* name, Fn& fn)
{
    FARPROC p = ::GetProcAddress(m, name);
    std::memcpy(&fn, &p, sizeof fn);
    ASSERT_NE(nullptr, p) << name;
}

struct Probe {
    HMODULE module = nullptr;
    decltype(&ProbeStaticOnce) staticOnce = nullptr;
    decltype(&ProbeCounter) counter = nullptr;
    decltype(&ProbeRecursive) recursive = nullptr;
    decltype(&ProbeTimed) timed = nullptr;
    decltype(&ProbeQueue) queue = nullptr;
    decltype(&ProbeThrows) throws = nullptr;

    void Load()
    {
        module = ::LoadLibraryA((BinDir() + "\\" + kProbe).c_str());
        ASSERT_NE(nullptr, module) << "could not load " << kProbe << ": error " << ::GetLastError();
        Resolve(module, "ProbeStaticOnce", staticOnce);
        Resolve(module, "ProbeCounter", counter);
        Resolve(module, "ProbeRecursive", recursive);
        Resolve(module, "ProbeTimed", timed);
        Resolve(module, "ProbeQueue", queue);
        Resolve(module, "ProbeThrows", throws);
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
    const DWORD slotBefore = ::TlsAlloc();
    ::TlsFree(slotBefore);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(cycle());
    }
    const DWORD slotAfter = ::TlsAlloc();
    ::TlsFree(slotAfter);
    EXPECT_EQ(slotBefore, slotAfter) << "a load kept a thread storage slot";
    // A thread of the last cycle may still be on its way out.
    size_t after = 0;
    WaitUntil([&] { return (after = ProcessHandles().size()) <= before.size(); }, 10000);
    EXPECT_LE(after, before.size()) << before.size() << " handles before the loads, " << after
                                    << " after; new: " << NewHandleKinds(before);
}
