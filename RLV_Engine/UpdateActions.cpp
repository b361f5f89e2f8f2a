#include "UpdateActions.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <vector>

#include "EngineModule.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Raii.h"
#include "Registry.h"
#include "RunProcess.h"
#include "ScriptConvert.h"
#include "ScriptModel.h"
#include "SignatureCheck.h"
#include "StringUtil.h"
#include "SuiteMessages.h"

namespace {

using raii::InternetHandle;

HttpLimits g_limits;

// A new empty file with a unique name made from "av" in the folder; "" when
// none could be made.
std::string NewUniqueFile(const std::string& folder)
{
    char path[MAX_PATH];
    if (folder.empty() || folder.size() > MAX_PATH - 14 ||
        ::GetTempFileNameA(folder.c_str(), "av", 0, path) == 0)
        return std::string();
    return path;
}

void SetTimeouts(HINTERNET handle)
{
    DWORD connect = g_limits.connectMs;
    DWORD receive = g_limits.receiveMs;
    ::InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    ::InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    ::InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
    ::InternetSetOptionA(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &receive, sizeof receive);
}

bool IsDeviceName(std::string component)
{
    const std::size_t dot = component.find('.');
    if (dot != std::string::npos)
        component.erase(dot);
    while (!component.empty() && component.back() == ' ')
        component.pop_back();
    for (char& c : component) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    static const char* const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* n : names) {
        if (component == n)
            return true;
    }
    return component.size() == 4 && (component.compare(0, 3, "COM") == 0 || component.compare(0, 3, "LPT") == 0) &&
           component[3] >= '0' && component[3] <= '9';
}

bool WriteWholeLine(HANDLE file, const std::string& line)
{
    DWORD written = 0;
    return ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
}

bool WriteValue(RLV_Action& action)
{
    const std::string& type = action.type;
    const std::string& p1 = action.params[0];
    const std::string& p2 = action.params[1];
    const std::string& p3 = action.params[2];
    const std::string& p4 = action.params[3];
    const bool ini = EndsWithNoCase(type, "ini");
    // An ini file holds one line per key: a line break (or a NUL, which would
    // cut the text short) in any part would write other keys or sections.
    if (ini) {
        for (const std::string* p = action.params; p != action.params + 4; ++p) {
            if (p->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
                return false;
        }
    }
    if (StartsWithNoCase(type, "SetStringKey"))
        return ini ? IniWriteString(p1.c_str(), p2.c_str(), p3.c_str(), p4.c_str())
                   : RegSetString(p1.c_str(), p2.c_str(), p3.c_str(), p4.c_str());
    if (StartsWithNoCase(type, "SetBoolKey")) {
        const bool value = script::ToInt(p3) != 0;
        return ini ? IniWriteBool(p1.c_str(), p2.c_str(), value, p4.c_str())
                   : RegSetBool(p1.c_str(), p2.c_str(), value, p4.c_str());
    }
    const int value = script::ToInt(p3);
    return ini ? IniWriteInt(p1.c_str(), p2.c_str(), value, p4.c_str())
               : RegSetDword(p1.c_str(), p2.c_str(), static_cast<DWORD>(value), p4.c_str());
}

} // namespace

HttpLimits& DownloadLimits() { return g_limits; }

void PrepareActionFolders(RLV_Action& action)
{
    action.appDir = RegGetStdString(nullptr, "AppPath", "", kAntiVirusKey);
    if (!action.appDir.empty())
        AppendCharIfMissing(action.appDir, '\\');
    action.restartBatPath = action.appDir + "Restart.bat";
    action.launcherPath = action.appDir + "Kestrow.exe";
    action.tempDir = action.appDir + "Temp";
    CreateDirectoryTree(action.tempDir);
    action.tempDir += "\\";
    action.preprocessBatPath = action.tempDir + "Preprocess.bat";
}

