// Helpers shared by the test programs, the benchmarks and the demo drivers:
// a bounded poll, child processes with bounded waits, files and scratch
// folders, and writes that fail as on a full disk. Component-specific
// helpers stay beside their component's tests.
//
// Writes that fail (FileSizeLimit): the tests make a disk "full" with the
// Linux file-size limit (RLIMIT_FSIZE, what "ulimit -f" sets) on this very
// Wine process. While the limit holds, no file the process writes can grow
// past it: the write that crosses it comes back short (written < asked,
// TRUE), every later one fails (ERROR_GEN_FAILURE), on any drive, whatever
// the free space; a fwrite/ofstream sees the same. Child processes started
// meanwhile inherit the limit. It needs no root and no mount, so it works in
// a container and under CTest alike. Two conditions, both checked (a case
// that cannot have the limit fails, naming what is missing):
// - SIGXFSZ must be ignored in the process, or the kernel ends it at the
//   first write past the limit; scripts/wine-run.sh (the runner CTest uses)
//   starts every program with it ignored, which changes nothing else;
// - /usr/bin/prlimit (util-linux) sets the limit: a Windows program cannot
//   call setrlimit, but it can start a Linux program (without a handle to
//   it), so the helper starts prlimit and waits, bounded, until
//   /proc/<pid>/limits (read through drive Z:) shows the new value.
// Wine opens files in the wineserver, so /proc/self there is the server; the
// process's own Linux pid is found once by the file descriptor of a file
// only it holds open.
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

// How many processes of that file name run now (any parent).
unsigned CountProcesses(const char* exeName);

// While it lives, files this process writes cannot grow past `bytes` (see
// above); the destructor puts back the limit that was there before. One at a
// time; never on a thread of its own (the limit is the whole process's).
// Starts a Linux program from its command line in UTF-8, the Unix names'
// encoding. Wine gives no handle to wait on: the caller waits for what the
// program does.
bool StartLinuxProgram(const std::string& utf8CommandLine);

class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force; else what kept it away.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    std::string before_;   // the soft limit as /proc wrote it ("unlimited" or bytes)
};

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
