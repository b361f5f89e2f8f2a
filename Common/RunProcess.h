// Starting processes, and the one form of command line that runs a batch
// file: "<system folder>\cmd.exe" /s /c ""<batch>"" (a bare "cmd" or the
// COMSPEC variable are never taken; the outer quotes of /s keep "&", "^",
// "(x86)" and blanks in the folder names working).
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// How long a wait for the process lasts at most: a batch file of moves ends
// in seconds.
constexpr DWORD kRunProcessWaitLimitMs = 5 * 60 * 1000;

// Starts a process from the command line (followed by a blank and the
// arguments when they are not empty), without inheriting handles, in the
// normal priority class, with this process's environment and current folder;
// hidden asks for the window to be shown hidden; wait waits for its end, at
// most waitLimitMs: a process still running then is ended and the result is
// false. False also when the command line is empty or the process could not
// be created.
bool RunProcess(const std::string& commandLine, const std::string& arguments, bool hidden, bool wait,
                DWORD waitLimitMs = kRunProcessWaitLimitMs);

// True when the path can stand inside double quotes on a command line: it is
// not empty, is valid text of the ANSI code page and holds no double quote,
// no "%", no carriage return, line feed or other control character. (A batch
// file needs more: see ToBatchText.)
bool IsQuotablePath(const std::string& path);

// The path in double quotes; false (and quoted empty) when it is not quotable.
bool QuotePath(const std::string& path, std::string& quoted);

// The program path in double quotes as the first token of a command line for
// CreateProcess, where no command interpreter reads it ("%" may stand); false
// (and quoted empty) for an empty path, text not valid in the ANSI code page,
// a double quote or a control character.
bool QuoteProgramPath(const std::string& program, std::string& quoted);

// The command that runs the batch file hidden through the system's command
// interpreter; false when a path is not quotable.
bool BuildBatchCommand(const std::string& batchPath, std::string& command);

// The command interpreter reads a batch file in the OEM code page, not the
// ANSI one. The text (ANSI) as a batch file must hold it; false (oem empty)
// when a character has no exact form in the OEM code page, or the text is not
// valid ANSI text.
bool ToBatchText(const std::string& text, std::string& oem);
// True when the path can stand in double quotes in a batch file: quotable
// (IsQuotablePath) and carried exactly in the OEM code page.
bool IsBatchPath(const std::string& path);
// A batch file's text (OEM code page) as UTF-16.
std::wstring FromBatchText(const std::string& oem);
// ANSI text as UTF-16; false for bytes that are not valid ANSI text.
bool AnsiToWide(const std::string& text, std::wstring& wide);
// Equal file names: the same UTF-16 text without regard to letter case.
bool SameFileName(const std::wstring& a, const std::wstring& b);

// One line of the deferred-replacement batch file "Preprocess.bat", as the
// file holds it (OEM code page, without its line end). A line of the form
// MOVE /Y "<staged>" "<target>" is a move; staged and target are its names
// in UTF-16.
struct BatchLine {
    std::string text;
    bool isMove = false;
    std::wstring staged;
    std::wstring target;
    // A move line of an older engine, which wrote its names in the ANSI code
    // page: text now holds it in the OEM form (the file still has the old).
    bool fromAnsi = false;
    // A move line exactly in the form the engine writes, with nothing before
    // or after it: MOVE /Y "<staged>" "<target>".
    bool plain = false;
    // False for a line that cannot be read in one way only: it holds a
    // carriage return that is not its end (a file whose lines end in a
    // carriage return alone reads as one line here and as several to the
    // interpreter), or a NUL byte (where the interpreter stops reading the
    // file), or it is a move whose staged file only one code page's
    // reading finds and whose target (or the target's folder) only the
    // other's. A batch file holding such a line is kept as it is.
    bool whole = true;
};
// The lines of the batch text, in order (empty lines left out).
std::vector<BatchLine> ParseBatchLines(const std::string& batchText);
// True when every line can be read in one way only (BatchLine::whole).
bool AllLinesWhole(const std::vector<BatchLine>& lines);
// The lines of the batch file; false when it exists but cannot be read
// (a missing file is no lines). A move line with names outside ASCII is read
// as an older engine's ANSI text (fromAnsi) when only that reading finds its
// staged file, or its target or the target's folder, and it can be carried
// in the OEM code page.
bool ReadBatchLines(const std::string& batchPath, std::vector<BatchLine>& lines);
// Writes the lines (each ended by a carriage return and line feed) into the
// work file "<batch>.new" and then puts them in the batch file's place in one
// step, so that the interpreter only ever sees a whole file; no lines delete
// the batch file. A work file that an earlier writer left is removed first.
// Nothing is written through a link: a batch file that is one, or a folder or
// a link at the work file's name, gives false. False, with the old file whole
// (byte for byte), when any step failed.
bool WriteBatchLines(const std::string& batchPath, const std::vector<BatchLine>& lines);
// True when the path leads through no link at its end: nothing is there, or
// the file or folder there has no reparse point and its final path (every
// link followed) is its folder's final path and its own name. A link shows
// under Wine as a plain file (a file link) or as a folder with the
// reparse-point attribute; deleting a file link there deletes what it leads
// to, so such a name is never written, deleted or run. False also when the
// name cannot be checked (it cannot be opened).
bool IsLinkFree(const std::string& path);
bool IsLinkFree(const std::wstring& path);
// The MOVE line of a deferred replacement in the batch file's code page;
// false when either name cannot be carried there.
bool MoveLine(const std::string& staged, const std::string& target, BatchLine& line);
