// A library linked as the plug-in is, with the runtime's locks and
// condition variables taken by the plug-in's own, whose exports run the
// runtime's uses of them: a function-local static that several threads meet
// at once, the standard locks and condition variables at namespace scope,
// and exceptions thrown on several threads together.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <functional>
#include <vector>

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "LocksProbe.h"
#include "RuntimeLocks.h"
#include "ThreadStorage.h"

namespace {

std::mutex g_counterLock;
long g_counter = 0;
std::recursive_mutex g_recursive;
std::timed_mutex g_timed;
std::mutex g_queueLock;
std::condition_variable g_queueReady;
std::vector<int> g_queue;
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
    static Slow slow;
    return slow.value;
}

std::mutex g_endLock;
thread_local int t_uses[16];

// The library's destructors: what they do at the unload or the process's end.
struct AtTheEnd {
    bool useAtUnload = false;
    std::string marker;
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
    HANDLE t = ::CreateThread(nullptr, 0, RunWork, &work, 0, nullptr);
    ::WaitForSingleObject(t, INFINITE);
    ::CloseHandle(t);
}

// Runs `work` on `threads` threads released together.
template <typename Work>
void Together(int threads, Work work)
{
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::function<void()>> works;
    for (int i = 0; i < threads; ++i)
        works.emplace_back([&, i] {
            ::WaitForSingleObject(go, INFINITE);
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

}  // namespace

extern "C" {

void ProbeStaticOnce(int threads, int* constructions, int* wrong)
{
    std::atomic<int> bad{0};
    Together(threads, [&](int) {
        if (SlowValue() != 42)
            ++bad;
    });
    *constructions = g_constructions.load();
    *wrong = bad.load();
}

long ProbeCounter(int threads, int rounds)
{
    g_counter = 0;
    Together(threads, [&](int) {
        for (int r = 0; r < rounds; ++r) {
            std::lock_guard<std::mutex> hold(g_counterLock);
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
    g_recursive.lock();
    g_recursive.lock();
    bool otherGot = true;
    OnThread([&] { otherGot = g_recursive.try_lock(); if (otherGot) g_recursive.unlock(); });
    if (otherGot)
        return 1;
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
        const bool came = g_queueReady.wait_for(hold, std::chrono::milliseconds(100), [] { return !g_queue.empty(); });
        *timedOutAfterMs = came ? -1
                                : static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - begin).count());
    }
    long received = 0;
    std::vector<std::function<void()>> consumer{[&] {
        const long expected = static_cast<long>(producers) * items;
        std::unique_lock<std::mutex> hold(g_queueLock);
        while (received < expected) {
            g_queueReady.wait(hold, [] { return !g_queue.empty(); });
            received += static_cast<long>(g_queue.size());
            g_queue.clear();
        }
    }};
    HANDLE consuming = ::CreateThread(nullptr, 0, RunWork, &consumer[0], 0, nullptr);
    Together(producers, [&](int) {
        for (int i = 0; i < items; ++i) {
            {
                std::lock_guard<std::mutex> hold(g_queueLock);
                g_queue.push_back(i);
            }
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
                throw std::runtime_error("probe " + std::to_string(t) + "/" + std::to_string(i));
            } catch (const std::runtime_error& e) {
                if (e.what()[0] == 'p')
                    ++caught;
            }
        }
    });
    return caught.load();
}

long ProbeThrowHere(int each)
{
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
    std::unique_lock<std::mutex> hold(g_queueLock);
    for (int i = 0; i < rounds; ++i) {
        // Times between whole milliseconds, and whole ones.
        const auto until = Clock::now() + std::chrono::microseconds(1000 * (1 + i % 3) + (i % 2) * 500);
        g_queueReady.wait_until(hold, until, [] { return false; });
        if (Clock::now() < until)
            ++*conditionEarly;
    }
    hold.unlock();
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

int ProbeDestroyWhileWaking(int rounds)
{
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t woken;
    static pthread_cond_t next;
    int done = 0;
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
    g_atTheEnd.useAtUnload = true;
}

void ProbeHoldAtProcessEnd(const char* marker)
{
    g_atTheEnd.marker = marker;
    HANDLE held = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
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

}  // extern "C"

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
