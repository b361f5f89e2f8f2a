#include "UpdateActions.h"

#include <windows.h>
#include <wininet.h>

#include <cstdio>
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
    // The digit may also be a superscript one, 1, 2 or 3 (in the ANSI code page).
    const unsigned char digit = component.size() == 4 ? static_cast<unsigned char>(component[3]) : 0;
    return component.size() == 4 && (component.compare(0, 3, "COM") == 0 || component.compare(0, 3, "LPT") == 0) &&
           ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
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
    // Without a program folder nothing is made anywhere (not in the caller's
    // current folder, and no program folder of the value's naming).
    std::string base;
    if (ProgramFolder(action, base))
        CreateDirectoryTree(action.tempDir);
    action.tempDir += "\\";
    action.preprocessBatPath = action.tempDir + "Preprocess.bat";
}

bool ProgramFolder(const RLV_Action& action, std::string& folder)
{
    folder.clear();
    const std::string& dir = action.appDir;
    // A full path of a drive ("C:\...") or a share ("\\server\share\...").
    const bool drive = dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\';
    const bool share = dir.size() >= 3 && dir.compare(0, 2, "\\\\") == 0 && dir[2] != '?' && dir[2] != '.';
    if (!drive && !share)
        return false;
    char full[MAX_PATH];
    const DWORD n = ::GetFullPathNameA(dir.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH || !DirectoryExists(full))
        return false;
    folder.assign(full, n);
    AppendCharIfMissing(folder, '\\');
    return true;
}

namespace {

// The path the platform reaches when it follows every link on the way to the
// existing file or folder; false when it cannot be opened.
bool FinalPathOf(const std::string& path, std::wstring& final)
{
    final.clear();
    raii::FileHandle handle(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
        return false;
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = ::GetFinalPathNameByHandleW(handle.get(), buffer, MAX_PATH * 2, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= MAX_PATH * 2)
        return false;
    final.assign(buffer, n);
    while (!final.empty() && final.back() == L'\\')
        final.pop_back();
    return true;
}

// True when the final path lies in the folder's final path (or is it).
bool FinalPathInside(const std::wstring& folder, const std::wstring& path)
{
    if (path.size() < folder.size() || !SameFileName(path.substr(0, folder.size()), folder))
        return false;
    return path.size() == folder.size() || path[folder.size()] == L'\\';
}

// The components of the name below the program folder: none of those that
// exist is a link or another reparse point, and the last one that exists is
// still inside the folder once every link is followed (a link to a file
// shows under Wine as a plain file: its final path tells).
bool StaysInside(const std::string& base, const std::string& relative)
{
    std::wstring baseFinal;
    if (!FinalPathOf(base, baseFinal))
        return false;
    std::string path = base;
    std::string deepest = base;
    std::string deepestFolder = base;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('\\', start);
        if (end == std::string::npos)
            end = relative.size();
        path += relative.substr(start, end - start);
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                return false;
            break;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return false;
        deepest = path;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            break;
        deepestFolder = path;
        path += '\\';
        start = end + 1;
    }
    std::wstring final;
    if (FinalPathOf(deepest, final))
        return FinalPathInside(baseFinal, final);
    // A file held open without sharing: its folder decides.
    return deepest != deepestFolder && FinalPathOf(deepestFolder, final) && FinalPathInside(baseFinal, final);
}

} // namespace

