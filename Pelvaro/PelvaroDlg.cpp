/*
 * The progress page of the wizard. On its first init it records its own window in the application
 * object and then starts the run's worker on a background thread. It turns the worker's messages
 * (status text, per-file and overall progress, done) into updates of its controls. When the worker
 * reports done, the page frees the worker if it has ended. In quiet mode it then ends the program;
 * otherwise it moves the sheet to the summary page.
 */
#include "PelvaroDlg.h"
#include "PelvaroApp.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "UpdateRun.h"
#include "WinString.h"

CPelvaroDlg::CPelvaroDlg()
    : CUpdaterPage(IDD_PELVARO_DIALOG)
{
}

void CPelvaroDlg::DoDataExchange(CDataExchange* dx)
{
    CUpdaterPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_VERSION, m_version);
    DDX_Control(dx, IDC_STATUS, m_status);
    DDX_Control(dx, IDC_OVERALL_PROGRESS, m_overall);
    DDX_Control(dx, IDC_FILE_PROGRESS, m_file);
    DDX_Text(dx, IDC_FILE_TEXT, m_strFileText);
    DDX_Text(dx, IDC_OVERALL_TEXT, m_strOverallText);
}

bool CPelvaroDlg::OnInitDialog()
{
    CUpdaterPage::OnInitDialog();
    SetTitleText();
    CPelvaroApp& app = PelvaroApp();
    m_bQuiet = app.m_bQuiet;
    // The worker sends everything to this window: store it before it starts.
    app.m_hProgressWnd = m_hWnd;
    m_status.SetWindowText(CString::Load(IDS_INITIALIZING));
    EnsureCancelEvent();
    // A worker is started only while none is recorded, so a second init never starts a second run;
    // CreateWorker may return null, and then the page shows without a worker.
    if (!app.m_pWorker) {
        CWinThread* worker = app.CreateWorker();
        if (worker) {
            // The thread must not delete its own object on exit: OnUpdDone deletes it, and only
            // after the thread has ended, so m_pWorker never points at freed memory.
            worker->m_bAutoDelete = false;
            app.m_pWorker = AfxBeginThread(worker, THREAD_PRIORITY_BELOW_NORMAL);
            // If the thread could not be started, nothing else owns the object, so it is deleted
            // here and m_pWorker stays null.
            if (!app.m_pWorker)
                delete worker;
        }
    }
    SetVersionLabel(CString::Load(IDS_VERSION_PREFIX));
    CreateBackgroundBrush();
    return true;
}

bool CPelvaroDlg::OnSetActive()
{
    // With no wizard buttons enabled, the user cannot leave the page while the run goes on; only
    // the sheet's Cancel stays available.
    if (CPropertySheet* sheet = GetParentSheet())
        sheet->SetWizardButtons(0);
    return CUpdaterPage::OnSetActive();
}

LRESULT CPelvaroDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_UPD_STATUS:
        return OnUpdStatus(wParam, lParam);
    case WM_UPD_FILE_PROGRESS:
        return OnUpdFileProgress(wParam, lParam);
    case WM_UPD_PROGRESS:
        return OnUpdProgress(wParam, lParam);
    case WM_UPD_DONE:
        return OnUpdDone();
    default:
        return CUpdaterPage::WindowProc(message, wParam, lParam);
    }
}

LRESULT CPelvaroDlg::OnUpdStatus(WPARAM wParam, LPARAM lParam)
{
    CString text;
    // A wParam up to 0xFFFF is a string resource id; anything larger is the address of a text the
    // sender keeps alive during the send.
    if (wParam <= 0xFFFF)
        text.LoadString(static_cast<UINT>(wParam));
    else
        text = reinterpret_cast<const char*>(wParam);
    // An lParam of 1 starts a new file: the file text and the file bar are reset before the new
    // status is shown.
    if (lParam == 1) {
        m_strFileText.Empty();
        m_file.SetPos(0);
        UpdateData(false);
    }
    // An empty text, such as a resource that failed to load, leaves the current status unchanged.
    if (!text.IsEmpty())
        m_status.SetWindowText(text);
    return 0;
}

LRESULT CPelvaroDlg::OnUpdFileProgress(WPARAM, LPARAM)
{
    m_strFileText.Empty();
    m_file.ShowWindow(SW_HIDE);
    ::ShowWindow(GetDlgItem(IDC_FILE_LABEL), SW_HIDE);
    UpdateData(false);
    return 0;
}

LRESULT CPelvaroDlg::OnUpdProgress(WPARAM wParam, LPARAM lParam)
{
    // The kind is a 32-bit value: -1 arrives sign-extended or not, as the
    // sender cast it.
    int value = static_cast<int>(wParam);
    int kind = static_cast<int>(lParam);
    // For kind 0, wParam is a percentage for the overall bar; for example, 40 puts the bar at 40
    // of 100. For kind -1, wParam is a byte count shown as "250000 " followed by the IDS_BYTES
    // text. Any other kind is ignored.
    if (kind == 0) {
        m_overall.SetRange32(0, 100);
        m_overall.SetPos(value);
    } else if (kind == -1) {
        m_strOverallText.Format("%d %s", value, CString::Load(IDS_BYTES).GetString());
        UpdateData(false);
    }
    return 0;
}

LRESULT CPelvaroDlg::OnUpdDone()
{
    CPelvaroApp& app = PelvaroApp();
    if (app.m_pWorker) {
        // A worker that has not ended in 2000 ms stays recorded: its object
        // must outlive its thread.
        if (WaitForThreadHandlingSentMessages(app.m_pWorker->m_hThread, 2000)) {
            delete app.m_pWorker;
            app.m_pWorker = nullptr;
        }
    }
    CPropertySheet* sheet = GetParentSheet();
    // m_bFinished tells the sheet's Cancel handler to quit with 0 instead of cancelling a run that
    // is already done.
    if (m_bQuiet) {
        app.m_bFinished = true;
        if (sheet)
            sheet->EndDialog(1);
        AfxPostQuitMessage(0);
    } else if (sheet) {
        sheet->SetActivePage(2);
    }
    return 0;
}
