#include "RunProcess.h"

#include <windows.h>

#include <vector>

#include "Raii.h"

bool RunProcess(const std::string& commandLine, const std::string& arguments, bool hidden, bool wait)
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
    if (wait)
        ::WaitForSingleObject(process.get(), INFINITE);
    return true;
}

bool IsQuotablePath(const std::string& path)
{
    if (path.empty())
        return false;
    for (char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '%' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

bool QuotePath(const std::string& path, std::string& quoted)
{
    if (!IsQuotablePath(path)) {
        quoted = "\"\"";
        return false;
    }
    quoted = "\"" + path + "\"";
    return true;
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
