/*
 * Runs the viewer's application object. InitInstance first looks for a window of a running viewer
 * under either title. If the command line asks it to, it posts that window a close request, waits,
 * and ends startup. Otherwise it sets the settings key and a four-entry recent-file list, then
 * registers one single-document template. It then lets the command line open the default log or a
 * named file, and shows the frame. The About command opens a dialog that shows the suite version.
 */
#include "LindrelApp.h"

#include "LindrelDoc.h"
#include "MainFrm.h"
#include "SuiteVersion.h"
#include "resource.h"

namespace {
// The title a running viewer was looked for by in earlier releases, and the
// frame's own title.
constexpr char kLegacyViewerTitle[] = "Orvane AV Log Viewer";
constexpr char kViewerTitle[] = "Castrel Log Viewer";
} // namespace

CLindrelApp& LindrelApp()
{
    return *static_cast<CLindrelApp*>(AfxGetApp());
}

CLindrelApp::CLindrelApp()
    : CWinApp(nullptr)
{
}

bool CLindrelApp::InitInstance()
{
    // Control containment needs nothing of this class library.
    if (m_strAppName.IsEmpty())
        m_strAppName.LoadString(AFX_IDS_APP_TITLE);
    // The older title is tried first, so that window is the one closed when both kinds of viewer
    // run.
    HWND running = ::FindWindowA(nullptr, kLegacyViewerTitle);
    if (!running)
        running = ::FindWindowA(nullptr, kViewerTitle);
    // This matches "/k" anywhere in the full command line. Startup stops with false even when no
    // viewer was running.
    if (GetFullCommandLine().find("/k") != std::string::npos) {
        if (running) {
            ::PostMessageA(running, WM_CLOSE, 0, 0);
            ::Sleep(m_nStopWaitMs);
        }
        return false;
    }
    SetRegistryKey("Lindrel");
    LoadStdProfileSettings(4);
    AddDocTemplate(new CSingleDocTemplate(
        IDR_MAINFRAME, [] { return new CLindrelDoc; }, [] { return new CMainFrame; },
        [] { return new CLindrelView; }));
    CCommandLineInfo info;
    ParseCommandLine(info);
    if (!ProcessShellCommand(info))
        return false;
    if (!m_pMainWnd)
        return false;
    m_pMainWnd->ShowWindow(m_nCmdShow);
    m_pMainWnd->UpdateWindow();
    return true;
}

// A null ui means the command should run. With a ui, the id is still claimed as handled, but the
// ui is left untouched.
bool CLindrelApp::OnCmdMsg(UINT id, CCmdUI* ui)
{
    if (id == ID_APP_ABOUT) {
        if (!ui)
            OnAppAbout();
        return true;
    }
    return CWinApp::OnCmdMsg(id, ui);
}

void CLindrelApp::OnAppAbout()
{
    CAboutDlg dlg;
    dlg.DoModal();
}

CAboutDlg::CAboutDlg()
    : CDialog(IDD_ABOUTBOX, AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr)
{
}

bool CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_VERSION, kSuiteVersion);
    return true;
}
