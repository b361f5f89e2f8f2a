#include "SettingsSheet.h"
#include "SettingsPages.h"
#include "CfgText.h"
#include "Controls.h"
#include "CorvastelRes.h"
#include "OrvaneAVCfg.h"
#include "Raii.h"
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const UINT kTextCodePage = CP_ACP;   // the controls' narrow text

std::string BstrText(BSTR b) { return cfg::FromBstr(b, kTextCodePage); }

WORD ClickedId(WPARAM wParam, bool* clicked) {
    *clicked = HIWORD(wParam) == BN_CLICKED;
    return LOWORD(wParam);
}

} // namespace

// ---- common helpers

void CCfgPage::SetItemFromBstr(int id, BSTR value) { SetDlgItemText(id, BstrText(value).c_str()); }

void CCfgPage::PutItemText(int id, HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*put)(BSTR)) {
    raii::Bstr value = raii::Bstr::attach(cfg::ToBstr(GetDlgItemText(id).str(), kTextCodePage));
    (m_pCfg->*put)(value.get());
}

LONG CCfgPage::ItemNumber(int id) const {
    CString text = GetDlgItemText(id);
    long v = std::strtol(text.GetString(), nullptr, 10);
    if (v > LONG_MAX) v = LONG_MAX;
    return static_cast<LONG>(v);
}

// ---- Update URLs

CPropPageURLs::CPropPageURLs(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_URLS, cfg) {}

void CPropPageURLs::DoDataExchange(CDataExchange* dx) { DDX_Check(dx, IDC_URL_KASPERSKY_FIRST, m_nKasperskyFirst); }

