/*
 * Test helpers that write, delete and read string values under HKEY_LOCAL_MACHINE, set or unset
 * environment variables, and wait for a file by pumping messages. WindowsOf walks every top-level
 * window through EnumWindows and keeps those that match a process, class and title filter.
 * RegisterConfigurationServer runs the system folder's regsvr32 silently on the built DLL and
 * waits up to a minute for its exit code.
 */
#include "TrayTestSupport.h"
#include "test_support.h"

#include "DoubleProcess.h"
#include "Raii.h"

// Creates the key when it is missing; the size passed counts the string's terminating zero. A key
// that cannot be opened or created leaves the value unwritten, with no error.
void SetValue(const char* key, const char* name, const std::string& value)
{
    raii::RegKey k;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr) ==
        ERROR_SUCCESS)
        ::RegSetValueExA(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
}

// A missing key or value is ignored, so calling this on a clean machine does nothing.
void RemoveValue(const char* key, const char* name)
{
    raii::RegKey k;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, k.put()) == ERROR_SUCCESS)
        ::RegDeleteValueA(k.get(), name);
}

// The zero-initialised buffer and a size one short of it leave a terminator after any value read.
// A missing value, a non-string type or a value longer than the buffer all come back as an empty
// string, so callers cannot tell these cases apart.
std::string GetValue(const char* key, const char* name)
{
    char buf[2048] = "";
    DWORD size = sizeof buf - 1;
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::string();
    return buf;
}

// An empty value passes null, which deletes the variable rather than setting it to an empty
// string.
void SetEnv(const char* name, const std::string& value)
{
    ::SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// Pumps this thread's messages while waiting, so windows on this thread keep answering.
bool WaitForFile(const std::string& path, DWORD ms)
{
    return Pump([&] { return FileExists(path); }, ms);
}

namespace {
// Filters and results shared with Collect through EnumWindows' LPARAM; a zero pid or a null class
// or title matches any window.
struct Search {
    DWORD pid;
    const char* cls;
    const char* title;
    std::vector<HWND> found;
};
// Returns TRUE for every window so the enumeration never stops early, which keeps matches in the
// order EnumWindows reports them.
BOOL CALLBACK Collect(HWND hwnd, LPARAM lp)
{
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    // Class names longer than 63 characters are cut off here, so they can never equal a longer
    // filter.
    char cls[64] = "";
    ::GetClassNameA(hwnd, cls, sizeof cls);
    // lstrcmpA compares the class with case, and the title must equal the whole window text, so
    // "owl_window" never matches "OWL_Window".
    if ((!s->pid || pid == s->pid) && (!s->cls || lstrcmpA(cls, s->cls) == 0) &&
        (!s->title || testsupport::WindowText(hwnd) == s->title))
        s->found.push_back(hwnd);
    return TRUE;
}
} // namespace

std::vector<HWND> WindowsOf(DWORD pid, const char* cls, const char* title)
{
    Search s{pid, cls, title, {}};
    ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool RegisterConfigurationServer(bool registerIt)
{
    std::string dll = doubles::BinFolder() + "\\Corvastel.dll";
    char system[MAX_PATH] = "";
    ::GetSystemDirectoryA(system, MAX_PATH);
    // For example, with registerIt false this gives "<system>\regsvr32.exe" /s /u
    // "<bin>\Corvastel.dll". Both paths are quoted so folders containing spaces still parse.
    std::string cmd = "\"" + std::string(system) + "\\regsvr32.exe\" /s " + (registerIt ? "" : "/u ") + "\"" + dll + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessA may write into its command line, so the text is copied into a writable,
    // zero-terminated buffer.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    raii::Handle process(pi.hProcess), thread(pi.hThread);
    // Starts at 1 so that a wait that times out, or an exit code that cannot be read, counts as
    // failure.
    DWORD code = 1;
    if (::WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process.get(), &code);
    return code == 0;
}
