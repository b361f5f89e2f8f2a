/*
 * Moves values between a dialog's members and its controls, and runs the dialog modal or modeless.
 * UpdateData builds a CDataExchange and calls DoDataExchange, whose DDX_ calls each find a control
 * through PrepareCtrl and copy one value the way m_bSaveAndValidate says. Once a lookup fails or a
 * value is refused, m_bFailed stays set and every later DDX call does nothing. DoModal and Create
 * hook window creation, so the object's own window procedure handles WM_INITDIALOG. OnInitDialog
 * loads the controls, and OnOK ends the dialog only when saving succeeds.
 */
#include "Dialog.h"
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Sets a control's text unless it shows that text already: a text set anew
// is drawn again (under Wine a round trip to the server as well), and an edit
// would lose its selection and its undo for nothing.
void SetTextIfChanged(HWND control, const char* text)
{
    const int n = static_cast<int>(std::strlen(text));
    // Text of another length has surely changed; only equal lengths need a compare. For example,
    // shown "abc" and new "abd" both have length 3, but memcmp differs, so the text is set.
    if (::GetWindowTextLengthA(control) == n) {
        if (n == 0)
            return;
        // The buffer holds n+1 because GetWindowText counts the terminator in its limit. A shorter
        // read, from text that changed between the calls, falls through to the set.
        std::string shown(static_cast<size_t>(n) + 1, '\0');
        if (::GetWindowTextA(control, &shown[0], n + 1) == n && std::memcmp(shown.data(), text, n) == 0)
            return;
    }
    ::SetWindowTextA(control, text);
}

} // namespace

HWND CDataExchange::PrepareCtrl(int id)
{
    // After a failure the rest of the exchange is skipped: each DDX function returns when it gets
    // null here.
    if (m_bFailed)
        return nullptr;
    HWND control = nullptr;
    // A CDialog uses its FindDlgItem cache; any other window asks GetDlgItem. A null window finds
    // nothing and so fails the exchange.
    if (CDialog* dlg = dynamic_cast<CDialog*>(m_pDlgWnd))
        control = dlg->FindDlgItem(id);
    else if (m_pDlgWnd)
        control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!control)
        m_bFailed = true;
    return control;
}

void CDataExchange::Fail(HWND control, const char* message)
{
    m_bFailed = true;
    if (message && m_pDlgWnd)
        ::MessageBoxA(m_pDlgWnd->m_hWnd, message, nullptr, MB_OK | MB_ICONEXCLAMATION);
    if (control) {
        ::SetFocus(control);
        ::SendMessageA(control, EM_SETSEL, 0, -1);
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate)
        value = CWnd::GetWindowTextOf(control);
    else
        SetTextIfChanged(control, value.GetString());
}

