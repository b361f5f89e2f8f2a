// A library linked as the plug-in is, with the runtime's locks and
// condition variables taken by the plug-in's own, whose exports run the
// runtime's uses of them: a function-local static that several threads meet
// at once, the standard locks and condition variables at namespace scope,
// and exceptions thrown on several threads together.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "FarTimes.h"
#include "LocksProbe.h"
#include "RuntimeLocks.h"
#include "ThreadStorage.h"

namespace {

// Guards g_counter; ProbeCounter's increments only add up when it admits one thread at a time.
std::mutex g_counterLock;
long g_counter = 0;
std::recursive_mutex g_recursive;
std::timed_mutex g_timed;
std::mutex g_queueLock;
std::condition_variable g_queueReady;
std::vector<int> g_queue;
// Counts Slow's constructions over the library's life, not per call of ProbeStaticOnce.
std::atomic<int> g_constructions{0};

struct Slow {
    int value;
    Slow() : value(42)
    {
        ++g_constructions;
        // Long enough for every other thread to arrive and wait for it.
        ::Sleep(200);
    }
};

int SlowValue()
{
    // Several threads reach this first use together; the runtime must construct it once and hold
    // the rest until it is done.
    static Slow slow;
    return slow.value;
}

int g_waiting = 0;           // under g_queueLock
std::mutex g_endLock;
// Per-thread counters: [0] counts AtTheEnd's uses at the unload and [1] the exceptions it caught
// there.
thread_local int t_uses[16];

// The library's destructors: what they do at the unload or the process's end.
struct AtTheEnd {
    bool useAtUnload = false;
    std::string marker;
    // Runs at the unload or at the process's end; each part runs only when a probe asked for it.
    ~AtTheEnd()
    {
        if (useAtUnload) {
            ++t_uses[0];
            try {
                throw std::runtime_error("at the unload");
            } catch (const std::runtime_error&) {
                ++t_uses[1];
            }
        }
        if (!marker.empty()) {
            // Takes g_endLock before writing, so the marker file appears only if the destructor
            // gets through that lock; ProbeHoldAtProcessEnd leaves it held by a thread that never
            // lets it go.
            std::lock_guard<std::mutex> hold(g_endLock);
            HANDLE file = ::CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written = 0;
            ::WriteFile(file, "ended", 5, &written, nullptr);
            ::CloseHandle(file);
        }
    }
} g_atTheEnd;

// The host's threads are the system's, not the threads library's.
DWORD WINAPI RunWork(void* work)
{
    (*static_cast<std::function<void()>*>(work))();
    return 0;
}

void OnThread(std::function<void()> work)
{
    // Waits for the thread before returning, so `work`, a parameter of this call, outlives it.
    HANDLE t = ::CreateThread(nullptr, 0, RunWork, &work, 0, nullptr);
    ::WaitForSingleObject(t, INFINITE);
    ::CloseHandle(t);
}

// Runs `work` on `threads` threads released together.
template <typename Work>
void Together(int threads, Work work)
{
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // All the functions are in place before the first thread starts, so the vector never moves one
    // that a thread runs.
    std::vector<std::function<void()>> works;
    for (int i = 0; i < threads; ++i)
        works.emplace_back([&, i] {
            ::WaitForSingleObject(go, INFINITE);
            // Every thread blocks on the manual-reset event until all have been created, so they
            // start as close together as the system allows.
            work(i);
        });
    std::vector<HANDLE> running;
    for (auto& w : works)
        running.push_back(::CreateThread(nullptr, 0, RunWork, &w, 0, nullptr));
    ::SetEvent(go);
    for (HANDLE t : running) {
        ::WaitForSingleObject(t, INFINITE);
        ::CloseHandle(t);
    }
    ::CloseHandle(go);
}

// The failures of one probe, one line each, handed back to the caller.
class Report {
public:
    Report(char* text, int size) : text_(text), size_(size)
    {
        if (size_ > 0)
            text_[0] = '\0';
    }
    // Notes a failure unless `got` is what was `expected`.
    void Expect(int expected, int got, const char* what)
    {
        if (got == expected)
            return;
        ++failures_;
        // Appends after what earlier failures wrote; snprintf cuts a line that does not fit and
        // leaves the text ended.
        const int used = static_cast<int>(std::strlen(text_));
        if (used < size_)
            std::snprintf(text_ + used, size_ - used, "%s: %d, not %d\n", what, got, expected);
    }
    int Failures() const { return failures_; }

private:
    char* text_;
    int size_;
    int failures_ = 0;
};

// `work` on a thread of its own; the thread's handle (the caller closes it).
HANDLE Start(std::function<void()>* work)
{
    // The thread runs *work as it finds it, so the caller keeps it alive until the thread has
    // ended.
    return ::CreateThread(nullptr, 0, RunWork, work, 0, nullptr);
}

// A time `ms` milliseconds from now on the real-time clock.
timespec In(int ms)
{
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += ms / 1000;
    // For example 1500 ms adds 1 s and 500,000,000 ns; from 700,000,000 ns that makes
    // 1,200,000,000, carried below as one more second and 200,000,000 ns.
    at.tv_nsec += (ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

}  // namespace

extern "C" {

void ProbeStaticOnce(int threads, int* constructions, int* wrong)
{
    std::atomic<int> bad{0};
    Together(threads, [&](int) {
        // Every thread calls SlowValue at once; each must read the constructor's 42, and
        // *constructions should show a single construction since the library loaded.
        if (SlowValue() != 42)
            ++bad;
    });
    *constructions = g_constructions.load();
    *wrong = bad.load();
}

long ProbeCounter(int threads, int rounds)
{
    // Reset for each call; a lock that admits one thread at a time gives back threads * rounds,
    // e.g. 4 threads of 1000 rounds give 4000.
    g_counter = 0;
    Together(threads, [&](int) {
        for (int r = 0; r < rounds; ++r) {
            std::lock_guard<std::mutex> hold(g_counterLock);
            // Read, sometimes yield, then write: a second thread inside at the same time would
            // overwrite this increment with its own.
            const long seen = g_counter;
            // A lock that let two in would lose some of these.
            if (r % 64 == 0)
                ::SwitchToThread();
            g_counter = seen + 1;
        }
    });
    return g_counter;
}

int ProbeRecursive()
{
    // Held twice: another thread must fail to get it until both holds are let go; the return names
    // the step that went wrong, 0 when none did.
    g_recursive.lock();
    g_recursive.lock();
    bool otherGot = true;
    OnThread([&] { otherGot = g_recursive.try_lock(); if (otherGot) g_recursive.unlock(); });
    if (otherGot)
        return 1;
    // One unlock of two: the lock is still held.
    g_recursive.unlock();
    OnThread([&] { otherGot = g_recursive.try_lock(); if (otherGot) g_recursive.unlock(); });
    if (otherGot)
        return 2;
    g_recursive.unlock();
    OnThread([&] { otherGot = g_recursive.try_lock(); if (otherGot) g_recursive.unlock(); });
    return otherGot ? 0 : 3;
}

int ProbeTimed(long* waitedMs)
{
    // Held here, so the other thread's 100 ms try must fail, and only after waiting about that
    // long, which *waitedMs reports.
    std::unique_lock<std::timed_mutex> hold(g_timed);
    bool got = true;
    OnThread([&] {
        const auto begin = std::chrono::steady_clock::now();
        got = g_timed.try_lock_for(std::chrono::milliseconds(100));
        *waitedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - begin).count());
        if (got)
            g_timed.unlock();
    });
    if (got)
        return 1;
    // Once it is let go the second try must succeed; 1 means the first try got a held lock, 2 that
    // the second missed a free one.
    hold.unlock();
    OnThread([&] {
        got = g_timed.try_lock_for(std::chrono::milliseconds(100));
        if (got)
            g_timed.unlock();
    });
    return got ? 0 : 2;
}

long ProbeQueue(int producers, int items, long* timedOutAfterMs)
{
    {
        // Nothing comes: the wait ends at its time.
        std::unique_lock<std::mutex> hold(g_queueLock);
        const auto begin = std::chrono::steady_clock::now();
        // The queue is expected empty, so the wait should end at 100 ms; *timedOutAfterMs is -1 if
        // it ended with items instead.
        const bool came = g_queueReady.wait_for(hold, std::chrono::milliseconds(100), [] { return !g_queue.empty(); });
        *timedOutAfterMs = came ? -1
                                : static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - begin).count());
    }
    long received = 0;
    std::vector<std::function<void()>> consumer{[&] {
        const long expected = static_cast<long>(producers) * items;
        std::unique_lock<std::mutex> hold(g_queueLock);
        // Takes the queue in batches until every producer's items are in; a missing wake-up after
        // the last push would leave it waiting.
        while (received < expected) {
            g_queueReady.wait(hold, [] { return !g_queue.empty(); });
            received += static_cast<long>(g_queue.size());
            g_queue.clear();
        }
    }};
    // Started before the producers, so it may already be waiting when the first items come.
    HANDLE consuming = ::CreateThread(nullptr, 0, RunWork, &consumer[0], 0, nullptr);
    Together(producers, [&](int) {
        for (int i = 0; i < items; ++i) {
            {
                std::lock_guard<std::mutex> hold(g_queueLock);
                g_queue.push_back(i);
            }
            // Odd items wake one waiter and even ones all, so both calls reach the same waiting
            // consumer; both come after the lock is let go.
            if (i % 2)
                g_queueReady.notify_one();
            else
                g_queueReady.notify_all();
        }
    });
    ::WaitForSingleObject(consuming, INFINITE);
    ::CloseHandle(consuming);
    return received;
}

