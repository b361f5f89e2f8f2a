#include "ContentFilter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "DoubleRecord.h"
#include "Kave8Control.h"
#include "RecordedWindows.h"
#include "SuiteMessages.h"

namespace doubles {

EngineWrapper::~EngineWrapper()
{
    Unload();
}

bool EngineWrapper::Load(const std::string& path, std::string& error)
{
    Unload();
    library_.reset(::LoadLibraryA(path.c_str()));
    if (!library_) {
        error = "cannot load " + path + " (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    auto bind = [&](const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void*>(::GetProcAddress(library_.get(), name)));
        if (!slot)
            error += std::string(error.empty() ? "missing export " : ", ") + name;
        return slot != nullptr;
    };
    bool all = true;
    all &= bind("AV_Init", init_);
    all &= bind("AV_Uninit", uninit_);
    all &= bind("AV_IsValid", isValid_);
    all &= bind("AV_ScanFile", scanFile_);
    all &= bind("AV_ScanMemory", scanMemory_);
    all &= bind("AV_GetVersionInfo", versionInfo_);
    if (!all) {
        Unload();
        return false;
    }
    return true;
}

int EngineWrapper::Init()
{
    if (!init_ || initialised_)
        return -1;
    initialised_ = true;
    return init_();
}

bool EngineWrapper::IsValid() const
{
    return isValid_ && isValid_();
}

ScanOutcome EngineWrapper::Scan(const ScanRequest& request, bool fullScan) const
{
    ScanOutcome out;
    if (!scanFile_ || !scanMemory_)
        return out;
    std::vector<char> text(AV_RESULT_TEXT_SIZE + 1, '\0');
    out.code = request.memory ? scanMemory_(request.object.c_str(), text.data(), fullScan)
                              : scanFile_(request.object.c_str(), text.data(), fullScan);
    text[AV_RESULT_TEXT_SIZE] = '\0';
    out.detail = text.data();
    return out;
}

void EngineWrapper::Unload()
{
    if (initialised_ && uninit_)
        uninit_();
    initialised_ = false;
    // Nothing may call into the library once it is gone.
    init_ = nullptr;
    uninit_ = nullptr;
    isValid_ = nullptr;
    scanFile_ = nullptr;
    scanMemory_ = nullptr;
    versionInfo_ = nullptr;
    library_.reset();
}

namespace {

struct ScanBatch {
    const EngineWrapper* engine;
    const std::vector<ScanRequest>* requests;
    std::vector<ScanOutcome>* outcomes;
    std::atomic<size_t>* next;
    bool full;
};

DWORD WINAPI ScanBatchProc(void* p)
{
    auto* s = static_cast<ScanBatch*>(p);
    try {
        for (;;) {
            size_t i = s->next->fetch_add(1);
            if (i >= s->requests->size())
                break;
            (*s->outcomes)[i] = s->engine->Scan((*s->requests)[i], s->full);
        }
    } catch (...) {
    }
    return 0;
}

} // namespace

std::vector<ScanOutcome> RunScans(const EngineWrapper& engine, const std::vector<ScanRequest>& requests,
                                  int threads, bool fullScan)
{
    std::vector<ScanOutcome> outcomes(requests.size());
    if (requests.empty())
        return outcomes;
    if (threads < 1)
        threads = 1;
    if (static_cast<size_t>(threads) > requests.size())
        threads = static_cast<int>(requests.size());
    // The wait below watches every worker and the message queue at once.
    if (threads > MAXIMUM_WAIT_OBJECTS - 1)
        threads = MAXIMUM_WAIT_OBJECTS - 1;
    std::atomic<size_t> next{0};
    std::vector<raii::Handle> workers;
    ScanBatch shared{&engine, &requests, &outcomes, &next, fullScan};
    auto proc = &ScanBatchProc;
    for (int t = 0; t < threads; ++t) {
        HANDLE h = ::CreateThread(nullptr, 0, proc, &shared, 0, nullptr);
        if (h)
            workers.emplace_back(h);
    }
    if (workers.empty()) {
        proc(&shared); // no thread could start: scan here
        return outcomes;
    }
    // Each scan ends within the wrapper's own bound (540000 ms); wait a little
    // longer than that for all of them, pumping messages meanwhile.
    std::vector<HANDLE> handles;
    for (auto& w : workers)
        handles.push_back(w.get());
    const DWORD limit = 600000;
    DWORD start = ::GetTickCount();
    while (!handles.empty()) {
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= limit)
            break;
        DWORD rc = ::MsgWaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                               limit - elapsed, QS_ALLINPUT);
        if (rc < WAIT_OBJECT_0 + handles.size()) {
            handles.erase(handles.begin() + (rc - WAIT_OBJECT_0));
        } else if (rc == WAIT_OBJECT_0 + handles.size()) {
            MSG msg;
            while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
        } else {
            break;
        }
    }
    if (!handles.empty()) {
        // Scans that never came back: the outcomes they would write must not
        // outlive this call, so the threads are ended and seen to be gone.
        for (HANDLE h : handles)
            ::TerminateThread(h, 1);
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, 5000);
    }
    return outcomes;
}

