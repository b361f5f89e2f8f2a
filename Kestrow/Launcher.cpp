#include "Launcher.h"

#include "FileUtil.h"
#include "Registry.h"
#include "RunProcess.h"
#include "StringUtil.h"

namespace {

const char* const kApplications[] = {"QMPelvaror", "Quillmar", "Conduvo", "Faxandra"};

std::string WithoutQuotes(std::string text)
{
    return RemoveChar(text, '"');
}

bool IsFile(const std::wstring& path)
{
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring& path)
{
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A move line can succeed when its staged file is there (its target may be
// held: the line waits for a later run), its target is no folder (the move
// would put the file inside it) and the target's folder is there (the move
// makes none). Every other move line is finished or can never succeed: its
// staged file has gone, whether it was moved or never there.
bool CanSucceed(const BatchLine& line)
{
    const std::wstring folder = FolderOf(line.target);
    return line.isMove && IsFile(line.staged) && !IsFolder(line.target) && (folder.empty() || IsFolder(folder));
}

// A move line still has work when it can succeed and no later line for the
// same target can (that newer file wins; a later line that can never
// succeed overtakes nothing).
bool StillToMove(const std::vector<BatchLine>& lines, std::size_t i)
{
    const BatchLine& line = lines[i];
    if (!CanSucceed(line))
        return false;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (lines[j].isMove && SameFileName(lines[j].target, line.target) && CanSucceed(lines[j]))
            return false;
    }
    return true;
}

// True when a move line among the lines names the file as its staged file.
bool NamedByMove(const std::vector<BatchLine>& lines, const std::wstring& staged)
{
    for (const BatchLine& line : lines) {
        if (line.isMove && SameFileName(line.staged, staged))
            return true;
    }
    return false;
}

// Drops the batch file's move lines that have nothing left to do and keeps
// its other lines; once the rewrite is done, the staged file of a line that
// never will move (overtaken, or bound for a folder) is deleted when it lies
// beside the batch file and no kept line names it. False, with the batch
// file and every staged file as they were, when the batch file could not be
// read, or read in one way only (BatchLine::whole), or rewritten.
bool DropFinishedMoves(const std::string& batchPath)
{
    std::vector<BatchLine> lines;
    if (!ReadBatchLines(batchPath, lines) || !AllLinesWhole(lines))
        return false;
    std::wstring batch;
    if (!AnsiToWide(batchPath, batch))
        return false;
    std::vector<BatchLine> kept;
    std::vector<std::wstring> unwanted;
    bool rewrite = false;   // an older engine's line goes in the OEM form
    for (std::size_t i = 0; i < lines.size(); ++i) {
        rewrite = rewrite || lines[i].fromAnsi;
        if (!lines[i].isMove) {
            kept.push_back(lines[i]);
        } else if (StillToMove(lines, i)) {
            kept.push_back(lines[i]);
        } else if (IsFile(lines[i].staged) && SameFileName(FolderOf(lines[i].staged), FolderOf(batch))) {
            unwanted.push_back(lines[i].staged);
        }
    }
    if (kept.size() == lines.size() && !rewrite)
        return true;
    if (!WriteBatchLines(batchPath, kept))
        return false;
    for (const std::wstring& staged : unwanted) {
        // Never through a link: deleting one deletes what it leads to; and
        // never a file that a kept line still names (a batch file written by
        // hand may name one staged file on several lines).
        if (!NamedByMove(kept, staged) && IsLinkFree(staged))
            ::DeleteFileW(staged.c_str());
    }
    return true;
}

// True when no move line of the batch file has work left.
bool AllMoved(const std::string& batchPath)
{
    std::vector<BatchLine> lines;
    if (!ReadBatchLines(batchPath, lines))
        return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StillToMove(lines, i))
            return false;
    }
    return true;
}

bool RunBatchOnce(const std::string& batchPath)
{
    std::string command;
    return BuildBatchCommand(batchPath, command) &&
           RunProcess(command, std::string(), true, true, Timings().batchLimitMs);
}

} // namespace

