// The look the updater's three wizard pages share: every control painted on
// a solid RGB(250, 250, 250) brush and a bold version label (control 1018).
#pragma once
#include "OrvaneStatic.h"
#include "PropertySheet.h"
#include "Raii.h"
#include "resource.h"

class CUpdaterPage : public CPropertyPage {
public:
    explicit CUpdaterPage(UINT templateId) : CPropertyPage(templateId) {}

    HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlType) override;

protected:
    void CreateBackgroundBrush();
    void SetTitleText();
    // The version label: `prefix` + "4.5.1", weight 600.
    void SetVersionLabel(const char* prefix);

    raii::GdiObject m_brush;
    OrvaneStatic m_version{IDC_HAND_CURSOR};
};

// The version the pages show.
constexpr const char kUpdaterVersion[] = "4.5.1";