std::string FormatOutcome(const ScanRequest& request, const ScanOutcome& outcome)
{
    return JoinFields({request.memory ? "memory" : "file", EscapeField(request.object),
                       std::to_string(outcome.code), EscapeField(outcome.detail)});
}

namespace {

// The window and the requests it receives while the program stays.
struct FilterWindow {
    EngineWrapper* engine = nullptr;
    std::string record;
    bool full = true;
    LONG lastId = 0;
    std::mutex lock;
    std::vector<raii::Handle> scans;
};

struct AsyncScan {
    FilterWindow* window;
    LONG id;
    ScanRequest request;
};

DWORD WINAPI AsyncScanProc(void* param)
{
    std::unique_ptr<AsyncScan> job(static_cast<AsyncScan*>(param));
    try {
        ScanOutcome out = job->window->engine->Scan(job->request, job->window->full);
        AppendRecordLine(job->window->record,
                         "SCAN\t" + std::to_string(job->id) + "\t" + FormatOutcome(job->request, out));
    } catch (...) {
    }
    return 0;
}

LRESULT CALLBACK FilterWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    try {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* state = reinterpret_cast<FilterWindow*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        switch (msg) {
        case WM_COPYDATA: {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            if (!state || !state->engine || !cds || !cds->lpData ||
                (cds->dwData != CONTENT_FILTER_SCAN_FILE && cds->dwData != CONTENT_FILTER_SCAN_MEMORY))
                return 0;
            auto job = std::make_unique<AsyncScan>();
            job->window = state;
            job->request.memory = cds->dwData == CONTENT_FILTER_SCAN_MEMORY;
            const char* data = static_cast<const char*>(cds->lpData);
            job->request.object.assign(data, strnlen(data, cds->cbData));
            std::lock_guard<std::mutex> guard(state->lock);
            job->id = ++state->lastId;
            LONG id = job->id;
            HANDLE h = ::CreateThread(nullptr, 0, AsyncScanProc, job.get(), 0, nullptr);
            if (!h)
                return 0;
            job.release();
            state->scans.emplace_back(h);
            return id;
        }
        case WM_DOUBLE_SYNC:
            if (state)
                AppendRecordLine(state->record, "SYNC\t" + std::to_string(wp));
            return 0;
        case WM_CLOSE:
            ::DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
        }
    } catch (...) {
    }
    return ::DefWindowProcA(hwnd, msg, wp, lp);
}

HWND CreateFilterWindow(FilterWindow* state)
{
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FilterWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = CONTENT_FILTER_WINDOW_CLASS;
    ::RegisterClassA(&wc);
    return ::CreateWindowExA(0, CONTENT_FILTER_WINDOW_CLASS, HOST_CONTENT_FILTER_TITLE, WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, 300, 200, nullptr, nullptr, instance, state);
}

void PrintLine(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

std::string DefaultWrapperPath()
{
    // Where the updater finds it: the suite's AppPath; else beside this program.
    char value[MAX_PATH] = "";
    DWORD size = sizeof value - 1;
    raii::RegKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies\\AntiVirus", 0, KEY_QUERY_VALUE,
                        key.put()) == ERROR_SUCCESS &&
        ::RegQueryValueExA(key.get(), "AppPath", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        value[0]) {
        value[size < sizeof value ? size : sizeof value - 1] = '\0';
        std::string folder = value;
        if (folder.back() != '\\')
            folder += '\\';
        return folder + "OrvaneAntiVirus.dll";
    }
    char self[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    return path.substr(0, path.find_last_of('\\') + 1) + "OrvaneAntiVirus.dll";
}

// How long a reload of the stand-in engine lasts under the filter: the real
// engine takes seconds, and the updater polls IsReloading once a second.
constexpr long kDefaultReloadMs = 2500;

// The stand-in engine, loaded by the wrapper's AV_Init, takes its reload
// timing from its steering exports; a real engine has none.
void SteerEngineReloads(long reloadMs, long settleMs)
{
    HMODULE engine = ::GetModuleHandleA("kave8.dll");
    if (!engine)
        return;
    auto setReload = reinterpret_cast<PFN_TestDouble_SetReloadDelayMs>(
        reinterpret_cast<void*>(::GetProcAddress(engine, "TestDouble_SetReloadDelayMs")));
    auto setSettle = reinterpret_cast<PFN_TestDouble_SetBasesSettleMs>(
        reinterpret_cast<void*>(::GetProcAddress(engine, "TestDouble_SetBasesSettleMs")));
    if (setReload && reloadMs >= 0)
        setReload(reloadMs);
    if (setSettle && settleMs >= 0)
        setSettle(settleMs);
}

} // namespace

