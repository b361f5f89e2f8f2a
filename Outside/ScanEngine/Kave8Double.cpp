// Stand-in for the scanning engine library "kave8.dll": exports the engine's
// 94 entry points with the signatures of KavEngineApi.h, runs scans on threads
// of its own and reports them through the caller's event callback, reloads its
// "definitions" when its bases folder changes, and records what it was called
// with. Deterministic: every outcome follows from the scanned data, the bases
// folder and the steering calls of Kave8Control.h.
#include "Kave8Control.h"
#include "Raii.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- call recording --------------------------------------------------------

constexpr int kEventSlotBase = 300;
// Slots 0 to 299 count the numbered kavefN entry points directly; event slots start at
// kEventSlotBase, and 320 leaves room above it for the event slots 301 to 306.
constexpr int kSlotCount = 320;
volatile LONG g_counts[kSlotCount];
volatile LONG g_lastSeq[kSlotCount];
// Global call-and-event counter shared by all slots. TestDouble_Reset clears the per-slot tables
// but not this counter, so sequence numbers keep rising across resets.
volatile LONG g_sequence;

// Maps a callback event to its own recording slot, 301 to 305. Every event not listed here shares
// slot 306.
int EventSlot(LONG event) {
    switch (event) {
    case KAV_EVENT_NOTICE: return kEventSlotBase + 1;
    case KAV_EVENT_DETAIL: return kEventSlotBase + 2;
    case KAV_EVENT_SCAN_COMPLETE: return kEventSlotBase + 3;
    case KAV_EVENT_RELOAD_START: return kEventSlotBase + 4;
    case KAV_EVENT_RELOAD_END: return kEventSlotBase + 5;
    default: return kEventSlotBase + 6;
    }
}

// Turns a name such as "kavef53" into slot 53, or "event32" into the slot EventSlot gives for
// event 32. A null name, an unknown prefix, or a kavef number outside 0 to 299 gives -1, which the
// callers treat as never called.
int SlotOfName(const char* name) {
    if (!name) return -1;
    int n = 0;
    if (std::sscanf(name, "kavef%d", &n) == 1 && n >= 0 && n < kEventSlotBase) return n;
    if (std::sscanf(name, "event%d", &n) == 1) return EventSlot(n);
    return -1;
}

// Counts the slot and stamps it with a fresh global sequence number, so tests can order calls and
// events against each other. Slots out of range are ignored.
void Record(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    LONG seq = InterlockedIncrement(&g_sequence);
    InterlockedIncrement(&g_counts[slot]);
    InterlockedExchange(&g_lastSeq[slot], seq);
}

