/*
 * Wraps property sheets and pages over the common controls. Each page keeps a PROPSHEETPAGEA whose
 * lParam points back to the page object, so PageDlgProc can subclass the page window on
 * WM_INITDIALOG. Page notifications become virtual calls whose results go back through
 * DWLP_MSGRESULT. The sheet makes page handles from its pages in BuildHeader just before
 * PropertySheetA, runs modally or modelessly, and for a modeless sheet passes the asked style
 * through thread-local variables to SheetCallback, which rewrites the template before the window
 * exists.
 */
#include "PropertySheet.h"

namespace {
// The style a modeless sheet being created on this thread asked for.
thread_local DWORD t_sheetStyle = static_cast<DWORD>(-1);
thread_local bool t_sheetStyleSet = false;
// Bits of a dialog template's style that describe the template's layout
// (a font record follows the header); they must survive a style override.
const DWORD kTemplateFormatBits = DS_SETFONT | DS_FIXEDSYS;
}

// ---- CPropertyPage ------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId)
    : CDialog(templateId, nullptr)
{
    ZeroMemory(&m_psp, sizeof m_psp);
    m_psp.dwSize = sizeof m_psp;
    m_psp.dwFlags = PSP_DEFAULT;
    // The template is looked up in the resource module by number.
    m_psp.hInstance = AfxGetResourceHandle();
    m_psp.pszTemplate = MAKEINTRESOURCEA(templateId);
    m_psp.pfnDlgProc = &CPropertyPage::PageDlgProc;
    // PageDlgProc reads this back to find the object.
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    // The title is used only when the string loads; the record then points into m_strCaption's
    // buffer.
    if (captionId && m_strCaption.LoadString(captionId)) {
        m_psp.dwFlags |= PSP_USETITLE;
        m_psp.pszTitle = m_strCaption.GetString();
    }
}

INT_PTR CALLBACK CPropertyPage::PageDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam)
{
    // Every message but WM_INITDIALOG returns FALSE, leaving it to the dialog's default handling.
    if (message != WM_INITDIALOG)
        return FALSE;
    // A page's WM_INITDIALOG carries the page record in lParam, whose own lParam the constructor
    // set to the object.
    const PROPSHEETPAGEA* psp = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
    CPropertyPage* page = psp ? reinterpret_cast<CPropertyPage*>(psp->lParam) : nullptr;
    if (!page)
        return TRUE;
    // An exception must not leave a callback called by the system, so one is logged and TRUE lets
    // the system set the focus.
    try {
        if (!page->SubclassWindow(hwnd))
            return TRUE;
        return page->OnInitDialog() ? TRUE : FALSE;
    } catch (...) {
        ::OutputDebugStringA("CPropertyPage: an exception ended OnInitDialog\n");
        return TRUE;
    }
}