long ProbeThrows(int threads, int each)
{
    std::atomic<long> caught{0};
    Together(threads, [&](int t) {
        for (int i = 0; i < each; ++i) {
            try {
                // Each message names its thread and round; its first letter checks that the caught
                // object is the one thrown.
                throw std::runtime_error("probe " + std::to_string(t) + "/" + std::to_string(i));
            } catch (const std::runtime_error& e) {
                if (e.what()[0] == 'p')
                    ++caught;
            }
        }
    });
    // threads * each when every throw on every thread was caught.
    return caught.load();
}

long ProbeThrowHere(int each)
{
    // The same on the calling thread alone.
    long caught = 0;
    for (int i = 0; i < each; ++i) {
        try {
            throw std::runtime_error("here " + std::to_string(i));
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    return caught;
}

void ProbeEarlyEnds(int rounds, int* conditionEarly, int* lockEarly)
{
    using Clock = std::chrono::system_clock;
    *conditionEarly = 0;
    *lockEarly = 0;
    // The lock is held across all the condition waits; each wait lets it go only while waiting.
    std::unique_lock<std::mutex> hold(g_queueLock);
    for (int i = 0; i < rounds; ++i) {
        // Times between whole milliseconds, and whole ones.
        const auto until = Clock::now() + std::chrono::microseconds(1000 * (1 + i % 3) + (i % 2) * 500);
        // Offsets repeat every six rounds: 1000, 2500, 3000, 1500, 2000 and 3500 microseconds. The
        // predicate is never true, so the wait returns only at its time, and a return while the
        // clock still reads before `until` counts as early.
        g_queueReady.wait_until(hold, until, [] { return false; });
        if (Clock::now() < until)
            ++*conditionEarly;
    }
    hold.unlock();
    // This thread holds the timed lock, so each try on the other thread must fail, and only once
    // its time is up; it runs a quarter as many rounds.
    std::unique_lock<std::timed_mutex> held(g_timed);
    OnThread([&] {
        for (int i = 0; i < rounds / 4; ++i) {
            const auto until = Clock::now() + std::chrono::microseconds(1000 * (1 + i % 3) + (i % 2) * 500);
            if (g_timed.try_lock_until(until))
                g_timed.unlock();
            else if (Clock::now() < until)
                ++*lockEarly;
        }
    });
}

void ProbeCrowdedWaits(int threads, int rounds, int* early, int* notWoken)
{
    using Clock = std::chrono::system_clock;
    *early = 0;
    *notWoken = 0;
    // The condition through the threads library's calls, whose timed wait
    // says that it timed out (the standard one reads the clock itself).
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t ready = PTHREAD_COND_INITIALIZER;
    static std::timed_mutex timed;
    // Whether the real-time clock, the one the timed waits are given, still reads before `at`.
    auto before = [](const timespec& at) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec < at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec < at.tv_nsec);
    };
    std::atomic<int> ended{0};
    // Near waiters still running; the lock holder and the signaller stop once it reaches 0.
    std::atomic<int> nearLeft{threads};
    bool done = false;      // under `lock`
    int farOut = 0;         // under `lock`
    const int farWaiters = threads / 2;
    // Threads 0 to threads-1 wait briefly, the next threads/2 wait a year ahead, then one holds
    // the timed lock on and off and the last one signals; e.g. 8 threads make 14 in all.
    Together(threads + farWaiters + 2, [&](int t) {
        if (t < threads) {
            // Times between whole milliseconds and whole ones, now included.
            for (int i = 0; i < rounds; ++i) {
                if (t % 2 == 0) {
                    timespec at{};
                    clock_gettime(CLOCK_REALTIME, &at);
                    // Offsets of 0, 0.5, 1, 1.5 and 2 ms, the first already due; a timeout
                    // reported while the clock is still before `at` counts as early.
                    at.tv_nsec += 500000L * (i % 5);
                    if (at.tv_nsec >= 1000000000L) {
                        at.tv_nsec -= 1000000000L;
                        ++at.tv_sec;
                    }
                    pthread_mutex_lock(&lock);
                    if (pthread_cond_timedwait(&ready, &lock, &at) == ETIMEDOUT && before(at))
                        ++ended;
                    pthread_mutex_unlock(&lock);
                } else {
                    const auto until = Clock::now() + std::chrono::microseconds(500 * (i % 5));
                    if (timed.try_lock_until(until))
                        timed.unlock();
                    else if (Clock::now() < until)
                        ++ended;
                }
            }
            --nearLeft;
        } else if (t < threads + farWaiters) {
            // A year ahead: longer than one sleep of the system may last.
            timespec at{};
            clock_gettime(CLOCK_REALTIME, &at);
            at.tv_sec += 365 * 86400;
            pthread_mutex_lock(&lock);
            // The loop goes back to waiting after each wake-up by the signaller's calls, until
            // done is set or the year is over.
            while (!done && before(at))
                pthread_cond_timedwait(&ready, &lock, &at);
            // farOut is read by the signaller under the same lock.
            if (done)
                ++farOut;
            pthread_mutex_unlock(&lock);
        } else if (t == threads + farWaiters) {
            // Holds the timed lock on and off.
            while (nearLeft.load() > 0) {
                std::lock_guard<std::timed_mutex> hold(timed);
                ::Sleep(t % 2);
            }
        } else {
            // Alternates signal and broadcast, yielding in between, while near waiters remain, so
            // wake-ups land among their timed waits.
            for (int i = 0; nearLeft.load() > 0; ++i) {
                if (i % 2)
                    pthread_cond_signal(&ready);
                else
                    pthread_cond_broadcast(&ready);
                ::SwitchToThread();
            }
            pthread_mutex_lock(&lock);
            // done is set under the lock, so a far waiter is either already waiting and woken by
            // the broadcast, or sees done before it waits.
            done = true;
            pthread_mutex_unlock(&lock);
            pthread_cond_broadcast(&ready);
            // The waiters far ahead all come out of that one broadcast.
            const DWORD begin = ::GetTickCount();
            for (bool out = false; !out;) {
                pthread_mutex_lock(&lock);
                out = farOut == farWaiters;
                // After 30 s the far waiters still inside are counted once in *notWoken; from then
                // on each pass broadcasts again to let them out, so the probe ends.
                if (!out && !*notWoken && ::GetTickCount() - begin > 30000)
                    *notWoken = farWaiters - farOut;
                pthread_mutex_unlock(&lock);
                // Those left out are let go, counted.
                if (*notWoken)
                    pthread_cond_broadcast(&ready);
                ::Sleep(1);
            }
        }
    });
    *early = ended.load();
}

