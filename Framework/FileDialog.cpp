/*
 * Wraps the common open and save dialogs. The constructor fills an OPENFILENAMEA whose text
 * pointers lead into this object's own buffer and strings, DoModal shows the dialog, and
 * GetPathName and GetFileName then read the chosen path back from that buffer.
 */
#include "FileDialog.h"
#include "Wnd.h"

CFileDialog::CFileDialog(bool openFileDialog, const char* defExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : m_bOpenFileDialog(openFileDialog)
{
    ZeroMemory(&m_ofn, sizeof m_ofn);
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING;
    // lstrcpynA cuts a longer name to fit the buffer and always ends it with a NUL.
    if (fileName)
        lstrcpynA(m_szFileName, fileName, sizeof m_szFileName);
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof m_szFileName;
    // An empty or null extension or filter leaves the record's pointer null, as the zeroing left
    // it.
    if (defExt && *defExt) {
        m_defExt = defExt;
        m_ofn.lpstrDefExt = m_defExt.c_str();
    }
    if (filter && *filter) {
        m_filter = MakeFilter(filter);
        m_ofn.lpstrFilter = m_filter.c_str();
    }
}

// "Text|*.txt||" becomes "Text\0*.txt\0\0" followed by two more NULs; the list ends at the first
// pair of NULs.
std::string CFileDialog::MakeFilter(const char* filter)
{
    std::string f = filter ? filter : "";
    for (char& c : f)
        if (c == '|')
            c = '\0';
    // Two NULs end the list, whether or not the text ended in "||".
    f.push_back('\0');
    f.push_back('\0');
    return f;
}

void CFileDialog::SetTitle(const char* title)
{
    m_title = title ? title : "";
    m_ofn.lpstrTitle = m_title.empty() ? nullptr : m_title.c_str();
}

INT_PTR CFileDialog::DoModal()
{
    // The record is public, so the buffer pointers are set again here in case a caller changed
    // them.
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof m_szFileName;
    BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
    return ok ? IDOK : IDCANCEL;
}

CString CFileDialog::GetFileName() const
{
    // "C:\dir\a.txt" gives "a.txt"; a name with no separator is returned whole.
    std::string p = m_szFileName;
    size_t slash = p.find_last_of("\\/");
    return CString(slash == std::string::npos ? p : p.substr(slash + 1));
}
