#include "RunProcess.h"

#include <windows.h>

#include <vector>

#include "Raii.h"

bool RunProcess(const std::string& commandLine, const std::string& arguments, bool hidden, bool wait,
                DWORD waitLimitMs)
{
    if (commandLine.empty())
        return false;
    std::string line = commandLine;
    if (!arguments.empty())
        line += " " + arguments;
    // CreateProcess may write into the command line.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, &info))
        return false;
    raii::Handle process(info.hProcess);
    raii::Handle thread(info.hThread);
    if (wait && ::WaitForSingleObject(process.get(), waitLimitMs) != WAIT_OBJECT_0) {
        // Past the bound: the process is ended, so that it changes nothing
        // after the caller has gone on (its end is waited for, bounded too).
        ::TerminateProcess(process.get(), ERROR_TIMEOUT);
        ::WaitForSingleObject(process.get(), 10000);
        return false;
    }
    return true;
}

namespace {

bool Quotable(const std::string& path, bool percentAllowed)
{
    if (path.empty())
        return false;
    for (char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || (c == '%' && !percentAllowed) || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

bool Quote(const std::string& path, bool percentAllowed, std::string& quoted)
{
    if (!Quotable(path, percentAllowed)) {
        quoted = "\"\"";
        return false;
    }
    quoted = "\"" + path + "\"";
    return true;
}

} // namespace

bool IsQuotablePath(const std::string& path)
{
    return Quotable(path, false);
}

bool QuotePath(const std::string& path, std::string& quoted)
{
    return Quote(path, false, quoted);
}

bool QuoteProgramPath(const std::string& program, std::string& quoted)
{
    return Quote(program, true, quoted);
}

bool BuildBatchCommand(const std::string& batchPath, std::string& command)
{
    command.clear();
    char system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryA(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    std::string interpreter = std::string(system, n);
    if (interpreter.back() != '\\')
        interpreter += '\\';
    interpreter += "cmd.exe";
    std::string quotedInterpreter, quotedBatch;
    if (!QuotePath(interpreter, quotedInterpreter) || !QuotePath(batchPath, quotedBatch))
        return false;
    command = quotedInterpreter + " /s /c \"" + quotedBatch + "\"";
    return true;
}
