/*
 * Handles the wizard window's own messages: after default creation it sets the frame icons,
 * WM_STOP_REQUEST cancels the run and posts a quit, and a Cancel press sent by code is dropped
 * while the summary page shows a disabled Cancel.
 */
#include "MainSheet.h"
#include <commctrl.h>
#include <prsht.h>
#include "PropertySummary.h"
#include "PelvaroApp.h"
#include "SuiteMessages.h"
#include "UpdaterLog.h"
#include "resource.h"

CMainSheet::CMainSheet(const char* title)
    : CPropertySheet(title)
{
}

LRESULT CMainSheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return OnCreate();
    case WM_STOP_REQUEST:
        return OnStopRequest();
    case PSM_PRESSBUTTON:
        // A press of Cancel sent by code is refused where the user's ways
        // are: on the summary page, whose Cancel is disabled, the run has
        // finished and is never turned into a cancelled one.
        if (wParam == PSBTN_CANCEL && CancelIsRefused())
            return 0;
        return CPropertySheet::WindowProc(message, wParam, lParam);
    default:
        return CPropertySheet::WindowProc(message, wParam, lParam);
    }
}

bool CMainSheet::PreTranslateMessage(MSG* msg)
{
    const bool input = (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) ||
                       (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST);
    // A message that is not input returns false without reaching the base, so it is dispatched
    // normally.
    return input && CPropertySheet::PreTranslateMessage(msg);
}

LRESULT CMainSheet::OnCreate()
{
    // A -1 from the default handling aborts creation before any icon is loaded.
    if (Default() == -1)
        return -1;
    HINSTANCE res = AfxGetResourceHandle();
    // LR_SHARED icons belong to the system, so nothing here destroys them.
    HICON big = static_cast<HICON>(::LoadImageA(res, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    HICON smallIcon = static_cast<HICON>(::LoadImageA(res, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (big)
        SetIcon(big, true);
    if (smallIcon)
        SetIcon(smallIcon, false);
    return 0;
}

bool CMainSheet::CancelIsRefused()
{
    HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
    const CPropertyPage* summary = PelvaroApp().m_pSummary;
    // A null summary pointer lets the press through.
    return cancel && !::IsWindowEnabled(cancel) && summary && GetActivePage() == summary;
}

LRESULT CMainSheet::OnStopRequest()
{
    // CancelRun sets m_bCancelled before the quit, so ExitInstance treats the run as cancelled.
    PelvaroApp().CancelRun();
    AfxPostQuitMessage(0);
    return 0;
}
