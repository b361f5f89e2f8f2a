/*
 * Shared helpers for the test programs: a registry of open waits, waits on child processes and
 * windows, scratch folders, message pumping and command-line quoting. Each Awaiting adds one entry
 * to a single process-wide list under one lock for as long as it lives, and OpenWaits reads that
 * list so a report can say what each thread was waiting for and for how long. ChildProcess starts
 * a program from this executable's folder and keeps its process handle and pid. WaitForWindow and
 * Wait each hold an Awaiting while they poll. Close posts WM_CLOSE to the window WaitForWindow
 * last found, then terminates the process if it does not end in time.
 */
#include "SuiteTestSupport.h"

#include <tlhelp32.h>

#include <cstring>
#include <list>
#include <mutex>
#include <utility>

namespace testsupport {

namespace {

// One entry per live Awaiting. owner is only compared, never dereferenced, so the destructor can
// find and remove its own entry.
struct OpenWait {
    const Awaiting* owner;
    std::string what;
    DWORD thread;
    DWORD since;
};

// Function-local statics are built on first use, so the lock and list already exist even when an
// Awaiting is made before main.
std::mutex& WaitsLock()
{
    static std::mutex lock;
    return lock;
}

std::list<OpenWait>& Waits()
{
    static std::list<OpenWait> waits;
    return waits;
}

} // namespace

Awaiting::Awaiting(std::string what)
    : what_(std::move(what))
{
    std::lock_guard<std::mutex> lock(WaitsLock());
    Waits().push_back({this, what_, ::GetCurrentThreadId(), ::GetTickCount()});
}

Awaiting::~Awaiting()
{
    std::lock_guard<std::mutex> lock(WaitsLock());
    // Two live objects never share an address, so this removes exactly the entry this object
    // added.
    Waits().remove_if([this](const OpenWait& w) { return w.owner == this; });
}

std::vector<std::string> OpenWaits()
{
    std::lock_guard<std::mutex> lock(WaitsLock());
    std::vector<std::string> out;
    // Unsigned subtraction of tick counts still gives the right elapsed time across a wrap of
    // GetTickCount.
    const DWORD now = ::GetTickCount();
    for (const OpenWait& w : Waits())
        out.push_back(w.what + " (thread " + std::to_string(w.thread) + ", for " +
                      std::to_string((now - w.since) / 1000) + " s)");
    return out;
}

std::string WaitForChildProcesses(const char* exeName, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    const DWORD self = ::GetCurrentProcessId();
    raii::FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return "no process snapshot";
    std::vector<raii::Handle> children;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    // Only direct children whose exe name matches, ignoring case, are gathered. A child that
    // cannot be opened for SYNCHRONIZE is skipped rather than counted as running.
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more; more = ::Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == self && ::lstrcmpiA(entry.szExeFile, exeName) == 0) {
            raii::Handle child(::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
            if (child)
                children.push_back(std::move(child));
        }
    }
    // All children share one budget: each wait gets what is left of timeoutMs, or 0 once it is
    // spent. For example, with 5000 ms and 3000 used on the first child, the next gets 2000.
    for (const raii::Handle& child : children) {
        const DWORD used = ::GetTickCount() - start;
        if (::WaitForSingleObject(child.get(), used < timeoutMs ? timeoutMs - used : 0) != WAIT_OBJECT_0)
            return std::string(exeName) + " (process " + std::to_string(::GetProcessId(child.get())) +
                   ") still running after " + std::to_string(timeoutMs) + " ms";
    }
    // An empty result means every matched child ended in time.
    return std::string();
}

unsigned CountProcesses(const char* exeName)
{
    raii::FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return 0;
    unsigned count = 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more; more = ::Process32Next(snapshot.get(), &entry))
        count += ::lstrcmpiA(entry.szExeFile, exeName) == 0;
    return count;
}

std::string SelfPath()
{
    char path[MAX_PATH] = "";
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

std::string BinFolder()
{
    std::string s = SelfPath();
    size_t cut = s.find_last_of('\\');
    // A path with no backslash falls back to the current folder, ".".
    return cut == std::string::npos ? std::string(".") : s.substr(0, cut);
}

void RemoveTree(const std::string& folder)
{
    WIN32_FIND_DATAA fd;
    raii::FindHandle find(::FindFirstFileA((folder + "\\*").c_str(), &fd));
    if (find) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string full = folder + "\\" + name;
            // Subfolders are emptied recursively first. Files lose read-only so DeleteFileA can
            // remove them, and failures are not reported.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                ::SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileA(full.c_str());
            }
        } while (::FindNextFileA(find.get(), &fd));
    }
    find.reset();
    ::RemoveDirectoryA(folder.c_str());
}

