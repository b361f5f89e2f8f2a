#include "PelvaroApp.h"
#include <cstring>
#include "ExitNotices.h"
#include "MainSheet.h"
#include "PelvaroDlg.h"
#include "PropertyIntro.h"
#include "PropertySummary.h"
#include "Startup.h"
#include "SuiteMessages.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "UpdateRun.h"
#include "WinString.h"
#include "resource.h"

namespace {
// Bound for each synchronous message to a running instance: its exit may
// wait up to 30000 ms for a worker before it handles messages again.
const UINT kStopSendTimeoutMs = 35000;
// While the exit waits for a worker, a question box the worker shows is
// closed again at this pace (the box may come after the wait began).
const DWORD kWorkerBoxCloseStepMs = 200;

// Closes the dialog boxes of the worker thread (the box of a missing
// configuration object): nobody is left to answer them once the run is
// stopped, and the worker must reach its end.
BOOL CALLBACK CloseWorkerBox(HWND window, LPARAM)
{
    char className[16] = "";
    ::GetClassNameA(window, className, sizeof className);
    if (std::strcmp(className, "#32770") == 0)
        ::PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Waits at most `ms` for the worker to end, answering the texts it sends and
// closing the boxes it shows. True when it ended.
bool WaitForStoppedWorker(const CWinThread& worker, DWORD ms)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        ::EnumThreadWindows(worker.m_nThreadID, CloseWorkerBox, 0);
        const DWORD elapsed = ::GetTickCount() - start;
        const DWORD left = elapsed >= ms ? 0 : ms - elapsed;
        if (WaitForThreadHandlingSentMessages(worker.m_hThread, left < kWorkerBoxCloseStepMs ? left : kWorkerBoxCloseStepMs))
            return true;
        if (left <= kWorkerBoxCloseStepMs)
            return false;
    }
}
} // namespace

bool CPelvaroApp::ClaimOutcome() noexcept
{
    int open = OUTCOME_OPEN;
    return m_nOutcome.compare_exchange_strong(open, OUTCOME_RECORDED) || open == OUTCOME_RECORDED;
}

bool CPelvaroApp::AbandonOutcome() noexcept
{
    int open = OUTCOME_OPEN;
    return m_nOutcome.compare_exchange_strong(open, OUTCOME_ABANDONED) || open == OUTCOME_ABANDONED;
}

void CPelvaroApp::CancelRun() noexcept
{
    SetCancelEvent();
    if (!m_bCancelled)
        m_bCancelledDuringRun = m_pWorker != nullptr;
    m_bCancelled = true;
}

bool CPelvaroApp::RecordedOutcomeStands() const noexcept
{
    return m_nOutcome.load() == OUTCOME_RECORDED &&
           (m_nRunResult == RUN_RESULT_SUCCESS || m_nRunResult == RUN_RESULT_ALREADY_CURRENT ||
            m_nRunResult == RUN_RESULT_RESTART_NEEDED);
}

CPelvaroApp& PelvaroApp()
{
    return *static_cast<CPelvaroApp*>(AfxGetApp());
}

CPelvaroApp::CPelvaroApp()
    : CWinApp("Pelvaro")
{
}

CPelvaroApp::~CPelvaroApp()
{
    DestroyWizard();
}

CWinThread* CPelvaroApp::CreateWorker()
{
    if (!m_workerFactory)
        return nullptr;
    try {
        return m_workerFactory(*this);
    } catch (...) {
        return nullptr;
    }
}