// Truncating copy that always terminates; size must be at least 1. Example: a 300-character src
// into a 260-byte field keeps 259 characters and a terminating zero. A null src gives an empty
// string.
void CopyText(char* dst, size_t size, const char* src) {
    if (!src) src = "";
    size_t n = std::min(size - 1, std::strlen(src));
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// ---- engine state ----------------------------------------------------------

struct Event {
    LONG event = 0;
    LONG code = 0;
    std::string object;
    std::string detail;
    // Passed to the callback as its last argument, so a caller can match completions to the scan
    // call that carried the same session id.
    DWORD sessionId = 0;
};

// A unit of work for the engine threads: a scan to run, or events to deliver.
struct Job {
    bool isScan = false;
    std::string data;         // the object's bytes (scan jobs)
    std::string objectName;   // reported object name
    bool openFailed = false;  // a file that could not be read
    // Status reported with the completion instead of clean or infected when openFailed is set.
    LONG openStatus = 0;
    DWORD sessionId = 0;
    std::vector<Event> events;  // delivery jobs
    // Delivered thenDelayMs after the events above (a duplicate completion
    // always comes after the original).
    std::vector<Event> then;
    DWORD thenDelayMs = 0;
};

// The steering of one scan, filled by ParseDirective from a #KAVE8{...} directive. Each field's
// default means "behave as if no directive were present".
struct Outcome {
    bool statusGiven = false;
    LONG status = 0;
    bool detailGiven = false;
    std::string detail;
    DWORD delayMs = 0;
    int complete = 0;  // 0 normal, 1 none, 2 twice
    DWORD againMs = 0;
    bool queueFull = false;
    bool refuse = false;
    LONG refuseCode = 0;
    bool objNameGiven = false;
    std::string objName;
};

struct Engine {
    Engine() { InitializeCriticalSection(&cs); }
    CRITICAL_SECTION cs;  // guards everything below
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
    bool initialised = false;
    bool stopping = false;
    KavEventCallback callback = nullptr;
    std::string basesFolder;
    KavBasesInfo bases{};
    std::deque<Job> ready;
    // Delayed jobs keyed by the tick count at which they become due; a multimap keeps several jobs
    // due at the same tick.
    std::multimap<ULONGLONG, Job> timed;
    // Jobs accepted but not yet finished, scan and delivery jobs alike. StartScan compares it with
    // KAVE8_QUEUE_LIMIT, and each worker lowers it after running a job.
    size_t pending = 0;
    std::vector<raii::Handle> workers;
    raii::Handle watcher;
    raii::Handle watcherStop;
    std::string basesSnapshot;  // the bases folder when the watcher started
    // Changed only with Interlocked calls, outside the lock, so TestDouble_GetThreadCount can read
    // it without locking.
    volatile LONG threads = 0;
    volatile LONG reloads = 0;
    LONG reloadDelayMs = 50;
    LONG settleMs = KAVE8_BASES_SETTLE_MS;

    // steering and records
    std::vector<LONG> initResults;
    // Index of the next answer in initResults; kavef53 advances it once per call until the list
    // runs out.
    size_t initNext = 0;
    LONG unloadPositives = 0;
    std::vector<Kave8InitCall> initCalls;
    std::vector<Kave8ScanCall> scanCalls;
    // Counts every scan call, including refused ones and those beyond the 4096 kept in scanCalls.
    LONG scanCallCount = 0;
};

Engine& E() {
    // Allocated once and never deleted, so its destructor never runs while engine threads may
    // still be using it at process exit.
    static Engine* engine = new Engine;  // lives as long as the process
    return *engine;
}

class Lock {
public:
    // Scoped hold of the engine's critical section; the constructor enters it and the destructor
    // leaves it.
    explicit Lock(Engine& e) : cs_(&e.cs) { EnterCriticalSection(cs_); }
    ~Lock() { LeaveCriticalSection(cs_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
private:
    CRITICAL_SECTION* cs_;
};

ULONGLONG Now() { return GetTickCount64(); }

// Reads the database record from the bases folder (defaults when absent).
KavBasesInfo ReadBases(const std::string& folder) {
    KavBasesInfo info{};
    std::string ini = folder + "\\" KAVE8_BASES_FILE;
    LONG files = 0;
    WIN32_FIND_DATAA fd;
    // Counts the plain files in the folder. This count becomes the default record count when the
    // ini file gives none. Example: three files and no Records key give recordCount 3; kavbase.ini
    // itself is included in the count.
    raii::FindHandle find(FindFirstFileA((folder + "\\*").c_str(), &fd));
    if (find) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
        } while (FindNextFileA(find.get(), &fd));
    }
    // GetPrivateProfileIntA returns the given default when the file or key is missing, so an
    // absent kavbase.ini still yields a complete record.
    info.recordCount = static_cast<LONG>(GetPrivateProfileIntA("Bases", "Records", files, ini.c_str()));
    info.year = static_cast<LONG>(GetPrivateProfileIntA("Bases", "Year", 2026, ini.c_str()));
    info.month = static_cast<LONG>(GetPrivateProfileIntA("Bases", "Month", 1, ini.c_str()));
    info.day = static_cast<LONG>(GetPrivateProfileIntA("Bases", "Day", 1, ini.c_str()));
    return info;
}

// What the bases folder looks like now: names, sizes and write times.
std::string BasesSnapshot(const std::string& folder) {
    std::string snap;
    WIN32_FIND_DATAA fd;
    raii::FindHandle find(FindFirstFileA((folder + "\\*").c_str(), &fd));
    // A missing folder gets its own snapshot text, so creating or deleting the folder counts as a
    // change.
    if (!find) return "<missing>";
    do {
        // "." and ".." change with their folders: a file written beside the
        // bases folder is no change of the bases.
        if (std::strcmp(fd.cFileName, ".") == 0 || std::strcmp(fd.cFileName, "..") == 0) continue;
        char line[MAX_PATH + 64];
        // Name, size and last write time per entry. A rewrite that keeps the size still differs
        // through its write time.
        std::snprintf(line, sizeof line, "%s|%lu|%lu|%lu|%lu\n", fd.cFileName, fd.nFileSizeHigh,
                      fd.nFileSizeLow, fd.ftLastWriteTime.dwHighDateTime,
                      fd.ftLastWriteTime.dwLowDateTime);
        snap += line;
    } while (FindNextFileA(find.get(), &fd));
    std::sort(snap.begin(), snap.end());  // order-independent comparison
    return snap;
}

// The slot is counted before the callback runs, so a callback that queries the call counts already
// sees this delivery.
void Deliver(KavEventCallback cb, const Event& ev) {
    if (!cb) return;
    Record(EventSlot(ev.event));
    cb(ev.event, ev.code, 0, ev.object.c_str(), ev.detail.c_str(), 0, 0, ev.sessionId);
}

// ---- directive parsing -----------------------------------------------------

LONG ParseNumber(const std::string& v) {
    // Base 0 takes decimal, 0x hex, and leading-zero octal. Text that is not a number gives 0.
    return static_cast<LONG>(std::strtoll(v.c_str(), nullptr, 0));
}

// Only the first directive in the data counts, and an unclosed one is ignored. Example:
// "#KAVE8{status=3;delay=200}" sets status 3 and a 200 ms delay. Items without '=' and unknown
// keys are skipped, and a later repeat of a key overrides an earlier one.
Outcome ParseDirective(const std::string& data) {
    Outcome o;
    size_t at = data.find(KAVE8_DIRECTIVE_OPEN);
    if (at == std::string::npos) return o;
    size_t start = at + std::strlen(KAVE8_DIRECTIVE_OPEN);
    size_t end = data.find('}', start);
    if (end == std::string::npos) return o;
    std::string body = data.substr(start, end - start);
    size_t pos = 0;
    // The <= lets the last item, which has no trailing ';', be read: when no ';' is found, semi
    // becomes body.size() and pos then steps past the end.
    while (pos <= body.size()) {
        size_t semi = body.find(';', pos);
        if (semi == std::string::npos) semi = body.size();
        std::string item = body.substr(pos, semi - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::string key = item.substr(0, eq), value = item.substr(eq + 1);
            if (key == "status") { o.statusGiven = true; o.status = ParseNumber(value); }
            else if (key == "detail") { o.detailGiven = true; o.detail = value; }
            else if (key == "detaillen") {
                o.detailGiven = true;
                LONG n = std::max<LONG>(0, ParseNumber(value));
                o.detail.clear();
                // Builds an N-character detail from the repeating alphabet. Example: detaillen=28
                // gives "ABCDEFGHIJKLMNOPQRSTUVWXYZAB". Negative values give an empty detail.
                for (LONG i = 0; i < n; ++i) o.detail += static_cast<char>('A' + i % 26);
            }
            else if (key == "delay") o.delayMs = static_cast<DWORD>(ParseNumber(value));
            else if (key == "complete") o.complete = value == "none" ? 1 : value == "twice" ? 2 : 0;
            else if (key == "again") o.againMs = static_cast<DWORD>(ParseNumber(value));
            else if (key == "queuefull") o.queueFull = ParseNumber(value) != 0;
            else if (key == "refuse") { o.refuse = true; o.refuseCode = ParseNumber(value); }
            else if (key == "objname") { o.objNameGiven = true; o.objName = value; }
        }
        pos = semi + 1;
    }
    return o;
}

// The searcher is built once, on first use, and reused for every scan.
bool HasSignature(const std::string& data) {
    static const std::string sig = KAVE8_TEST_SIGNATURE;
    static const std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher(
        sig.begin(), sig.end());
    return std::search(data.begin(), data.end(), searcher) != data.end();
}

// ---- engine threads --------------------------------------------------------

void Enqueue(Job&& job, DWORD delayMs) {
    // Caller holds the engine's lock.
    Engine& e = E();
    // Jobs without a delay go straight to the ready queue. Either way one waiting worker is woken
    // to look at the queues.
    if (delayMs == 0) e.ready.push_back(std::move(job));
    else e.timed.emplace(Now() + delayMs, std::move(job));
    WakeConditionVariable(&e.wake);
}

std::string Upper(std::string s) {
    for (char& c : s) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Schedules events that follow ones just delivered.
void ScheduleAfter(std::vector<Event>&& events, DWORD delayMs) {
    if (events.empty()) return;
    Engine& e = E();
    Lock l(e);
    Job j;
    j.events = std::move(events);
    Enqueue(std::move(j), delayMs);
    ++e.pending;
}

// Runs one scan: decides the outcome and delivers or schedules its events.
void RunScan(Job& job) {
    // The directive is parsed again here because kavef05 and kavef07 use only refuse and objname
    // from it.
    Outcome o = ParseDirective(job.data);
    bool infected = !job.openFailed && HasSignature(job.data);
    // A file that could not be opened keeps its open status and is never reported infected; a
    // status= directive still overrides it.
    LONG status = job.openFailed ? job.openStatus : (infected ? KAV_STATUS_INFECTED : KAV_STATUS_CLEAN);
    std::string detail = infected ? KAVE8_TEST_SIGNATURE_NAME : "";
    if (o.statusGiven) status = o.status;
    if (o.detailGiven) detail = o.detail;
    const std::string& name = job.objectName;

    std::vector<Event> now, later;
    // Queue-full steering first sends the notice and then a decoy completion. The decoy carries
    // status KAV_STATUS_ERROR and the name in upper case. Both are sent before the real events.
    if (o.queueFull) {
        now.push_back({KAV_EVENT_NOTICE, KAV_E_QUEUE_FULL, name, "", job.sessionId});
        now.push_back({KAV_EVENT_SCAN_COMPLETE, KAV_STATUS_ERROR, Upper(name), "", job.sessionId});
    }
    // complete=none sends neither the detail nor the completion. complete=twice with again=0
    // appends the duplicate right after the original.
    if (o.complete != 1) {
        if (!detail.empty()) later.push_back({KAV_EVENT_DETAIL, 0, name, detail, job.sessionId});
        later.push_back({KAV_EVENT_SCAN_COMPLETE, status, name, "", job.sessionId});
        if (o.complete == 2 && o.againMs == 0)
            later.push_back({KAV_EVENT_SCAN_COMPLETE, status, name, "", job.sessionId});
    }

    Engine& e = E();
    KavEventCallback cb;
    {
        Lock l(e);
        // The callback is read once under the lock. The events of this scan then go to that
        // callback even if kavef30 clears it meanwhile.
        cb = e.callback;
    }
    for (const Event& ev : now) Deliver(cb, ev);
    std::vector<Event> duplicate;
    if (o.complete == 2 && o.againMs > 0)
        duplicate.push_back({KAV_EVENT_SCAN_COMPLETE, status, name, "", job.sessionId});
    {
        Lock l(e);
        // With a delay, the real events and any later duplicate move into one timed job, and the
        // vectors are emptied so the lines below send nothing now. The duplicate rides in the
        // job's then list, so it is only scheduled after the delayed events have been delivered.
        if (o.delayMs > 0 && !later.empty()) {
            Job j;
            j.events = std::move(later);
            later.clear();
            j.then = std::move(duplicate);
            duplicate.clear();
            j.thenDelayMs = o.againMs;
            Enqueue(std::move(j), o.delayMs);
            ++e.pending;
        }
    }
    for (const Event& ev : later) Deliver(cb, ev);
    // Without a delay, the duplicate is scheduled after the original completion has just been
    // delivered. An empty vector schedules nothing.
    ScheduleAfter(std::move(duplicate), o.againMs);
}

// Threads are counted by their creator and uncount themselves when they end.
DWORD WINAPI WorkerProc(LPVOID) {
    Engine& e = E();
    // The lock is held throughout except while a job runs. This lets RunScan and ScheduleAfter
    // take it again.
    EnterCriticalSection(&e.cs);
    while (!e.stopping) {
        if (!e.ready.empty()) {
            Job job = std::move(e.ready.front());
            e.ready.pop_front();
            KavEventCallback cb = e.callback;
            // Released before the callback runs, so a callback may call back into the engine
            // without deadlocking.
            LeaveCriticalSection(&e.cs);
            try {
                if (job.isScan) {
                    RunScan(job);
                } else {
                    for (const Event& ev : job.events) Deliver(cb, ev);
                    ScheduleAfter(std::move(job.then), job.thenDelayMs);
                }
            } catch (...) {
                // A scan that cannot be run is dropped, like one the engine lost.
            }
            EnterCriticalSection(&e.cs);
            // The check keeps pending from wrapping when kavef30 reset it to 0 while this job was
            // running.
            if (e.pending > 0) --e.pending;
            continue;
        }
        ULONGLONG now = Now();
        if (!e.timed.empty() && e.timed.begin()->first <= now) {
            // A due timed job moves to the ready queue and the loop restarts, so it runs on the
            // next pass.
            e.ready.push_back(std::move(e.timed.begin()->second));
            e.timed.erase(e.timed.begin());
            continue;
        }
        DWORD wait = 1000;
        if (!e.timed.empty())
            wait = static_cast<DWORD>(std::min<ULONGLONG>(wait, e.timed.begin()->first - now));
        SleepConditionVariableCS(&e.wake, &e.cs, wait);
    }
    LeaveCriticalSection(&e.cs);
    InterlockedDecrement(&e.threads);
    return 0;
}

// Watches the bases folder and runs an automatic reload when it changes.
DWORD WINAPI WatcherProc(LPVOID) try {
    Engine& e = E();
    std::string folder;
    HANDLE stop;
    {
        Lock l(e);
        folder = e.basesFolder;
        stop = e.watcherStop.get();
    }
    std::string last;
    {
        Lock l(e);
        // The baseline is the snapshot kavef38 took when it started this thread, not a new one. A
        // change made between that call and this line therefore still causes a reload.
        last = e.basesSnapshot;
    }
    // A reload starts once the folder has stayed as it is for the settle
    // time, so the files of one install give one reload.
    std::string seen = last;
    ULONGLONG changedAt = Now();
    // Polls every KAVE8_BASES_POLL_MS until the stop event is set; a set event ends the loop at
    // once.
    while (WaitForSingleObject(stop, KAVE8_BASES_POLL_MS) == WAIT_TIMEOUT) {
        std::string snap = BasesSnapshot(folder);
        // Each new difference restarts the settle timer. Example: with 400 ms settle, files
        // written at 0 and 300 ms give one reload about 700 ms or later.
        if (snap != seen) {
            seen = snap;
            changedAt = Now();
        }
        // Folder is back to, or still at, the last loaded state: no reload.
        if (seen == last) continue;
        KavEventCallback cb;
        LONG delay, settle;
        {
            Lock l(e);
            cb = e.callback;
            delay = e.reloadDelayMs;
            settle = e.settleMs;
        }
        // A negative settle time counts as 0, so the reload starts at the first poll that sees a
        // change.
        if (Now() - changedAt < static_cast<ULONGLONG>(std::max<LONG>(0, settle))) continue;
        Deliver(cb, {KAV_EVENT_RELOAD_START, 0, "", "", 0});
        // The delay between the two events waits on the stop event, so stopping the watcher cuts a
        // reload short. The reload then still finishes and sends its end event.
        WaitForSingleObject(stop, static_cast<DWORD>(std::max<LONG>(0, delay)));
        KavBasesInfo info = ReadBases(folder);
        {
            Lock l(e);
            e.bases = info;
        }
        // The new baseline is taken after the reload. Changes made during the reload delay become
        // part of it and start no second reload.
        last = BasesSnapshot(folder);
        seen = last;
        changedAt = Now();
        InterlockedIncrement(&e.reloads);
        Deliver(cb, {KAV_EVENT_RELOAD_END, 0, "", "", 0});
    }
    InterlockedDecrement(&e.threads);
    return 0;
} catch (...) {
    InterlockedDecrement(&E().threads);
    return 1;
}

// Ends the watcher thread (caller does not hold the lock).
void StopWatcher() {
    Engine& e = E();
    raii::Handle thread;
    {
        Lock l(e);
        // Nothing to do when no watcher is running. This makes repeated stops harmless.
        if (!e.watcher) return;
        SetEvent(e.watcherStop.get());
        thread = std::move(e.watcher);
    }
    // Waited on outside the lock, because the watcher takes the lock during its reload. Waiting
    // while holding it would block both threads.
    WaitForSingleObject(thread.get(), 10000);
    Lock l(e);
    e.watcherStop.reset();
}

KAVRESULT StartScan(LONG kind, Job&& job, const Outcome& o, Kave8ScanCall& rec) {
    Engine& e = E();
    Lock l(e);
    KAVRESULT r = 0;
    // The order of refusals: an engine that is not running beats refuse=, and refuse= beats a full
    // queue.
    if (!e.initialised || e.stopping) r = KAVE8_E_NOT_INITIALISED;
    else if (o.refuse) r = o.refuseCode;
    else if (e.pending >= KAVE8_QUEUE_LIMIT) r = KAV_E_QUEUE_FULL;
    rec.kind = kind;
    rec.result = r;
    ++e.scanCallCount;
    // Refused calls are recorded too. Only the first 4096 are kept, while scanCallCount goes on
    // counting.
    if (e.scanCalls.size() < 4096) e.scanCalls.push_back(rec);
    if (r != 0) return r;
    if (o.objNameGiven) job.objectName = o.objName;
    job.isScan = true;
    // Counted before the job is queued, so the next StartScan already sees it even if no worker
    // has picked it up yet.
    ++e.pending;
    Enqueue(std::move(job), 0);
    return 0;
}

}  // namespace

// ---- the engine's entry points ----------------------------------------------

extern "C" {

// Defines an export that only counts its call under the slot parsed from its own name and answers
// 0. Example: kavef01 counts in slot 1.
#define KAVE8_PLAIN_ENTRY(n) \
    KAVRESULT KAV_CALL n(void) { Record(SlotOfName(#n)); return 0; }

KAVRESULT KAV_CALL kavef53(const char* tempFolder, const char* basesFolder, LONG engineMode,
                           LONG_PTR reserved4, LONG_PTR reserved5, LONG_PTR reserved6,
                           KavEventCallback callback, const char* dataFolder, LONG reserved9) try {
    // Counted before any check, so failing and refused calls show in the call count too.
    Record(53);
    Engine& e = E();
    Lock l(e);
    Kave8InitCall rec{};
    CopyText(rec.tempFolder, sizeof rec.tempFolder, tempFolder);
    CopyText(rec.basesFolder, sizeof rec.basesFolder, basesFolder);
    CopyText(rec.dataFolder, sizeof rec.dataFolder, dataFolder);
    rec.engineMode = engineMode;
    rec.reserved4 = reserved4;
    rec.reserved5 = reserved5;
    rec.reserved6 = reserved6;
    rec.callbackGiven = callback != nullptr;
    rec.reserved9 = reserved9;

    KAVRESULT r = 0;
    // A steered answer is used first. A negative one fails the call without any further check. A
    // non-negative one still goes through the normal checks below and, if it passes them, is
    // returned as the call's result.
    if (e.initNext < e.initResults.size()) r = e.initResults[e.initNext++];
    if (r >= 0) {
        DWORD attr = basesFolder ? GetFileAttributesA(basesFolder) : INVALID_FILE_ATTRIBUTES;
        // A second initialisation without kavef30 in between is refused; this check comes before
        // the argument checks.
        if (e.initialised) r = KAVE8_E_ALREADY_INITIALISED;
        else if (!callback || !tempFolder || !dataFolder) r = KAVE8_E_INVALID_ARGUMENT;
        else if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY))
            r = KAV_E_BASES_NOT_FOUND;
    }
    if (r >= 0) {
        e.callback = callback;
        e.basesFolder = basesFolder;
        e.bases = ReadBases(e.basesFolder);
        e.stopping = false;
        e.pending = 0;
        for (int i = 0; i < KAVE8_WORKER_THREADS; ++i) {
            // The count is raised before the thread exists, so the worker's decrement at its end
            // can never come first. A failed CreateThread undoes it.
            InterlockedIncrement(&e.threads);
            raii::Handle t(CreateThread(nullptr, 0, WorkerProc, nullptr, 0, nullptr));
            if (t) e.workers.push_back(std::move(t));
            else InterlockedDecrement(&e.threads);
        }
        e.initialised = true;
    }
    rec.result = r;
    // Every call is kept, successful or not, for TestDouble_GetInitCall.
    e.initCalls.push_back(rec);
    return r;
} catch (...) {
    return KAVE8_E_NOT_INITIALISED;
}

KAVRESULT KAV_CALL kavef38(LONG enable) {
    Record(38);
    Engine& e = E();
    // Disabling works even when the engine is not initialised, and stops a running watcher.
    if (!enable) {
        StopWatcher();
        return 0;
    }
    Lock l(e);
    if (!e.initialised) return KAVE8_E_NOT_INITIALISED;
    // A second enable while a watcher runs is a no-op that succeeds.
    if (e.watcher) return 0;
    e.watcherStop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Snapshot taken under the lock before the thread starts. It becomes the watcher's baseline
    // for the state of the folder at the time of this call.
    e.basesSnapshot = BasesSnapshot(e.basesFolder);
    InterlockedIncrement(&e.threads);
    e.watcher.reset(CreateThread(nullptr, 0, WatcherProc, nullptr, 0, nullptr));
    if (!e.watcher) InterlockedDecrement(&e.threads);
    return e.watcher ? 0 : KAVE8_E_NOT_INITIALISED;
}

KAVRESULT KAV_CALL kavef30(void) {
    Record(30);
    Engine& e = E();
    // The watcher is stopped first and outside the lock, because StopWatcher takes the lock
    // itself.
    StopWatcher();
    std::vector<raii::Handle> workers;
    {
        Lock l(e);
        if (!e.initialised) return KAVE8_E_NOT_INITIALISED;
        e.stopping = true;
        workers = std::move(e.workers);
        e.workers.clear();
        // Wakes every worker so each sees stopping and leaves its loop. The workers are joined
        // outside the lock, since they need it to exit.
        WakeAllConditionVariable(&e.wake);
    }
    for (auto& t : workers) WaitForSingleObject(t.get(), 10000);
    Lock l(e);
    // Jobs not yet run are dropped without delivery. kavef53 can start the engine again
    // afterwards.
    e.ready.clear();
    e.timed.clear();
    e.pending = 0;
    e.callback = nullptr;
    e.initialised = false;
    return 0;
}

KAVRESULT KAV_CALL kavef03(void) {
    Record(3);
    Engine& e = E();
    Lock l(e);
    // Answers 1 for each remaining steered positive and the not-initialised code after that. The
    // engine state is not changed either way.
    if (e.unloadPositives > 0) {
        --e.unloadPositives;
        return 1;
    }
    return KAVE8_E_NOT_INITIALISED;
}

KAVRESULT KAV_CALL kavef14(KavBasesInfo* info) {
    Record(14);
    // A null argument is refused before the initialised check.
    if (!info) return KAVE8_E_INVALID_ARGUMENT;
    Engine& e = E();
    Lock l(e);
    if (!e.initialised) return KAVE8_E_NOT_INITIALISED;
    *info = e.bases;
    return 0;
}

KAVRESULT KAV_CALL kavef05(const char* path, LONG objectType, DWORD options, LONG scanMode,
                           DWORD timeoutMs, DWORD sessionId, LONG_PTR reserved7, LONG_PTR reserved8) try {
    Record(5);
    Kave8ScanCall rec{};
    CopyText(rec.object, sizeof rec.object, path);
    rec.objectType = objectType;
    rec.options = options;
    rec.scanMode = scanMode;
    rec.timeoutMs = timeoutMs;
    rec.sessionId = sessionId;
    rec.reserved8 = reserved7;
    rec.reserved9 = reserved8;
    // A null path is counted in the call count but not recorded among the scan calls.
    if (!path) return KAVE8_E_INVALID_ARGUMENT;

    Job job;
    job.objectName = path;
    job.sessionId = sessionId;
    raii::FileHandle f(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        DWORD err = GetLastError();
        job.openFailed = true;
        // Access-denied and sharing-violation errors report KAV_STATUS_ACCESS_DENIED; any other
        // open error reports KAV_STATUS_NOT_SCANNED. Either status is reported through the
        // completion rather than the call's result.
        job.openStatus = (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)
                             ? KAV_STATUS_ACCESS_DENIED : KAV_STATUS_NOT_SCANNED;
    } else {
        char buf[65536];
        DWORD got = 0;
        // Reads in 64 KiB chunks and stops once 16 MiB have been read, so the stored data can
        // exceed 16 MiB by up to one chunk. Directives and signatures beyond that point are not
        // seen.
        while (job.data.size() < (16u << 20) && ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0)
            job.data.append(buf, got);
    }
    rec.length = static_cast<DWORD>(job.data.size());
    // Parsed here only for refuse and objname, which StartScan needs before queuing.
    Outcome o = ParseDirective(job.data);
    return StartScan(5, std::move(job), o, rec);
} catch (...) {
    return KAVE8_E_NOT_INITIALISED;
}

KAVRESULT KAV_CALL kavef07(const char* data, DWORD length, LONG objectType, DWORD options,
                           LONG scanMode, DWORD timeoutMs, DWORD sessionId, LONG_PTR reserved8,
                           LONG_PTR reserved9) try {
    Record(7);
    Kave8ScanCall rec{};
    rec.length = length;
    rec.objectType = objectType;
    rec.options = options;
    rec.scanMode = scanMode;
    rec.timeoutMs = timeoutMs;
    rec.sessionId = sessionId;
    rec.reserved8 = reserved8;
    rec.reserved9 = reserved9;
    // A null pointer is allowed only with a length of 0, which scans empty data.
    if (!data && length) return KAVE8_E_INVALID_ARGUMENT;
    // The record keeps the first bytes of the data, at most MAX_PATH - 1. The zeroed record keeps
    // them terminated, though binary data may contain earlier zeros.
    size_t shown = std::min<size_t>(length, sizeof rec.object - 1);
    if (shown) std::memcpy(rec.object, data, shown);
    Job job;
    job.sessionId = sessionId;
    if (length) job.data.assign(data, length);
    Outcome o = ParseDirective(job.data);
    return StartScan(7, std::move(job), o, rec);
} catch (...) {
    return KAVE8_E_NOT_INITIALISED;
}

// The entry points the engine's callers only resolve.
KAVE8_PLAIN_ENTRY(kavef01) KAVE8_PLAIN_ENTRY(kavef02) KAVE8_PLAIN_ENTRY(kavef04)
KAVE8_PLAIN_ENTRY(kavef06) KAVE8_PLAIN_ENTRY(kavef08) KAVE8_PLAIN_ENTRY(kavef11)
KAVE8_PLAIN_ENTRY(kavef12) KAVE8_PLAIN_ENTRY(kavef13) KAVE8_PLAIN_ENTRY(kavef15)
KAVE8_PLAIN_ENTRY(kavef16) KAVE8_PLAIN_ENTRY(kavef17) KAVE8_PLAIN_ENTRY(kavef18)
KAVE8_PLAIN_ENTRY(kavef19) KAVE8_PLAIN_ENTRY(kavef20) KAVE8_PLAIN_ENTRY(kavef21)
KAVE8_PLAIN_ENTRY(kavef22) KAVE8_PLAIN_ENTRY(kavef23) KAVE8_PLAIN_ENTRY(kavef24)
KAVE8_PLAIN_ENTRY(kavef25) KAVE8_PLAIN_ENTRY(kavef26) KAVE8_PLAIN_ENTRY(kavef27)
KAVE8_PLAIN_ENTRY(kavef28) KAVE8_PLAIN_ENTRY(kavef29) KAVE8_PLAIN_ENTRY(kavef31)
KAVE8_PLAIN_ENTRY(kavef32) KAVE8_PLAIN_ENTRY(kavef33) KAVE8_PLAIN_ENTRY(kavef34)
KAVE8_PLAIN_ENTRY(kavef35) KAVE8_PLAIN_ENTRY(kavef36) KAVE8_PLAIN_ENTRY(kavef37)
KAVE8_PLAIN_ENTRY(kavef39) KAVE8_PLAIN_ENTRY(kavef40) KAVE8_PLAIN_ENTRY(kavef41)
KAVE8_PLAIN_ENTRY(kavef42) KAVE8_PLAIN_ENTRY(kavef43) KAVE8_PLAIN_ENTRY(kavef44)
KAVE8_PLAIN_ENTRY(kavef45) KAVE8_PLAIN_ENTRY(kavef46) KAVE8_PLAIN_ENTRY(kavef47)
KAVE8_PLAIN_ENTRY(kavef48) KAVE8_PLAIN_ENTRY(kavef49) KAVE8_PLAIN_ENTRY(kavef50)
KAVE8_PLAIN_ENTRY(kavef51) KAVE8_PLAIN_ENTRY(kavef52) KAVE8_PLAIN_ENTRY(kavef54)
KAVE8_PLAIN_ENTRY(kavef55) KAVE8_PLAIN_ENTRY(kavef56) KAVE8_PLAIN_ENTRY(kavef57)
KAVE8_PLAIN_ENTRY(kavef58) KAVE8_PLAIN_ENTRY(kavef59) KAVE8_PLAIN_ENTRY(kavef60)
KAVE8_PLAIN_ENTRY(kavef61) KAVE8_PLAIN_ENTRY(kavef62) KAVE8_PLAIN_ENTRY(kavef63)
KAVE8_PLAIN_ENTRY(kavef64) KAVE8_PLAIN_ENTRY(kavef65) KAVE8_PLAIN_ENTRY(kavef66)
KAVE8_PLAIN_ENTRY(kavef68) KAVE8_PLAIN_ENTRY(kavef69) KAVE8_PLAIN_ENTRY(kavef70)
KAVE8_PLAIN_ENTRY(kavef71) KAVE8_PLAIN_ENTRY(kavef72) KAVE8_PLAIN_ENTRY(kavef73)
KAVE8_PLAIN_ENTRY(kavef74) KAVE8_PLAIN_ENTRY(kavef75) KAVE8_PLAIN_ENTRY(kavef76)
KAVE8_PLAIN_ENTRY(kavef77) KAVE8_PLAIN_ENTRY(kavef78) KAVE8_PLAIN_ENTRY(kavef79)
KAVE8_PLAIN_ENTRY(kavef80) KAVE8_PLAIN_ENTRY(kavef81) KAVE8_PLAIN_ENTRY(kavef82)
KAVE8_PLAIN_ENTRY(kavef83) KAVE8_PLAIN_ENTRY(kavef84) KAVE8_PLAIN_ENTRY(kavef85)
KAVE8_PLAIN_ENTRY(kavef86) KAVE8_PLAIN_ENTRY(kavef87) KAVE8_PLAIN_ENTRY(kavef88)
KAVE8_PLAIN_ENTRY(kavef89) KAVE8_PLAIN_ENTRY(kavef200) KAVE8_PLAIN_ENTRY(kavef201)
KAVE8_PLAIN_ENTRY(kavef202) KAVE8_PLAIN_ENTRY(kavef203) KAVE8_PLAIN_ENTRY(kavef204)
KAVE8_PLAIN_ENTRY(kavef205) KAVE8_PLAIN_ENTRY(kavef206) KAVE8_PLAIN_ENTRY(kavef207)

// ---- steering and records ---------------------------------------------------

void WINAPI TestDouble_Reset(void) {
    // Clears steering and records only. Running threads, queued jobs, the callback, and the global
    // sequence counter stay as they are.
    Engine& e = E();
    Lock l(e);
    e.initResults.clear();
    e.initNext = 0;
    e.unloadPositives = 0;
    e.initCalls.clear();
    e.scanCalls.clear();
    e.scanCallCount = 0;
    e.reloadDelayMs = 50;
    e.settleMs = KAVE8_BASES_SETTLE_MS;
    InterlockedExchange(&e.reloads, 0);
    for (int i = 0; i < kSlotCount; ++i) {
        InterlockedExchange(&g_counts[i], 0);
        InterlockedExchange(&g_lastSeq[i], 0);
    }
}

void WINAPI TestDouble_SetInitResults(const LONG* results, LONG count) {
    Engine& e = E();
    Lock l(e);
    // A negative count clears the list. The next kavef53 call uses the first answer again.
    e.initResults.assign(results, results + std::max<LONG>(0, count));
    e.initNext = 0;
}

void WINAPI TestDouble_SetUnloadPositives(LONG count) {
    Engine& e = E();
    Lock l(e);
    e.unloadPositives = count;
}

LONG WINAPI TestDouble_GetCallCount(const char* name) {
    int slot = SlotOfName(name);
    // Names that give no slot report 0 calls.
    return slot < 0 ? 0 : g_counts[slot];
}

LONG WINAPI TestDouble_GetLastSequence(const char* name) {
    int slot = SlotOfName(name);
    return slot < 0 ? 0 : g_lastSeq[slot];
}

BOOL WINAPI TestDouble_GetInitCall(LONG index, Kave8InitCall* call) {
    Engine& e = E();
    Lock l(e);
    if (!call || index < 0 || static_cast<size_t>(index) >= e.initCalls.size()) return FALSE;
    *call = e.initCalls[index];
    return TRUE;
}

LONG WINAPI TestDouble_GetScanCalls(Kave8ScanCall* calls, LONG max) {
    Engine& e = E();
    Lock l(e);
    for (LONG i = 0; calls && i < max && static_cast<size_t>(i) < e.scanCalls.size(); ++i)
        calls[i] = e.scanCalls[i];
    // Returns the full count, which can exceed the number copied when max is smaller or more than
    // 4096 calls were made.
    return e.scanCallCount;
}

void WINAPI TestDouble_SetReloadDelayMs(LONG ms) {
    Engine& e = E();
    Lock l(e);
    e.reloadDelayMs = ms;
}

void WINAPI TestDouble_SetBasesSettleMs(LONG ms) {
    Engine& e = E();
    Lock l(e);
    e.settleMs = ms;
}

LONG WINAPI TestDouble_GetThreadCount(void) { return E().threads; }

LONG WINAPI TestDouble_GetReloadCount(void) { return E().reloads; }

BOOL WINAPI TestDouble_IsVariant(void) {
#ifdef KAVE8_WITHOUT_LAST_ENTRY
    return TRUE;
#else
    return FALSE;
#endif
}

}  // extern "C"

// Every entry point has exactly the signature the wrapper calls it with.
static_assert(std::is_same<decltype(&kavef53), KavFnInitialize>::value, "kavef53");
// These checks make the build fail if an export's signature drifts from the function pointer types
// in KavEngineApi.h.
static_assert(std::is_same<decltype(&kavef05), KavFnScanFile>::value, "kavef05");
static_assert(std::is_same<decltype(&kavef07), KavFnScanMemory>::value, "kavef07");
static_assert(std::is_same<decltype(&kavef14), KavFnGetBasesInfo>::value, "kavef14");
static_assert(std::is_same<decltype(&kavef38), KavFnSetAutoReload>::value, "kavef38");
static_assert(std::is_same<decltype(&kavef30), KavFnVoid>::value, "kavef30");
static_assert(std::is_same<decltype(&kavef03), KavFnVoid>::value, "kavef03");

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // The engine creates threads of its own. Turning off thread attach and detach notices spares
    // DllMain a call for each of them.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
