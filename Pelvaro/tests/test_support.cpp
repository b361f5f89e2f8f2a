#include "test_support.h"
#include "UpdaterHost.h"
#include <commctrl.h>
#include <prsht.h>
#include <cstdio>
#include <fstream>
#include <sstream>

int Child::WaitExit(DWORD ms)
{
    if (!process)
        return -2000;
    if (::WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0)
        return -1000;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

namespace {

void KillIfRunning(HANDLE process)
{
    if (process && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process, 99);
        ::WaitForSingleObject(process, 5000);
    }
}

} // namespace

void Child::Kill()
{
    KillIfRunning(process.get());
}

void EndStartedChildren(std::vector<raii::Handle>& started)
{
    for (raii::Handle& h : started)
        KillIfRunning(h.get());
    WaitForNoUpdaterWindow(5000);
}

Child StartChild(const std::string& exe, const std::string& args, const std::string& scenario)
{
    Child child;
    std::string cmd = "\"" + exe + "\"";
    if (!args.empty())
        cmd += " " + args;
    ::SetEnvironmentVariableA(kScenarioVariable, scenario.empty() ? nullptr : scenario.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    // Now and then, on a loaded machine, a start is refused: it is tried
    // again a few times, and the reason is told when none succeeds.
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !child.process; ++attempt) {
        if (::CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            child.process.reset(pi.hProcess);
            child.pid = pi.dwProcessId;
            ::CloseHandle(pi.hThread);
        } else {
            error = ::GetLastError();
            ::Sleep(250);
        }
    }
    if (!child.process)
        std::fprintf(stderr, "could not start %s: error %lu\n", cmd.c_str(), error);
    ::SetEnvironmentVariableA(kScenarioVariable, nullptr);
    return child;
}

Child StartPelvaro(const std::string& args)
{
    return StartChild(BinFolder() + "\\Pelvaro.exe", args);
}

Child StartHostedUpdater(const std::string& scenario, const std::string& args)
{
    return StartChild(SelfPath(), args, scenario);
}

HWND WaitForUpdaterWindow(DWORD ms)
{
    HWND h = nullptr;
    return testsupport::WaitUntil([&] { return (h = ::FindWindowA("#32770", kUpdaterTitle)) != nullptr && CurrentPage(h); },
                                  ms, 50)
               ? h
               : nullptr;
}

bool WaitForNoUpdaterWindow(DWORD ms)
{
    return testsupport::WaitUntil([] { return ::FindWindowA("#32770", kUpdaterTitle) == nullptr; }, ms, 50);
}

HWND CurrentPage(HWND sheet)
{
    DWORD_PTR page = 0;
    if (!::SendMessageTimeoutA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0, SMTO_NORMAL, 5000, &page))
        return nullptr;
    return reinterpret_cast<HWND>(page);
}

std::string ItemText(HWND page, int id)
{
    char text[512] = "";
    ::GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}

bool WaitForPageWith(HWND sheet, int id, DWORD ms)
{
    return testsupport::WaitUntil(
        [&] {
            HWND page = CurrentPage(sheet);
            return page && ::GetDlgItem(page, id);
        },
        ms, 50);
}

void MakeFolders(const std::string& path)
{
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\')
            ::CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string all = ReadAll(path);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> FilesIn(const std::string& folder, const char* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    raii::FindHandle find(::FindFirstFileA((folder + "\\" + pattern).c_str(), &fd));
    if (find) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(fd.cFileName);
        } while (::FindNextFileA(find.get(), &fd));
    }
    return names;
}

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos)
            break;
        pos = tab + 1;
    }
    return fields;
}

bool RegisterConfigurationServer(bool registered)
{
    const auto isRegistered = [] {
        CLSID clsid;
        return SUCCEEDED(::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid));
    };
    if (isRegistered() == registered)
        return true;
    char system[MAX_PATH] = "";
    ::GetSystemDirectoryA(system, sizeof system);
    Child reg = StartChild(std::string(system) + "\\regsvr32.exe",
                           std::string(registered ? "" : "/u ") + "/s \"" + BinFolder() + "\\Corvastel.dll\"");
    if (reg.WaitExit(60000) == -1000)
        reg.Kill();
    return isRegistered() == registered;
}

void SetHklmString(const char* key, const char* name, const std::string& value)
{
    raii::RegKey k;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr) == ERROR_SUCCESS)
        ::RegSetValueExA(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
}

void DeleteHklmTree(const char* key)
{
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, key);
}

namespace {
struct BoxSearch { const char* text; DWORD pid; HWND found; };

BOOL CALLBACK LookForBox(HWND hwnd, LPARAM lp)
{
    auto* s = reinterpret_cast<BoxSearch*>(lp);
    char cls[16] = "";
    ::GetClassNameA(hwnd, cls, sizeof cls);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    if (owner != s->pid || lstrcmpA(cls, "#32770") != 0)
        return TRUE;
    for (HWND c = ::GetWindow(hwnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (testsupport::WindowText(c) == s->text) {
            s->found = hwnd;
            return FALSE;
        }
    }
    return TRUE;
}

} // namespace

// A message box of the updater showing `text`, or null.
HWND FindMessageBoxWith(const char* text, DWORD pid)
{
    BoxSearch s{text, pid, nullptr};
    ::EnumWindows(&LookForBox, reinterpret_cast<LPARAM>(&s));
    return s.found;
}
