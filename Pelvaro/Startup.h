// Start-up helpers of the updater: the command-line switches, the account
// rule for quiet runs, the run-log path, the common-files folder and the
// search for a running instance.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct UpdaterSwitches {
    bool stop = false;     // "/k" anywhere in the raw command line (case-sensitive)
    bool quiet = false;    // "/q" or "/s" anywhere in the first argument, any case
    bool hidden = false;   // "/n" anywhere in the second argument, any case
};

// args is the run time's argument vector (args[0] is the program).
UpdaterSwitches ParseUpdaterSwitches(const std::string& rawCommandLine, const std::vector<std::string>& args);

// A quiet run that is not already hidden is hidden when it runs under the
// SYSTEM account on Windows 6 or later.
bool HideForAccount(bool quiet, bool hidden, DWORD windowsMajorVersion, const std::string& accountName);

// The Windows major version as GetVersionEx reports it.
DWORD WindowsMajorVersion();

// The account and domain of a process's token; S_OK or E_FAIL (texts empty).
HRESULT GetProcessAccount(DWORD processId, std::string& account, std::string& domain);

// A fresh path "<parent of the host's program folder>\siftix\<r2><r1>.tmp"
// that names no existing file or folder.
std::string GetRunLogPath();

// CommonFilesPath of the suite, or the program's own folder when it is empty;
// without a trailing "\".
std::string CommonFilesFolder();

// The dialog window of a running updater: titled `title`, else titled
// "Orvane AntiVirus Updater"; null when there is none.
HWND FindRunningUpdater(const char* title);
