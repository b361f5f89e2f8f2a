/*
 * Starts programs, and reads and rewrites a batch file made of lines of the form MOVE /Y "staged"
 * "target". RunProcess runs one command line, optionally hidden and waited on within a time bound.
 * The quoting and conversion helpers admit a path only when it can stand in double quotes and pass
 * from the ANSI code page to the OEM one and back unchanged. ReadBatchLines parses the file with
 * ParseBatchLines and lets ReadOlderEngineLine re-read lines as ANSI. MoveLine builds new lines,
 * and WriteBatchLines stores them through a ".new" work file that replaces the batch file in one
 * move, once IsLinkFree accepts the path.
 */
#include "RunProcess.h"

#include <windows.h>

#include <vector>

#include "FileUtil.h"
#include "Raii.h"
#include "StringUtil.h"

// Returns true once the process has started and, when wait is set, has ended within waitLimitMs;
// its exit code is not examined. The arguments follow after one space, unchanged.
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
    // With no application name, the program is the first token of the command line, so a program
    // path with blanks has to arrive quoted; no handles are inherited.
    if (!::CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, &info))
        return false;
    raii::Handle process(info.hProcess);
    raii::Handle thread(info.hThread);
    // A timeout and a failed wait both end the process. Without wait, the function returns as soon
    // as the process has started.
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

// Rejects an empty path, bytes that are not valid in the ANSI code page, a double quote (it would
// close the quoted text), control bytes below 0x20 or 0x7F, and '%' unless the caller allows it.
bool Quotable(const std::string& path, bool percentAllowed)
{
    std::wstring wide;
    if (path.empty() || !AnsiToWide(path, wide))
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
        // On refusal, quoted still gets an empty pair of quotes, so a caller that ignores the
        // result never splices in the raw path.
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
    // A result of MAX_PATH or more is the buffer size the platform needed, not a path it wrote.
    if (n == 0 || n >= MAX_PATH)
        return false;
    std::string interpreter = std::string(system, n);
    if (interpreter.back() != '\\')
        interpreter += '\\';
    interpreter += "cmd.exe";
    std::string quotedInterpreter, quotedBatch;
    if (!QuotePath(interpreter, quotedInterpreter) || !QuotePath(batchPath, quotedBatch))
        return false;
    // The interpreter comes from the system folder rather than the search path. For x.bat the
    // command reads "<system>\cmd.exe" /s /c ""x.bat"", and with /s the interpreter strips only
    // the outer pair of quotes.
    command = quotedInterpreter + " /s /c \"" + quotedBatch + "\"";
    return true;
}

bool AnsiToWide(const std::string& text, std::wstring& wide)
{
    wide.clear();
    if (text.empty())
        return true;
    // The first call sizes the result and the second fills it. MB_ERR_INVALID_CHARS makes invalid
    // bytes fail instead of becoming replacement characters.
    const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    if (n <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0],
                                 n) == n;
}

std::wstring FromBatchText(const std::string& oem)
{
    std::wstring wide;
    if (oem.empty())
        return wide;
    // There is no error flag here: only a failed conversion gives an empty string.
    const int n = ::MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), nullptr, 0);
    if (n <= 0)
        return wide;
    wide.resize(static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), &wide[0], n);
    return wide;
}

bool ToBatchText(const std::string& text, std::string& oem)
{
    oem.clear();
    std::wstring wide;
    if (!AnsiToWide(text, wide))
        return false;
    if (wide.empty())
        return true;
    BOOL usedDefault = FALSE;
    const int size = static_cast<int>(wide.size());
    // WC_NO_BEST_FIT_CHARS together with usedDefault refuses any character with no exact OEM form,
    // instead of writing a look-alike or the default character.
    const int n = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr,
                                        &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), size, &out[0], n, nullptr,
                              &usedDefault) != n ||
        usedDefault)
        return false;
    // Only an exact form: the interpreter must read back the very name.
    if (FromBatchText(out) != wide)
        return false;
    oem = out;
    return true;
}

bool IsBatchPath(const std::string& path)
{
    std::string oem;
    return IsQuotablePath(path) && ToBatchText(path, oem);
}

