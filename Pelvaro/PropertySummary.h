// CPropertySummary: the summary page (dialog 136): the run's result and the
// link to the update-log viewer.
#pragma once
#include "UpdaterPage.h"

class CPropertySummary : public CUpdaterPage {
public:
    CPropertySummary();

    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    void OnOK() override {}
    bool OnSetActive() override;
    bool OnWizardFinish() override;

    // The link's click: runs the log viewer's command line (ExeName).
    static void LogViewerCallback();

    OrvaneStatic m_link{IDC_HAND_CURSOR};    // 1010
    OrvaneStatic m_label{IDC_HAND_CURSOR};   // 1009 "Summary:"
    CStatic m_icon;                          // 1013
    HICON m_hSuccessIcon = nullptr;          // 141
    HICON m_hFailureIcon = nullptr;          // 142
};
