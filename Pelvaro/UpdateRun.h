// CServerInterfaceThread: the worker thread of one update run. It reads the
// updater's settings from the configuration server, rotates and opens the
// update log, runs the updater SDK, records the result, lets the definition
// values follow a successful download, mails the report of a quiet run and
// tells the progress page that it is done.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "WinThread.h"

class CPelvaroApp;

// The maker's own update source, dropped from the configured list.
constexpr const char kBuiltInUpdateSource[] = "ftp://updates.orvane.example/AntiVirus/Updates/";

class CServerInterfaceThread : public CWinThread {
public:
    // On the user-interface thread: takes the progress page window of `app`.
    explicit CServerInterfaceThread(CPelvaroApp& app);

    bool InitInstance() override;   // the run; false
    int ExitInstance() override;

    bool ReadSettings();

    std::string m_strDataFolder;       // AVCommon\Folder, with a trailing "\"
    std::string m_strSdkSettingsPath;  // data folder + "Pelvaror.xml"
    std::string m_strEngineIniPath;    // AntiVirus AppPath + "AntiVirus.ini"
    bool m_bConfigMissing = false;     // ReadSettings found no configuration object
    bool m_bUseLogFile = true;
    LONG m_nLogFileMaxSize = 0;        // kilobytes; 0: no limit
    HWND m_hTarget = nullptr;

private:
    CPelvaroApp& app_;
};

// The steps of a run, each on its own for the tests.
void SetRunResult(int value);
void WriteLastRun();
bool DeleteNewUpdateList();
// Moves the update log to "pelvaro.old" beside it when it is larger than
// maxKilobytes (0: no limit). True when it was moved.
bool RotateUpdateLog(const std::string& updateLogPath, LONG maxKilobytes);
// Turns the SDK's code into the run result and its log entries.
void RecordSdkCode(int code);
// Drops the built-in source from a list (in any case); true when it was there.
bool RemoveBuiltInSource(std::vector<std::string>& urls);

// Waits at most `ms` for a thread to end while handling the messages other
// threads send to this one (posted messages stay queued). True when it ended.
bool WaitForThreadHandlingSentMessages(HANDLE thread, DWORD ms);
