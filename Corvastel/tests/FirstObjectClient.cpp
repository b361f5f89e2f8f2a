// A host's first settings objects, in a process of their own (the server
// registered by the test). Modes:
//   race   one apartment thread creates the process's first object by its
//          ProgID and reads and writes a setting, while another thread
//          starts COM at the same moment;
//   puts   two apartment threads each create an object and put 200 values;
//   sheet  one object's settings sheet, shown through the DLL and cancelled.
//   sheetrace  the first sheet, shown on a thread other than the main one,
//          while another thread starts COM at the same moment;
//   classobject  the first class factory by CoGetClassObject, and one from
//          DllGetClassObject called directly, each while another thread
//          starts COM;
//   nosheet  the sheet where its libraries cannot be loaded (the test
//          disables them): DoModal returns a failure, the host lives on.
// Every wait is bounded: a run whose threads do not come back says which did
// not, and ends with exit code 3. Lines on standard output tell the test what
// happened ("comctl32 at creation: yes|no", "created: <hr>", ...).
#include <windows.h>
#include <objbase.h>
#include <commctrl.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "Corvastel_h.h"

namespace {

const DWORD kBoundMs = 60000;
const char kCaption[] = "Castrel for Quillmar Updater Configuration";

HANDLE g_start = nullptr;

// Written past the C library: a thread that hangs may hold its locks.
void Say(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(hr));
    return buf;
}

HRESULT CreateByProgId(IOrvaneAVCfg** out) {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid);
    if (FAILED(hr)) return hr;
    return ::CoCreateInstance(clsid, nullptr, 0x17, IID_IOrvaneAVCfg, reinterpret_cast<void**>(out));
}

struct Worker {
    const char* name;
    LPTHREAD_START_ROUTINE proc;
    LONG index;
    volatile LONG done;
    std::string result;   // read by the main thread only once done is set
};

DWORD WINAPI CreateFirstObject(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    ::WaitForSingleObject(g_start, kBoundMs);
    HRESULT hr = ::CoInitialize(nullptr);
    std::string r = "init " + Hex(hr);
    IOrvaneAVCfg* cfg = nullptr;
    HRESULT created = CreateByProgId(&cfg);
    r += "; created: " + Hex(created);
    r += std::string("; comctl32 at creation: ") + (::GetModuleHandleA("comctl32.dll") ? "yes" : "no");
    if (cfg) {
        LONG v = 0;
        HRESULT put = cfg->put_HTTPProxyPort(8080);
        HRESULT got = cfg->get_HTTPProxyPort(&v);
        r += "; put " + Hex(put) + ", get " + Hex(got) + " = " + std::to_string(v);
        cfg->Release();
    }
    if (SUCCEEDED(hr)) ::CoUninitialize();
    w->result = r;
    ::InterlockedExchange(&w->done, 1);
    return 0;
}

// Shows the sheet on this (non-main) thread; the timer cancels it.
int ShowSheetOnce(std::string* line);

DWORD WINAPI ShowFirstSheet(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    ::WaitForSingleObject(g_start, kBoundMs);
    std::string line;
    ShowSheetOnce(&line);
    w->result = line;
    ::InterlockedExchange(&w->done, 1);
    return 0;
}

DWORD WINAPI FirstClassObject(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    ::WaitForSingleObject(g_start, kBoundMs);
    HRESULT hr = ::CoInitialize(nullptr);
    std::string r = "init " + Hex(hr);
    CLSID clsid;
    HRESULT found = ::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid);
    IClassFactory* factory = nullptr;
    HRESULT got = SUCCEEDED(found) ? ::CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                                        reinterpret_cast<void**>(&factory))
                                   : found;
    r += "; class object: " + Hex(got);
    if (factory) {
        IOrvaneAVCfg* cfg = nullptr;
        HRESULT created = factory->CreateInstance(nullptr, IID_IOrvaneAVCfg, reinterpret_cast<void**>(&cfg));
        r += "; created: " + Hex(created);
        if (cfg) cfg->Release();
        factory->Release();
    }
    if (SUCCEEDED(hr)) ::CoUninitialize();
    w->result = r;
    ::InterlockedExchange(&w->done, 1);
    return 0;
}

// The host that binds the server itself: LoadLibrary, then its export.
typedef HRESULT(STDAPICALLTYPE* DllGetClassObjectFn)(REFCLSID, REFIID, void**);

