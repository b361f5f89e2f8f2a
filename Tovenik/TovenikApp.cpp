/*
 * Decides at start whether this process becomes the tray applet. A running applet is ended on "/k"
 * or brought forward. Only when none runs is the dialog created as the main window.
 */
#include "TovenikApp.h"

#include "TovenikDlg.h"
#include "TrayWindow.h"
#include "SuiteMessages.h"
#include "resource.h"

CTovenikApp::CTovenikApp()
    : CWinApp("Tovenik")
{
}

bool CTovenikApp::InitInstance()
{
    HWND running = FindTrayAppletWindow(kTrayAppletLegacyTitle);
    if (!running) {
        CString title = CString::Load(IDS_TITLE);
        running = FindTrayAppletWindow(title.IsEmpty() ? kTrayAppletTitle : title.GetString());
    }
    if (GetFullCommandLine().find("/k") != std::string::npos) {
        if (running) {
            ::PostMessageA(running, WM_STOP_REQUEST, 0, 0);
            ::Sleep(m_nStopWaitMs);
        }
        return false;
    }
    if (running) {
        // Brought to the foreground as it is: a hidden applet stays hidden.
        ::SetForegroundWindow(running);
        return false;
    }
    auto* dlg = new CTovenikDlg;
    // The constructor creates the window itself, so a null handle afterwards means creation failed
    // and the object is freed here.
    if (!dlg->m_hWnd) {
        delete dlg;
        return false;
    }
    m_pMainWnd = dlg;
    return true;
}
