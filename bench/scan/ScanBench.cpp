// Scans per second of the same 64 KB buffers, at 1, 8 and 32 threads, three
// ways:
//   direct         direct calls of the stand-in engine (its asynchronous scan
//                  call, completed through a minimal callback that wakes the
//                  waiting thread through a condition variable);
//   direct + read  the same, each scan preceded by the one settings check
//                  every scan of the wrapper must make: the value
//                  CommonFilesPath read through a key handle kept open (as
//                  the wrapper reads it) and the folder it names tested;
//   AV_ScanMemory  through the wrapper DLL.
// After one unmeasured warm-up round of each, the three are measured in
// back-to-back rounds whose order rotates; a ratio of a thread count is the
// median of the rounds' ratios (robust against a busy machine); the best
// round of each is shown too. Then the time a scan takes through the wrapper
// beyond direct + read (the median of the rounds), which stays flat from 1 to
// 32 threads when scans do not queue behind each other in the wrapper. The two
// ratios, AV_ScanMemory / direct and AV_ScanMemory / (direct + read), come last.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kave8Control.h"
#include "OrvaneAntiVirus.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr int kBuffers = 16;
DWORD kRoundMs = 500;  // length of one measurement (second argument)
int kRounds = 5;  // rounds per figure (first argument)
constexpr int kMaxThreads = 32;

std::vector<std::string> g_buffers;

void MakeBuffers() {
    unsigned seed = 20261215u;
    for (int b = 0; b < kBuffers; ++b) {
        std::string s(kBufferSize - 1, ' ');
        for (char& c : s) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>('!' + (seed >> 16) % 90);
        }
        if (b % 2) {  // every other buffer carries the test signature, at different places
            const std::string sig = KAVE8_TEST_SIGNATURE;
            size_t at = (b * 3917u) % (s.size() - sig.size());
            s.replace(at, sig.size(), sig);
        }
        g_buffers.push_back(s);
    }
}

bool Infected(int b) { return b % 2 != 0; }

// ---- direct engine client ------------------------------------------------

// One waiting scan per thread. Its completion is handed over with a
// condition variable, the cheapest wake-up of another thread (no kernel
// object, as the wrapper's own wait), so that "direct" is the floor.
struct Slot {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE completed = CONDITION_VARIABLE_INIT;
    bool done = false;
    LONG status = -1;
};
Slot g_slots[kMaxThreads];

LONG KAV_CALL DirectCallback(LONG event, LONG code, LONG_PTR, const char*, const char*, LONG_PTR,
                             LONG_PTR, DWORD id) {
    if (event == KAV_EVENT_SCAN_COMPLETE) {
        Slot& s = g_slots[(id >> 24) % kMaxThreads];
        AcquireSRWLockExclusive(&s.lock);
        s.status = code;
        s.done = true;
        ReleaseSRWLockExclusive(&s.lock);
        WakeConditionVariable(&s.completed);
    }
    return 0;
}

// Waits (bounded) for the completion of the slot's scan; its status or -1.
LONG WaitForCompletion(Slot& s, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    AcquireSRWLockExclusive(&s.lock);
    while (!s.done) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableSRW(&s.completed, &s.lock, static_cast<DWORD>(deadline - now), 0);
    }
    const LONG status = s.done ? s.status : -1;
    s.done = false;
    ReleaseSRWLockExclusive(&s.lock);
    return status;
}

struct Engine {
    HMODULE module = nullptr;
    KavFnInitialize init = nullptr;
    KavFnVoid deinit = nullptr;
    KavFnScanMemory scanMemory = nullptr;
};

template <typename Fn>
Fn Proc(HMODULE m, const char* name) {
    FARPROC p = GetProcAddress(m, name);
    Fn fn;
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
}

struct Wrapper {
    HMODULE module = nullptr;
    PFN_AV_Init init = nullptr;
    PFN_AV_Uninit uninit = nullptr;
    PFN_AV_ScanMemory scanMemory = nullptr;
};

struct Folders {
    std::string bin, common, data, bases, temp, host;
};

std::string BinDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

void SetValue(const char* key, const char* name, const std::string& value) {
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) == 0) {
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(k);
    }
}