HPROPSHEETPAGE CPropertyPage::CreatePageHandle()
{
    if (!m_bUnicode)
        return ::CreatePropertySheetPageA(&m_psp);
    // The two records differ only in the kind of their texts; the template
    // is a resource number, and the title is the one text the page sets.
    static_assert(sizeof(PROPSHEETPAGEW) == sizeof(PROPSHEETPAGEA), "page records");
    // m_wideTitle is a member so the converted title outlives this call.
    PROPSHEETPAGEW psp;
    ::memcpy(&psp, &m_psp, sizeof psp);
    psp.dwSize = sizeof psp;
    if ((m_psp.dwFlags & PSP_USETITLE) && m_psp.pszTitle && !IS_INTRESOURCE(m_psp.pszTitle)) {
        // The count includes the ending NUL: "Page" gives 5. On a failed count an empty
        // one-character string is used.
        int n = ::MultiByteToWideChar(CP_ACP, 0, m_psp.pszTitle, -1, nullptr, 0);
        m_wideTitle.assign(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
        if (n > 0)
            ::MultiByteToWideChar(CP_ACP, 0, m_psp.pszTitle, -1, &m_wideTitle[0], n);
        psp.pszTitle = m_wideTitle.c_str();
    }
    return ::CreatePropertySheetPageW(&psp);
}

CPropertySheet* CPropertyPage::GetParentSheet() const noexcept
{
    if (!m_hWnd)
        return nullptr;
    // Null when the parent window has no permanent object or that object is not a sheet.
    return dynamic_cast<CPropertySheet*>(CWnd::FromHandlePermanent(::GetParent(m_hWnd)));
}

void CPropertyPage::SetModified(bool changed) noexcept
{
    // PSM_CHANGED enables the sheet's Apply button, and PSM_UNCHANGED disables it once no page
    // reports a change.
    HWND sheet = m_hWnd ? ::GetParent(m_hWnd) : nullptr;
    if (sheet)
        ::SendMessageA(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

bool CPropertyPage::OnSetActive()
{
    // Later activations show the members again; the first one follows the
    // exchange of OnInitDialog.
    if (m_bFirstSetActive)
        m_bFirstSetActive = false;
    else
        UpdateData(false);
    return true;
}

bool CPropertyPage::OnKillActive()
{
    // A failed exchange keeps the page active, as PSN_KILLACTIVE then answers TRUE.
    return UpdateData(true);
}

bool CPropertyPage::OnApply()
{
    OnOK();
    return true;
}

void CPropertyPage::OnReset()
{
    OnCancel();
}

bool CPropertyPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // OK and Cancel belong to the sheet; a page learns of them by notification.
    return CWnd::OnCommand(wParam, lParam);
}

bool CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header)
        return false;
    // The results follow the notification rules: -1 refuses activation, TRUE keeps the page on
    // kill-active, refuses cancel or refuses finish. Wizard back and next pass on 0, -1 or a page
    // id as the handler returns.
    LRESULT r = 0;
    switch (header->code) {
    case PSN_SETACTIVE:
        r = OnSetActive() ? 0 : -1;
        break;
    case PSN_KILLACTIVE:
        r = OnKillActive() ? FALSE : TRUE;
        break;
    case PSN_APPLY:
        r = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        break;
    case PSN_RESET:
        OnReset();
        r = 0;
        break;
    case PSN_QUERYCANCEL:
        r = OnQueryCancel() ? FALSE : TRUE;
        break;
    case PSN_WIZBACK:
        r = OnWizardBack();
        break;
    case PSN_WIZNEXT:
        r = OnWizardNext();
        break;
    case PSN_WIZFINISH:
        r = OnWizardFinish() ? FALSE : TRUE;
        break;
    default:
        return CDialog::OnNotify(wParam, lParam, result);
    }
    *result = r;
    // A dialog procedure hands results back through DWLP_MSGRESULT, not its return value.
    if (m_hWnd)
        ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, r);
    return true;
}

// ---- CPropertySheet -----------------------------------------------------

