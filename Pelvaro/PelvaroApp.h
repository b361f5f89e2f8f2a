// CPelvaroApp: the definitions updater's application object. It keeps one
// instance running (the mutex "Global\" + title and a window search), stops
// a running instance on "/k", reads the switches, opens the run log, shows the
// wizard and runs the exit sequence.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <string>
#include "Raii.h"
#include "WinApp.h"
#include "WinThread.h"

class CMainSheet;
class CPropertyIntro;
class CPelvaroDlg;
class CPropertySummary;
class CPelvaroApp;

// Makes the worker thread object for one run (not started); null: no worker.
using WorkerFactory = std::function<CWinThread*(CPelvaroApp&)>;

class CPelvaroApp : public CWinApp {
public:
    CPelvaroApp();
    ~CPelvaroApp() override;

    bool InitInstance() override;
    int ExitInstance() override;

    // Fields shared with the pages and the worker.
    HWND m_hProgressWnd = nullptr;        // the progress page, stored before the worker starts
    std::string m_strUpdateLogPath;       // common-files folder + "pelvaro.log"
    int m_nDownloaded = 0;
    int m_nInstalled = 0;
    int m_nDownloadErrors = 0;
    int m_nInstallErrors = 0;
    int m_nRunResult = 0;                 // RunResult
    std::string m_strRunLogPath;
    bool m_bCancelled = false;
    bool m_bCancelledDuringRun = false;   // the cancel came while the worker was recorded
    CWinThread* m_pWorker = nullptr;      // the run's worker while it is recorded
    bool m_bFinished = false;             // a quiet run is done
    bool m_bQuiet = false;
    raii::Handle m_hInstanceMutex;        // held by the running instance only
    bool m_bHidden = false;

    // The program title (string 102).
    std::string m_strTitle;

    // The run's outcome (its run result and last-run values) is recorded
    // once: by the worker, or by the exit when it gave up waiting for a
    // worker that had not recorded it yet. Whoever comes second leaves it.
    enum Outcome { OUTCOME_OPEN, OUTCOME_RECORDED, OUTCOME_ABANDONED };
    std::atomic<int> m_nOutcome{OUTCOME_OPEN};
    // The worker: true when it may record the outcome now.
    bool ClaimOutcome() noexcept;
    // The exit: true when the worker never recorded the outcome (it will not).
    bool AbandonOutcome() noexcept;
    // Whether the worker recorded an outcome that a stop coming afterwards
    // cannot undo: the definitions were installed or already current.
    bool RecordedOutcomeStands() const noexcept;
    // The stop request and the sheet's Cancel: sets the cancel event and the
    // cancelled flag, and notes whether the run was going on.
    void CancelRun() noexcept;

    // Creates the run's worker; the progress page calls it once.
    CWinThread* CreateWorker();
    // How the worker is made. The run's own worker is plugged in here; tests
    // plug in stand-ins.
    WorkerFactory m_workerFactory;
    // How long the exit waits for a worker after a cancel (tests shorten it).
    DWORD m_nCancelWaitMs = 30000;
    // How long a "/k" start waits after asking the running instance to stop.
    DWORD m_nStopWaitMs = 2000;

    CMainSheet* m_pSheet = nullptr;
    CPropertyIntro* m_pIntro = nullptr;
    CPelvaroDlg* m_pProgress = nullptr;
    CPropertySummary* m_pSummary = nullptr;

private:
    bool StopOrActivateRunningInstance(bool stop);
    // After a stop or Cancel during the run: waits (bounded) for the worker
    // and writes what the stop did to the run. True when the run's outcome
    // stands and the exit records it as a finished run.
    bool EndCancelledRun();
    void DestroyWizard();
};

// The running program's application object.
CPelvaroApp& PelvaroApp();
