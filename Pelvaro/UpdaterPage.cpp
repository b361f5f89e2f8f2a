#include "UpdaterPage.h"
#include "WinString.h"

HBRUSH CUpdaterPage::OnCtlColor(HDC dc, HWND, UINT)
{
    if (!m_brush)
        return nullptr;
    ::SetBkColor(dc, RGB(250, 250, 250));
    return static_cast<HBRUSH>(m_brush.get());
}

void CUpdaterPage::CreateBackgroundBrush()
{
    if (!m_brush)
        m_brush.reset(::CreateSolidBrush(RGB(250, 250, 250)));
}

void CUpdaterPage::SetTitleText()
{
    SetWindowText(CString::Load(IDS_TITLE));
}

void CUpdaterPage::SetVersionLabel(const char* prefix)
{
    CString text(prefix);
    text += kUpdaterVersion;
    m_version.SetWindowText(text);
    m_version.m_nFontWeight = 600;
    m_version.Invalidate();
}
