/*
 * The four pages of the settings sheet and the function that shows them. Each page reads its
 * settings from the IOrvaneAVCfg object in OnInitDialog, keeps its controls enabled or disabled in
 * step with its check boxes and radios in OnCommand, and writes the settings back in OnApply.
 * Every get goes through Got, so one failed read makes MayApply refuse the whole page. Every put
 * goes through Put, which stops at the first failure and keeps the sheet open. The URL list and
 * the dial-up entry names cross between the object and the controls as UTF-8 string arrays that
 * are widened for the controls.
 */
#include "SettingsSheet.h"
#include "SettingsPages.h"
#include "CfgText.h"
#include "Controls.h"
#include "CorvastelRes.h"
#include "OrvaneAVCfg.h"
#include "Raii.h"
#include <cwctype>
#include <new>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Lists travel between the object and the controls as UTF-8, which holds
// every character of a COM string.
const UINT kListCodePage = CP_UTF8;

// Converts UTF-8 from the object's string arrays into the wide text the controls hold.
std::wstring Wide(const std::string& utf8) { return cfg::Widen(utf8, kListCodePage); }

// Builds a COM string of the given length, without relying on a terminator, and converts it back
// to UTF-8 through the same cfg conversion the object's arrays use.
std::string Utf8(const std::wstring& w) {
    raii::Bstr b(w.data(), static_cast<UINT>(w.size()));
    return cfg::FromBstr(b.get(), kListCodePage);
}

// Returns an empty vector when cfg::ReadStringArray cannot read the variant as a string array, so
// a failed or empty get leaves the list box empty.
std::vector<std::wstring> WideItems(const VARIANT& list) {
    std::vector<std::string> items;
    std::vector<std::wstring> wide;
    if (cfg::ReadStringArray(list, kListCodePage, &items))
        for (const std::string& item : items) wide.push_back(Wide(item));
    return wide;
}