bool ResolveInsideAppDir(const RLV_Action& action, const std::string& name, std::string& fullPath)
{
    fullPath.clear();
    // The program folder as a full path ending in "\".
    std::string base;
    if (!ProgramFolder(action, base))
        return false;

    std::string path = name;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    std::wstring wide;
    if (path.empty() || !AnsiToWide(path, wide))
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
    if (base.size() + joined.size() >= MAX_PATH || !StaysInside(base, joined))
        return false;
    fullPath = base + joined;
    return true;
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
            // Pieces of a fixed size, whatever the first availability was
            // (a first piece of one byte must not make every read one byte).
            const DWORD piece = 65536;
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

namespace {

// True for a file directly in the program's own staging folder.
bool InStagingFolder(const RLV_Action& action, const std::wstring& file)
{
    std::wstring temp;
    return AnsiToWide(action.tempDir, temp) && file.size() > temp.size() &&
           SameFileName(file.substr(0, temp.size()), temp) && file.find(L'\\', temp.size()) == std::wstring::npos;
}

// A pending line as the engine writes it: a move in its plain form whose
// staged file lies in the staging folder.
bool OwnMove(const RLV_Action& action, const BatchLine& line)
{
    return line.isMove && line.plain && line.whole && InStagingFolder(action, line.staged);
}

// Deletes the staged file of a pending line that is no longer wanted, when
// it lies in the program's own staging folder (never through a link) and no
// line that the batch file keeps names it (a new file may be given the name
// of a gone one again, and a batch file written by hand may name one staged
// file on several lines).
void DeleteStaged(const RLV_Action& action, const BatchLine& line, const std::vector<BatchLine>& kept)
{
    for (const BatchLine& k : kept) {
        if (k.isMove && SameFileName(k.staged, line.staged))
            return;
    }
    if (line.isMove && InStagingFolder(action, line.staged) && IsLinkFree(line.staged))
        ::DeleteFileW(line.staged.c_str());
}

// The turn of one engine at the batch file among all processes: a mutex
// named after its full path in upper case, held from its read to its
// replacement, so that two engines deferring at once each keep the other's
// line. False when the turn did not come within the bound.
class BatchTurn {
public:
    explicit BatchTurn(const std::string& batchPath)
    {
        char full[MAX_PATH] = "";
        const DWORD n = ::GetFullPathNameA(batchPath.c_str(), MAX_PATH, full, nullptr);
        std::string name = n > 0 && n < MAX_PATH ? std::string(full, n) : batchPath;
        if (!name.empty())
            ::CharUpperBuffA(&name[0], static_cast<DWORD>(name.size()));
        unsigned long long hash = 14695981039346656037ull;
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char mutexName[64];
        for (const char* space : {"Global\\", "Local\\"}) {
            std::snprintf(mutexName, sizeof mutexName, "%sOrvaneBatchWrite%016llX", space, hash);
            mutex_.reset(::CreateMutexA(nullptr, FALSE, mutexName));
            if (mutex_)
                break;
        }
        if (!mutex_)
            return;
        const DWORD wait = ::WaitForSingleObject(mutex_.get(), 30000);
        owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~BatchTurn()
    {
        if (owned_)
            ::ReleaseMutex(mutex_.get());
    }
    BatchTurn(const BatchTurn&) = delete;
    BatchTurn& operator=(const BatchTurn&) = delete;
    bool Held() const { return owned_; }

private:
    raii::Handle mutex_;
    bool owned_ = false;
};

} // namespace

bool OwnStagingFolder(const RLV_Action& action)
{
    std::string base;
    if (!ProgramFolder(action, base) || action.tempDir.size() < 2 || action.tempDir.back() != '\\')
        return false;
    const std::string folder = action.tempDir.substr(0, action.tempDir.size() - 1);
    return DirectoryExists(folder) && IsLinkFree(folder);
}

bool ReplaceFile(RLV_Action& action, const std::string& staged, const std::string& target)
{
    // A staging folder that is not the program's own is not touched at all
    // (the staged file in it is left).
    if (!OwnStagingFolder(action))
        return false;
    const BatchTurn turn(action.preprocessBatPath);
    if (!turn.Held()) {
        ::DeleteFileA(staged.c_str());
        return false;
    }
    // The whole line is checked before anything is made: a name that the
    // batch file could not carry is never staged. The batch file must be the
    // program's own (no link) and readable in one way only: one that the
    // launcher keeps unread is never rewritten, nor a replacement made past
    // a pending line it may hold.
    BatchLine line;
    std::vector<BatchLine> pending;
    const std::size_t slash = target.find_last_of('\\');
    if (!MoveLine(staged, target, line) || DirectoryExists(target) || !IsLinkFree(action.preprocessBatPath) ||
        !ReadBatchLines(action.preprocessBatPath, pending) || !AllLinesWhole(pending) ||
        // A folder is no file to replace; a target whose folders cannot be
        // made could never be moved into place.
        (slash != std::string::npos && slash > 0 && !CreateDirectoryTree(target.substr(0, slash)))) {
        ::DeleteFileA(staged.c_str());
        return false;
    }
    // An older deferral of the same target is overtaken by this file.
    std::vector<BatchLine> kept, overtaken;
    for (const BatchLine& p : pending)
        (p.isMove && SameFileName(p.target, line.target) ? overtaken : kept).push_back(p);
    // In one step: the target is never deleted first.
    if (PathExists(target) &&
        ::MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Replaced at once: the older lines go from the batch file. Should
        // that rewrite fail, their staged files still go (also one that
        // another line names), so that the launcher finds nothing of them to
        // put over this one.
        const bool rewritten = overtaken.empty() || WriteBatchLines(action.preprocessBatPath, kept);
        for (const BatchLine& o : overtaken)
            DeleteStaged(action, o, rewritten ? kept : std::vector<BatchLine>());
        return true;
    }
    // Deferred: only into a batch file that holds nothing but the engine's
    // own moves (other text may keep the interpreter, and so the launcher,
    // from ever reaching this line). The rest and the new line go in one
    // replacement of the file; on any failure it stays as it was, and so do
    // the staged files of the lines it holds.
    for (const BatchLine& p : pending) {
        if (!OwnMove(action, p)) {
            ::DeleteFileA(staged.c_str());
            return false;
        }
    }
    kept.push_back(line);
    if (!WriteBatchLines(action.preprocessBatPath, kept)) {
        ::DeleteFileA(staged.c_str());
        return false;
    }
    for (const BatchLine& o : overtaken)
        DeleteStaged(action, o, kept);
    return true;
}

bool DownloadFile(RLV_Action& action, const std::string& url, const std::string& target)
{
    bool result = false;
    std::string fullTarget;
    BatchLine probe;
    // A target that is a folder, outside the program folder or that the
    // batch file could not carry is refused before any request.
    if (ResolveInsideAppDir(action, target, fullTarget) && !DirectoryExists(fullTarget) &&
        OwnStagingFolder(action) && MoveLine(action.tempDir + "avFFFF.tmp", fullTarget, probe)) {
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
    std::string base, launcher, pre;
    if (!ProgramFolder(action, base) || !QuotePath(action.launcherPath, launcher))
        return false;
    std::string line = launcher + " /app=qmpelvaror /action=start /param=" +
                       (live && ::IsWindowVisible(window) ? "\"/q\"" : "\"/q /n\"");
    // Only the program's own batch file is handed to the launcher (not one
    // that a link at it, or at the staging folder, leads to).
    if (OwnStagingFolder(action) && IsLinkFree(action.preprocessBatPath) &&
        GetFileSizeOf(action.preprocessBatPath) != 0) {
        if (!QuotePath(action.preprocessBatPath, pre))
            return false;
        line += " /pre=" + pre;
    }
    // The interpreter reads the file in the OEM code page.
    BatchLine restart;
    std::string command;
    if (!ToBatchText(line, restart.text) || !BuildBatchCommand(action.restartBatPath, command) ||
        !WriteBatchLines(action.restartBatPath, {restart}))
        return false;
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
