// qmlaunch.exe: the host's launcher, in the host's AppPath. It records its
// command line and, as the test steers it through its environment, starts
// the host's main window (HostMainWindow.exe beside it) and ends, each at
// once, late or never:
//   QMLAUNCH_RECORD     record file: "START\t<command line>\t<process id>"
//   QMLAUNCH_HOST       now (default), late or never: when the host's window comes
//   QMLAUNCH_END        now (default), late or never: when the launcher ends
//   QMLAUNCH_LATE_MS    what "late" means, in ms (default 2000)
//   QMLAUNCH_HOST_ARGS  more arguments for HostMainWindow.exe (e.g. /record <file>)
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DoubleRecord.h"

namespace {

DWORD When(const std::string& setting, DWORD late)
{
    if (setting == "late")
        return late;
    if (setting == "never")
        return INFINITE;
    return 0;
}

std::string OwnFolder()
{
    char path[MAX_PATH] = "";
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n < MAX_PATH ? n : 0);
    size_t cut = s.find_last_of('\\');
    return cut == std::string::npos ? std::string(".") : s.substr(0, cut);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    using namespace doubles;
    const char* line = ::GetCommandLineA();
    AppendRecordLine(GetEnv("QMLAUNCH_RECORD"),
                     JoinFields({"START", EscapeField(line), std::to_string(::GetCurrentProcessId())}));
    std::string lateText = GetEnv("QMLAUNCH_LATE_MS");
    DWORD late = lateText.empty() ? 2000 : static_cast<DWORD>(std::strtoul(lateText.c_str(), nullptr, 10));
    DWORD host = When(GetEnv("QMLAUNCH_HOST"), late);
    DWORD end = When(GetEnv("QMLAUNCH_END"), late);
    if (host != INFINITE) {
        std::string exe = OwnFolder() + "\\HostMainWindow.exe";
        std::string cmd = "\"" + exe + "\" " + GetEnv("QMLAUNCH_HOST_ARGS");
        if (host)
            cmd += " /delay " + std::to_string(host);
        std::vector<char> buf(cmd.begin(), cmd.end());
        buf.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (::CreateProcessA(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
        }
    }
    // "Never" is ten minutes: a launcher left behind ends by itself.
    ::Sleep(end == INFINITE ? 600000 : end);
    return 0;
}
