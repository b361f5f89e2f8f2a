/*
 * Supplies the steps the engine tests share. RecordStatus appends each report to one process-wide
 * list. RunScript clears that list before it writes a script to the scratch folder and runs the
 * engine on it, so Reports afterwards holds just that run. AppFolder makes the program folder and
 * registers it as AppPath until it is destroyed. ServeUpdates starts the loopback server and
 * routes WinInet to it through UseProxy, which a test undoes with UseProxy(0).
 */
#include "EngineTestSupport.h"

#include <algorithm>

#include "DoubleProcess.h"
#include "FileUtil.h"
#include "Raii.h"
#include "Registry.h"
#include "UpdateEngine.h"

namespace enginetest {

std::vector<Report>& Reports()
{
    // A function-local static, created on first use, so the callback and the tests see the same
    // list.
    static std::vector<Report> reports;
    return reports;
}

void __stdcall RecordStatus(const char* text, DWORD flag, const char* detail)
{
    // Null texts become "(null)" and only the low byte of the flag is kept, so a flag of 0x101
    // records as 1.
    Reports().push_back(Report{text ? text : "(null)", flag & 0xFF, detail ? detail : "(null)"});
}

std::string FixturePath(const std::string& name)
{
    return doubles::BinFolder() + "\\fixtures\\" + name;
}

bool WriteText(const std::string& path, const std::string& text)
{
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // CREATE_ALWAYS truncates an existing file, and a short write counts as failure.
    return file && ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

std::string ReadText(const std::string& path)
{
    // Sharing for reading and writing lets it read a file another process still has open; a
    // missing file reads as empty.
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string data;
    if (file)
        ReadToEnd(file.get(), data);
    return data;
}

std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    raii::FindHandle find(::FindFirstFileA((folder + "\\*").c_str(), &data));
    if (!find)
        return names;
    do {
        const std::string name = data.cFileName;
        // Subfolders are listed as well; only the two dot entries are skipped.
        if (name != "." && name != "..")
            names.push_back(name);
    } while (::FindNextFileA(find.get(), &data));
    // Sorted so that tests can compare with a fixed list whatever order the file system returns.
    std::sort(names.begin(), names.end());
    return names;
}

AppFolder::AppFolder(const std::string& name, const std::string& leaf)
{
    scratch_ = doubles::ScratchFolder(name);
    path_ = scratch_ + "\\" + leaf;
    // The tree is made before the trailing backslash is added, so both AppPath and Path() end in a
    // backslash.
    CreateDirectoryTree(path_);
    path_ += "\\";
    RegSetString(nullptr, "AppPath", path_.c_str(), kAntiVirusKey);
}

AppFolder::~AppFolder()
{
    // Only the registry value goes; the folder stays on disk.
    RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);
}

int RunScript(const AppFolder& folder, const std::string& script, HWND window)
{
    const std::string path = folder.Scratch() + "\\update.txt";
    WriteText(path, script);
    Reports().clear();
    return ExecuteUpdateEngine(window, path.c_str(), RecordStatus, nullptr);
}

} // namespace enginetest

namespace enginetest {

void UseProxy(int port)
{
    const char* settings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, settings, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        raii::RegKey owner(key);
        const DWORD enable = port ? 1 : 0;
        ::RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        const std::string server = "127.0.0.1:" + std::to_string(port);
        ::RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                         static_cast<DWORD>(server.size() + 1));
    }
    const std::string value = port ? "http://127.0.0.1:" + std::to_string(port) : std::string();
    ::SetEnvironmentVariableA("http_proxy", port ? value.c_str() : nullptr);
    _putenv(("http_proxy=" + value).c_str());
}

} // namespace enginetest

namespace enginetest {

::testing::AssertionResult ServeUpdates(loopback::LoopbackServer& server, const std::string& root)
{
    loopback::ServerOptions o;
    o.root = root;
    o.lifetimeSeconds = 300;
    if (!server.Start(o))
        return ::testing::AssertionFailure() << "the update server: " << server.Error();
    UseProxy(server.Port());
    return ::testing::AssertionSuccess();
}

} // namespace enginetest
