// Stands in for the outside caller of the update engine: a window (visible,
// or hidden with --hidden) that fetches the script, loads RLV_Engine.dll by
// its full path, holds files in use on request, calls ExecuteUpdateEngine and
// records what came back, then ends on WM_STOP_REQUEST (or after 60 s).
//
//   UpdateCaller.exe --engine PATH --script URL-or-PATH --record FILE
//                    [--hidden] [--hold-library PATH] [--hold-file PATH]
//   UpdateCaller.exe --version-of PATH
//
// Record lines (tab-separated, see DoubleRecord.h): START, STATUS text flag
// detail (the flag's low byte), PROGRESS ..., RESULT n, STOP, END.
#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "DoubleRecord.h"
#include "SuiteMessages.h"
#include "UpdateEngine.h"

namespace {

// Path of the record file, taken from --record.
std::string g_record;

// Joins the fields into one line and appends it to the record file.
void Record(const std::vector<std::string>& fields) { doubles::AppendRecordLine(g_record, doubles::JoinFields(fields)); }

// Status callback handed to the engine; only the flag's low byte is kept, so 0x1203 is recorded as
// "3".
void __stdcall OnStatus(const char* text, DWORD flag, const char* detail)
{
    Record({"STATUS", doubles::EscapeField(text), std::to_string(flag & 0xFF), doubles::EscapeField(detail)});
}

void __stdcall OnProgress(DWORD position, DWORD range, const char* text)
{
    Record({"PROGRESS", std::to_string(position), std::to_string(range), doubles::EscapeField(text)});
}

// INTERNET_FLAG_RELOAD fetches from the server rather than a cache. The result is true only when
// the URL opened, the file was created and each write succeeded; reading ends on a failed read or
// zero bytes.
bool Fetch(const std::string& url, const std::string& file)
{
    HINTERNET net = ::InternetOpenA("UpdateCaller", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!net)
        return false;
    bool ok = false;
    HINTERNET request = ::InternetOpenUrlA(net, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
    if (request) {
        // CREATE_ALWAYS truncates an earlier copy; share mode 0 keeps others out while it is
        // written.
        HANDLE out = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD got = 0;
            ok = true;
            while (::InternetReadFile(request, buffer, sizeof buffer, &got) && got > 0) {
                DWORD written = 0;
                ok = ok && ::WriteFile(out, buffer, got, &written, nullptr);
            }
            ::CloseHandle(out);
        }
        ::InternetCloseHandle(request);
    }
    ::InternetCloseHandle(net);
    return ok;
}

// Set by WindowProc and read by the wait loop in WinMain; both run on the main thread.
bool g_stop = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_STOP_REQUEST) {
        Record({"STOP"});
        g_stop = true;
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

// "--version-of PATH" prints a file's version ("a.b.c.d", or nothing) for
// the demo and ends.
int PrintVersion(const char* path)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> data(size ? size : 1);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT n = 0;
    if (size && ::GetFileVersionInfoA(path, 0, size, data.data()) &&
        ::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &n) && fixed) {
        char text[64];
        wsprintfA(text, "%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                  HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written, nullptr);
    }
    return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (__argc == 3 && std::string(__argv[1]) == "--version-of")
        return PrintVersion(__argv[2]);
    std::string engine, script;
    std::vector<std::string> libraries, files;
    bool hidden = false;
    for (int i = 1; i < __argc; ++i) {
        const std::string a = __argv[i];
        // When a flag is last, next is empty and the ++i steps past the end, which ends the loop.
        const std::string next = i + 1 < __argc ? __argv[i + 1] : "";
        if (a == "--engine") engine = next, ++i;
        else if (a == "--script") script = next, ++i;
        else if (a == "--record") g_record = next, ++i;
        else if (a == "--hold-library") libraries.push_back(next), ++i;
        else if (a == "--hold-file") files.push_back(next), ++i;
        else if (a == "--hidden") hidden = true;
    }
    Record({"START", hidden ? "hidden" : "visible"});

    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = "UpdateCallerWindow";
    ::RegisterClassA(&wc);
    HWND window = ::CreateWindowExA(0, wc.lpszClassName, "Update caller", WS_OVERLAPPEDWINDOW, 10, 10, 400, 200,
                                    nullptr, nullptr, instance, nullptr);
    // A hidden window still exists and receives messages sent to its handle.
    if (!hidden)
        ::ShowWindow(window, SW_SHOW);

    std::string scriptFile = script;
    if (script.compare(0, 7, "http://") == 0) {
        char temp[MAX_PATH];
        ::GetTempPathA(MAX_PATH, temp);
        scriptFile = std::string(temp) + "update-caller-" + std::to_string(::GetCurrentProcessId()) + ".txt";
        Record({"FETCH", Fetch(script, scriptFile) ? "1" : "0"});
    }

    // Libraries and files held here stay in use while the engine runs; a file opened with share
    // mode 0 cannot be opened by anyone else. Failures are stored as null or INVALID_HANDLE_VALUE
    // and skipped at cleanup.
    std::vector<HMODULE> held;
    for (const auto& l : libraries)
        held.push_back(::LoadLibraryA(l.c_str()));
    std::vector<HANDLE> open;
    for (const auto& f : files)
        open.push_back(::CreateFileA(f.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));

    int result = 1;
    // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH resolves the engine's own dependencies from
    // its folder first.
    HMODULE library = ::LoadLibraryExA(engine.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto run = library ? reinterpret_cast<ExecuteUpdateEngineFn>(
                             reinterpret_cast<void*>(::GetProcAddress(library, "ExecuteUpdateEngine")))
                       : nullptr;
    if (run) {
        // The window is passed to the engine as its parent; result stays 1 when no engine function
        // was found.
        result = run(window, scriptFile.c_str(), OnStatus, OnProgress);
        Record({"RESULT", std::to_string(result)});
    } else {
        Record({"NOENGINE", doubles::EscapeField(engine)});
    }

    const DWORD start = ::GetTickCount();
    MSG msg;
    // Ends on WM_STOP_REQUEST or after 60000 ms; MsgWaitForMultipleObjects sleeps up to 100 ms
    // until input arrives, so the loop does not spin.
    while (!g_stop && ::GetTickCount() - start < 60000) {
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        if (!g_stop)
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    // Releases held files, then held libraries, then the engine and the window; END is written
    // last.
    for (HANDLE h : open)
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    for (HMODULE m : held)
        if (m)
            ::FreeLibrary(m);
    if (library)
        ::FreeLibrary(library);
    ::DestroyWindow(window);
    Record({"END"});
    return 0;
}