LauncherTimings& Timings()
{
    static LauncherTimings timings;
    return timings;
}

LaunchSettings ParseLauncherArguments(int argc, char** argv)
{
    LaunchSettings s;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string arg = argv[i];
        if (StartsWithNoCase(arg, "/app=")) {
            const std::string id = WithoutQuotes(arg.substr(5));
            for (const char* known : kApplications) {
                if (EqualsNoCase(id, known))
                    s.appId = id;
            }
        } else if (StartsWithNoCase(arg, "/action=")) {
            const std::string action = WithoutQuotes(arg.substr(8));
            if (EqualsNoCase(action, "start"))
                s.launchAction = 0;
            else if (EqualsNoCase(action, "stop"))
                s.launchAction = 1;
            else if (EqualsNoCase(action, "refresh"))
                s.launchAction = 2;
        } else if (StartsWithNoCase(arg, "/param=")) {
            s.launchParam = arg.substr(7);
        } else if (StartsWithNoCase(arg, "/pre=")) {
            s.preBatchPath = arg.substr(5);
        }
    }
    return s;
}

std::string FindApplicationExe(const std::string& appId)
{
    const char* key = nullptr;
    const char* program = nullptr;
    if (EqualsNoCase(appId, "QMPelvaror")) {
        key = kAntiVirusKey;
        program = "pelvaro.exe";
    } else if (EqualsNoCase(appId, "Quillmar")) {
        key = "SOFTWARE\\Orvane Technologies\\Quillmar";
        program = "quillmar.exe";
    } else {
        return std::string();
    }
    std::string path = RegGetStdString(nullptr, "AppPath", "", key);
    if (!path.empty())
        AppendCharIfMissing(path, '\\');
    return path + program;
}

bool RunPreprocessBatch(const std::string& batchPath, bool waitFirst)
{
    const LauncherTimings& t = Timings();
    if (waitFirst)
        ::Sleep(t.waitBeforeBatchMs);
    // A batch file, or its folder, that is a link is not the engine's: it is
    // neither run nor rewritten nor deleted.
    std::wstring batch;
    wchar_t full[MAX_PATH * 2];
    if (!AnsiToWide(batchPath, batch) || batch.empty())
        return false;
    const DWORD n = ::GetFullPathNameW(batch.c_str(), MAX_PATH * 2, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 2 || !IsLinkFree(std::wstring(full, n)) ||
        !IsLinkFree(FolderOf(std::wstring(full, n))))
        return false;
    const DWORD started = ::GetTickCount();
    for (;;) {
        // Lines that can never succeed, and older files overtaken by a newer
        // one, are dropped before the interpreter sees them. A batch file
        // that cannot be read whole (or rewritten so) is kept as it is and
        // not run: the interpreter would read it otherwise.
        if (!DropFinishedMoves(batchPath))
            return false;
        if (!PathExists(batchPath))
            return true;   // nothing was left in it
        if (!RunBatchOnce(batchPath))
            return false;
        if (AllMoved(batchPath))
            return ::DeleteFileA(batchPath.c_str()) != 0;
        if (::GetTickCount() - started + t.retryIntervalMs > t.retryLimitMs) {
            // Kept for the next restart, with only the lines still to do.
            DropFinishedMoves(batchPath);
            return false;
        }
        ::Sleep(t.retryIntervalMs);
    }
}

int RunLauncher(int argc, char** argv)
{
    try {
        const LaunchSettings s = ParseLauncherArguments(argc, argv);
        const std::string program = FindApplicationExe(s.appId);
        if (!s.preBatchPath.empty() && PathExists(s.preBatchPath))
            RunPreprocessBatch(s.preBatchPath, EqualsNoCase(s.appId, "QMPelvaror"));
        std::string quoted;
        if (s.launchAction == 0 && QuoteProgramPath(program, quoted))
            RunProcess(quoted, s.launchParam, false, false);
    } catch (...) {
        // Nothing is reported; the exit code stays 0.
    }
    return 0;
}