int ProbeDestroyWhileWaking(int rounds)
{
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t woken;
    static pthread_cond_t next;
    int done = 0;
    // Returns the number of rounds completed; a failed init, a failed wait of a waiter or an
    // unexpected result of the later timed wait ends it early.
    for (; done < rounds; ++done) {
        if (pthread_cond_init(&woken, nullptr) != 0)
            break;
        int waiting = 0;
        bool go = false;
        bool failed = false;
        std::vector<std::function<void()>> waiters(3, [&] {
            pthread_mutex_lock(&lock);
            ++waiting;
            while (!go)
                if (pthread_cond_wait(&woken, &lock) != 0) {
                    failed = true;
                    break;
                }
            pthread_mutex_unlock(&lock);
        });
        std::vector<HANDLE> threads;
        for (auto& w : waiters)
            threads.push_back(::CreateThread(nullptr, 0, RunWork, &w, 0, nullptr));
        // Leaves the loop with the lock held once all three waiters have counted themselves; each
        // of them lets the lock go only inside its wait, so all three are waiting.
        for (;;) {
            pthread_mutex_lock(&lock);
            if (waiting == 3)
                break;
            pthread_mutex_unlock(&lock);
            ::SwitchToThread();
        }
        // Every waiter is blocked: waking them all lets the condition go.
        go = true;
        pthread_cond_broadcast(&woken);
        // Destroyed while the woken waiters still need the lock this thread holds to leave their
        // wait; a second condition is then initialised and signalled, with no waiter, before they
        // can.
        pthread_cond_destroy(&woken);
        // Made at once in its place, and used.
        pthread_cond_init(&next, nullptr);
        pthread_cond_signal(&next);
        pthread_mutex_unlock(&lock);
        for (HANDLE t : threads) {
            ::WaitForSingleObject(t, INFINITE);
            ::CloseHandle(t);
        }
        pthread_mutex_lock(&lock);
        timespec soon{};
        clock_gettime(CLOCK_REALTIME, &soon);
        soon.tv_nsec += 1000000;
        if (soon.tv_nsec >= 1000000000) {
            soon.tv_nsec -= 1000000000;
            ++soon.tv_sec;
        }
        // A 1 ms wait on the second condition must give 0 or ETIMEDOUT; anything else stops the
        // rounds.
        const int waited = pthread_cond_timedwait(&next, &lock, &soon);
        pthread_mutex_unlock(&lock);
        pthread_cond_destroy(&next);
        if (failed || (waited != 0 && waited != ETIMEDOUT))
            break;
    }
    return done;
}

