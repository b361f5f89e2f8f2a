// Helpers shared by the test programs, the benchmarks and the demo drivers:
// a bounded poll, child processes with bounded waits, files and scratch
// folders. Component-specific helpers stay beside their component's tests.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Raii.h"
#include "WindowText.h"

namespace testsupport {

// Names what this thread waits for while it lives. A case that runs over
// its bound is reported with every wait open then (OpenWaits), by the
// watchdog that every test program has.
class Awaiting {
public:
    explicit Awaiting(std::string what);
    ~Awaiting();
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;

private:
    std::string what_;
};
// The waits open now, oldest first, each with its thread and age.
std::vector<std::string> OpenWaits();

// Asks `done` every stepMs until it answers true, at most timeoutMs; true
// when it did.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs = 20);

// Runs this thread's messages until `done` (null: never) holds or `ms` have
// passed; true when it held. A thread that owns windows waits with this.
bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000);
// Runs this thread's messages for `ms` (those waiting now and those they post).
void PumpFor(DWORD ms);

// The text a failed wait reports: "<what> did not come within <n> ms".
std::string NotWithin(const std::string& what, DWORD timeoutMs);

// Files and folders.
bool FileExists(const std::string& path);
// Removes a folder with everything in it (read-only files too).
void RemoveTree(const std::string& folder);

// The path of this program's own file.
std::string SelfPath();
// The folder of this program's own file (the bin folder), without a final "\".
std::string BinFolder();

// A fresh, empty scratch folder under the temporary folder, unique to this
// process and name. Returns its path without a final "\".
std::string ScratchFolder(const std::string& name);

// Quotes one argument for a command line.
std::string QuoteArg(const std::string& arg);

// Waits at most timeoutMs until no process of that file name (as "cmd.exe")
// that this process started is running; "" when none is left, else what is
// still running.
std::string WaitForChildProcesses(const char* exeName, DWORD timeoutMs);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts <bin folder>\<exeName> with the arguments (each quoted).
    bool Start(const std::string& exeName, const std::vector<std::string>& args);
    // Waits at most timeoutMs for a top-level window of this process with the
    // given class and title (exact; null matches any). Null when none came.
    HWND WaitForWindow(const char* className, const char* title, DWORD timeoutMs = 30000);
    // Waits at most timeoutMs for the process to end; true when it ended.
    bool Wait(DWORD timeoutMs);
    // Exit code, or STILL_ACTIVE.
    DWORD ExitCode() const;
    // Posts WM_CLOSE to the window found last and waits at most timeoutMs;
    // a process that does not end is terminated. True when it ended by itself.
    bool Close(DWORD timeoutMs = 10000);
    DWORD Id() const { return pid_; }
    HANDLE Process() const { return process_.get(); }

private:
    raii::Handle process_;
    DWORD pid_ = 0;
    HWND window_ = nullptr;
};

} // namespace testsupport
