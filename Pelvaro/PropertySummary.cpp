/*
 * The summary page of the wizard. When activated, it reads the run's result and counts from the
 * application object and shows the matching text and icon. Its Finish button ends the program with
 * code 0. Its link runs the log viewer command stored in the registry.
 */
#include "PropertySummary.h"
#include "PelvaroApp.h"
#include "Registry.h"
#include "UpdaterMessages.h"
#include "WinString.h"

CPropertySummary::CPropertySummary()
    : CUpdaterPage(IDD_PROPPAGE_SUMMARY)
{
    // Resource icons are shared: they need no destroying.
    m_hSuccessIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_SUCCESS));
    m_hFailureIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_FAILURE));
}

void CPropertySummary::DoDataExchange(CDataExchange* dx)
{
    CUpdaterPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_VIEW_LOG_LINK, m_link);
    DDX_Control(dx, IDC_VERSION, m_version);
    DDX_Control(dx, IDC_SUMMARY_LABEL, m_label);
    DDX_Control(dx, IDC_SUMMARY_ICON, m_icon);
}

bool CPropertySummary::OnInitDialog()
{
    CUpdaterPage::OnInitDialog();
    SetTitleText();
    SetVersionLabel("version ");
    CreateBackgroundBrush();
    m_link.SetLink(true);
    m_link.m_pfnClick = &CPropertySummary::LogViewerCallback;
    return true;
}

bool CPropertySummary::OnSetActive()
{
    if (CPropertySheet* sheet = GetParentSheet()) {
        // Only Finish is offered; Cancel is disabled because the run is over.
        sheet->SetWizardButtons(PSWIZB_FINISH);
        ::EnableWindow(::GetDlgItem(sheet->m_hWnd, IDCANCEL), FALSE);
    }
    const CPelvaroApp& app = PelvaroApp();
    // For example, a successful run with counts 3, 3, 0 and 0 fills IDS_SUMMARY_COUNTS in the
    // order downloaded, installed, download errors, install errors. Only the failed and
    // no-configuration-object results switch to the failure icon. Any unknown result leaves the
    // dialog's own texts in place.
    switch (app.m_nRunResult) {
    case RUN_RESULT_SUCCESS: {
        CString details;
        details.Format(CString::Load(IDS_SUMMARY_COUNTS), app.m_nDownloaded, app.m_nInstalled,
                       app.m_nDownloadErrors, app.m_nInstallErrors);
        SetDlgItemText(IDC_SUMMARY_DETAILS, details);
        SetDlgItemText(IDC_SUMMARY_RESULT, CString::Load(IDS_UPDATED));
        break;
    }
    case RUN_RESULT_ALREADY_CURRENT:
        SetDlgItemText(IDC_SUMMARY_RESULT, CString::Load(IDS_ALREADY_CURRENT));
        break;
    case RUN_RESULT_FAILED:
        SetDlgItemText(IDC_SUMMARY_RESULT, CString::Load(IDS_NO_SERVER));
        m_icon.SetIcon(m_hFailureIcon);
        break;
    case RUN_RESULT_NO_CONFIG_OBJECT:
        SetDlgItemText(IDC_SUMMARY_RESULT, CString::Load(IDS_NO_CONFIG_OBJECT));
        m_icon.SetIcon(m_hFailureIcon);
        break;
    default:
        break;
    }
    m_label.m_nFontHeight = 16;
    m_label.m_nFontWeight = 700;
    // The label is repainted so that it picks up the new 16-high, weight-700 font.
    m_label.Invalidate();
    return CUpdaterPage::OnSetActive();
}

bool CPropertySummary::OnWizardFinish()
{
    AfxPostQuitMessage(0);
    return CUpdaterPage::OnWizardFinish();
}

void CPropertySummary::LogViewerCallback()
{
    std::string command = RegGetStdString("LogViewer", "ExeName", "", kAntiVirusKey);
    // A missing or empty ExeName value runs nothing. Otherwise the whole value is passed to
    // WinExec as a command line.
    if (!command.empty())
        ::WinExec(command.c_str(), SW_SHOWNORMAL);
}
