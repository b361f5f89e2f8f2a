/*
 * Implements the label. Painting reads the caption, selects the owner's font or one built from the
 * font fields, applies the link colour and draws over the client area. Mouse moves and the leave
 * notification they request keep the hover flag that picks the colour. The click notification
 * reflected from the parent opens the target through the shell and then calls the callback.
 */
#include "OrvaneStatic.h"
#include "Raii.h"
#include <shellapi.h>
#include <cstring>

OrvaneStatic::OrvaneStatic(UINT fallbackCursorId) {
    // The system hand cursor comes first; the resource is tried only when that fails.
    m_hCursor = ::LoadCursor(nullptr, IDC_HAND);
    if (!m_hCursor && fallbackCursorId)
        m_hCursor = ::LoadCursorA(AfxGetResourceHandle(), MAKEINTRESOURCEA(fallbackCursorId));
}

OrvaneStatic::~OrvaneStatic() = default;

void OrvaneStatic::SetLink(bool link) {
    m_bLink = link ? TRUE : FALSE;
    // SS_NOTIFY makes the control send STN_CLICKED; before the window exists it is not set here.
    if (m_hWnd) ModifyStyle(0, SS_NOTIFY);
}

void OrvaneStatic::GetLabelFont(LOGFONTA* lf) const {
    std::memset(lf, 0, sizeof(*lf));
    // The face name comes from the face-name field when set, else from the window's font, else the
    // fallback. Height, weight and underline always come from the fields, even over the window's
    // font.
    HFONT windowFont = m_hWnd ? GetFont() : nullptr;
    if (windowFont) ::GetObjectA(windowFont, sizeof(*lf), lf);
    else if (m_szFaceName[0] == '\0') lstrcpynA(lf->lfFaceName, "MS Sans Serif", LF_FACESIZE);
    if (m_szFaceName[0] != '\0') lstrcpynA(lf->lfFaceName, m_szFaceName, LF_FACESIZE);
    lf->lfHeight = m_nFontHeight;
    lf->lfWeight = m_nFontWeight;
    lf->lfUnderline = m_bUnderline;
}

bool OrvaneStatic::GetTextColour(COLORREF* colour) const {
    if (!m_bLink) return false;
    *colour = m_bHover ? RGB(255, 0, 0) : RGB(0, 0, 255);
    return true;
}

void OrvaneStatic::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    CString text = GetWindowText();
    // The window rectangle turned into client coordinates spans the whole client area.
    GetWindowRect(&m_rcText);
    ScreenToClient(&m_rcText);
    ::SetBkMode(dc, TRANSPARENT);

    raii::GdiObject ownFont;
    HGDIOBJ previous = nullptr;
    if (m_pFont) {
        // The owner's font is only selected, never deleted here.
        previous = ::SelectObject(dc, m_pFont);
    } else {
        LOGFONTA lf;
        GetLabelFont(&lf);
        ownFont.reset(::CreateFontIndirectA(&lf));
        if (ownFont) previous = ::SelectObject(dc, ownFont.get());
    }
    COLORREF colour;
    if (GetTextColour(&colour)) ::SetTextColor(dc, colour);

    UINT format = DT_LEFT | DT_TOP | DT_END_ELLIPSIS;
    // A caption with a newline is drawn on several lines; any other on one line, cut with an
    // ellipsis when too wide.
    if (!std::strchr(text.GetString(), '\n')) format |= DT_SINGLELINE;
    ::DrawTextA(dc, text.GetString(), -1, &m_rcText, format);

    if (previous) ::SelectObject(dc, previous);
    ::EndPaint(m_hWnd, &ps);
    // ownFont is released here, after it left the device context.
}

void OrvaneStatic::OnMouseMove() {
    if (!m_bLink || m_bTracking) return;
    // Asking once for WM_MOUSELEAVE is enough; m_bTracking keeps later moves from asking again
    // until the leave arrives.
    TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&tme);
    m_bTracking = TRUE;
    m_bHover = TRUE;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    UpdateWindow();
}

void OrvaneStatic::OnMouseLeave() {
    m_bTracking = FALSE;
    if (m_bHover) {
        m_bHover = FALSE;
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
        UpdateWindow();
    }
}

void OrvaneStatic::OnClicked() {
    if (m_bLink) {
        CString what = m_strTarget.IsEmpty() ? GetWindowText() : m_strTarget;
        // A text the shell cannot open fails silently.
        ::ShellExecuteA(nullptr, "open", what.GetString(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    if (m_pfnClick) m_pfnClick();
}

LRESULT OrvaneStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_MOUSEMOVE:
        if (!m_bLink) break;
        OnMouseMove();
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return 0;
    case WM_SETCURSOR:
        if (!m_bLink || !m_hCursor) break;
        ::SetCursor(m_hCursor);
        // Returning TRUE ends the cursor handling, so the hand set here stays.
        return TRUE;
    default:
        break;
    }
    return CStatic::WindowProc(message, wParam, lParam);
}

HBRUSH OrvaneStatic::CtlColor(HDC, UINT) { return nullptr; }

bool OrvaneStatic::OnReflectedCommand(UINT notifyCode) {
    // Other notification codes are left unhandled.
    if (notifyCode != STN_CLICKED) return false;
    OnClicked();
    return true;
}