void ProbeUseAtUnload()
{
    // Makes AtTheEnd's destructor throw and catch an exception and use thread storage during the
    // unload.
    g_atTheEnd.useAtUnload = true;
}

void ProbeHoldAtProcessEnd(const char* marker)
{
    g_atTheEnd.marker = marker;
    // Set once the thread holds g_endLock, so this call returns only with the lock held for good.
    HANDLE held = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Static so that the function the thread runs outlives this call; the thread never ends.
    static std::function<void()> keeper;
    keeper = [held] {
        g_endLock.lock();
        ::SetEvent(held);
        ::Sleep(INFINITE);
    };
    ::CloseHandle(::CreateThread(nullptr, 0, RunWork, &keeper, 0, nullptr));
    ::WaitForSingleObject(held, INFINITE);
    ::CloseHandle(held);
}

void ProbeWaitForGood()
{
    std::unique_lock<std::mutex> hold(g_queueLock);
    ++g_waiting;
    // Never returns: the predicate is never true, so spurious wake-ups go back to waiting; the
    // wait lets g_queueLock go, so ProbeWaiting can still read the count.
    g_queueReady.wait(hold, [] { return false; });
}

int ProbeWaiting()
{
    // The count is raised under the lock before the wait lets it go, so each call counted here has
    // reached its wait.
    std::lock_guard<std::mutex> hold(g_queueLock);
    return g_waiting;
}

