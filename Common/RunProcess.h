// Starting processes, and the one form of command line that runs a batch
// file: "<system folder>\cmd.exe" /s /c ""<batch>"" (a bare "cmd" or the
// COMSPEC variable are never taken; the outer quotes of /s keep "&", "^",
// "(x86)" and blanks in the folder names working).
#pragma once
#include <windows.h>

#include <string>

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

// True when the path can stand inside double quotes on a command line or in
// a batch file: it is not empty and holds no double quote, no "%", no
// carriage return, line feed or other control character.
bool IsQuotablePath(const std::string& path);

// The path in double quotes; false (and quoted empty) when it is not quotable.
bool QuotePath(const std::string& path, std::string& quoted);

// The program path in double quotes as the first token of a command line for
// CreateProcess, where no command interpreter reads it ("%" may stand); false
// (and quoted empty) for an empty path, a double quote or a control character.
bool QuoteProgramPath(const std::string& program, std::string& quoted);

// The command that runs the batch file hidden through the system's command
// interpreter; false when a path is not quotable.
bool BuildBatchCommand(const std::string& batchPath, std::string& command);