bool ResolveInsideAppDir(const RLV_Action& action, const std::string& name, std::string& fullPath)
{
    fullPath.clear();
    // The program folder as a full path ending in "\".
    std::string base = action.appDir.empty() ? std::string(".\\") : action.appDir;
    char full[MAX_PATH];
    const DWORD n = ::GetFullPathNameA(base.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return false;
    base.assign(full, n);
    AppendCharIfMissing(base, '\\');

    std::string path = name;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    if (path.empty())
        return false;
    for (char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("<>\"|?*", c))
            return false;
    }
    if (path.compare(0, 2, "\\\\") == 0)
        return false;   // UNC, "\\?\" and "\\.\" forms
    std::string relative;
    if (path.size() >= 2 && path[1] == ':') {
        if (path.size() < 3 || path[2] != '\\' || !StartsWithNoCase(path, base))
            return false;
        relative = path.substr(base.size());
    } else if (path[0] == '\\') {
        return false;
    } else {
        relative = path;
    }
    if (relative.empty() || relative.find(':') != std::string::npos)
        return false;
    std::string joined;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('\\', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ' ||
            IsDeviceName(part))
            return false;
        joined += (joined.empty() ? "" : "\\") + part;
        start = end + 1;
    }
    fullPath = base + joined;
    return fullPath.size() < MAX_PATH;
}

std::string DownloadFolder()
{
    char temp[MAX_PATH];
    const DWORD n = ::GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    std::string folder(temp, n);
    AppendCharIfMissing(folder, '\\');
    folder += "pelvaro";
    CreateDirectoryTree(folder);
    AppendCharIfMissing(folder, '\\');
    return folder;
}

int64_t HttpGet(const std::string& url, const std::string& file)
{
    try {
        if (url.size() < 7)
            return -1;
        // The scheme and its separator are the first seven characters.
        const std::string rest = url.substr(7);
        const std::size_t slash = rest.find('/');
        const std::string host = rest.substr(0, slash);
        const std::string object = slash == std::string::npos ? "/" : "/" + rest.substr(slash + 1);
        if (host.empty())
            return -1;
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
        InternetHandle internet(::InternetOpenA("QM_Update", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!internet)
            return -1;
        SetTimeouts(internet.get());
        InternetHandle connection(::InternetConnectA(internet.get(), host.c_str(), 80, "", "",
                                                     INTERNET_SERVICE_HTTP, flags, 0));
        if (!connection)
            return -1;
        SetTimeouts(connection.get());
        InternetHandle request(::HttpOpenRequestA(connection.get(), "GET", object.c_str(), nullptr, "",
                                                  nullptr, flags, 0));
        if (!request)
            return -1;
        SetTimeouts(request.get());
        const DWORD started = ::GetTickCount();
        if (!::HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0))
            return -1;
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                              nullptr) ||
            status != 200)
            return -1;
        // A body cut short ends like a whole one: count against the length.
        bool hasLength = false;
        uint64_t length = 0;
        char lengthText[32];
        DWORD lengthSize = sizeof lengthText - 1;
        if (::HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_LENGTH, lengthText, &lengthSize, nullptr)) {
            lengthText[lengthSize < sizeof lengthText ? lengthSize : sizeof lengthText - 1] = '\0';
            hasLength = true;
            if (lengthText[0] == '\0')
                return -1;
            for (const char* p = lengthText; *p; ++p) {
                if (*p < '0' || *p > '9' || length > (UINT64_MAX - 9) / 10)
                    return -1;
                length = length * 10 + static_cast<uint64_t>(*p - '0');
            }
            // Announced beyond the limit: refused before a byte is read.
            if (length > g_limits.maxBytes)
                return -1;
        }

        raii::FileHandle out(::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out)
            return -1;
        int64_t count = 0;
        DWORD available = 0;
        if (!::InternetQueryDataAvailable(request.get(), &available, 0, 0))
            return -1;
        if (available > 0) {
            const DWORD piece = available < 65536 ? available : 65536;
            std::vector<char> buffer(piece);
            for (;;) {
                DWORD got = 0;
                if (!::InternetReadFile(request.get(), buffer.data(), piece, &got))
                    return -1;
                if (got == 0)
                    break;
                DWORD written = 0;
                if (!::WriteFile(out.get(), buffer.data(), got, &written, nullptr) || written != got)
                    return -1;
                count += got;
                // More than announced, past the limit (a chunked or
                // unannounced body), or too long: the transfer stops here.
                if ((hasLength && static_cast<uint64_t>(count) > length) ||
                    static_cast<uint64_t>(count) > g_limits.maxBytes ||
                    ::GetTickCount() - started > g_limits.totalMs)
                    return -1;
            }
        }
        if (hasLength && static_cast<uint64_t>(count) != length)
            return -1;
        return count;
    } catch (...) {
        return -1;
    }
}