std::string ScratchFolder(const std::string& name)
{
    char tmp[MAX_PATH] = "";
    ::GetTempPathA(MAX_PATH, tmp);
    // The pid in the name keeps parallel test programs apart. A leftover folder of the same name
    // is removed first, so the folder starts empty.
    std::string folder = std::string(tmp) + "suite-" + std::to_string(::GetCurrentProcessId()) + "-" + name;
    RemoveTree(folder);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs)
{
    const DWORD start = ::GetTickCount();
    // done is checked before any sleep, so a condition that is already true returns at once, even
    // with a timeout of 0.
    while (!done()) {
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        ::Sleep(stepMs);
    }
    return true;
}

bool PumpUntil(const std::function<bool()>& done, DWORD ms)
{
    DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        // WM_QUIT is taken off the queue without being dispatched, so a quit posted by the code
        // under test does not end the pumping.
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        // With a null done, as PumpFor passes, it pumps for the whole period and returns false.
        if (done && done())
            return true;
        // Between rounds it waits at most 10 ms for new input.
        if (::GetTickCount() - start > ms)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(DWORD ms)
{
    PumpUntil(nullptr, ms);
}

std::string NotWithin(const std::string& what, DWORD timeoutMs)
{
    return what + " did not come within " + std::to_string(timeoutMs) + " ms";
}

bool FileExists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string QuoteArg(const std::string& arg)
{
    // Arguments with no space, tab or quote pass unchanged, and an empty argument becomes "".
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"')
            out.append(slashes * 2 + 1, '\\');
        else
            out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

ChildProcess::~ChildProcess()
{
    // Only a child that is still running is closed: first politely for up to 5 s, then by
    // termination.
    if (process_ && ExitCode() == STILL_ACTIVE) {
        if (!Close(5000))
            ::TerminateProcess(process_.get(), 1);
    }
}

bool ChildProcess::Start(const std::string& exeName, const std::vector<std::string>& args)
{
    std::string exe = BinFolder() + "\\" + exeName;
    std::string cmd = QuoteArg(exe);
    for (const auto& a : args)
        cmd += " " + QuoteArg(a);
    // CreateProcessA may write into its command line, so it gets a writable, NUL-ended copy.
    std::vector<char> buf(cmd.begin(), cmd.end());
    buf.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi))
        return false;
    // The thread handle is wrapped so it is closed on return; only the process handle is kept.
    raii::Handle thread(pi.hThread);
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
    // Cleared so Close never posts to a window of the previous program.
    window_ = nullptr;
    return true;
}

namespace {
struct FindData {
    DWORD pid;
    const char* cls;
    const char* title;
    HWND found;
};

BOOL CALLBACK FindProcessWindow(HWND hwnd, LPARAM param)
{
    auto* fd = reinterpret_cast<FindData*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != fd->pid)
        return TRUE;
    char cls[256] = "";
    ::GetClassNameA(hwnd, cls, sizeof cls);
    // A null class or title matches anything. Returning FALSE stops the enumeration at the first
    // match.
    if ((fd->cls && strcmp(cls, fd->cls) != 0) || (fd->title && WindowText(hwnd) != fd->title))
        return TRUE;
    fd->found = hwnd;
    return FALSE;
}
} // namespace

HWND ChildProcess::WaitForWindow(const char* className, const char* title, DWORD timeoutMs)
{
    if (!process_)
        return nullptr;
    // The note lives for the whole loop, so OpenWaits names this wait while it polls.
    Awaiting note("a window (class " + std::string(className ? className : "any") + ", title " +
                  (title ? "\"" + std::string(title) + "\"" : std::string("any")) + ") of process " +
                  std::to_string(pid_));
    DWORD start = ::GetTickCount();
    for (;;) {
        FindData fd{pid_, className, title, nullptr};
        ::EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&fd));
        if (fd.found) {
            window_ = fd.found;
            return fd.found;
        }
        if (::GetTickCount() - start >= timeoutMs)
            return nullptr;
        // The 20 ms wait is also the pause between polls, and it ends the loop early if the
        // process exits.
        if (::WaitForSingleObject(process_.get(), 20) == WAIT_OBJECT_0)
            return nullptr; // the program ended without a window
    }
}

bool ChildProcess::Wait(DWORD timeoutMs)
{
    Awaiting note("process " + std::to_string(pid_) + " to end");
    // With no process it returns false at once.
    return process_ && ::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD ChildProcess::ExitCode() const
{
    // Without a process it reports STILL_ACTIVE, so callers treat it as not ended.
    DWORD code = STILL_ACTIVE;
    if (process_)
        ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

bool ChildProcess::Close(DWORD timeoutMs)
{
    if (!process_)
        return true;
    if (window_)
        ::PostMessageA(window_, WM_CLOSE, 0, 0);
    // The program gets timeoutMs to answer WM_CLOSE. Otherwise it is terminated and given up to 5
    // s more, and false says it had to be forced.
    if (Wait(timeoutMs))
        return true;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
    return false;
}

} // namespace testsupport