DWORD WINAPI DirectClassObject(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    ::WaitForSingleObject(g_start, kBoundMs);
    HRESULT hr = ::CoInitialize(nullptr);
    std::string r = "init " + Hex(hr);
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dll = path;
    dll = dll.substr(0, dll.find_last_of('\\') + 1) + "Corvastel.dll";
    HMODULE module = ::LoadLibraryA(dll.c_str());
    r += std::string("; loaded: ") + (module ? "yes" : "no");
    if (module) {
        DllGetClassObjectFn get = reinterpret_cast<DllGetClassObjectFn>(
            reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
        IClassFactory* factory = nullptr;
        HRESULT got = get ? get(CLSID_OrvaneAVCfg, IID_IClassFactory, reinterpret_cast<void**>(&factory)) : E_FAIL;
        r += "; class object: " + Hex(got);
        if (factory) {
            IOrvaneAVCfg* cfg = nullptr;
            HRESULT created = factory->CreateInstance(nullptr, IID_IOrvaneAVCfg, reinterpret_cast<void**>(&cfg));
            r += "; created: " + Hex(created);
            if (cfg) cfg->Release();
            factory->Release();
        }
    }
    // Left loaded: the host does not know whether COM still holds it.
    if (SUCCEEDED(hr)) ::CoUninitialize();
    w->result = r;
    ::InterlockedExchange(&w->done, 1);
    return 0;
}

DWORD WINAPI StartCom(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    ::WaitForSingleObject(g_start, kBoundMs);
    HRESULT hr = ::CoInitialize(nullptr);
    w->result = "init " + Hex(hr);
    if (SUCCEEDED(hr)) ::CoUninitialize();
    ::InterlockedExchange(&w->done, 1);
    return 0;
}

DWORD WINAPI Put200(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    ::WaitForSingleObject(g_start, kBoundMs);
    HRESULT hr = ::CoInitialize(nullptr);
    std::string r = "init " + Hex(hr);
    IOrvaneAVCfg* cfg = nullptr;
    HRESULT created = CreateByProgId(&cfg);
    r += "; created: " + Hex(created);
    int ok = 0;
    if (cfg) {
        // Each thread its own key: every value it puts reads back.
        for (LONG i = 0; i < 200; ++i) {
            const LONG value = w->index * 1000 + i;
            LONG back = -1;
            HRESULT put = w->index ? cfg->put_AutoUpdateTime(value) : cfg->put_LogFileMaxSize(value);
            HRESULT got = w->index ? cfg->get_AutoUpdateTime(&back) : cfg->get_LogFileMaxSize(&back);
            if (put == S_OK && got == S_OK && back == value) ++ok;
        }
        cfg->Release();
    }
    r += "; puts read back: " + std::to_string(ok);
    if (SUCCEEDED(hr)) ::CoUninitialize();
    w->result = r;
    ::InterlockedExchange(&w->done, 1);
    return 0;
}

// Runs the workers from one start signal; each must end within the bound.
int RunWorkers(Worker* workers, int count) {
    g_start = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[4] = {};
    for (int i = 0; i < count; ++i) {
        threads[i] = ::CreateThread(nullptr, 0, workers[i].proc, &workers[i], 0, nullptr);
        if (!threads[i]) {
            Say("could not start thread " + std::string(workers[i].name));
            return 2;
        }
    }
    ::SetEvent(g_start);
    const DWORD start = ::GetTickCount();
    for (;;) {
        bool all = true;
        for (int i = 0; i < count; ++i) all = all && workers[i].done;
        if (all) break;
        if (::GetTickCount() - start > kBoundMs) {
            std::string line = "hung: after " + std::to_string(kBoundMs / 1000) + " s, not back:";
            for (int i = 0; i < count; ++i)
                if (!workers[i].done) line += std::string(" ") + workers[i].name;
            Say(line);
            // The hung threads hold the loader lock: nothing may wait for them.
            ::TerminateProcess(::GetCurrentProcess(), 3);
        }
        ::Sleep(20);
    }
    ::WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, kBoundMs);
    for (int i = 0; i < count; ++i) {
        Say(std::string(workers[i].name) + ": " + workers[i].result);
        ::CloseHandle(threads[i]);
    }
    return 0;
}

bool g_sheetSeen = false;

BOOL CALLBACK FindSheet(HWND hwnd, LPARAM lParam) {
    char text[128] = {};
    ::GetWindowTextA(hwnd, text, sizeof text);
    if (std::strcmp(text, kCaption) == 0) {
        *reinterpret_cast<HWND*>(lParam) = hwnd;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK CancelSheet(HWND, UINT, UINT_PTR, DWORD) {
    HWND sheet = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindSheet, reinterpret_cast<LPARAM>(&sheet));
    if (!sheet || !::IsWindowVisible(sheet)) return;
    g_sheetSeen = true;
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

int ShowSheetOnce(std::string* out) {
    HRESULT hr = ::CoInitialize(nullptr);
    IOrvaneAVCfg* cfg = nullptr;
    HRESULT created = CreateByProgId(&cfg);
    std::string line = "sheet: created: " + Hex(created);
    line += std::string("; comctl32 at creation: ") + (::GetModuleHandleA("comctl32.dll") ? "yes" : "no");
    if (cfg) {
        UINT_PTR timer = ::SetTimer(nullptr, 0, 30, CancelSheet);
        HRESULT shown = cfg->DoModal(0);
        ::KillTimer(nullptr, timer);
        line += "; DoModal " + Hex(shown) + "; sheet seen: " + (g_sheetSeen ? "yes" : "no");
        cfg->Release();
    }
    if (SUCCEEDED(hr)) ::CoUninitialize();
    *out = line;
    return 0;
}

int ShowSheet() {
    std::string line;
    ShowSheetOnce(&line);
    Say(line);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "race") {
        Worker workers[] = {{"creator", CreateFirstObject, 0, 0, {}}, {"starter", StartCom, 1, 0, {}}};
        return RunWorkers(workers, 2);
    }
    if (mode == "puts") {
        Worker workers[] = {{"first", Put200, 0, 0, {}}, {"second", Put200, 1, 0, {}}};
        return RunWorkers(workers, 2);
    }
    if (mode == "sheet" || mode == "nosheet") return ShowSheet();
    if (mode == "sheetrace") {
        Worker workers[] = {{"sheet thread", ShowFirstSheet, 0, 0, {}}, {"starter", StartCom, 1, 0, {}}};
        return RunWorkers(workers, 2);
    }
    if (mode == "classobject") {
        Worker workers[] = {{"factory", FirstClassObject, 0, 0, {}}, {"starter", StartCom, 1, 0, {}}};
        return RunWorkers(workers, 2);
    }
    if (mode == "directclassobject") {
        Worker workers[] = {{"direct", DirectClassObject, 0, 0, {}}, {"starter", StartCom, 1, 0, {}}};
        return RunWorkers(workers, 2);
    }
    Say("usage: FirstObjectClient race|puts|sheet|sheetrace|classobject|directclassobject|nosheet");
    return 2;
}