bool ReplaceFile(RLV_Action& action, const std::string& staged, const std::string& target)
{
    // A folder is no file to replace; a target whose folders cannot be made
    // could never be moved into place.
    const std::size_t slash = target.find_last_of('\\');
    if (DirectoryExists(target) ||
        (slash != std::string::npos && slash > 0 && !CreateDirectoryTree(target.substr(0, slash)))) {
        ::DeleteFileA(staged.c_str());
        return false;
    }
    // In one step: the target is never deleted first.
    if (PathExists(target) &&
        ::MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Deferred: one more MOVE line for the launcher.
    std::string from, to;
    if (QuotePath(staged, from) && QuotePath(target, to)) {
        raii::FileHandle batch(::CreateFileA(action.preprocessBatPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (batch && WriteWholeLine(batch.get(), "MOVE /Y " + from + " " + to + "\r\n"))
            return true;
    }
    ::DeleteFileA(staged.c_str());
    return false;
}

bool DownloadFile(RLV_Action& action, const std::string& url, const std::string& target)
{
    bool result = false;
    std::string fullTarget;
    // A target that is a folder is refused before any request.
    if (ResolveInsideAppDir(action, target, fullTarget) && !DirectoryExists(fullTarget)) {
        const std::string download = NewUniqueFile(DownloadFolder());
        if (!download.empty()) {
            if (HttpGet(url, download) > 0) {
                // Verified only once it lies in the program's own folder.
                const std::string staged = NewUniqueFile(action.tempDir);
                if (!staged.empty() &&
                    ::MoveFileExA(download.c_str(), staged.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
                    if (VerifyDownload(staged, url))
                        result = ReplaceFile(action, staged, fullTarget);
                    else
                        ::DeleteFileA(staged.c_str());
                } else if (!staged.empty()) {
                    ::DeleteFileA(staged.c_str());
                }
            }
            ::DeleteFileA(download.c_str());
        }
    }
    ReportEngineStatus(LoadResourceString(IDS_DOWNLOAD_FILE), result, url);
    return result;
}

bool RemoveTarget(RLV_Action& action, const std::string& file)
{
    std::string full;
    return ResolveInsideAppDir(action, file, full) && ::DeleteFileA(full.c_str());
}

bool RestartSelf(RLV_Action& action)
{
    HWND window = EngineState().window;
    const bool live = window && ::IsWindow(window);
    std::string launcher, pre;
    if (!QuotePath(action.launcherPath, launcher))
        return false;
    std::string line = launcher + " /app=qmpelvaror /action=start /param=" +
                       (live && ::IsWindowVisible(window) ? "\"/q\"" : "\"/q /n\"");
    if (GetFileSizeOf(action.preprocessBatPath) != 0) {
        if (!QuotePath(action.preprocessBatPath, pre))
            return false;
        line += " /pre=" + pre;
    }
    line += "\r\n";
    std::string command;
    if (!BuildBatchCommand(action.restartBatPath, command))
        return false;
    {
        raii::FileHandle batch(::CreateFileA(action.restartBatPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!batch || !WriteWholeLine(batch.get(), line))
            return false;
    }
    RunProcess(command, std::string(), true, false);
    action.stop = true;
    if (live)
        ::PostMessageA(window, WM_STOP_REQUEST, 0, 0);
    return true;
}

bool RunCustomAction(RLV_Action& action, const std::string& library, const std::string& entryPoint)
{
    // Resolved once; verified and loaded by that path, never by the search order.
    std::string full;
    if (!ResolveInsideAppDir(action, library, full) || !VerifySignedImage(full))
        return false;
    raii::Library module(::LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module)
        return false;
    const std::string name = entryPoint.empty() ? std::string("DoCustomAction") : entryPoint;
    typedef unsigned char(__stdcall * CustomEntry)();
    CustomEntry entry = reinterpret_cast<CustomEntry>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), name.c_str())));
    if (!entry)
        return false;
    return entry() != 0;
}

bool ExecuteUpdateAction(RLV_Action& action)
{
    try {
        const std::string& type = action.type;
        const std::string* p = action.params;
        if (EqualsNoCase(type, "download_file"))
            return DownloadFile(action, p[0], p[1]);
        if (EqualsNoCase(type, "delete_file"))
            return RemoveTarget(action, p[0]);
        if (EqualsNoCase(type, "restart"))
            return EqualsNoCase(p[0], "self") && RestartSelf(action);
        if (EqualsNoCase(type, "custom"))
            return RunCustomAction(action, p[0], p[1]);
        if (StartsWithNoCase(type, "SetStringKey") || StartsWithNoCase(type, "SetBoolKey") ||
            StartsWithNoCase(type, "SetIntKey"))
            return WriteValue(action);
        return false;
    } catch (...) {
        return false;
    }
}
