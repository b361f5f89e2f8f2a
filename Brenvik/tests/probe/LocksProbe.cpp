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

#include "LocksProbe.h"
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

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_THREAD_DETACH)
        brenvik::EndThreadStorage();
    else if (reason == DLL_PROCESS_DETACH && !reserved) {
        brenvik::FreeThreadStorage();
        __gnu_cxx::__freeres();
    }
    return TRUE;
}