bool CPelvaroApp::InitInstance()
{
    // 1. The raw command line and the program title.
    const std::string raw = GetFullCommandLine();
    m_strTitle = CString::Load(IDS_TITLE).str();

    // 2. One instance: the mutex "Global\<title>".
    std::string mutexName = "Global\\" + m_strTitle;
    m_hInstanceMutex.reset(::CreateMutexA(nullptr, FALSE, mutexName.c_str()));
    bool alreadyRunning = !m_hInstanceMutex || ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (alreadyRunning)
        m_hInstanceMutex.reset();

    // 3./4. "/k" never holds the mutex; a second start only activates the first.
    UpdaterSwitches sw = ParseUpdaterSwitches(raw, GetArgs());
    if (sw.stop) {
        m_hInstanceMutex.reset();
        return StopOrActivateRunningInstance(true);
    }
    if (alreadyRunning)
        return StopOrActivateRunningInstance(false);

    // 5./6. Switches; a quiet run under SYSTEM is hidden.
    m_bQuiet = sw.quiet;
    m_bHidden = sw.hidden;
    if (m_bQuiet && !m_bHidden) {
        DWORD major = WindowsMajorVersion();
        if (major >= 6) {
            std::string account, domain;
            if (SUCCEEDED(GetProcessAccount(::GetCurrentProcessId(), account, domain)))
                m_bHidden = HideForAccount(m_bQuiet, m_bHidden, major, account);
        }
    }

    // 7./8. The common-files folder is the current directory.
    std::string folder = CommonFilesFolder();
    ::SetCurrentDirectoryA(folder.c_str());
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    m_strUpdateLogPath = folder + "pelvaro.log";

    // 9. The run log (a failure leaves it closed; its writes then do nothing).
    m_strRunLogPath = GetRunLogPath();
    WithLogs([&](UpdaterShared& u) { u.runLog.Open(m_strRunLogPath, TabLogFile::Write); });

    // 10. The wizard and its pages.
    m_pSheet = new CMainSheet(m_strTitle.c_str());
    m_pSheet->SetWizardMode();
    m_pIntro = new CPropertyIntro;
    m_pProgress = new CPelvaroDlg;
    m_pSummary = new CPropertySummary;
    m_pSheet->AddPage(m_pIntro);
    m_pSheet->AddPage(m_pProgress);
    m_pSheet->AddPage(m_pSummary);
    m_pMainWnd = m_pSheet;

    // 11. Modeless, without owner; invisible when hidden.
    if (m_pSheet->Create(nullptr, m_bHidden ? 0 : static_cast<DWORD>(-1))) {
        m_pSheet->ShowWindow(m_bHidden ? SW_HIDE : m_nCmdShow);
        m_pSheet->UpdateWindow();
    } else {
        // Without its window nothing could end the run: end it at once as a
        // cancelled run, so the exit sequence still cleans up.
        ::OutputDebugStringA("Pelvaro: the wizard window could not be created\n");
        m_pMainWnd = nullptr;
        m_bCancelled = true;
        AfxPostQuitMessage(2);
    }

    // 12. The updater works below normal priority.
    ::SetPriorityClass(::GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
    return true;
}

bool CPelvaroApp::StopOrActivateRunningInstance(bool stop)
{
    HWND running = FindRunningUpdater(m_strTitle.c_str());
    if (stop) {
        if (running) {
            DWORD_PTR ignored = 0;
            ::SendMessageTimeoutA(running, WM_STOP_REQUEST, 0, 0, SMTO_NORMAL, kStopSendTimeoutMs, &ignored);
            ::SendMessageTimeoutA(running, WM_CLOSE, 0, 0, SMTO_NORMAL, kStopSendTimeoutMs, &ignored);
            ::Sleep(m_nStopWaitMs);
        }
    } else if (running) {
        ::SetForegroundWindow(running);
    }
    return false;
}

bool CPelvaroApp::EndCancelledRun()
{
    // Texts the worker sends meanwhile are answered, so it can reach its end.
    // (A worker that ended right after the cancel may be gone already.)
    if (m_pWorker) {
        if (WaitForStoppedWorker(*m_pWorker, m_nCancelWaitMs)) {
            delete m_pWorker;
            m_pWorker = nullptr;
        } else {
            // The worker is still going: its writes from now on go nowhere.
            RestrictLogWritesToThisThread();
        }
    }
    if (AbandonOutcome()) {
        // The worker never recorded the run: it failed, and the registry
        // says so as the logs do.
        m_nRunResult = RUN_RESULT_FAILED;
        WriteLastRun();
    }
    LogActionId(IDS_USER_CANCELLED);
    if (RecordedOutcomeStands()) {
        // The stop came once the definitions were in place (in the reload
        // wait, say): it cut the rest short, and the run stays what it was.
        return true;
    }
    LogActionId(IDS_PROCESS_FAILED);
    LogAction("-- CSUPDATER END   --");
    return false;
}

int CPelvaroApp::ExitInstance()
{
    // A second start or "/k": nothing of ours to end.
    if (!m_hInstanceMutex)
        return CWinApp::ExitInstance();

    // A stop or Cancel counts as a cancel of the run unless the run's outcome
    // was recorded first: a stop after the run had ended (on the summary
    // page), or one that only cut short what follows a standing outcome (the
    // reload wait).
    bool cancelled = m_bCancelled;
    if (m_bCancelled && (m_pWorker || m_bCancelledDuringRun))
        cancelled = !EndCancelledRun();
    else if (m_bCancelled && m_nOutcome.load() == OUTCOME_RECORDED)
        cancelled = false;   // the run had ended before the stop came

    // The notices to the host and the tray applet.
    try {
        SendExitNotices(cancelled, m_nRunResult);
    } catch (...) {
        ::OutputDebugStringA("Pelvaro: the exit notices failed\n");
    }

    // A run that was not cancelled ends the update log's section.
    if (!cancelled) {
        LogAction("-- CSUPDATER END   --");
        WithLogs([](UpdaterShared& u) {
            if (u.useUpdateLog) {
                u.updateLog.EndSection();
                u.updateLog.Close();
            }
        });
    }

    // The run log never survives the program.
    WithLogs([&](UpdaterShared& u) {
        u.runLog.Close();
        if (!m_strRunLogPath.empty())
            ::DeleteFileA(m_strRunLogPath.c_str());
    });
    // From here on nothing is logged: a worker that outlived the wait writes nowhere.
    RestrictLogWritesToThisThread();

    // The cancel event goes before the instance mutex, so that a new
    // instance never opens an event this one left set.
    CloseCancelEvent();
    ::ReleaseMutex(m_hInstanceMutex.get());
    m_hInstanceMutex.reset();

    DestroyWizard();
    return CWinApp::ExitInstance();
}

void CPelvaroApp::DestroyWizard()
{
    if (m_pMainWnd == m_pSheet)
        m_pMainWnd = nullptr;
    if (m_pSheet && m_pSheet->m_hWnd)
        m_pSheet->DestroyWindow();
    delete m_pIntro;
    m_pIntro = nullptr;
    delete m_pProgress;
    m_pProgress = nullptr;
    delete m_pSummary;
    m_pSummary = nullptr;
    delete m_pSheet;
    m_pSheet = nullptr;
}