bool CPropPageURLs::OnInitDialog() {
    CCfgPage::OnInitDialog();
    raii::Variant urls;
    m_pCfg->get_UpdateURLs(urls.get());
    std::vector<std::string> items;
    if (cfg::ReadStringArray(*urls.get(), kTextCodePage, &items)) {
        for (const std::string& url : items)
            ::SendDlgItemMessageA(m_hWnd, IDC_URL_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(url.c_str()));
    }
    LONG first = -1;   // an absent setting ticks the box
    m_pCfg->get_UseKasperskyServersFirst(&first);
    m_nKasperskyFirst = first != 0 ? BST_CHECKED : BST_UNCHECKED;
    UpdateData(false);

    HINSTANCE res = AfxGetResourceHandle();
    const int buttons[2][2] = {{IDC_URL_UP, IDI_MOVE_UP}, {IDC_URL_DOWN, IDI_MOVE_DOWN}};
    for (const auto& b : buttons) {
        HANDLE icon = ::LoadImageA(res, MAKEINTRESOURCEA(b[1]), IMAGE_ICON, 16, 16, LR_SHARED);
        ::SendDlgItemMessageA(m_hWnd, b[0], BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }
    return true;
}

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
    std::string text = GetDlgItemText(IDC_URL_NEW).str();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) return;
    LRESULT at = ::SendDlgItemMessageA(m_hWnd, IDC_URL_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (at < 0) return;   // LB_ERR or LB_ERRSPACE: the list refused it
    ::SendDlgItemMessageA(m_hWnd, IDC_URL_LIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
    SetDlgItemText(IDC_URL_NEW, "");
}

void CPropPageURLs::OnRemove() {
    HWND list = GetDlgItem(IDC_URL_LIST);
    LRESULT sel = ::SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    ::SendMessageA(list, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
    ::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void CPropPageURLs::OnMove(int step) {
    HWND list = GetDlgItem(IDC_URL_LIST);
    LRESULT sel = ::SendMessageA(list, LB_GETCURSEL, 0, 0);
    LRESULT count = ::SendMessageA(list, LB_GETCOUNT, 0, 0);
    if (sel < 0) return;
    LRESULT to = sel + step;
    if (to < 0 || to >= count) return;
    CListBox box;
    box.Attach(list);
    CString text = box.GetText(static_cast<int>(sel));
    box.Detach();
    ::SendMessageA(list, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
    ::SendMessageA(list, LB_INSERTSTRING, static_cast<WPARAM>(to), reinterpret_cast<LPARAM>(text.GetString()));
    ::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
}

bool CPropPageURLs::OnApply() {
    UpdateData(true);
    HWND list = GetDlgItem(IDC_URL_LIST);
    CListBox box;
    box.Attach(list);
    std::vector<std::string> items;
    int count = box.GetCount();
    for (int i = 0; i < count; ++i) items.push_back(box.GetText(i).str());
    box.Detach();
    raii::Variant urls;
    cfg::MakeStringArray(items, kTextCodePage, urls.get());
    m_pCfg->put_UpdateURLs(*urls.get());
    m_pCfg->put_UseKasperskyServersFirst(m_nKasperskyFirst == BST_CHECKED ? -1 : 0);
    return CCfgPage::OnApply();
}

// ---- Connection

CPropPageConnection::CPropPageConnection(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_CONNECTION, cfg) {}

void CPropPageConnection::DoDataExchange(CDataExchange* dx) {
    DDX_Radio(dx, IDC_CONN_USE_SYSTEM, m_nConnectionType);
    DDX_Check(dx, IDC_CONN_HANGUP, m_nHangUp);
}

void CPropPageConnection::EnableDialup(bool enable) {
    Enable(IDC_CONN_NAME, enable);
    Enable(IDC_CONN_USERNAME, enable);
    Enable(IDC_CONN_PASSWORD, enable);
}

bool CPropPageConnection::OnInitDialog() {
    CCfgPage::OnInitDialog();
    LONG type = 0;
    m_pCfg->get_ConnectionType(&type);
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
    m_pCfg->get_HangUpAfterUpdate(&hangUp);
    m_nHangUp = hangUp != 0 ? BST_CHECKED : BST_UNCHECKED;
    UpdateData(false);

    HWND combo = GetDlgItem(IDC_CONN_NAME);
    raii::Variant names;
    m_pCfg->GetRASConnections(names.get());
    std::vector<std::string> entries;
    if (cfg::ReadStringArray(*names.get(), kTextCodePage, &entries)) {
        for (const std::string& e : entries)
            ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
    }

    // The stored entry is selected only when its whole name matches.
    raii::Bstr stored;
    m_pCfg->get_DialupConnection(stored.put());
    std::string name = BstrText(stored.get());
    CComboBox box;
    box.Attach(combo);
    int count = box.GetCount();
    int match = -1;
    for (int i = 0; i < count && match < 0; ++i)
        if (box.GetLBText(i).str() == name) match = i;
    box.Detach();
    ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(match), 0);

    // The user name keeps its limit; a stored password of any length is kept whole.
    ::SendDlgItemMessageA(m_hWnd, IDC_CONN_USERNAME, EM_SETLIMITTEXT, 255, 0);
    ::SendDlgItemMessageA(m_hWnd, IDC_CONN_PASSWORD, EM_SETLIMITTEXT, 0, 0);
    raii::Bstr user, password;
    m_pCfg->get_DialupUsername(user.put());
    SetItemFromBstr(IDC_CONN_USERNAME, user.get());
    m_pCfg->get_DialupPassword(password.put());
    SetItemFromBstr(IDC_CONN_PASSWORD, password.get());
    return true;
}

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

bool CPropPageConnection::OnApply() {
    UpdateData(true);
    m_pCfg->put_ConnectionType(m_nConnectionType);
    PutItemText(IDC_CONN_NAME, &IOrvaneAVCfg::put_DialupConnection);
    PutItemText(IDC_CONN_USERNAME, &IOrvaneAVCfg::put_DialupUsername);
    PutItemText(IDC_CONN_PASSWORD, &IOrvaneAVCfg::put_DialupPassword);
    m_pCfg->put_HangUpAfterUpdate(m_nHangUp == BST_CHECKED ? -1 : 0);
    return CCfgPage::OnApply();
}

// ---- Proxy

CPropPageProxy::CPropPageProxy(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_PROXY, cfg) {}

bool CPropPageProxy::OnInitDialog() {
    CCfgPage::OnInitDialog();
    LONG useProxy = 0;
    m_pCfg->get_UseFTPProxy(&useProxy);
    Check(IDC_PROXY_USE, useProxy != 0);
    LONG autoDetect = useProxy;
    m_pCfg->get_AutoDetectProxyServer(&autoDetect);
    CheckRadioButton(IDC_PROXY_AUTODETECT, IDC_PROXY_CUSTOM_ADDR,
                     autoDetect != 0 ? IDC_PROXY_AUTODETECT : IDC_PROXY_CUSTOM_ADDR);
    LONG auth = 0;
    m_pCfg->get_UseFTPProxyAuth(&auth);
    Check(IDC_PROXY_AUTH, auth != 0);
    LONG ntlm = auth;
    m_pCfg->get_UseNTLMAuth(&ntlm);
    CheckRadioButton(IDC_PROXY_NTLM, IDC_PROXY_CUSTOM_AUTH, ntlm != 0 ? IDC_PROXY_NTLM : IDC_PROXY_CUSTOM_AUTH);

    raii::Bstr address, user, password;
    m_pCfg->get_FTPProxyAddress(address.put());
    SetItemFromBstr(IDC_PROXY_ADDRESS, address.get());
    LONG port = 0;
    m_pCfg->get_FTPProxyPort(&port);
    if (port != 0) SetDlgItemInt(IDC_PROXY_PORT, static_cast<UINT>(port), true);
    else SetDlgItemText(IDC_PROXY_PORT, "");
    m_pCfg->get_FTPProxyUsername(user.put());
    SetItemFromBstr(IDC_PROXY_USERNAME, user.get());
    m_pCfg->get_FTPProxyPassword(password.put());
    SetItemFromBstr(IDC_PROXY_PASSWORD, password.get());

    LONG passive = 0;
    m_pCfg->get_UsePassiveFTP(&passive);
    Check(IDC_PROXY_PASSIVE, passive != 0);

    OnUseProxy();   // ends with the rule of the authorization box
    return true;
}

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

void CPropPageProxy::OnAuth() {
    bool radios = Checked(IDC_PROXY_USE) && Checked(IDC_PROXY_AUTH) && Checked(IDC_PROXY_CUSTOM_ADDR);
    Enable(IDC_PROXY_NTLM, radios);
    Enable(IDC_PROXY_CUSTOM_AUTH, radios);
    bool credentials = radios && Checked(IDC_PROXY_CUSTOM_AUTH);
    Enable(IDC_PROXY_USERNAME, credentials);
    Enable(IDC_PROXY_PASSWORD, credentials);
}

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

bool CPropPageProxy::OnApply() {
    m_pCfg->put_UseFTPProxy(Checked(IDC_PROXY_USE) ? -1 : 0);
    m_pCfg->put_UseFTPProxyAuth(Checked(IDC_PROXY_AUTH) ? -1 : 0);
    m_pCfg->put_UseNTLMAuth(Checked(IDC_PROXY_NTLM) ? -1 : 0);
    m_pCfg->put_AutoDetectProxyServer(Checked(IDC_PROXY_AUTODETECT) ? -1 : 0);
    PutItemText(IDC_PROXY_ADDRESS, &IOrvaneAVCfg::put_FTPProxyAddress);
    m_pCfg->put_FTPProxyPort(ItemNumber(IDC_PROXY_PORT));
    PutItemText(IDC_PROXY_USERNAME, &IOrvaneAVCfg::put_FTPProxyUsername);
    PutItemText(IDC_PROXY_PASSWORD, &IOrvaneAVCfg::put_FTPProxyPassword);
    m_pCfg->put_UsePassiveFTP(Checked(IDC_PROXY_PASSIVE) ? -1 : 0);
    return CCfgPage::OnApply();
}

// ---- Misc (log settings)

CPropPageLogFile::CPropPageLogFile(IOrvaneAVCfg* cfg) : CCfgPage(IDD_PROPPAGE_LOGFILE, cfg) {}

bool CPropPageLogFile::OnInitDialog() {
    CCfgPage::OnInitDialog();
    LONG use = 0;
    m_pCfg->get_UseLogFile(&use);
    Check(IDC_LOG_USE, use != 0);
    LONG size = 0;
    m_pCfg->get_LogFileMaxSize(&size);
    SetDlgItemInt(IDC_LOG_MAXSIZE, static_cast<UINT>(size), true);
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

bool CPropPageLogFile::OnApply() {
    m_pCfg->put_UseLogFile(Checked(IDC_LOG_USE) ? -1 : 0);
    m_pCfg->put_LogFileMaxSize(ItemNumber(IDC_LOG_MAXSIZE));
    return CCfgPage::OnApply();
}

// ---- the sheet

void ShowSettingsSheet(COrvaneAVCfg* cfg, HWND parent) {
    IOrvaneAVCfg* itf = static_cast<IOrvaneAVCfg*>(cfg);
    CWnd parentWnd;
    if (parent) parentWnd.Attach(parent);
    {
        CPropertySheet sheet(IDS_SHEET_CAPTION, parent ? &parentWnd : nullptr, 0);
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        CPropPageURLs urls(itf);
        CPropPageConnection connection(itf);
        CPropPageProxy proxy(itf);
        CPropPageLogFile logFile(itf);
        sheet.AddPage(&urls);
        sheet.AddPage(&connection);
        sheet.AddPage(&proxy);
        sheet.AddPage(&logFile);
        sheet.DoModal();
    }
    if (parent) parentWnd.Detach();
}
