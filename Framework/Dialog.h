// CDialog: a dialog from a template of the resource module, modal or
// modeless, with data exchange between members and controls.
#pragma once
#include <windows.h>
#include "Wnd.h"
#include <utility>
#include <vector>

class CDataExchange {
public:
    CDataExchange(CWnd* dlg, bool saveAndValidate) noexcept : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    bool m_bSaveAndValidate;   // true: controls -> members; false: members -> controls
    bool m_bFailed = false;    // a value was refused; the rest of the exchange is skipped

    // The control `id`, or null (and the exchange failed) when it is missing.
    HWND PrepareCtrl(int id);
    // Marks the exchange failed, tells the user `message` and puts the focus
    // on the control.
    void Fail(HWND control, const char* message);
};

// Text of an edit or static.
void DDX_Text(CDataExchange* dx, int id, CString& value);
// A decimal integer in an edit: a text that is not one fails the exchange.
void DDX_Text(CDataExchange* dx, int id, int& value);
// A check box: BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
void DDX_Check(CDataExchange* dx, int id, int& value);
// A group of radio buttons starting at `id`: index of the selected one, -1 for none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
// The text of a combo box (saving: its edit text or its selected item;
// loading: selects the first item that begins with the text, else sets the edit text).
void DDX_CBString(CDataExchange* dx, int id, CString& value);
// The selected index of a combo box or list box (-1 for none).
void DDX_CBIndex(CDataExchange* dx, int id, int& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& value);
// Binds (subclasses) a control object to the item the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr) noexcept
        : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

    // Modal: runs the dialog and returns the code given to EndDialog (-1 when
    // it could not be created).
    virtual INT_PTR DoModal();
    // Modeless: creates the window (visible when the template says so).
    bool Create(UINT templateId, CWnd* parent = nullptr);
    bool Create() { return Create(m_nIDTemplate, m_pParentWnd); }
    // Modal: ends the dialog with `result`. Modeless: destroys the window.
    void EndDialog(int result);

    // Called while the window is created; true lets the system set the focus.
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange*) {}
    bool UpdateData(bool saveAndValidate = true);

    bool IsModal() const noexcept { return m_bModal; }
    // The control `id` of this dialog, as GetDlgItem finds it. The data
    // exchange looks its controls up here: a control found once is checked
    // in the process on the next call, where GetDlgItem asks the window
    // server (under Wine) each time.
    HWND FindDlgItem(int id) noexcept;

    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool PreTranslateMessage(MSG* msg) override;

    static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

protected:
    bool m_bModal = false;

private:
    std::vector<std::pair<int, HWND>> m_items;   // controls found by FindDlgItem
};
