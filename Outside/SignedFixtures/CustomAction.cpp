// A custom-action library of the engine's tests: DoCustomAction gives true,
// FailingAction false; each call appends its name to "<this file>.calls",
// and each load of the library appends "attach" to "<this file>.loads".
#include <windows.h>

#include <string>

namespace {

HMODULE g_self = nullptr;

void Record(const char* suffix, const char* name)
{
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(g_self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 8)
        return;
    const std::string record = std::string(path, n) + suffix;
    HANDLE file = ::CreateFileA(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string line = std::string(name) + "\r\n";
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

void RecordCall(const char* name)
{
    Record(".calls", name);
}

} // namespace

extern "C" unsigned char __stdcall DoCustomAction()
{
    RecordCall("DoCustomAction");
    return 1;
}

extern "C" unsigned char __stdcall FailingAction()
{
    RecordCall("FailingAction");
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        Record(".loads", "attach");
    }
    return TRUE;
}