void DDX_Text(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (!dx->m_bSaveAndValidate) {
        CString text;
        text.Format("%d", value);
        SetTextIfChanged(control, text.GetString());
        return;
    }
    CString text = CWnd::GetWindowTextOf(control);
    // Surrounding blanks are allowed, so " 42 " reads as 42.
    text.Trim();
    const char* begin = text.GetString();
    char* end = nullptr;
    // strtol sets ERANGE on overflow but never clears errno, so it is reset before the call.
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    // "" fails because strtol would give 0 with nothing read. "12x" fails because end stops at
    // 'x'. The bound check rejects values that fit a long but not an int, where long is wider than
    // int.
    if (text.IsEmpty() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        dx->Fail(control, "Please enter an integer.");
        return;
    }
    value = static_cast<int>(v);
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // Saving starts at -1, so a group with no checked button yields -1.
    if (dx->m_bSaveAndValidate)
        value = -1;
    // The group: this button and the following radio buttons up to the next
    // control that starts a group.
    int index = 0;
    // The group is walked in window order. Non-radio controls undo the loop's ++index, so only
    // radio buttons are counted. With radio, static, radio, the radios get indices 0 and 1.
    for (HWND c = control; c; c = ::GetWindow(c, GW_HWNDNEXT), ++index) {
        // The first control's own WS_GROUP starts the group, so it is checked only on the controls
        // after it.
        if (c != control && (::GetWindowLongPtrA(c, GWL_STYLE) & WS_GROUP))
            break;
        LRESULT code = ::SendMessageA(c, WM_GETDLGCODE, 0, 0);
        if (!(code & DLGC_RADIOBUTTON)) {
            --index;
            continue;
        }
        if (dx->m_bSaveAndValidate) {
            // The first checked button wins if several are checked.
            if (::SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED && value == -1)
                value = index;
        } else {
            ::SendMessageA(c, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // The low two style bits hold the combo type; only CBS_DROPDOWNLIST has no editable text.
    bool dropList = (::GetWindowLongPtrA(control, GWL_STYLE) & 3) == CBS_DROPDOWNLIST;
    if (dx->m_bSaveAndValidate) {
        // An editable combo yields whatever is typed, even text that matches no item.
        if (!dropList) {
            value = CWnd::GetWindowTextOf(control);
            return;
        }
        // A drop list yields the selected item's text, or an empty string when nothing is
        // selected.
        value.Empty();
        LRESULT sel = ::SendMessageA(control, CB_GETCURSEL, 0, 0);
        if (sel != CB_ERR) {
            LRESULT n = ::SendMessageA(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
            if (n > 0) {
                char* buf = value.GetBuffer(static_cast<int>(n) + 1);
                LRESULT got = ::SendMessageA(control, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf));
                value.ReleaseBuffer(got == CB_ERR ? 0 : static_cast<int>(got));
            }
        }
        return;
    }
    // wParam -1 searches the whole list for a prefix match in any case. A match copies the item's
    // full text to the edit, so "ab" shows as "abc".
    LRESULT found = ::SendMessageA(control, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
    // With no match, an editable combo shows the value as it is. A drop list cannot show text that
    // is not an item, so it keeps its selection.
    if (found == CB_ERR && !dropList)
        ::SetWindowTextA(control, value.GetString());
}

void DDX_CBIndex(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected, which fits the -1 convention.
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(value), 0);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(control, LB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(control, LB_SETCURSEL, static_cast<WPARAM>(value), 0);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // An object already bound is skipped, so repeated exchanges subclass only once.
    if (control.m_hWnd)
        return;
    HWND item = dx->PrepareCtrl(id);
    // A missing item has already failed the exchange in PrepareCtrl; only a refused subclass is
    // marked here.
    if (item && !control.SubclassWindow(item))
        dx->m_bFailed = true;
}

// ---- CDialog ------------------------------------------------------------

HWND CDialog::FindDlgItem(int id) noexcept
{
    // Searches the cache in order; each id appears at most once, because only ids not yet present
    // are appended.
    if (!m_hWnd)
        return nullptr;
    for (auto& item : m_items) {
        if (item.first != id)
            continue;
        // Still this dialog's control of that id (not a control destroyed
        // since, or one of an earlier window of this object)?
        HWND known = item.second;
        // The cached handle is reused only while it still exists, is this dialog's child and still
        // has that id.
        if (::IsWindow(known) && ::GetParent(known) == m_hWnd && ::GetDlgCtrlID(known) == id)
            return known;
        // The cache is refreshed from GetDlgItem, which may store null until the control appears
        // again.
        item.second = ::GetDlgItem(m_hWnd, id);
        return item.second;
    }
    // Ids that are not found are not cached, so a control created later is still found.
    HWND found = ::GetDlgItem(m_hWnd, id);
    if (found) {
        // emplace_back can throw, and this function is noexcept, so the throw is caught here.
        try {
            m_items.emplace_back(id, found);
        } catch (...) {
            // Out of memory: found again on the next call.
        }
    }
    return found;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND, UINT, WPARAM, LPARAM)
{
    // Everything, WM_INITDIALOG included, is handled by the object through
    // the subclassed window procedure; this is the dialog manager's default.
    return FALSE;
}

INT_PTR CDialog::DoModal()
{
    // A window already open returns -1, the same value as a dialog that could not be created.
    if (m_hWnd)
        return -1;
    // Set before creation, so EndDialog called during WM_INITDIALOG already takes the modal path.
    m_bModal = true;
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    HookWindowCreate(this);
    INT_PTR r = ::DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), parent,
                                  &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // DialogBoxParam returns only after the dialog has ended, so the hook spans its whole
    // creation.
    UnhookWindowCreate();
    m_bModal = false;
    return r;
}

bool CDialog::Create(UINT templateId, CWnd* parent)
{
    if (m_hWnd)
        return false;
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    // Marked modeless before creation, so EndDialog destroys the window instead of calling
    // ::EndDialog.
    m_bModal = false;
    HookWindowCreate(this);
    HWND hwnd = ::CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId),
                                     parent ? parent->m_hWnd : nullptr, &CDialog::DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    UnhookWindowCreate();
    if (!hwnd)
        return false;
    m_bCreated = true;
    return true;
}

void CDialog::EndDialog(int result)
{
    if (!m_hWnd)
        return;
    // ::EndDialog serves dialogs run by DialogBoxParam; a modeless window is destroyed instead.
    if (m_bModal)
        ::EndDialog(m_hWnd, result);
    else
        ::DestroyWindow(m_hWnd);
}

bool CDialog::OnInitDialog()
{
    // Loads members into controls; a failed load still returns true so the dialog opens.
    UpdateData(false);
    return true;
}

void CDialog::OnOK()
{
    // A refused value keeps the dialog open; Fail has already shown the message and focused the
    // control.
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

bool CDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    // Returns false when any control was missing, could not be bound or held a refused value.
    return !dx.m_bFailed;
}

bool CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog() ? TRUE : FALSE;
        return true;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

bool CDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Accepts commands without a control (lParam 0) and button clicks. Other notifications from
    // controls whose id is IDOK or IDCANCEL return false.
    if (lParam == 0 || HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return true;
        case IDCANCEL:
            OnCancel();
            return true;
        }
    }
    return false;
}

bool CDialog::PreTranslateMessage(MSG* msg)
{
    // A modal dialog runs its own loop inside DialogBoxParam, so only a modeless one needs
    // IsDialogMessage here for Tab, Enter and Escape. True means the message was handled.
    if (m_bModal || !m_hWnd)
        return false;
    return ::IsDialogMessageA(m_hWnd, msg) != FALSE;
}