int ProbeFarTimes(char* text, int size)
{
    Report report(text, size);
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    // Cases for this build's own timespec types: the far-ahead ones must last until they are
    // ended, the far-behind ones must end at once.
    const auto cases = farTimes::Cases<decltype(timespec::tv_sec), decltype(timespec::tv_nsec)>();
    for (const auto& c : cases.ahead) {
        // A condition: the wait lasts until it is signalled.
        const timespec at{c.seconds, c.nanoseconds};
        bool in = false;
        int waited = -1;
        std::function<void()> waiter = [&] {
            pthread_mutex_lock(&lock);
            in = true;
            waited = pthread_cond_timedwait(&condition, &lock, &at);
            pthread_mutex_unlock(&lock);
        };
        HANDLE t = Start(&waiter);
        // Signals only once `in` is seen under the lock: the waiter holds the lock from setting it
        // until its wait, so a signal then cannot come before the wait.
        for (bool signalled = false; !signalled;) {
            pthread_mutex_lock(&lock);
            // The waiter lets the lock go only in its wait.
            if (in)
                signalled = pthread_cond_signal(&condition) == 0;
            pthread_mutex_unlock(&lock);
            ::SwitchToThread();
        }
        ::WaitForSingleObject(t, INFINITE);
        ::CloseHandle(t);
        report.Expect(0, waited, (std::string(c.name) + " on a condition, signalled").c_str());

        // A held lock: the try lasts until it is let go.
        pthread_mutex_lock(&lock);
        int tried = -1;
        std::function<void()> trier = [&] { tried = pthread_mutex_timedlock(&lock, &at); if (tried == 0) pthread_mutex_unlock(&lock); };
        // This thread holds the lock, so the try must wait; a try that ended at once would finish
        // within the 200 ms below, before the lock is let go.
        t = Start(&trier);
        // A try that ends at once ends within this.
        ::WaitForSingleObject(t, 200);
        pthread_mutex_unlock(&lock);
        ::WaitForSingleObject(t, INFINITE);
        ::CloseHandle(t);
        report.Expect(0, tried, (std::string(c.name) + " on a held lock, let go").c_str());
    }
    for (const auto& c : cases.behind) {
        const timespec at{c.seconds, c.nanoseconds};
        pthread_mutex_lock(&lock);
        // A time already past must give ETIMEDOUT without blocking.
        report.Expect(ETIMEDOUT, pthread_cond_timedwait(&condition, &lock, &at), (std::string(c.name) + " on a condition").c_str());
        pthread_mutex_unlock(&lock);
        pthread_mutex_lock(&lock);
        int tried = -1;
        std::function<void()> trier = [&] { tried = pthread_mutex_timedlock(&lock, &at); if (tried == 0) pthread_mutex_unlock(&lock); };
        // This thread holds the lock, so another thread's try must time out at once.
        OnThread(trier);
        pthread_mutex_unlock(&lock);
        report.Expect(ETIMEDOUT, tried, (std::string(c.name) + " on a held lock").c_str());
        // A free lock is taken whatever the time.
        report.Expect(0, pthread_mutex_timedlock(&lock, &at), (std::string(c.name) + " on a free lock").c_str());
        pthread_mutex_unlock(&lock);
    }
    return report.Failures();
}

