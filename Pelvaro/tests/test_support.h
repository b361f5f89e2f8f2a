// Helpers of the updater's tests: child processes with bounded waits, the
// scratch folders and registry values, and reading log files.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "Raii.h"
#include "SuiteTestSupport.h"

constexpr const char kUpdaterTitle[] = "Castrel for Quillmar Updater";
// The host's key, under HKEY_LOCAL_MACHINE.
constexpr const char kQuillmarKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";

// The lines the host's stand-in records for the updater's exit notices: the
// exit command, the success call after a whole run, and the tray's refresh.
inline const std::vector<std::string> kExitCommand = {"WM_HOST_COMMAND\t5\t0"};
inline const std::vector<std::string> kSuccessCall = {"QM_PostAppMessage\t941\t24\t0"};
inline const std::vector<std::string> kTrayRefresh = {"WM_TRAY_REFRESH\t0\t0"};

using testsupport::BinFolder;
using testsupport::SelfPath;

struct Child {
    raii::Handle process;
    DWORD pid = 0;
    // Exit code after waiting at most `ms`; -1000 when it is still running.
    int WaitExit(DWORD ms);
    bool Running() const { return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
    void Kill();
};

// Starts `exe` with `args`; a non-empty scenario makes the test program host
// the updater.
Child StartChild(const std::string& exe, const std::string& args, const std::string& scenario = "");
Child StartPelvaro(const std::string& args = "");
Child StartHostedUpdater(const std::string& scenario, const std::string& args = "");

// Ends every process of `started` that still runs (bounded), then waits until
// no updater window is left: the end of a test that started updaters.
void EndStartedChildren(std::vector<raii::Handle>& started);

// The running updater's sheet window (waits at most `ms`), or null.
HWND WaitForUpdaterWindow(DWORD ms = 15000);
// Waits until no updater window is left.
bool WaitForNoUpdaterWindow(DWORD ms = 15000);
// The sheet's current page window, or null.
HWND CurrentPage(HWND sheet);
// The text of a page's control.
std::string ItemText(HWND page, int id);
// Waits until the current page holds control `id`.
bool WaitForPageWith(HWND sheet, int id, DWORD ms = 10000);

// A dialog box of process `pid` that shows `text` (a message box), or null.
HWND FindMessageBoxWith(const char* text, DWORD pid);

// Files and folders.
using testsupport::RemoveTree;
void MakeFolders(const std::string& path);
using testsupport::FileExists;
std::vector<std::string> ReadLines(const std::string& path);   // without line ends; keeps empty lines
std::string ReadAll(const std::string& path);
std::vector<std::string> FilesIn(const std::string& folder, const char* pattern);
std::vector<std::string> SplitTabs(const std::string& line);

// The configuration server (Corvastel.dll of the bin folder) registered or
// unregistered with regsvr32; true once its ProgID resolves as asked.
bool RegisterConfigurationServer(bool registered = true);

// HKLM values.
void SetHklmString(const char* key, const char* name, const std::string& value);
void DeleteHklmTree(const char* key);