CPropertySheet::CPropertySheet(const char* caption, CWnd* parent, UINT selectPage)
    : m_strCaption(caption ? caption : ""), m_pParentWnd(parent)
{
    ZeroMemory(&m_psh, sizeof m_psh);
    m_psh.dwSize = sizeof m_psh;
    m_psh.dwFlags = PSH_DEFAULT;
    m_psh.nStartPage = selectPage;
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(static_cast<const char*>(nullptr), parent, selectPage)
{
    // A string that fails to load leaves the caption empty.
    m_strCaption.LoadString(captionId);
}

CPropertySheet::~CPropertySheet()
{
    // Only handles still listed are destroyed; DoModal and Create clear the list once the sheet
    // has taken them.
    for (HPROPSHEETPAGE h : m_handles)
        ::DestroyPropertySheetPage(h);
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    if (!page)
        return;
    // The page is always recorded. On a live sheet its handle goes straight to the sheet, which
    // then owns it; a refused handle is destroyed.
    m_pages.push_back(page);
    if (m_hWnd) {
        HPROPSHEETPAGE h = page->CreatePageHandle();
        if (h && !::SendMessageA(m_hWnd, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(h)))
            ::DestroyPropertySheetPage(h);
    }
}

bool CPropertySheet::BuildHeader(HWND parent)
{
    // Each build starts from fresh handles. If any page fails, every handle made so far is
    // destroyed and nothing is shown.
    for (HPROPSHEETPAGE h : m_handles)
        ::DestroyPropertySheetPage(h);
    m_handles.clear();
    for (CPropertyPage* page : m_pages) {
        HPROPSHEETPAGE h = page->CreatePageHandle();
        if (!h) {
            for (HPROPSHEETPAGE done : m_handles)
                ::DestroyPropertySheetPage(done);
            m_handles.clear();
            return false;
        }
        m_handles.push_back(h);
    }
    // phpage holds handles, not records, so PSH_PROPSHEETPAGE must be off.
    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_PROPSHEETPAGE);
    m_psh.dwFlags |= PSH_USECALLBACK;
    m_psh.pfnCallback = &CPropertySheet::SheetCallback;
    m_psh.hwndParent = parent;
    m_psh.hInstance = AfxGetResourceHandle();
    m_psh.pszCaption = m_strCaption.GetString();
    m_psh.nPages = static_cast<UINT>(m_handles.size());
    m_psh.phpage = m_handles.empty() ? nullptr : m_handles.data();
    // A start page out of range falls back to the first: 5 with 3 pages gives 0.
    if (m_psh.nStartPage >= m_psh.nPages)
        m_psh.nStartPage = 0;
    return true;
}

int CALLBACK CPropertySheet::SheetCallback(HWND, UINT message, LPARAM lParam)
{
    if (message == PSCB_PRECREATE && t_sheetStyleSet && lParam) {
        // lParam is the sheet's dialog template (a writable copy).
        WORD* words = reinterpret_cast<WORD*>(lParam);
        DWORD* style;
        DWORD* exStyle;
        // An extended template has 0xFFFF as its second word; exStyle is at word 4 and style at
        // word 6 (after version, signature and helpID).
        if (words[1] == 0xFFFF) {           // DLGTEMPLATEEX: ver, sig, helpID, exStyle, style
            exStyle = reinterpret_cast<DWORD*>(words + 4);
            style = reinterpret_cast<DWORD*>(words + 6);
        } else {                            // DLGTEMPLATE: style, exStyle
            style = reinterpret_cast<DWORD*>(words);
            exStyle = reinterpret_cast<DWORD*>(words + 2);
        }
        // With DS_SETFONT in the template and WS_CHILD | WS_VISIBLE asked for, the result is
        // DS_SETFONT | WS_CHILD | WS_VISIBLE; layout bits in the asked style are ignored.
        if (t_sheetStyle != static_cast<DWORD>(-1))
            *style = (*style & kTemplateFormatBits) | (t_sheetStyle & ~kTemplateFormatBits);
        (void)exStyle;
    }
    return 0;
}

INT_PTR CPropertySheet::DoModal()
{
    if (m_hWnd)
        return -1;
    // A modeless flag left by an earlier Create on this object is cleared.
    m_bModeless = false;
    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_MODELESS);
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!BuildHeader(parent))
        return -1;
    // The callback then leaves a modal sheet's template as it is.
    t_sheetStyleSet = false;
    HookWindowCreate(this);
    INT_PTR r = ::PropertySheetA(&m_psh);
    UnhookWindowCreate();
    // The sheet destroyed the pages it was given.
    m_handles.clear();
    return r;
}

