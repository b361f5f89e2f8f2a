// OrvaneStatic: a static control that paints its own caption and can act as
// a hyperlink. In link mode the text is blue, red while the mouse is over it,
// the cursor is a hand and a click opens the target (or the caption) through
// the shell and then calls the owner's callback. Without link mode it is a
// plain label whose font the owner can describe.
#pragma once
#include <windows.h>
#include "Controls.h"
#include "WinString.h"

class OrvaneStatic : public CStatic {
public:
    // fallbackCursorId: the program's own hand cursor resource, used when the
    // system has no hand cursor (0: none).
    explicit OrvaneStatic(UINT fallbackCursorId = 0);
    ~OrvaneStatic() override;

    // Link mode; in either case the control is made to report clicks.
    void SetLink(bool link);

    // Set by the owner after the dialog is created.
    HCURSOR m_hCursor = nullptr;
    BOOL m_bLink = FALSE;
    BOOL m_bTracking = FALSE;   // a leave notification has been requested
    BOOL m_bHover = FALSE;      // the mouse is over the label
    CString m_strTarget;        // what a click opens; empty: the caption
    HFONT m_pFont = nullptr;    // when set, drawn with as it is (the owner keeps it)
    RECT m_rcText = {0, 0, 0, 0};
    int m_nFontHeight = 14;
    int m_nFontWeight = 300;
    BYTE m_bUnderline = 0;
    char m_szFaceName[256] = {};
    void (*m_pfnClick)() = nullptr;

    // The font description used when no font object is set, and the text
    // colour of the current state (false: the painting default applies).
    void GetLabelFont(LOGFONTA* lf) const;
    bool GetTextColour(COLORREF* colour) const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    HBRUSH CtlColor(HDC dc, UINT ctlType) override;
    bool OnReflectedCommand(UINT notifyCode) override;

protected:
    void OnPaint();
    void OnMouseMove();
    void OnMouseLeave();
    void OnClicked();
};