int ProbeSemantics(char* text, int size)
{
    Report report(text, size);
    // More of each than the runtime libraries keep: the tables' spare entries
    // run out on the way.
    constexpr int kLocks = 80;
    constexpr int kConditions = 24;
    // Static, so they lie in the image, unlike heapLock.
    static pthread_mutex_t locks[kLocks];
    static pthread_cond_t conditions[kConditions];
    auto* heapLock = new pthread_mutex_t;
    char name[96];
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kLocks; ++i) {
            std::snprintf(name, sizeof name, "round %d, lock %d: ", round, i);
            const std::string n = name;
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            // Every third recursive, every third error-checking, made again
            // as another kind in the second round.
            const int kind = (i + round) % 3;
            pthread_mutexattr_settype(&attr, kind == 0 ? PTHREAD_MUTEX_DEFAULT
                                             : kind == 1 ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
            report.Expect(0, pthread_mutex_init(&locks[i], &attr), (n + "init").c_str());
            pthread_mutexattr_destroy(&attr);
            report.Expect(0, pthread_mutex_lock(&locks[i]), (n + "lock").c_str());
            if (kind == 1)
                report.Expect(0, pthread_mutex_lock(&locks[i]), (n + "recursive lock held").c_str());
            if (kind == 2)
                report.Expect(EDEADLK, pthread_mutex_lock(&locks[i]), (n + "error-checking lock held").c_str());
            int other = -1, otherUnlock = -1;
            OnThread([&] {
                other = pthread_mutex_trylock(&locks[i]);
                // The other thread's unlock of a lock it does not hold must fail for an
                // error-checking lock; for the other kinds the result is not checked.
                otherUnlock = pthread_mutex_unlock(&locks[i]);
            });
            report.Expect(EBUSY, other, (n + "trylock by another thread").c_str());
            if (kind == 2)
                report.Expect(EPERM, otherUnlock, (n + "unlock by another thread").c_str());
            if (kind == 1)
                report.Expect(0, pthread_mutex_unlock(&locks[i]), (n + "first unlock of two").c_str());
            report.Expect(0, pthread_mutex_unlock(&locks[i]), (n + "unlock").c_str());
            // An error-checking lock must refuse a second unlock.
            if (kind == 2)
                report.Expect(true, pthread_mutex_unlock(&locks[i]) != 0, (n + "an error for the unlock of a free error-checking lock").c_str());
            OnThread([&] {
                other = pthread_mutex_trylock(&locks[i]);
                if (other == 0)
                    pthread_mutex_unlock(&locks[i]);
            });
            report.Expect(0, other, (n + "trylock by another thread once let go").c_str());
        }
        pthread_mutex_init(heapLock, nullptr);
        for (int i = 0; i < kConditions; ++i) {
            std::snprintf(name, sizeof name, "round %d, condition %d: ", round, i);
            const std::string n = name;
            report.Expect(0, pthread_cond_init(&conditions[i], nullptr), (n + "init").c_str());
            report.Expect(0, pthread_cond_signal(&conditions[i]), (n + "signal with no waiter").c_str());
            report.Expect(0, pthread_cond_broadcast(&conditions[i]), (n + "broadcast with no waiter").c_str());
            // With a lock of this image (recursive ones held twice) and one of the heap.
            for (pthread_mutex_t* lock : {&locks[i], heapLock}) {
                const std::string with = n + (lock == heapLock ? "with the heap's lock: " : "with a lock of the image: ");
                // Only recursive locks of the image are held twice, matching the kind given above.
                const bool twice = lock != heapLock && (i + round) % 3 == 1;
                pthread_mutex_lock(lock);
                if (twice)
                    pthread_mutex_lock(lock);
                timespec soon = In(2);
                report.Expect(ETIMEDOUT, pthread_cond_timedwait(&conditions[i], lock, &soon), (with + "timed wait").c_str());
                bool in = false, go = false;
                int waited = -1;
                std::function<void()> waiter = [&] {
                    pthread_mutex_lock(lock);
                    in = true;
                    // Waits again on a spurious return before go; an error ends the loop and is
                    // reported through `waited`.
                    while (!go && waited <= 0)
                        waited = pthread_cond_wait(&conditions[i], lock);
                    pthread_mutex_unlock(lock);
                };
                if (twice)
                    pthread_mutex_unlock(lock);
                pthread_mutex_unlock(lock);
                // The lock is let go fully before the waiter starts, so the waiter can take it.
                HANDLE t = Start(&waiter);
                for (bool woken = false; !woken;) {
                    pthread_mutex_lock(lock);
                    // Sets go and signals only once the waiter is inside its wait, which `in` seen
                    // under the lock proves.
                    if (in) {
                        go = true;
                        woken = pthread_cond_signal(&conditions[i]) == 0;
                    }
                    pthread_mutex_unlock(lock);
                    ::SwitchToThread();
                }
                const DWORD ended = ::WaitForSingleObject(t, 30000);
                ::CloseHandle(t);
                report.Expect(WAIT_OBJECT_0, static_cast<int>(ended), (with + "a signalled waiter came out within 30 s").c_str());
                report.Expect(0, waited, (with + "wait").c_str());
                if (twice) {
                    // Taken back as held twice.
                    pthread_mutex_lock(lock);
                    pthread_mutex_lock(lock);
                    soon = In(1);
                    // Its result is not checked; what matters is that the recursive lock comes
                    // back held twice.
                    pthread_cond_timedwait(&conditions[i], lock, &soon);
                    report.Expect(0, pthread_mutex_unlock(lock), (with + "first unlock after a wait").c_str());
                    int other = -1;
                    OnThread([&] { other = pthread_mutex_trylock(lock); if (other == 0) pthread_mutex_unlock(lock); });
                    report.Expect(EBUSY, other, (with + "held once more after a wait").c_str());
                    report.Expect(0, pthread_mutex_unlock(lock), (with + "second unlock after a wait").c_str());
                }
            }
            report.Expect(0, pthread_cond_destroy(&conditions[i]), (n + "destroy").c_str());
        }
        // The heap lock and the image's locks are destroyed each round and initialised again in
        // the next.
        pthread_mutex_destroy(heapLock);
        for (int i = 0; i < kLocks; ++i)
            report.Expect(0, pthread_mutex_destroy(&locks[i]), "destroy of a free lock");
    }
    delete heapLock;
    return report.Failures();
}

