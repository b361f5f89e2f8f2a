// CPropertySheet and CPropertyPage over the common controls' property sheet:
// modal or modeless, tabbed or in wizard mode.
//
// Pages get the sheet's notifications as virtual calls: OnSetActive,
// OnKillActive, OnApply (default: OnOK), OnReset (default: OnCancel),
// OnQueryCancel, OnWizardBack, OnWizardNext, OnWizardFinish.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <string>
#include <vector>
#include "Dialog.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    // The sheet's notifications.
    virtual bool OnSetActive();          // false: the page refuses to become active
    virtual bool OnKillActive();         // false: the page stays active
    virtual bool OnApply();              // false: the sheet stays open on this page
    virtual void OnReset();              // the sheet was cancelled
    void OnOK() override {}
    void OnCancel() override {}
    virtual bool OnQueryCancel() { return true; }  // false: the cancel is refused
    virtual LRESULT OnWizardBack() { return 0; }   // 0: previous page, -1: stay, else a template id
    virtual LRESULT OnWizardNext() { return 0; }   // 0: next page, -1: stay, else a template id
    virtual bool OnWizardFinish() { return true; } // false: the wizard stays open

    // The sheet this page is shown in (null before the page has a window).
    CPropertySheet* GetParentSheet() const noexcept;
    void SetModified(bool changed = true) noexcept;

    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool PreTranslateMessage(MSG*) override { return false; }

    static INT_PTR CALLBACK PageDlgProc(HWND, UINT, WPARAM, LPARAM);

    PROPSHEETPAGEA m_psp;
    CString m_strCaption;
    // The page's dialog, and so its controls, is made as a Unicode window:
    // its controls then hold any text given to them in wide form, not only
    // what the ANSI code page can show. Set before the sheet is shown.
    bool m_bUnicode = false;

    // The page's handle for the sheet (from m_psp, as Unicode when asked).
    HPROPSHEETPAGE CreatePageHandle();

private:
    bool m_bFirstSetActive = true;
    std::wstring m_wideTitle;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(const char* caption = nullptr, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    // The sheet's header; flags such as PSH_NOAPPLYNOW may be set before the
    // sheet is shown.
    PROPSHEETHEADERA m_psh;

    void AddPage(CPropertyPage* page);
    void SetWizardMode() noexcept { m_psh.dwFlags |= PSH_WIZARD; }
    bool IsWizard() const noexcept { return (m_psh.dwFlags & (PSH_WIZARD | PSH_WIZARD97)) != 0; }

    // Modal: shows the sheet and returns when it ends (IDOK/IDCANCEL or the
    // value PropertySheet gives; -1 on failure).
    virtual INT_PTR DoModal();
    // Modeless: creates the window. `style` replaces the template's style
    // (its font bits stay): (DWORD)-1 keeps the default style, 0 makes an
    // invisible window with no style at all.
    virtual bool Create(CWnd* parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0);
    bool IsModeless() const noexcept { return m_bModeless; }

    // Ends the sheet: records `result` and posts a press of Cancel.
    void EndDialog(int result);
    int GetResult() const noexcept { return m_nResult; }
    // A modeless sheet that was finished or cancelled has no current page.
    bool IsEnded() const noexcept;

    void SetWizardButtons(DWORD flags) noexcept { PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags)); }
    void PressButton(int button) noexcept { PostMessage(PSM_PRESSBUTTON, static_cast<WPARAM>(button)); }
    bool SetActivePage(int index);
    bool SetActivePage(CPropertyPage* page);
    int GetActiveIndex() const noexcept;
    CPropertyPage* GetActivePage() const noexcept;
    int GetPageCount() const noexcept { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const noexcept;
    int GetPageIndex(const CPropertyPage* page) const noexcept;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool PreTranslateMessage(MSG* msg) override;

    CString m_strCaption;

protected:
    CWnd* m_pParentWnd;
    std::vector<CPropertyPage*> m_pages;
    std::vector<HPROPSHEETPAGE> m_handles;
    bool m_bModeless = false;
    int m_nResult = 0;
    bool m_bPressing = false;   // handling a PSM_PRESSBUTTON

private:
    bool BuildHeader(HWND parent);
    static int CALLBACK SheetCallback(HWND hwnd, UINT message, LPARAM lParam);
};