// Command line:
//   /dll <path>      the engine wrapper (default: AppPath of the suite's key, else beside this program)
//   /scan <file>     scan a file (repeatable)
//   /scanmem <text>  scan a text buffer (repeatable)
//   /threads <n>     scan with up to n threads at once (default 4)
//   /quick           scan with the quick mode flag (default: full)
//   /record <file>   record results (and requests served while staying)
//   /stay            after the listed scans, keep running for WM_COPYDATA requests until closed
//   /ready <event>   set this named event once the window exists
//   /reloadms <n>    a definition reload of the stand-in engine lasts n ms
//                    (default 2500, so that 1-s polls of IsReloading see it)
//   /settlems <n>    the stand-in engine reloads once its bases folder has
//                    stayed unchanged n ms (default: the engine's own)
// Prints "AV_Init\t<result>", one line per scan (FormatOutcome) and
// "AV_Uninit". Exit code: 0, or 2 when the wrapper cannot be loaded.
int RunContentFilterProgram(int argc, char** argv)
{
    try {
        std::string dll, record, ready;
        std::vector<ScanRequest> requests;
        int threads = 4;
        long reloadMs = kDefaultReloadMs, settleMs = -1;
        bool full = true, stay = false;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            bool hasValue = i + 1 < argc;
            if (a == "/dll" && hasValue) dll = argv[++i];
            else if (a == "/scan" && hasValue) requests.push_back({false, argv[++i]});
            else if (a == "/scanmem" && hasValue) requests.push_back({true, argv[++i]});
            else if (a == "/threads" && hasValue) threads = std::atoi(argv[++i]);
            else if (a == "/record" && hasValue) record = argv[++i];
            else if (a == "/ready" && hasValue) ready = argv[++i];
            else if (a == "/reloadms" && hasValue) reloadMs = std::atol(argv[++i]);
            else if (a == "/settlems" && hasValue) settleMs = std::atol(argv[++i]);
            else if (a == "/quick") full = false;
            else if (a == "/stay") stay = true;
        }
        if (dll.empty())
            dll = DefaultWrapperPath();

        FilterWindow state;
        state.record = record;
        state.full = full;
        HWND hwnd = CreateFilterWindow(&state);

        EngineWrapper engine;
        std::string error;
        if (!engine.Load(dll, error)) {
            PrintLine("error\t" + error);
            AppendRecordLine(record, "ERROR\t" + EscapeField(error));
            if (hwnd)
                ::DestroyWindow(hwnd);
            return 2;
        }
        state.engine = &engine;
        int init = engine.Init();
        SteerEngineReloads(reloadMs, settleMs);
        PrintLine("AV_Init\t" + std::to_string(init));
        AppendRecordLine(record, "AV_Init\t" + std::to_string(init));
        if (!ready.empty()) {
            raii::Handle ev(::OpenEventA(EVENT_MODIFY_STATE, FALSE, ready.c_str()));
            if (ev)
                ::SetEvent(ev.get());
        }

        std::vector<ScanOutcome> outcomes = RunScans(engine, requests, threads, full);
        for (size_t i = 0; i < requests.size(); ++i) {
            std::string line = FormatOutcome(requests[i], outcomes[i]);
            PrintLine(line);
            AppendRecordLine(record, line);
        }

        if (stay && hwnd) {
            MSG msg;
            while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
            hwnd = nullptr;
        } else if (hwnd) {
            ::DestroyWindow(hwnd);
            hwnd = nullptr;
        }
        // Requests served while staying end before the wrapper goes.
        {
            std::lock_guard<std::mutex> guard(state.lock);
            for (auto& h : state.scans)
                ::WaitForSingleObject(h.get(), 600000);
            state.scans.clear();
        }
        engine.Unload();
        PrintLine("AV_Uninit");
        AppendRecordLine(record, "AV_Uninit");
        return 0;
    } catch (...) {
        return 3;
    }
}

} // namespace doubles