int ProbeLastError(char* text, int size)
{
    Report report(text, size);
    constexpr DWORD kError = 0x2badf00d;
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // Each call must leave the thread's last-error value as it was set before it.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"lock and unlock", [] { pthread_mutex_lock(&lock); pthread_mutex_unlock(&lock); }},
        {"timed wait that times out", [] {
             pthread_mutex_lock(&lock);
             const timespec soon = In(2);
             pthread_cond_timedwait(&condition, &lock, &soon);
             pthread_mutex_unlock(&lock);
         }},
        {"timed wait until a past time", [] {
             pthread_mutex_lock(&lock);
             const timespec past{0, 0};
             pthread_cond_timedwait(&condition, &lock, &past);
             pthread_mutex_unlock(&lock);
         }},
        {"std::condition_variable::wait_for", [] {
             std::unique_lock<std::mutex> hold(g_queueLock);
             g_queueReady.wait_for(hold, std::chrono::milliseconds(2));
         }},
        {"signal and broadcast", [] { pthread_cond_signal(&condition); pthread_cond_broadcast(&condition); }},
        {"timed try of a held lock", [] {
             std::unique_lock<std::timed_mutex> held(g_timed);
             DWORD after = 0;
             // The try runs on another thread, whose last error is its own, so the value it ends
             // with is copied back here to be checked.
             OnThread([&] {
                 ::SetLastError(kError);
                 if (g_timed.try_lock_for(std::chrono::milliseconds(2)))
                     g_timed.unlock();
                 after = ::GetLastError();
             });
             ::SetLastError(after);
         }},
        {"once", [] { pthread_once(&once, [] {}); }},
    };
    for (const auto& call : calls) {
        ::SetLastError(kError);
        call.second();
        report.Expect(static_cast<int>(kError), static_cast<int>(::GetLastError()), call.first);
    }
    return report.Failures();
}

}  // extern "C"

// Hands the thread and process detach notices on to the lock layer; a non-null reserved pointer at
// process detach means the process is ending, null that the library is being unloaded.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_THREAD_DETACH)
        brenvik::EndThreadStorage();
    else if (reason == DLL_PROCESS_DETACH) {
        if (reserved)
            brenvik::RuntimeLocksAtProcessEnd();
        else
            brenvik::Unloading();
    }
    return TRUE;
}