// The text of a list box entry (LB_GETTEXT) or combo box entry (CB_GETLBTEXT).
std::wstring EntryText(HWND box, UINT lenMessage, UINT textMessage, WPARAM index) {
    // The length message gives the entry's length without its terminator, or LB_ERR/CB_ERR
    // (negative) for a bad index; the buffer gets one more unit for the terminator.
    LRESULT n = ::SendMessageW(box, lenMessage, index, 0);
    if (n <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    n = ::SendMessageW(box, textMessage, index, reinterpret_cast<LPARAM>(&text[0]));
    // The result is cut to what the text message reports, so a failed read gives an empty string
    // rather than a run of zeros.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Splits a WM_COMMAND wParam: the control id is in the low word, and the high word is BN_CLICKED
// only for a button click.
WORD ClickedId(WPARAM wParam, bool* clicked) {
    *clicked = HIWORD(wParam) == BN_CLICKED;
    return LOWORD(wParam);
}

} // namespace

// ---- common helpers

void CCfgPage::SetItemFromBstr(int id, BSTR value) { ::SetDlgItemTextW(m_hWnd, id, value ? value : L""); }

// Returns the control's wide text, or an empty string when the control is missing or empty; the
// buffer is sized from GetWindowTextLengthW plus the terminator.
std::wstring CCfgPage::ItemText(int id) const {
    HWND item = GetDlgItem(id);
    int n = item ? ::GetWindowTextLengthW(item) : 0;
    if (n <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    n = ::GetWindowTextW(item, &text[0], n + 1);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Sends a control's text to one of the object's BSTR put methods, chosen through a member pointer
// so the apply code can share one path for every text field.
HRESULT CCfgPage::PutItemText(int id, HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*put)(BSTR)) {
    const std::wstring text = ItemText(id);
    raii::Bstr value(text.data(), static_cast<UINT>(text.size()));
    // A null BSTR is treated as out of memory and thrown, rather than passed to the put as an
    // empty value.
    if (!value.get()) throw std::bad_alloc();
    return (m_pCfg->*put)(value.get());
}

// Shows "what", a blank line and the system's text for hr, with that text's trailing line breaks
// trimmed, and then " (Error 0x%08lX)". For example, hr 0x80004005 ends the box with "(Error
// 0x80004005)". The message box is owned by the sheet, the page's parent, when there is one.
void CCfgPage::ShowFailure(const char* what, HRESULT hr) {
    std::string text = what;
    char* reason = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<char*>(&reason), 0, nullptr);
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    text += "\r\n\r\n";
    if (n && reason) text += std::string(reason, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text += std::string(n && reason ? " (" : "") + "Error " + code + (n && reason ? ")" : "");
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so it is released with
    // LocalFree.
    if (reason) ::LocalFree(reason);
    char caption[256] = {};
    ::LoadStringA(AfxGetResourceHandle(), IDS_SHEET_CAPTION, caption, sizeof caption);
    HWND sheet = ::GetParent(m_hWnd);
    ::MessageBoxA(sheet ? sheet : m_hWnd, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

// Shows the first failed get that Got kept and returns false, so no put of this page runs.
bool CCfgPage::MayApply() {
    if (SUCCEEDED(m_readResult)) return true;
    ShowFailure("The settings on this page could not be read, so none of them were saved.", m_readResult);
    return false;
}

bool CCfgPage::Put(HRESULT hr) {
    if (SUCCEEDED(hr)) return true;
    ShowFailure("The settings could not be saved.", hr);
    return false;
}

// Parses the text as signed decimal with strtol. Leading digits count, so "8080x" gives 8080; text
// with no digits gives 0.
LONG CCfgPage::ItemNumber(int id) const {
    CString text = GetDlgItemText(id);
    long v = std::strtol(text.GetString(), nullptr, 10);
    if (v > LONG_MAX) v = LONG_MAX;
    return static_cast<LONG>(v);
}

// ---- Update URLs

CPropPageURLs::CPropPageURLs(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_URLS, cfg) {}

// Only the check box goes through data exchange. The list box is read directly in OnApply.
void CPropPageURLs::DoDataExchange(CDataExchange* dx) { DDX_Check(dx, IDC_URL_KASPERSKY_FIRST, m_nKasperskyFirst); }

bool CPropPageURLs::OnInitDialog() {
    CCfgPage::OnInitDialog();
    raii::Variant urls;
    // The get's result is kept by Got before the list is filled. If the array cannot be read,
    // WideItems adds nothing.
    Got(m_pCfg->get_UpdateURLs(urls.get()));
    for (const std::wstring& url : WideItems(*urls.get()))
        ::SendDlgItemMessageW(m_hWnd, IDC_URL_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(url.c_str()));
    LONG first = -1;   // an absent setting ticks the box
    Got(m_pCfg->get_UseKasperskyServersFirst(&first));
    // Any nonzero value ticks the box, so both -1 and 1 show as checked.
    m_nKasperskyFirst = first != 0 ? BST_CHECKED : BST_UNCHECKED;
    // Pushes m_nKasperskyFirst into the check box. It must follow the get so the box shows the
    // stored value.
    UpdateData(false);

    HINSTANCE res = AfxGetResourceHandle();
    const int buttons[2][2] = {{IDC_URL_UP, IDI_MOVE_UP}, {IDC_URL_DOWN, IDI_MOVE_DOWN}};
    for (const auto& b : buttons) {
        // LR_SHARED makes the system own the icons, so the page keeps no handle to free.
        HANDLE icon = ::LoadImageA(res, MAKEINTRESOURCEA(b[1]), IMAGE_ICON, 16, 16, LR_SHARED);
        ::SendDlgItemMessageA(m_hWnd, b[0], BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }
    return true;
}

// Handles only button clicks on its four buttons. Every other command goes to the base class.
bool CPropPageURLs::OnCommand(WPARAM wParam, LPARAM lParam) {
    bool clicked = false;
    WORD id = ClickedId(wParam, &clicked);
    if (clicked) {
        switch (id) {
        case IDC_URL_ADD: OnAdd(); return true;
        case IDC_URL_REMOVE: OnRemove(); return true;
        case IDC_URL_UP: OnMove(-1); return true;
        case IDC_URL_DOWN: OnMove(1); return true;
        default: break;
        }
    }
    return CCfgPage::OnCommand(wParam, lParam);
}

void CPropPageURLs::OnAdd() {
    // Only trailing white space is trimmed. Leading spaces stay part of the URL, and text that is
    // all white space adds nothing.
    std::wstring text = ItemText(IDC_URL_NEW);
    while (!text.empty() && std::iswspace(text.back())) text.pop_back();
    if (text.empty()) return;
    // LB_ADDSTRING returns the index the entry landed at. That index, not the end of the list, is
    // the one selected.
    LRESULT at = ::SendDlgItemMessageW(m_hWnd, IDC_URL_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (at < 0) return;   // LB_ERR or LB_ERRSPACE: the list refused it
    ::SendDlgItemMessageW(m_hWnd, IDC_URL_LIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
    ::SetDlgItemTextW(m_hWnd, IDC_URL_NEW, L"");
}

// Deletes the selected entry and then clears the selection; with nothing selected it does nothing.
void CPropPageURLs::OnRemove() {
    HWND list = GetDlgItem(IDC_URL_LIST);
    LRESULT sel = ::SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    ::SendMessageA(list, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
    ::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

// Moves the selected entry by step (-1 up, +1 down) by deleting it and inserting its text at the
// new index. Example: with the selection at 2 and step +1, the entry is deleted, the old entry 3
// moves to 2, and inserting at 3 puts the moved entry after it. A move past either end (0 up, or
// the last entry down) returns without change.
void CPropPageURLs::OnMove(int step) {
    HWND list = GetDlgItem(IDC_URL_LIST);
    LRESULT sel = ::SendMessageA(list, LB_GETCURSEL, 0, 0);
    LRESULT count = ::SendMessageA(list, LB_GETCOUNT, 0, 0);
    if (sel < 0) return;
    LRESULT to = sel + step;
    if (to < 0 || to >= count) return;
    // The text is read before the delete, because the delete frees the entry.
    const std::wstring text = EntryText(list, LB_GETTEXTLEN, LB_GETTEXT, static_cast<WPARAM>(sel));
    ::SendMessageA(list, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
    ::SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(to), reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
}

// The list's entries are gathered in display order, so the stored order is the order the user
// arranged with the move buttons.
bool CPropPageURLs::OnApply() {
    UpdateData(true);
    HWND list = GetDlgItem(IDC_URL_LIST);
    std::vector<std::string> items;
    LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        items.push_back(Utf8(EntryText(list, LB_GETTEXTLEN, LB_GETTEXT, static_cast<WPARAM>(i))));
    raii::Variant urls;
    // The array is built before MayApply, but nothing is written unless MayApply passes.
    cfg::MakeStringArray(items, kListCodePage, urls.get());
    if (!MayApply()) return false;
    // Puts run left to right and stop at the first failure. A URL list already written stays
    // written if the next put fails.
    if (!Put(m_pCfg->put_UpdateURLs(*urls.get())) ||
        !Put(m_pCfg->put_UseKasperskyServersFirst(m_nKasperskyFirst == BST_CHECKED ? -1 : 0)))
        return false;
    return CCfgPage::OnApply();
}

// ---- Connection

CPropPageConnection::CPropPageConnection(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_CONNECTION, cfg) {}

void CPropPageConnection::DoDataExchange(CDataExchange* dx) {
    // DDX_Radio maps the radio group starting at IDC_CONN_USE_SYSTEM to an index: 0 for the system
    // connection and 1 for the manual one.
    DDX_Radio(dx, IDC_CONN_USE_SYSTEM, m_nConnectionType);
    DDX_Check(dx, IDC_CONN_HANGUP, m_nHangUp);
}

// The entry combo, the user name and the password are usable only when the manual (dial-up)
// connection is chosen.
void CPropPageConnection::EnableDialup(bool enable) {
    Enable(IDC_CONN_NAME, enable);
    Enable(IDC_CONN_USERNAME, enable);
    Enable(IDC_CONN_PASSWORD, enable);
}

bool CPropPageConnection::OnInitDialog() {
    CCfgPage::OnInitDialog();
    LONG type = 0;
    Got(m_pCfg->get_ConnectionType(&type));
    // Only types 0 and 1 select a radio and set the dial-up controls' state. Any other stored
    // value leaves both alone.
    if (type == 0) {
        m_nConnectionType = 0;
        EnableDialup(false);
    } else if (type == 1) {
        m_nConnectionType = 1;
        EnableDialup(true);
    } else {
        m_nConnectionType = -1;   // no radio; the controls stay as they are
    }
    LONG hangUp = 0;
    Got(m_pCfg->get_HangUpAfterUpdate(&hangUp));
    m_nHangUp = hangUp != 0 ? BST_CHECKED : BST_UNCHECKED;
    UpdateData(false);

    HWND combo = GetDlgItem(IDC_CONN_NAME);
    raii::Variant names;
    // This result is not passed to Got, so a failed entry list does not stop OnApply from writing
    // the page.
    m_pCfg->GetRASConnections(names.get());
    for (const std::wstring& e : WideItems(*names.get()))
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));

    // The stored entry is selected only when its whole name matches.
    raii::Bstr stored;
    // A null BSTR is read as an empty name. The comparison is exact and case-sensitive, and
    // CB_SETCURSEL with -1 clears the selection when nothing matches.
    Got(m_pCfg->get_DialupConnection(stored.put()));
    const std::wstring name(stored.get() ? stored.get() : L"", stored.length());
    LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    LRESULT match = -1;
    for (LRESULT i = 0; i < count && match < 0; ++i)
        if (EntryText(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, static_cast<WPARAM>(i)) == name) match = i;
    ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(match), 0);

    // The user name keeps its limit; the password takes as much as the
    // object stores.
    ::SendDlgItemMessageA(m_hWnd, IDC_CONN_USERNAME, EM_SETLIMITTEXT, 255, 0);
    ::SendDlgItemMessageA(m_hWnd, IDC_CONN_PASSWORD, EM_SETLIMITTEXT, cfg::kMaxIniValueLength, 0);
    // Password and user name are filled after their limits are set, so a stored value longer than
    // 255 characters in the user name is cut by the edit control.
    raii::Bstr user, password;
    Got(m_pCfg->get_DialupUsername(user.put()));
    SetItemFromBstr(IDC_CONN_USERNAME, user.get());
    Got(m_pCfg->get_DialupPassword(password.put()));
    SetItemFromBstr(IDC_CONN_PASSWORD, password.get());
    return true;
}

// Clicking either radio turns the dial-up controls on or off at once; the type itself is only read
// back by DDX in OnApply.
bool CPropPageConnection::OnCommand(WPARAM wParam, LPARAM lParam) {
    bool clicked = false;
    WORD id = ClickedId(wParam, &clicked);
    if (clicked && id == IDC_CONN_USE_SYSTEM) {
        EnableDialup(false);
        return true;
    }
    if (clicked && id == IDC_CONN_MANUAL) {
        EnableDialup(true);
        return true;
    }
    return CCfgPage::OnCommand(wParam, lParam);
}

// Every field is written even when the system connection is chosen, so the dial-up values in the
// controls are kept.
bool CPropPageConnection::OnApply() {
    UpdateData(true);
    if (!MayApply()) return false;
    if (!Put(m_pCfg->put_ConnectionType(m_nConnectionType)) ||
        !Put(PutItemText(IDC_CONN_NAME, &IOrvaneAVCfg::put_DialupConnection)) ||
        !Put(PutItemText(IDC_CONN_USERNAME, &IOrvaneAVCfg::put_DialupUsername)) ||
        !Put(PutItemText(IDC_CONN_PASSWORD, &IOrvaneAVCfg::put_DialupPassword)) ||
        !Put(m_pCfg->put_HangUpAfterUpdate(m_nHangUp == BST_CHECKED ? -1 : 0)))
        return false;
    return CCfgPage::OnApply();
}

// ---- Proxy

CPropPageProxy::CPropPageProxy(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_PROXY, cfg) {}

// The proxy page uses no data exchange: every control is set here and read back directly in
// OnApply.
bool CPropPageProxy::OnInitDialog() {
    CCfgPage::OnInitDialog();
    LONG useProxy = 0;
    Got(m_pCfg->get_UseFTPProxy(&useProxy));
    Check(IDC_PROXY_USE, useProxy != 0);
    // AutoDetect starts from useProxy, so if the get leaves it unwritten the radio follows the
    // use-proxy box.
    LONG autoDetect = useProxy;
    Got(m_pCfg->get_AutoDetectProxyServer(&autoDetect));
    CheckRadioButton(IDC_PROXY_AUTODETECT, IDC_PROXY_CUSTOM_ADDR,
                     autoDetect != 0 ? IDC_PROXY_AUTODETECT : IDC_PROXY_CUSTOM_ADDR);
    LONG auth = 0;
    Got(m_pCfg->get_UseFTPProxyAuth(&auth));
    Check(IDC_PROXY_AUTH, auth != 0);
    // The same pattern applies here: ntlm starts from auth, so an unwritten value makes the NTLM
    // radio follow the authorization box.
    LONG ntlm = auth;
    Got(m_pCfg->get_UseNTLMAuth(&ntlm));
    CheckRadioButton(IDC_PROXY_NTLM, IDC_PROXY_CUSTOM_AUTH, ntlm != 0 ? IDC_PROXY_NTLM : IDC_PROXY_CUSTOM_AUTH);

    raii::Bstr address, user, password;
    Got(m_pCfg->get_FTPProxyAddress(address.put()));
    SetItemFromBstr(IDC_PROXY_ADDRESS, address.get());
    LONG port = 0;
    Got(m_pCfg->get_FTPProxyPort(&port));
    // A port of 0 shows as an empty field. ItemNumber reads an empty field back as 0, so 0
    // survives a round trip.
    if (port != 0) SetDlgItemInt(IDC_PROXY_PORT, static_cast<UINT>(port), true);
    else SetDlgItemText(IDC_PROXY_PORT, "");
    Got(m_pCfg->get_FTPProxyUsername(user.put()));
    SetItemFromBstr(IDC_PROXY_USERNAME, user.get());
    Got(m_pCfg->get_FTPProxyPassword(password.put()));
    SetItemFromBstr(IDC_PROXY_PASSWORD, password.get());

    LONG passive = 0;
    Got(m_pCfg->get_UsePassiveFTP(&passive));
    Check(IDC_PROXY_PASSIVE, passive != 0);

    // Sets every dependent control's enabled state from the boxes just checked, through OnUseProxy
    // and then OnAuth.
    OnUseProxy();   // ends with the rule of the authorization box
    return true;
}

// The address, port and authorization box need both the use-proxy box and the custom-address
// radio; the two address radios need only use-proxy.
void CPropPageProxy::OnUseProxy() {
    bool use = Checked(IDC_PROXY_USE);
    bool custom = Checked(IDC_PROXY_CUSTOM_ADDR);
    Enable(IDC_PROXY_AUTODETECT, use);
    Enable(IDC_PROXY_CUSTOM_ADDR, use);
    Enable(IDC_PROXY_AUTH, use && custom);
    Enable(IDC_PROXY_ADDRESS, use && custom);
    Enable(IDC_PROXY_PORT, use && custom);
    OnAuth();
}

// The NTLM and custom-authorization radios need use-proxy, authorization and custom address all
// checked. The user name and password also need the custom-authorization radio, so NTLM leaves
// them disabled.
void CPropPageProxy::OnAuth() {
    bool radios = Checked(IDC_PROXY_USE) && Checked(IDC_PROXY_AUTH) && Checked(IDC_PROXY_CUSTOM_ADDR);
    Enable(IDC_PROXY_NTLM, radios);
    Enable(IDC_PROXY_CUSTOM_AUTH, radios);
    bool credentials = radios && Checked(IDC_PROXY_CUSTOM_AUTH);
    Enable(IDC_PROXY_USERNAME, credentials);
    Enable(IDC_PROXY_PASSWORD, credentials);
}

// Sets the address-dependent controls all at once, then lets OnAuth narrow the authorization
// controls to its rule.
void CPropPageProxy::SetCustomAddress(bool enable) {
    const int ids[] = {IDC_PROXY_AUTH, IDC_PROXY_ADDRESS, IDC_PROXY_PORT, IDC_PROXY_NTLM,
                       IDC_PROXY_CUSTOM_AUTH, IDC_PROXY_USERNAME, IDC_PROXY_PASSWORD};
    for (int id : ids) Enable(id, enable);
    OnAuth();
}

bool CPropPageProxy::OnCommand(WPARAM wParam, LPARAM lParam) {
    bool clicked = false;
    WORD id = ClickedId(wParam, &clicked);
    if (clicked) {
        switch (id) {
        case IDC_PROXY_USE: OnUseProxy(); return true;
        case IDC_PROXY_AUTH: OnAuth(); return true;
        // The two authorization radios switch only the credential fields. Their own enabled state
        // was settled by OnAuth.
        case IDC_PROXY_NTLM:
            Enable(IDC_PROXY_USERNAME, false);
            Enable(IDC_PROXY_PASSWORD, false);
            return true;
        case IDC_PROXY_CUSTOM_AUTH:
            Enable(IDC_PROXY_USERNAME, true);
            Enable(IDC_PROXY_PASSWORD, true);
            return true;
        case IDC_PROXY_AUTODETECT: SetCustomAddress(false); return true;
        case IDC_PROXY_CUSTOM_ADDR: SetCustomAddress(true); return true;
        default: break;
        }
    }
    return CCfgPage::OnCommand(wParam, lParam);
}

// Every proxy setting is written from the controls' current state, whether or not the controls are
// enabled. The port goes through ItemNumber, so an empty field stores 0.
bool CPropPageProxy::OnApply() {
    if (!MayApply()) return false;
    if (!Put(m_pCfg->put_UseFTPProxy(Checked(IDC_PROXY_USE) ? -1 : 0)) ||
        !Put(m_pCfg->put_UseFTPProxyAuth(Checked(IDC_PROXY_AUTH) ? -1 : 0)) ||
        !Put(m_pCfg->put_UseNTLMAuth(Checked(IDC_PROXY_NTLM) ? -1 : 0)) ||
        !Put(m_pCfg->put_AutoDetectProxyServer(Checked(IDC_PROXY_AUTODETECT) ? -1 : 0)) ||
        !Put(PutItemText(IDC_PROXY_ADDRESS, &IOrvaneAVCfg::put_FTPProxyAddress)) ||
        !Put(m_pCfg->put_FTPProxyPort(ItemNumber(IDC_PROXY_PORT))) ||
        !Put(PutItemText(IDC_PROXY_USERNAME, &IOrvaneAVCfg::put_FTPProxyUsername)) ||
        !Put(PutItemText(IDC_PROXY_PASSWORD, &IOrvaneAVCfg::put_FTPProxyPassword)) ||
        !Put(m_pCfg->put_UsePassiveFTP(Checked(IDC_PROXY_PASSIVE) ? -1 : 0)))
        return false;
    return CCfgPage::OnApply();
}

// ---- Misc (log settings)

CPropPageLogFile::CPropPageLogFile(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_LOGFILE, cfg) {}

bool CPropPageLogFile::OnInitDialog() {
    CCfgPage::OnInitDialog();
    LONG use = 0;
    Got(m_pCfg->get_UseLogFile(&use));
    Check(IDC_LOG_USE, use != 0);
    LONG size = 0;
    Got(m_pCfg->get_LogFileMaxSize(&size));
    // The size is shown as signed, so a negative stored value appears with its minus sign.
    SetDlgItemInt(IDC_LOG_MAXSIZE, static_cast<UINT>(size), true);
    // The maximum size can be edited only while logging is on; the OnCommand click keeps that rule
    // afterwards.
    Enable(IDC_LOG_MAXSIZE, use != 0);
    return true;
}

bool CPropPageLogFile::OnCommand(WPARAM wParam, LPARAM lParam) {
    bool clicked = false;
    WORD id = ClickedId(wParam, &clicked);
    if (clicked && id == IDC_LOG_USE) {
        Enable(IDC_LOG_MAXSIZE, Checked(IDC_LOG_USE));
        return true;
    }
    return CCfgPage::OnCommand(wParam, lParam);
}

// The size is written even when logging is off, from whatever the disabled field holds.
bool CPropPageLogFile::OnApply() {
    if (!MayApply()) return false;
    if (!Put(m_pCfg->put_UseLogFile(Checked(IDC_LOG_USE) ? -1 : 0)) ||
        !Put(m_pCfg->put_LogFileMaxSize(ItemNumber(IDC_LOG_MAXSIZE))))
        return false;
    return CCfgPage::OnApply();
}

// ---- the sheet

void ShowSettingsSheet(COrvaneAVCfg* cfg, HWND parent) {
    // COrvaneAVCfg is converted to the interface the pages call, as the static_cast requires of
    // its base.
    IOrvaneAVCfg* itf = static_cast<IOrvaneAVCfg*>(cfg);
    CWnd parentWnd;
    // A raw parent window is attached to a temporary CWnd so the sheet can take it as its parent.
    // It is detached after the sheet is gone.
    if (parent) parentWnd.Attach(parent);
    {
        CPropertySheet sheet(IDS_SHEET_CAPTION, parent ? &parentWnd : nullptr, 0);
        // PSH_NOAPPLYNOW removes the Apply button, so the pages' OnApply runs when the sheet is
        // closed with OK.
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        CPropPageURLs urls(itf);
        CPropPageConnection connection(itf);
        CPropPageProxy proxy(itf);
        // The pages are declared after the sheet, so they are destroyed before it when the block
        // ends.
        CPropPageLogFile logFile(itf);
        sheet.AddPage(&urls);
        sheet.AddPage(&connection);
        sheet.AddPage(&proxy);
        sheet.AddPage(&logFile);
        // The sheet's result is not used: each page has already written its settings, or kept the
        // sheet open, in its OnApply.
        sheet.DoModal();
    }
    // Detach runs only after the block has destroyed the sheet and its pages.
    if (parent) parentWnd.Detach();
}
