/*
 * A virtual report list that shows the rows of one session or of every session. Nothing is copied
 * into the control: ShowSession builds m_lines, in which each list item is a (session, row) pair,
 * and sets the item count. OnReflectedNotify then answers each display-info request by reading the
 * field from the document's sessions. The session tree posts WM_SHOW_SESSION to the window handle
 * stored in the app at creation, and that message calls ShowSession. When the document has no
 * sessions, a message is painted over the empty list after the control's own painting.
 */
#include "LogView.h"

#include <algorithm>
#include <cstring>

#include "LindrelApp.h"
#include "LindrelDoc.h"
#include "RedrawPause.h"
#include "StringUtil.h"
#include "WinString.h"
#include "resource.h"

CLindrelDoc* CLogView::GetDocument() const noexcept
{
    // Null when the view has no document or one of another type; every caller here checks for
    // null.
    return dynamic_cast<CLindrelDoc*>(m_pDocument);
}

bool CLogView::PreCreateWindow(CREATESTRUCTA& cs)
{
    // LVS_OWNERDATA means the control keeps only an item count. Text and images are asked for per
    // item through the display-info notification.
    cs.style |= LVS_REPORT | LVS_NOSORTHEADER | LVS_OWNERDATA;
    return CListView::PreCreateWindow(cs);
}

LRESULT CLogView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        // The control is created first, so the styles and image list below apply to a live window;
        // a failed create returns -1 unchanged.
        LRESULT r = Default();
        if (r == -1)
            return -1;
        SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        if (m_images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0)) {
            HINSTANCE res = AfxGetResourceHandle();
            // The loop order fixes the image indexes: 0 for the first-row icon and 1 for the
            // last-row icon, as OnReflectedNotify assumes.
            for (UINT id : {IDI_FIRST_ROW, IDI_LAST_ROW})
                m_images.Add(static_cast<HICON>(::LoadImageA(res, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, LR_SHARED)));
            SetImageList(m_images.GetSafeHandle(), LVSIL_SMALL);
        }
        // The tree posts WM_SHOW_SESSION to this handle.
        LindrelApp().m_hLogView = m_hWnd;
        return r;
    }
    case WM_DESTROY:
        // The handle is cleared only while it is still this window's, so a handle registered by
        // another list is kept.
        if (LindrelApp().m_hLogView == m_hWnd)
            LindrelApp().m_hLogView = nullptr;
        break;
    case WM_SHOW_SESSION:
        // The index is a 32-bit value: -1 arrives sign-extended or not.
        ShowSession(static_cast<int>(static_cast<std::int32_t>(wParam)));
        return 0;
    case WM_PAINT: {
        // The control paints its headers and grid first, and the message is drawn over that.
        LRESULT r = Default();
        if (ShowsNoSessions()) {
            if (HDC dc = ::GetDC(m_hWnd)) {
                PaintNoSessions(dc);
                ::ReleaseDC(m_hWnd, dc);
            }
        }
        return r;
    }
    case WM_PRINTCLIENT: {
        // A capture of the pane (PrintWindow) gets what the screen gets.
        LRESULT r = Default();
        // wParam is the caller's DC; with a null DC only the default output is given.
        if (ShowsNoSessions() && wParam)
            PaintNoSessions(reinterpret_cast<HDC>(wParam));
        return r;
    }
    default:
        break;
    }
    return CListView::WindowProc(message, wParam, lParam);
}

bool CLogView::ShowsNoSessions() const
{
    CLindrelDoc* doc = GetDocument();
    return doc && doc->m_sessions.empty();
}

void CLogView::PaintNoSessions(HDC dc)
{
    // Saving and restoring leaves colours and font as they were, which matters on a caller's DC in
    // WM_PRINTCLIENT.
    int saved = ::SaveDC(dc);
    RECT rc;
    GetClientRect(&rc);
    rc.top += 10;
    ::FillRect(dc, &rc, ::GetSysColorBrush(COLOR_WINDOW));
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
    ::SelectObject(dc, ::GetStockObject(ANSI_VAR_FONT));
    CString text = CString::Load(IDS_NO_SESSIONS_TO_VIEW);
    ::DrawTextA(dc, text, -1, &rc, DT_CENTER | DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX);
    ::RestoreDC(dc, saved);
}

int CLogView::ColumnWidth(const std::string& name)
{
    // Compared without regard to case. HasColumns also checks these widths, so a column resized by
    // dragging counts as different and is rebuilt at this width by the next ShowSession.
    return EqualsNoCase(name, "Action") ? 210 : 90;
}

bool CLogView::HasColumns(const std::vector<std::string>& names) const
{
    if (GetColumnCount() != static_cast<int>(names.size()))
        return false;
    for (std::size_t c = 0; c < names.size(); ++c) {
        char text[256] = "";
        LVCOLUMNA col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.pszText = text;
        col.cchTextMax = sizeof text;
        // A column that cannot be read makes the columns count as different.
        if (!SendMessage(LVM_GETCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col)))
            return false;
        // A name the buffer cannot hold whole is never taken for the same.
        if (names[c].size() >= sizeof text - 1 || names[c] != text || col.cx != ColumnWidth(names[c]) ||
            (col.fmt & LVCFMT_JUSTIFYMASK) != LVCFMT_LEFT || col.iSubItem != static_cast<int>(c))
            return false;
    }
    return true;
}