bool CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle)
{
    if (m_hWnd)
        return false;
    if (parent)
        m_pParentWnd = parent;
    m_bModeless = true;
    m_psh.dwFlags |= PSH_MODELESS;
    if (!BuildHeader(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr))
        return false;
    t_sheetStyle = style;
    t_sheetStyleSet = true;
    HookWindowCreate(this);
    INT_PTR r = ::PropertySheetA(&m_psh);
    UnhookWindowCreate();
    // The thread-local state is reset at once so no later sheet on this thread inherits the style.
    t_sheetStyleSet = false;
    t_sheetStyle = static_cast<DWORD>(-1);
    m_handles.clear();
    // A modeless PropertySheetA returns the window, or 0 or -1 on failure. The window must also be
    // the one attached to this object; otherwise it is destroyed and Create fails.
    HWND hwnd = reinterpret_cast<HWND>(r);
    if (!r || r == -1 || !m_hWnd || m_hWnd != hwnd) {
        if (r && r != -1 && ::IsWindow(hwnd))
            ::DestroyWindow(hwnd);
        return false;
    }
    // The callback leaves the extended style alone, so the asked bits are ORed in afterwards.
    if (exStyle)
        ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(GetExStyle() | exStyle));
    m_bCreated = true;
    return true;
}

void CPropertySheet::EndDialog(int result)
{
    // The press goes through the m_bPressing branch of WindowProc, so it works even when Cancel is
    // disabled.
    m_nResult = result;
    if (m_hWnd)
        PressButton(PSBTN_CANCEL);
}

bool CPropertySheet::IsEnded() const noexcept
{
    // Once its OK or Cancel has closed a modeless sheet, the sheet reports no current page.
    return !m_hWnd || ::SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0) == 0;
}

bool CPropertySheet::SetActivePage(int index)
{
    if (!m_hWnd || index < 0 || index >= GetPageCount())
        return false;
    return ::SendMessageA(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0) != 0;
}

bool CPropertySheet::SetActivePage(CPropertyPage* page)
{
    return SetActivePage(GetPageIndex(page));
}

int CPropertySheet::GetActiveIndex() const noexcept
{
    // Before the window exists the start page is reported.
    if (!m_hWnd)
        return static_cast<int>(m_psh.nStartPage);
    HWND current = reinterpret_cast<HWND>(::SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    if (!current)
        return -1;
    // The page's own windows are checked first, then the sheet is asked for the index.
    for (int i = 0; i < GetPageCount(); ++i)
        if (m_pages[static_cast<size_t>(i)]->m_hWnd == current)
            return i;
    return static_cast<int>(::SendMessageA(m_hWnd, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(current), 0));
}

CPropertyPage* CPropertySheet::GetActivePage() const noexcept
{
    return GetPage(GetActiveIndex());
}

CPropertyPage* CPropertySheet::GetPage(int index) const noexcept
{
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    return m_pages[static_cast<size_t>(index)];
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const noexcept
{
    for (int i = 0; i < GetPageCount(); ++i)
        if (m_pages[static_cast<size_t>(i)] == page)
            return i;
    return -1;
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PSM_PRESSBUTTON) {
        // A press asked for by code works whatever state the button is in.
        bool outer = !m_bPressing;
        // Nested presses are counted once; only the outermost one clears the flag.
        m_bPressing = true;
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        if (outer)
            m_bPressing = false;
        return r;
    }
    // Escape on a sheet with a disabled Cancel is swallowed here, while a code-driven press
    // (m_bPressing) still gets through.
    if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && !m_bPressing) || message == WM_CLOSE) {
        // Escape, the close box (or a click that is still queued) must not
        // cancel a sheet whose Cancel button has been disabled.
        HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
        if (cancel && !::IsWindowEnabled(cancel))
            return 0;
    }
    // The disabled-Cancel check above comes first, so a blocked close never reaches this press.
    if (message == WM_CLOSE && m_bModeless) {
        // Closing a modeless sheet is its Cancel.
        SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

bool CPropertySheet::PreTranslateMessage(MSG* msg)
{
    if (!m_bModeless || !m_hWnd)
        return false;
    // PSM_ISDIALOGMESSAGE gives a modeless sheet its keyboard navigation; nonzero means the
    // message was used.
    return ::SendMessageA(m_hWnd, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg)) != FALSE;
}