Folders Prepare() {
    Folders f;
    f.bin = BinDir();
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string root = std::string(tmp) + "scanbench" + std::to_string(GetCurrentProcessId()) + "\\";
    f.common = root + "common";
    f.data = root + "data\\";
    f.bases = f.data + "bases";
    f.host = root + "host\\App";
    f.temp = root + "host\\Queues\\Temp\\";
    for (const std::string& d : {root, f.common, f.data, f.bases, root + "host", f.host, root + "host\\Queues", f.temp})
        CreateDirectoryA(d.c_str(), nullptr);
    SetValue("SOFTWARE\\Orvane Technologies\\AntiVirus", "CommonFilesPath", f.common);
    SetValue("SOFTWARE\\Orvane Technologies\\AntiVirus", "AppPath", f.bin);
    SetValue("SOFTWARE\\Orvane Technologies\\AntiVirus\\AVCommon", "Folder", f.data);
    SetValue("SOFTWARE\\Orvane Technologies\\Quillmar", "AppPath", f.host);
    return f;
}

// Runs `threads` threads calling scan(thread, buffer index) for kRoundMs;
// returns scans per second. Counts wrong results into errors.
template <typename ScanFn>
double Measure(int threads, ScanFn scan, std::atomic<long>& errors) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            long n = 0;
            int b = t % kBuffers;
            while (!stop) {
                if (!scan(t, b)) ++errors;
                ++n;
                b = (b + 1) % kBuffers;
            }
            total += n;
        });
    }
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    go = true;
    Sleep(kRoundMs);
    stop = true;
    for (auto& th : pool) th.join();
    QueryPerformanceCounter(&end);
    double seconds = double(end.QuadPart - start.QuadPart) / double(freq.QuadPart);
    return double(total.load()) / seconds;
}

