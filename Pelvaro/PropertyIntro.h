// CPropertyIntro: the welcome page (dialog 132). It offers the settings sheet
// of the configuration server and handles the sheet's Cancel for all pages.
#pragma once
#include "UpdaterPage.h"

class CPropertyIntro : public CUpdaterPage {
public:
    CPropertyIntro();

    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    void OnCancel() override;
    bool OnSetActive() override;

    // The link's click: shows the configuration object's settings sheet.
    static void ConfigurationCallback();

    OrvaneStatic m_link{IDC_HAND_CURSOR};   // 1020
    OrvaneStatic m_text{IDC_HAND_CURSOR};   // 1006
};
