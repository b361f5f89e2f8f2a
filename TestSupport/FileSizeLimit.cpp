// Writes that fail as on a full disk: the Linux file-size limit of this Wine
// process (see SuiteTestSupport.h).
#include "SuiteTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

bool StartLinuxProgram(const std::string& utf8CommandLine)
{
    std::wstring line(utf8CommandLine.size() + 1, L'\0');
    if (!::MultiByteToWideChar(CP_UTF8, 0, utf8CommandLine.c_str(), -1, &line[0], static_cast<int>(line.size())))
        return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // Wine starts a Linux program without a process handle and leaves the
    // rest of the record as the stack held it: that "thread handle" is
    // nobody's or another thread's, and is never closed. Only a start that
    // gave a process handle gave a thread handle too.
    if (info.hProcess) {
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
    return true;
}

namespace {

constexpr DWORD kLimitWaitMs = 60000;
const char kPrlimit[] = "/usr/bin/prlimit";

// A small text file read whole (the files of /proc through drive Z:); false
// when it cannot be opened.
bool ReadSmallFile(const std::string& path, std::string& text)
{
    text.clear();
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return false;
    char block[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), block, sizeof block, &got, nullptr) && got > 0)
        text.append(block, got);
    return true;
}

// The Linux pid of this process: a Linux shell looks for the one process,
// other than a wineserver, whose open files include a file of a unique name
// that this process holds (and has written, so that it holds its descriptor
// itself), and writes the pid beside that file. 0 (with `error`) when none
// came.
unsigned long FindOwnLinuxPid(std::string& error)
{
    char temp[MAX_PATH] = "";
    ::GetTempPathA(MAX_PATH, temp);
    const std::string token = "suite-pid-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(::GetTickCount()) + "-" + std::to_string(std::rand());
    const std::string mark = std::string(temp) + token;
    const std::string answer = mark + ".pid";
    ::DeleteFileA(answer.c_str());
    raii::FileHandle held(::CreateFileA(mark.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    DWORD written = 0;
    if (!held || !::WriteFile(held.get(), "x", 1, &written, nullptr) || written != 1) {
        error = "cannot make the file " + mark;
        return 0;
    }
    // One find reads the links of every open file of every process (a
    // shell loop that forked a reader per descriptor took longer than any
    // bound on a busy machine); only its few hits are looked at further.
    const std::string script =
        "for f in $(find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname '*/" + token + "' 2>/dev/null); do "
        "p=${f#/proc/}; p=${p%%/*}; "
        "case $(cat /proc/$p/comm 2>/dev/null) in wineserver*) continue;; esac; "
        "t=$(readlink $f); echo $p > $t.tmp && mv $t.tmp $t.pid; "
        "done";
    if (!StartLinuxProgram("/bin/sh -c \"" + script + "\"")) {
        error = "cannot start /bin/sh";
        return 0;
    }
    std::string text;
    if (!WaitUntil([&] { return ReadSmallFile(answer, text) && !text.empty(); }, kLimitWaitMs)) {
        error = NotWithin("the Linux pid of this process", kLimitWaitMs);
        return 0;
    }
    ::DeleteFileA(answer.c_str());
    const unsigned long pid = std::strtoul(text.c_str(), nullptr, 10);
    if (pid == 0)
        error = "no Linux pid in \"" + text + "\"";
    return pid;
}

unsigned long OwnLinuxPid(std::string& error)
{
    static unsigned long pid = 0;
    if (!pid)
        pid = FindOwnLinuxPid(error);
    return pid;
}

// The soft file-size limit as /proc/<pid>/limits shows it ("unlimited" or a
// number of bytes); empty when it cannot be read.
std::string SoftFileSizeLimit(unsigned long pid)
{
    std::string text;
    if (!ReadSmallFile("Z:\\proc\\" + std::to_string(pid) + "\\limits", text))
        return {};
    const std::size_t at = text.find("Max file size");
    if (at == std::string::npos)
        return {};
    std::size_t p = at + std::strlen("Max file size");
    while (p < text.size() && text[p] == ' ')
        ++p;
    std::size_t end = p;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n')
        ++end;
    return text.substr(p, end - p);
}

// Whether SIGXFSZ is ignored (/proc/<pid>/status, mask "SigIgn", bit 24).
bool IgnoresFileSizeSignal(unsigned long pid)
{
    std::string text;
    if (!ReadSmallFile("Z:\\proc\\" + std::to_string(pid) + "\\status", text))
        return false;
    const std::size_t at = text.find("SigIgn:");
    if (at == std::string::npos)
        return false;
    const unsigned long long mask = std::strtoull(text.c_str() + at + 7, nullptr, 16);
    return (mask >> 24) & 1;
}

// Sets the soft limit and waits until /proc shows it.
std::string SetSoftLimit(unsigned long pid, const std::string& value)
{
    if (!StartLinuxProgram(std::string(kPrlimit) + " --pid " + std::to_string(pid) + " --fsize=" + value + ":"))
        return std::string("cannot start ") + kPrlimit;
    if (!WaitUntil([&] { return SoftFileSizeLimit(pid) == value; }, kLimitWaitMs))
        return NotWithin("the file-size limit " + value + " of process " + std::to_string(pid), kLimitWaitMs);
    return {};
}

} // namespace

FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    const unsigned long pid = OwnLinuxPid(error_);
    if (!pid)
        return;
    if (!IgnoresFileSizeSignal(pid)) {
        error_ = "SIGXFSZ is not ignored in process " + std::to_string(pid) +
                 " (run it through scripts/wine-run.sh): a write past the limit would end it";
        return;
    }
    if (!FileExists("Z:\\usr\\bin\\prlimit")) {
        error_ = std::string("no ") + kPrlimit + " (util-linux)";
        return;
    }
    before_ = SoftFileSizeLimit(pid);
    if (before_.empty()) {
        error_ = "cannot read the limits of process " + std::to_string(pid);
        return;
    }
    error_ = SetSoftLimit(pid, std::to_string(bytes));
    if (!error_.empty())
        SetSoftLimit(pid, before_);
}

FileSizeLimit::~FileSizeLimit()
{
    if (before_.empty())
        return;
    std::string ignored;
    const unsigned long pid = OwnLinuxPid(ignored);
    const std::string error = pid ? SetSoftLimit(pid, before_) : ignored;
    if (!error.empty())
        std::fprintf(stderr, "FileSizeLimit: the limit was not put back: %s\n", error.c_str());
}

} // namespace testsupport