void CLogView::ShowSession(int index)
{
    CLindrelDoc* doc = GetDocument();
    const int count = doc ? static_cast<int>(doc->m_sessions.size()) : 0;
    // For example, with 3 sessions only -1, 0, 1 and 2 are taken, and any other index leaves the
    // list as it was. Without a document every index clears the list.
    if (doc && (index < -1 || index >= count))
        return;
    // The destructor restores drawing and invalidates the window on every return path below.
    RedrawPause redraw(m_hWnd);
    m_lines.clear();
    // Items past m_lines are already answered empty by the range check in OnReflectedNotify.
    SendMessage(LVM_SETITEMCOUNT, 0, 0);
    DeleteAllItems();
    if (!doc)
        return;
    // With no sessions the headers and gridlines go, so the no-sessions message stands on a blank
    // pane. The mask form clears only the gridline bit.
    if (count == 0) {
        while (GetColumnCount() > 0)
            DeleteColumn(0);
        SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, 0);
        return;
    }
    // Turns the gridlines back on after a document that had no sessions.
    SetExtendedStyle(LVS_EX_GRIDLINES);
    // The columns of the first session, widths 210 for "Action", else 90;
    // columns that already are exactly these stay as they are.
    const LogSession& first = doc->m_sessions.front();
    // The first session's columns serve for every session shown. The control only asks for
    // subitems of columns that exist, so a session's extra fields are not shown.
    if (!HasColumns(first.columns)) {
        while (GetColumnCount() > 0)
            DeleteColumn(0);
        for (std::size_t c = 0; c < first.columns.size(); ++c)
            InsertColumn(static_cast<int>(c), first.columns[c].c_str(), LVCFMT_LEFT, ColumnWidth(first.columns[c]));
    }
    auto addSession = [&](int s) {
        const std::size_t rows = doc->m_sessions[static_cast<std::size_t>(s)].RowCount();
        for (std::size_t r = 0; r < rows; ++r)
            m_lines.push_back({s, static_cast<std::int32_t>(r)});
    };
    // For all sessions, the highest index comes first and each session ends with an empty line.
    // For example, session 0 with 2 rows and session 1 with 1 row give (1,0), (1,-1), (0,0),
    // (0,1), (0,-1): 5 items.
    if (index != -1) {
        addSession(index);
    } else {
        for (int s = count; s-- > 0;) {
            addSession(s);
            m_lines.push_back({s, -1});
        }
    }
    // Without LVSICF_NOINVALIDATEALL the control would repaint everything now; RedrawPause
    // invalidates the whole window when it ends anyway.
    SendMessage(LVM_SETITEMCOUNT, static_cast<WPARAM>(m_lines.size()), LVSICF_NOINVALIDATEALL);
}

bool CLogView::OnReflectedNotify(NMHDR* header, LRESULT* result)
{
    // A Unicode list window sends the wide form, so both forms are answered.
    const bool wide = header->code == LVN_GETDISPINFOW;
    if (header->code != LVN_GETDISPINFOA && !wide)
        return false;
    *result = 0;
    CLindrelDoc* doc = GetDocument();
    // The item part has the same layout in both forms but for the text's type.
    LVITEMA& item = reinterpret_cast<NMLVDISPINFOA*>(header)->item;
    // Indexes from the control are checked against m_lines, and the session index against the
    // document, before anything is read.
    const bool inRange = doc && item.iItem >= 0 && static_cast<std::size_t>(item.iItem) < m_lines.size();
    const Line line = inRange ? m_lines[static_cast<std::size_t>(item.iItem)] : Line{-1, -1};
    const LogSession* session = inRange && line.session >= 0 &&
                                static_cast<std::size_t>(line.session) < doc->m_sessions.size()
                                    ? &doc->m_sessions[static_cast<std::size_t>(line.session)]
                                    : nullptr;
    // A session's first row gets image 0 and its last row image 1. A one-row session gets image 0,
    // because that test comes first. Empty separator lines get no image.
    if (item.mask & LVIF_IMAGE) {
        item.iImage = I_IMAGENONE;
        if (session && line.row >= 0) {
            const std::size_t rows = session->RowCount();
            if (line.row == 0)
                item.iImage = 0;
            else if (static_cast<std::size_t>(line.row) + 1 == rows)
                item.iImage = 1;
        }
    }
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
        std::string_view text;
        if (session && line.row >= 0 && item.iSubItem >= 0)
            text = session->Field(static_cast<std::size_t>(line.row), static_cast<std::size_t>(item.iSubItem));
        // One character is kept for the terminator: with cchTextMax 260, at most 259 characters
        // plus a null.
        const std::size_t room = static_cast<std::size_t>(item.cchTextMax) - 1;
        if (wide) {
            auto* out = reinterpret_cast<WCHAR*>(item.pszText);
            // Converted from the ANSI code page. When the conversion returns 0, the cell is left
            // empty.
            int n = text.empty() ? 0
                                 : ::MultiByteToWideChar(CP_ACP, 0, text.data(),
                                                         static_cast<int>(std::min(text.size(), room)), out,
                                                         static_cast<int>(room));
            out[n > 0 ? n : 0] = 0;
        } else {
            const std::size_t n = std::min(text.size(), room);
            std::memcpy(item.pszText, text.data(), n);
            item.pszText[n] = '\0';
        }
    }
    return true;
}