// The settings check of a scan as the wrapper makes it: CommonFilesPath of
// HKLM\SOFTWARE\Orvane Technologies\AntiVirus through a handle opened once,
// then the folder it names must exist.
class CommonFolderCheck {
public:
    bool Open() {
        return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies\\AntiVirus", 0, KEY_QUERY_VALUE,
                             &key_) == ERROR_SUCCESS;
    }
    void Close() {
        if (key_) RegCloseKey(key_);
        key_ = nullptr;
    }
    bool Present() const {
        char buffer[1024];
        DWORD size = sizeof buffer;
        if (RegQueryValueExA(key_, "CommonFilesPath", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
                ERROR_SUCCESS || size <= 1)
            return false;
        buffer[size - 1] = '\0';
        DWORD attributes = GetFileAttributesA(buffer);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

private:
    HKEY key_ = nullptr;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kRounds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) kRoundMs = static_cast<DWORD>(std::max(50, std::atoi(argv[2])));
    MakeBuffers();
    Folders f = Prepare();

    Engine engine;
    engine.module = LoadLibraryA((f.bin + "kave8.dll").c_str());
    Wrapper wrapper;
    wrapper.module = LoadLibraryA((f.bin + "OrvaneAntiVirus.dll").c_str());
    if (!engine.module || !wrapper.module) {
        std::fprintf(stderr, "scan_bench: kave8.dll or OrvaneAntiVirus.dll missing in %s\n", f.bin.c_str());
        return 2;
    }
    engine.init = Proc<KavFnInitialize>(engine.module, "kavef53");
    engine.deinit = Proc<KavFnVoid>(engine.module, "kavef30");
    engine.scanMemory = Proc<KavFnScanMemory>(engine.module, "kavef07");
    wrapper.init = Proc<PFN_AV_Init>(wrapper.module, "AV_Init");
    wrapper.uninit = Proc<PFN_AV_Uninit>(wrapper.module, "AV_Uninit");
    wrapper.scanMemory = Proc<PFN_AV_ScanMemory>(wrapper.module, "AV_ScanMemory");

    std::atomic<long> errors{0};
    std::vector<unsigned> counters(kMaxThreads, 0);
    auto direct = [&](int t, int b) {
        DWORD id = (static_cast<DWORD>(t) << 24) | (++counters[t] & 0xFFFFFF);
        const std::string& buf = g_buffers[b];
        if (engine.scanMemory(buf.c_str(), static_cast<DWORD>(buf.size()), 4, 0x23E3, 4, 300000, id, 0, 0) < 0)
            return false;
        return WaitForCompletion(g_slots[t], 540000) == (Infected(b) ? KAV_STATUS_INFECTED : KAV_STATUS_CLEAN);
    };
    auto viaWrapper = [&](int, int b) {
        char result[AV_RESULT_TEXT_SIZE];
        int code = wrapper.scanMemory(g_buffers[b].c_str(), result, true);
        return code == (Infected(b) ? AV_RESULT_INFECTED : AV_RESULT_CLEAN);
    };

    CommonFolderCheck folderCheck;
    auto directWithRead = [&](int t, int b) { return folderCheck.Present() && direct(t, b); };

    auto runDirect = [&](int threads, bool withRead, double& rate) {
        if (withRead && !folderCheck.Open()) {
            std::fprintf(stderr, "scan_bench: the settings key cannot be opened\n");
            return false;
        }
        if (engine.init(f.temp.c_str(), f.bases.c_str(), 4, 0, 0, 0, DirectCallback, f.data.c_str(), 1) < 0) {
            std::fprintf(stderr, "scan_bench: engine initialisation failed\n");
            return false;
        }
        rate = withRead ? Measure(threads, directWithRead, errors) : Measure(threads, direct, errors);
        engine.deinit();
        if (withRead) folderCheck.Close();
        return true;
    };
    auto runWrapper = [&](int threads, double& rate) {
        if (wrapper.init() != 0) {
            std::fprintf(stderr, "scan_bench: AV_Init failed\n");
            return false;
        }
        rate = Measure(threads, viaWrapper, errors);
        wrapper.uninit();
        return true;
    };
    // One measurement of kind k: 0 direct, 1 direct + read, 2 AV_ScanMemory.
    auto run = [&](int kind, int threads, double& rate) {
        return kind == 2 ? runWrapper(threads, rate) : runDirect(threads, kind == 1, rate);
    };

    std::printf("scan benchmark (%d-bit): %d buffers of %u bytes, %d rounds of %lu ms after a warm-up\n",
                static_cast<int>(sizeof(void*) * 8), kBuffers, static_cast<unsigned>(kBufferSize), kRounds, kRoundMs);
    const int threadCounts[] = {1, 8, 32};
    double ratioDirect[3], ratioRead[3], addedUs[3];
    for (int i = 0; i < 3; ++i) {
        int threads = threadCounts[i];
        double best[3] = {0, 0, 0};
        std::vector<double> perDirect, perRead;  // AV_ScanMemory / direct, / (direct + read) of one round
        std::vector<double> perAdded;            // a scan's time through the wrapper beyond direct + read
        // One unmeasured round first (thread start-up, first touches of the
        // buffers, engine start), then the measured rounds, the order of the
        // three rotating so that none always runs on a machine another has
        // just warmed.
        for (int r = -1; r < kRounds; ++r) {
            double rate[3] = {0, 0, 0};
            for (int n = 0; n < 3; ++n) {
                const int kind = (n + (r < 0 ? 0 : r)) % 3;
                if (!run(kind, threads, rate[kind])) return 2;
            }
            if (r < 0) continue;
            for (int k = 0; k < 3; ++k) best[k] = std::max(best[k], rate[k]);
            if (rate[0] > 0) perDirect.push_back(rate[2] / rate[0]);
            if (rate[1] > 0) perRead.push_back(rate[2] / rate[1]);
            // Each thread runs one scan at a time: a scan takes threads / rate.
            if (rate[1] > 0 && rate[2] > 0) perAdded.push_back(1e6 * threads * (1.0 / rate[2] - 1.0 / rate[1]));
        }
        addedUs[i] = Median(perAdded);
        ratioDirect[i] = Median(perDirect);
        ratioRead[i] = Median(perRead);
        std::printf("threads %2d: direct %9.0f   direct + read %9.0f   AV_ScanMemory %9.0f scans/s (best rounds)\n",
                    threads, best[0], best[1], best[2]);
        std::fflush(stdout);
    }
    if (errors.load()) std::printf("wrong results: %ld\n", errors.load());
    std::printf("time a scan takes through AV_ScanMemory beyond direct + read, at 1, 8, 32 threads: "
                "%.1f %.1f %.1f us\n", addedUs[0], addedUs[1], addedUs[2]);
    std::printf("ratio AV_ScanMemory / direct          at 1, 8, 32 threads: %.3f %.3f %.3f\n", ratioDirect[0],
                ratioDirect[1], ratioDirect[2]);
    std::printf("ratio AV_ScanMemory / (direct + read) at 1, 8, 32 threads: %.3f %.3f %.3f\n", ratioRead[0],
                ratioRead[1], ratioRead[2]);
    FreeLibrary(wrapper.module);
    FreeLibrary(engine.module);
    return errors.load() ? 1 : 0;
}
