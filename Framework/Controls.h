// Minimal wrappers of the standard controls. Each is attached to a dialog
// item with SubclassDlgItem (or DDX_Control) and adds typed helpers over the
// control's messages.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include "Wnd.h"

// Each setter returns the image the control showed before, or null when it had none.
class CStatic : public CWnd {
public:
    HICON SetIcon(HICON icon) noexcept { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
    HICON GetIcon() const noexcept { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
    HBITMAP SetBitmap(HBITMAP bmp) noexcept { return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp))); }
};

class CButton : public CWnd {
public:
    // Returns BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
    int GetCheck() const noexcept { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) noexcept { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
    HICON SetIcon(HICON icon) noexcept { return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon))); }
    // BM_CLICK makes the button act as if the user had clicked it, so its parent receives
    // BN_CLICKED.
    void Click() noexcept { SendMessage(BM_CLICK); }
};

class CEdit : public CWnd {
public:
    void SetLimitText(UINT max) noexcept { SendMessage(EM_SETLIMITTEXT, max); }
    // EM_SETSEL with start 0 and end -1 selects all the text; a start of -1 removes the selection.
    void SetSel(int start, int end) noexcept { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
    // TRUE lets the user undo the replacement. A null text replaces the selection with nothing.
    void ReplaceSel(const char* text) noexcept { SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text ? text : "")); }
    void SetReadOnly(bool readOnly = true) noexcept { SendMessage(EM_SETREADONLY, readOnly); }
};

// Its index results are CB_ERR (-1) for a bad index or no selection, and CB_ERRSPACE when memory
// runs out.
class CComboBox : public CWnd {
public:
    int AddString(const char* text) noexcept { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : ""))); }
    int InsertString(int index, const char* text) noexcept { return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text ? text : ""))); }
    int DeleteString(int index) noexcept { return static_cast<int>(SendMessage(CB_DELETESTRING, static_cast<WPARAM>(index))); }
    void ResetContent() noexcept { SendMessage(CB_RESETCONTENT); }
    int GetCount() const noexcept { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const noexcept { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    // An index of -1 clears the selection; the call then returns CB_ERR.
    int SetCurSel(int index) noexcept { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    // Selects the first item, after `startAfter`, that begins with `text` (any case).
    int SelectString(int startAfter, const char* text) noexcept { return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text ? text : ""))); }
    // Looks for a whole string, ignoring case, starting after `startAfter` (-1 searches from the
    // top). It returns the index or CB_ERR and leaves the selection unchanged.
    int FindStringExact(int startAfter, const char* text) const noexcept { return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text ? text : ""))); }
    CString GetLBText(int index) const;
};

// Same calls as CComboBox over the LB_ messages; errors come back as LB_ERR (-1).
class CListBox : public CWnd {
public:
    int AddString(const char* text) noexcept { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : ""))); }
    int InsertString(int index, const char* text) noexcept { return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text ? text : ""))); }
    int DeleteString(int index) noexcept { return static_cast<int>(SendMessage(LB_DELETESTRING, static_cast<WPARAM>(index))); }
    void ResetContent() noexcept { SendMessage(LB_RESETCONTENT); }
    int GetCount() const noexcept { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
    int GetCurSel() const noexcept { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
    int SetCurSel(int index) noexcept { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
    CString GetText(int index) const;
};

class CProgressCtrl : public CWnd {
public:
    // The 32-bit form allows bounds beyond the 16-bit range of PBM_SETRANGE.
    void SetRange32(int lower, int upper) noexcept { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    int SetPos(int pos) noexcept { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const noexcept { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    // PBM_GETRANGE fills both bounds into the structure; its return value is not used. Because r
    // starts at 0, a failed send reports the range 0 to 0.
    void GetRange(int& lower, int& upper) const noexcept
    {
        PBRANGE r{0, 0};
        SendMessage(PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&r));
        lower = r.iLow;
        upper = r.iHigh;
    }
};
