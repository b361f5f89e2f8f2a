// CFileDialog: the common open and save dialogs. The filter is written as
// pairs "Name|pattern|" ending in "||"; "|" stands for the separating NULs.
#pragma once
#include <windows.h>
#include <commdlg.h>
#include <string>
#include "WinString.h"

class CWnd;

class CFileDialog {
public:
    CFileDialog(bool openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK or IDCANCEL.
    virtual INT_PTR DoModal();
    CString GetPathName() const { return CString(m_szFileName); }
    CString GetFileName() const;

    // The filter with its "|" turned into NULs (and the final double NUL).
    static std::string MakeFilter(const char* filter);

    OPENFILENAMEA m_ofn;
    bool m_bOpenFileDialog;

private:
    char m_szFileName[MAX_PATH * 4] = "";
    std::string m_filter;
    std::string m_defExt;
    std::string m_title;

public:
    void SetTitle(const char* title);
};
