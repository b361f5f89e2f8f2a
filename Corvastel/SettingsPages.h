// The pages of the settings sheet. Each works on the configuration object
// whose DoModal showed the sheet, through its IOrvaneAVCfg members.
#pragma once
#include <windows.h>
#include <string>
#include "PropertySheet.h"
#include "Corvastel_h.h"

class CCfgPage : public CPropertyPage {
public:
    // The pages' controls hold wide text: a setting reaches them, and comes
    // back from them, with every character it has.
    CCfgPage(UINT templateId, IOrvaneAVCfg* cfg) : CPropertyPage(templateId), m_pCfg(cfg) { m_bUnicode = true; }

protected:
    void Enable(int id, bool enable) { ::EnableWindow(GetDlgItem(id), enable ? TRUE : FALSE); }
    bool Checked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }
    void Check(int id, bool on) { CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }
    // A COM string into a control, and a control's text as a new COM string
    // (both as wide text).
    void SetItemFromBstr(int id, BSTR value);
    HRESULT PutItemText(int id, HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*put)(BSTR));
    // A get's result while the page is filled: the first failure is kept,
    // and a page whose settings could not all be read writes none of them.
    void Got(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(m_readResult)) m_readResult = hr;
    }
    // OnApply's first step: false (with the reason shown) when the page's
    // settings could not be read, so that nothing of the page is written.
    bool MayApply();
    // A put's result: true when it was written; otherwise the reason is
    // shown and the sheet stays open (OnApply returns what this returns).
    bool Put(HRESULT hr);
    std::wstring ItemText(int id) const;
    // The decimal value of a control's text; 0 when it is empty.
    LONG ItemNumber(int id) const;

    IOrvaneAVCfg* m_pCfg;
    HRESULT m_readResult = S_OK;

private:
    void ShowFailure(const char* what, HRESULT hr);
};

class CPropPageURLs : public CCfgPage {
public:
    explicit CPropPageURLs(IOrvaneAVCfg* cfg);
    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    bool OnApply() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

    int m_nKasperskyFirst = 0;

private:
    void OnAdd();
    void OnRemove();
    void OnMove(int step);
};

class CPropPageConnection : public CCfgPage {
public:
    explicit CPropPageConnection(IOrvaneAVCfg* cfg);
    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    bool OnApply() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

    int m_nConnectionType = 0;
    int m_nHangUp = 0;

private:
    void EnableDialup(bool enable);
};

class CPropPageProxy : public CCfgPage {
public:
    explicit CPropPageProxy(IOrvaneAVCfg* cfg);
    bool OnInitDialog() override;
    bool OnApply() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void OnUseProxy();
    void OnAuth();
    void SetCustomAddress(bool enable);
};

class CPropPageLogFile : public CCfgPage {
public:
    explicit CPropPageLogFile(IOrvaneAVCfg* cfg);
    bool OnInitDialog() override;
    bool OnApply() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
};
