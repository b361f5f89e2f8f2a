/*
 * Reads an item's text from a combo box or list box in two sends. The text length comes first, to
 * size the string's buffer with room for the terminator, then the text itself. An invalid index or
 * an empty item yields an empty string.
 */
#include "Controls.h"

CString CComboBox::GetLBText(int index) const
{
    CString text;
    LRESULT n = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (n == CB_ERR || n <= 0)
        return text;
    char* buf = text.GetBuffer(static_cast<int>(n) + 1);
    LRESULT got = SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf));
    // The string ends at the count the control reports as copied; on error it is empty.
    text.ReleaseBuffer(got == CB_ERR ? 0 : static_cast<int>(got));
    return text;
}

CString CListBox::GetText(int index) const
{
    CString text;
    LRESULT n = SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index));
    if (n == LB_ERR || n <= 0)
        return text;
    char* buf = text.GetBuffer(static_cast<int>(n) + 1);
    LRESULT got = SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf));
    text.ReleaseBuffer(got == LB_ERR ? 0 : static_cast<int>(got));
    return text;
}