bool SameFileName(const std::wstring& a, const std::wstring& b)
{
    // Ordinal comparison that ignores case, with no locale rules.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::vector<BatchLine> ParseBatchLines(const std::string& batchText)
{
    // Lines end at '\n', and one '\r' before it is dropped. The final line needs no line end.
    // Lines that are blank after trimming are left out, so they are not written back. Each line
    // keeps its untrimmed text.
    std::vector<BatchLine> lines;
    std::size_t at = 0;
    while (at < batchText.size()) {
        std::size_t end = batchText.find('\n', at);
        if (end == std::string::npos)
            end = batchText.size();
        BatchLine line;
        line.text = batchText.substr(at, end - at);
        at = end + 1;
        if (!line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        std::string trimmed = line.text;
        TrimString(trimmed);
        if (trimmed.empty())
            continue;
        // Carriage returns at its end are blanks; one inside ends a line for
        // some readers and not for others. The interpreter stops at a NUL
        // byte (the lines after it never run), where this reading goes on.
        line.whole = trimmed.find('\r') == std::string::npos && line.text.find('\0') == std::string::npos;
        if (StartsWithNoCase(trimmed, "MOVE /Y \"")) {
            // After the nine characters of MOVE /Y ", the next three quotes close the staged name
            // and then open and close the target. For MOVE /Y "x" "y", aEnd is 10, b is 12 and
            // bEnd is 14. With fewer quotes, isMove stays false.
            const std::size_t a = 9;
            const std::size_t aEnd = trimmed.find('"', a);
            const std::size_t b = aEnd == std::string::npos ? aEnd : trimmed.find('"', aEnd + 1);
            const std::size_t bEnd = b == std::string::npos ? b : trimmed.find('"', b + 1);
            if (bEnd != std::string::npos) {
                line.isMove = true;
                line.staged = FromBatchText(trimmed.substr(a, aEnd - a));
                line.target = FromBatchText(trimmed.substr(b + 1, bEnd - b - 1));
                // Holds only for the exact form MoveLine writes: no blanks around the line, an
                // upper-case prefix, non-empty names, one space between them, and nothing after
                // the last quote (bEnd + 1 equals the length, 15 in the example).
                line.plain = trimmed == line.text && line.text.compare(0, 9, "MOVE /Y \"") == 0 && aEnd > a &&
                             b == aEnd + 2 && line.text[aEnd + 1] == ' ' && bEnd > b + 1 &&
                             bEnd + 1 == line.text.size();
            }
        }
        lines.push_back(line);
    }
    return lines;
}

namespace {

bool PathThere(const std::wstring& path)
{
    return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// How much of a move line's target the file system shows: 2 the target, 1
// only its folder, 0 neither.
int TargetFound(const BatchLine& line)
{
    if (PathThere(line.target))
        return 2;
    const std::size_t slash = line.target.find_last_of(L'\\');
    return slash != std::wstring::npos && PathThere(line.target.substr(0, slash)) ? 1 : 0;
}

// How much of a move line's reading the file system shows: its staged file
// most, then its target or the target's folder.
int Found(const BatchLine& line)
{
    // The staged file weighs 2 and the target side 1, so a reading that finds only the staged file
    // (2) beats one that finds the target (1).
    return (PathThere(line.staged) ? 2 : 0) + (TargetFound(line) > 0 ? 1 : 0);
}

// The move line in the OEM form when it is an older engine's ANSI text.
void ReadOlderEngineLine(BatchLine& line)
{
    if (!line.isMove)
        return;
    std::string trimmed = line.text;
    TrimString(trimmed);
    // Only bytes of 0x80 and above read differently in the two code pages.
    bool upperHalf = false;
    for (char c : trimmed)
        upperHalf = upperHalf || static_cast<unsigned char>(c) >= 0x80;
    if (!upperHalf)
        return;   // both readings are the same
    // These quotes were already found in the same trimmed text when isMove was set.
    const std::size_t aEnd = trimmed.find('"', 9);
    const std::size_t b = trimmed.find('"', aEnd + 1);
    const std::size_t bEnd = trimmed.find('"', b + 1);
    const std::string staged = trimmed.substr(9, aEnd - 9), target = trimmed.substr(b + 1, bEnd - b - 1);
    // The staged file in one reading and the target in the other: a line of
    // mixed code pages, which neither reading would move to its place.
    BatchLine read;
    read.isMove = true;
    if (AnsiToWide(staged, read.staged) && AnsiToWide(target, read.target)) {
        const bool stagedOem = PathThere(line.staged), stagedAnsi = PathThere(read.staged);
        // Example: the staged file exists only under the OEM reading, while the target's folder
        // exists only under the ANSI one (TargetFound 1 against 0). The line is then kept but
        // marked not whole, so AllLinesWhole reports false.
        if (stagedOem != stagedAnsi &&
            TargetFound(stagedOem ? read : line) > TargetFound(stagedOem ? line : read)) {
            line.whole = false;
            return;
        }
    }
    BatchLine ansi;
    // Otherwise, MoveLine rebuilds the ANSI reading as OEM text, and it replaces the line only
    // when the file system shows strictly more of it. plain and whole keep the values of the line
    // as read.
    if (MoveLine(staged, target, ansi) && Found(ansi) > Found(line)) {
        ansi.fromAnsi = true;
        ansi.plain = line.plain;
        ansi.whole = line.whole;
        line = ansi;
    }
}

} // namespace

bool ReadBatchLines(const std::string& batchPath, std::vector<BatchLine>& lines)
{
    lines.clear();
    // Sharing write access lets the open succeed while another handle has the file open for
    // writing.
    raii::FileHandle file(::CreateFileA(batchPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A missing file or folder gives an empty list and true; any other open failure gives false.
    if (!file) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    std::string text;
    if (!ReadToEnd(file.get(), text))
        return false;
    lines = ParseBatchLines(text);
    for (BatchLine& line : lines)
        ReadOlderEngineLine(line);
    return true;
}

bool AllLinesWhole(const std::vector<BatchLine>& lines)
{
    for (const BatchLine& line : lines) {
        if (!line.whole)
            return false;
    }
    return true;
}

namespace {

bool FinalPath(const std::wstring& path, std::wstring& final)
{
    final.clear();
    // No access rights are requested, and backup semantics let a folder open too. The normalized
    // final path resolves any links on the way.
    raii::FileHandle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

} // namespace

bool IsLinkFree(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A path that does not exist has no link to follow and counts as free; any other failure to
    // read its attributes does not.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    const std::size_t slash = path.find_last_of(L'\\');
    std::wstring own, folder;
    // The path needs a name after a backslash that is not its first character. It is free only
    // when the file's resolved path equals its folder's resolved path followed by the name as
    // given, compared without case.
    if (slash == std::wstring::npos || slash == 0 || slash + 1 >= path.size() || !FinalPath(path, own) ||
        !FinalPath(path.substr(0, slash + 1), folder))
        return false;
    return SameFileName(own, folder + L"\\" + path.substr(slash + 1));
}

bool IsLinkFree(const std::string& path)
{
    std::wstring wide;
    return AnsiToWide(path, wide) && IsLinkFree(wide);
}

bool WriteBatchLines(const std::string& batchPath, const std::vector<BatchLine>& lines)
{
    if (!IsLinkFree(batchPath))
        return false;
    if (lines.empty()) {
        // An empty list removes the batch file; a file that is already gone counts as done.
        if (::DeleteFileA(batchPath.c_str()))
            return true;
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    std::string text;
    // Each line is written with its bytes as held, followed by CRLF.
    for (const BatchLine& line : lines)
        text += line.text + "\r\n";
    // The work file of this batch file: one that a writer stopped half-way
    // left is removed; a folder or a link there is not the writer's own and
    // is left alone (the write fails). A new one is made only where nothing
    // is, so a link that appears meanwhile is not followed either.
    const std::string beside = batchPath + ".new";
    const DWORD attributes = ::GetFileAttributesA(beside.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !IsLinkFree(beside) || !::DeleteFileA(beside.c_str())))
        return false;
    raii::FileHandle file(::CreateFileA(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
    if (!file)
        return false;
    DWORD done = 0;
    // The file is flushed so that its content is on disk before it takes the batch file's name.
    const bool written = ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
                         done == text.size() && ::FlushFileBuffers(file.get());
    // The handle is closed first: the work file was opened without sharing, so it could not be
    // moved while the handle is held.
    file.reset();
    // MOVEFILE_REPLACE_EXISTING replaces the batch file in one step, and MOVEFILE_WRITE_THROUGH
    // returns only once the move is on disk. On any failure the work file is removed and the batch
    // file stays as it was.
    if (written &&
        ::MoveFileExA(beside.c_str(), batchPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileA(beside.c_str());
    return false;
}

bool MoveLine(const std::string& staged, const std::string& target, BatchLine& line)
{
    line = BatchLine();
    std::string from, to;
    // QuotePath refuses '%', which the interpreter reads as the start of a variable in a batch
    // line, and the text must also have an exact OEM form. On any failure the line is reset to an
    // empty one.
    if (!QuotePath(staged, from) || !QuotePath(target, to) || !ToBatchText("MOVE /Y " + from + " " + to, line.text) ||
        !AnsiToWide(staged, line.staged) || !AnsiToWide(target, line.target)) {
        line = BatchLine();
        return false;
    }
    line.isMove = true;
    return true;
}
