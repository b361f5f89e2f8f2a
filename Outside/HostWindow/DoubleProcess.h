// Test-side control of the stand-in programs: start one from the bin folder,
// wait (bounded) for its window, synchronise with its record, stop it.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Raii.h"

namespace doubles {

// The folder of this program's own file (the bin folder), without a final "\".
std::string BinFolder();

// A fresh, empty scratch folder under the temporary folder, unique to this
// process and name. Returns its path without a final "\".
std::string ScratchFolder(const std::string& name);

// Asks `done` every stepMs until it answers true, at most timeoutMs; true
// when it did.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs = 20);

// Waits at most timeoutMs until no process of that file name (as "cmd.exe")
// that this process started is running; "" when none is left, else what is
// still running.
std::string WaitForChildProcesses(const char* exeName, DWORD timeoutMs);

// Quotes one argument for a command line.
std::string QuoteArg(const std::string& arg);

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

// Posts WM_DOUBLE_SYNC to a recording window and waits at most timeoutMs
// until its record shows the answer; everything posted to the window before
// is then recorded. True when the answer came.
bool SyncRecord(HWND window, const std::string& recordPath, DWORD timeoutMs = 10000);

// The record lines without SYNC lines.
std::vector<std::string> ReadMessages(const std::string& recordPath);

} // namespace doubles
