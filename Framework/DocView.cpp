/*
 * Implements a small document/view framework over Win32. A document keeps a list of views and
 * notifies them of changes. Views are child windows that paint themselves and tell their frame
 * when they take focus. A frame lays out a toolbar, a status bar and a client view or splitter,
 * and routes command updates and commands through the active view, the active document, the frame
 * and then the application. The single-document template builds its one document and frame and
 * passes them to the frame's window creation through a CCreateContext; it undoes what it created
 * if a step fails. A close that arrives while a command runs or a frame-owned dialog is up is put
 * off: on a timer those dialogs are declined, the innermost first, and WM_CLOSE is posted again
 * afterwards.
 */
#include "DocView.h"
#include "FileDialog.h"
#include "WinApp.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The first line (before "\n") or the second line of a command's string:
// the status-bar help and the tooltip.
CString CommandStringPart(UINT id, bool tip)
{
    CString s;
    if (!id || !s.LoadString(id))
        return CString();
    // A missing string or an id of 0 yields empty text. For example "Open a file\nOpen" gives
    // "Open a file" as help and "Open" as tip; a string with no newline is all help and has an
    // empty tip.
    int nl = s.Find('\n');
    if (tip)
        return nl < 0 ? CString() : s.Mid(nl + 1);
    return nl < 0 ? s : s.Left(nl);
}

CString IdleMessage()
{
    CString s;
    // Falls back to "Ready" when the resource has no idle string.
    if (!s.LoadString(AFX_IDS_IDLEMESSAGE))
        s = "Ready";
    return s;
}

// Joined with a frame's resource id in LoadFrame, so each frame resource gets its own registered
// window class.
const char kFrameClassPrefix[] = "OrvaneFrame";

} // namespace

// ---- CCmdUI ---------------------------------------------------------------

void CCmdUI::Enable(bool on)
{
    // m_bEnableChanged records that some handler chose a state. Callers use it to tell "claimed
    // but left alone" (enable by default) from an explicit disable, and RouteCommand uses it to
    // refuse disabled commands.
    m_bEnableChanged = true;
    m_bEnabled = on;
    // Menu items are addressed by position (m_nIndex) and toolbar buttons by command id. A CCmdUI
    // with neither handle is a probe that only records the requested state.
    if (m_hMenu)
        ::EnableMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    if (m_hToolBar)
        ::SendMessageA(m_hToolBar, TB_ENABLEBUTTON, m_nID, MAKELPARAM(on ? TRUE : FALSE, 0));
}

// Any nonzero check value means checked. No state is recorded here, so a probe cannot read the
// check back.
void CCmdUI::SetCheck(int check)
{
    if (m_hMenu)
        ::CheckMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
    if (m_hToolBar)
        ::SendMessageA(m_hToolBar, TB_CHECKBUTTON, m_nID, MAKELPARAM(check ? TRUE : FALSE, 0));
}

// ---- CDocument --------------------------------------------------------------

CDocument::~CDocument()
{
    // Views may outlive their document. Clearing their back pointers keeps their destructor and
    // WM_DESTROY handling from calling RemoveView on a freed document.
    for (CView* v : m_views)
        v->m_pDocument = nullptr;
}

bool CDocument::OnNewDocument()
{
    // Contents are dropped before the path and the modified flag are reset, so the document is
    // empty and clean once this returns.
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(false);
    return true;
}

// The path is ignored here: only the contents are cleared and the flag reset.
bool CDocument::OnOpenDocument(const char*)
{
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnSaveDocument(const char*)
{
    SetModifiedFlag(false);
    return true;
}

void CDocument::OnCloseDocument()
{
    DeleteContents();
}

// Returns true when the caller may go on: the document is unmodified, was saved, or the user chose
// No. Cancel, closing the box or a failed save return false.
bool CDocument::SaveModified()
{
    if (!IsModified())
        return true;
    CString name = m_strTitle.IsEmpty() ? CString("Untitled") : m_strTitle;
    CString question;
    question.Format("Save changes to %s?", name.GetString());
    CWinApp* app = AfxGetApp();
    // Without an application or main window the box has no owner.
    HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    switch (::MessageBoxA(owner, question, app ? app->m_strAppName.GetString() : "", MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDYES:
        // An empty path makes DoSave ask for a file name first.
        return DoSave(m_strPathName);
    case IDNO:
        return true;
    default:
        return false;
    }
}

void CDocument::SetPathName(const char* path, bool addToRecent)
{
    m_strPathName = path ? path : "";
    // The title is the text after the last slash or backslash: "C:\docs\a.txt" gives "a.txt". A
    // path with no separator is used whole.
    std::string p = m_strPathName.str();
    size_t slash = p.find_last_of("\\/");
    SetTitle(slash == std::string::npos ? p.c_str() : p.c_str() + slash + 1);
    // An empty path is never added to the recent-file list.
    if (addToRecent && !m_strPathName.IsEmpty())
        if (CWinApp* app = AfxGetApp())
            app->AddToRecentFileList(m_strPathName);
}

void CDocument::SetTitle(const char* title)
{
    m_strTitle = title ? title : "";
    // Each view's frame refreshes its caption, so a frame showing several views of this document
    // is refreshed once per view.
    for (CView* v : m_views)
        if (CFrameWnd* f = v->GetParentFrame())
            f->OnUpdateFrameTitle((f->GetStyle() & FWS_ADDTOTITLE) != 0);
}

void CDocument::AddView(CView* view)
{
    // Null and already-listed views are ignored, so each view appears at most once, and the back
    // pointer is set only on a real add.
    if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end()) {
        m_views.push_back(view);
        view->m_pDocument = this;
    }
}

void CDocument::RemoveView(CView* view)
{
    // Removes every occurrence. The back pointer is cleared only if it points here, so a view
    // attached to another document stays attached.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    if (view && view->m_pDocument == this)
        view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint)
{
    // Iterates over a copy so that OnUpdate may add or remove views without breaking the loop.
    std::vector<CView*> views = m_views;
    // The sender is skipped; a null sender means every view is updated.
    for (CView* v : views)
        if (v != sender)
            v->OnUpdate(sender, hint);
}

bool CDocument::DoSave(const char* path, bool replace)
{
    // A null path and an empty path both mean "ask the user".
    CString target(path ? path : "");
    if (target.IsEmpty()) {
        CString filterName, ext, filter;
        // For example filterName "Text Files (*.txt)" and ext ".txt" give "Text Files
        // (*.txt)|*.txt|All Files (*.*)|*.*||". If either doc string is missing, only the All
        // Files entry is offered.
        if (m_pDocTemplate && m_pDocTemplate->GetDocString(filterName, CDocTemplate::filterName) &&
            m_pDocTemplate->GetDocString(ext, CDocTemplate::filterExt))
            filter = filterName + "|*" + ext + "|";
        filter += "All Files (*.*)|*.*||";
        // The default extension drops a leading dot (".txt" becomes "txt") and is null when there
        // is no extension.
        const char* defExt = ext.IsEmpty() ? nullptr : ext.GetString() + (ext.GetAt(0) == '.' ? 1 : 0);
        CWinApp* app = AfxGetApp();
        // The dialog starts with the document title as the file name and asks before overwriting.
        CFileDialog dlg(false, defExt, m_strTitle, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter,
                        app ? app->m_pMainWnd : nullptr);
        if (dlg.DoModal() != IDOK)
            return false;
        target = dlg.GetPathName();
    }
    // The path and title change only after a successful save. With replace false, the file is
    // written but the document keeps its current path.
    if (!OnSaveDocument(target))
        return false;
    if (replace)
        SetPathName(target);
    return true;
}

// A non-null ui is an update query. Save and Save As are claimed, so they stay enabled, but they
// are not run. A null ui runs them; the command counts as handled even when the save is cancelled
// or fails.
bool CDocument::OnCmdMsg(UINT id, CCmdUI* ui)
{
    if (id == ID_FILE_SAVE) {
        if (!ui)
            DoSave(m_strPathName);
        return true;
    }
    if (id == ID_FILE_SAVE_AS) {
        if (!ui)
            DoSave(nullptr);
        return true;
    }
    return false;
}

// ---- CView ----------------------------------------------------------------

CView::~CView()
{
    // Detaching here keeps the document's list from holding a pointer to a destroyed view.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

bool CView::PreCreateWindow(CREATESTRUCTA&)
{
    return true;
}

bool CView::Create(HWND parent, UINT id, const RECT& rc, CCreateContext* context)
{
    CREATESTRUCTA cs{};
    // ViewClass and ViewStyle let a view choose its window class and extra styles. A null class is
    // what makes WindowProc paint through OnDraw.
    cs.lpszClass = ViewClass();
    cs.style = WS_CHILD | WS_VISIBLE | WS_BORDER | ViewStyle();
    cs.x = rc.left;
    cs.y = rc.top;
    cs.cx = rc.right - rc.left;
    cs.cy = rc.bottom - rc.top;
    cs.hwndParent = parent;
    // The child id travels in hMenu, as Win32 expects for child windows.
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id));
    // PreCreateWindow may edit cs before anything is attached; false aborts with no side effects.
    if (!PreCreateWindow(cs))
        return false;
    // The view joins the document before the window exists, so messages sent during creation
    // already see m_pDocument. The join is undone below if creation fails.
    if (context && context->m_pCurrentDoc)
        context->m_pCurrentDoc->AddView(this);
    if (!CreateEx(cs.dwExStyle, cs.lpszClass, "", cs.style, cs.x, cs.y, cs.cx, cs.cy, parent, cs.hMenu)) {
        if (m_pDocument)
            m_pDocument->RemoveView(this);
        return false;
    }
    return true;
}

void CView::OnUpdate(CView*, LPARAM)
{
    // The base reaction to a change repaints the whole client area. It does nothing before the
    // window exists.
    if (m_hWnd)
        Invalidate();
}

CFrameWnd* CView::GetParentFrame() const noexcept
{
    // Walks up the parent chain to the first window that maps to a CFrameWnd object, so a splitter
    // between view and frame is passed over. Returns null when there is no window or no frame
    // above it.
    for (HWND h = m_hWnd ? ::GetParent(m_hWnd) : nullptr; h; h = ::GetParent(h))
        if (CFrameWnd* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(h)))
            return f;
    return nullptr;
}

LRESULT CView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        // Only views without a window class of their own paint through OnDraw. Views built on a
        // control class leave WM_PAINT to that control.
        if (!ViewClass()) {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(m_hWnd, &ps);
            OnDraw(dc);
            ::EndPaint(m_hWnd, &ps);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        // Taking focus makes this the frame's active view, which decides where commands go first
        // and which document is active.
        if (CFrameWnd* f = GetParentFrame())
            f->SetActiveView(this);
        break;
    case WM_DESTROY:
        // The frame forgets this view before it is destroyed, so nothing routes to a dead window.
        // The view then leaves its document.
        if (CFrameWnd* f = GetParentFrame())
            if (f->GetActiveView() == this)
                f->SetActiveView(nullptr);
        if (m_pDocument)
            m_pDocument->RemoveView(this);
        break;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CView::PostNcDestroy()
{
    // With auto-delete set, the object deletes itself after its window's last message, so such
    // views must be heap-allocated.
    if (m_bAutoDelete)
        delete this;
}

// ---- CToolBar -------------------------------------------------------------

bool CToolBar::CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, UINT id)
{
    if (!parent || !parent->m_hWnd)
        return false;
    // The bar is created with zero size; TB_AUTOSIZE, here and in the frame's RecalcLayout, gives
    // it its real size.
    if (!CWnd::CreateEx(0, TOOLBARCLASSNAMEA, "", style | ctrlStyle | CCS_NODIVIDER, 0, 0, 0, 0, parent->m_hWnd,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id))))
        return false;
    // The toolbar control must be told the TBBUTTON size before buttons are added.
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    return true;
}

bool CToolBar::LoadToolBar(UINT resourceId)
{
    if (!m_hWnd)
        return false;
    HINSTANCE module = AfxGetResourceHandle();
    // The resource is read as WORDs: a version that must be 1, image width, image height, entry
    // count, then one command id per entry, where 0 is a separator.
    HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(resourceId), MAKEINTRESOURCEA(241));
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const WORD* data = loaded ? static_cast<const WORD*>(::LockResource(loaded)) : nullptr;
    DWORD size = found ? ::SizeofResource(module, found) : 0;
    // Eight bytes is the four-WORD header.
    if (!data || size < 8 || data[0] != 1)
        return false;
    WORD width = data[1], height = data[2], count = data[3];
    // Each entry needs two more bytes; for example, a count of 5 needs at least 18 bytes.
    if (size < 8u + 2u * count)
        return false;
    // Buttons are 7 pixels larger than their images each way, so a 16x15 image gives a 23x22
    // button.
    m_sizeButton = {width + 7, height + 7};
    SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(width, height));
    SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(width + 7, height + 7));
    // Only non-separator entries have an image in the bitmap, so only they are counted.
    int images = 0;
    for (WORD i = 0; i < count; ++i)
        if (data[4 + i])
            ++images;
    TBADDBITMAP bmp{module, resourceId};
    // TB_ADDBITMAP returns the index of the first added image, or -1 on failure. In that case the
    // buttons get I_IMAGENONE.
    LRESULT first = images ? SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(images), reinterpret_cast<LPARAM>(&bmp)) : 0;
    std::vector<TBBUTTON> buttons;
    int image = 0;
    for (WORD i = 0; i < count; ++i) {
        TBBUTTON b{};
        WORD id = data[4 + i];
        if (id) {
            // Images are numbered in the order of non-separator entries: ids {100, 0, 101} give
            // images first and first+1.
            b.iBitmap = first >= 0 ? static_cast<int>(first) + image : I_IMAGENONE;
            ++image;
            b.idCommand = id;
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = BTNS_BUTTON;
        } else {
            b.fsStyle = BTNS_SEP;
        }
        buttons.push_back(b);
    }
    if (!buttons.empty() &&
        !SendMessage(TB_ADDBUTTONSA, static_cast<WPARAM>(buttons.size()), reinterpret_cast<LPARAM>(buttons.data())))
        return false;
    // Sizing after the buttons are in gives the bar the height the frame layout reads.
    SendMessage(TB_AUTOSIZE);
    return true;
}

UINT CToolBar::GetItemID(int index) const noexcept
{
    TBBUTTON b{};
    // An index out of range gives 0, which callers skip.
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b)))
        return 0;
    // Separators report ID_SEPARATOR rather than their idCommand.
    return (b.fsStyle & BTNS_SEP) ? ID_SEPARATOR : static_cast<UINT>(b.idCommand);
}

// ---- CStatusBar -------------------------------------------------------------

bool CStatusBar::Create(CWnd* parent, DWORD style, UINT id)
{
    if (!parent || !parent->m_hWnd)
        return false;
    // The size grip is always added, whatever style is passed.
    return CWnd::CreateEx(0, STATUSCLASSNAMEA, "", style | SBARS_SIZEGRIP, 0, 0, 0, 0, parent->m_hWnd,
                          reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

namespace {
// A resource string for the id wins. Otherwise the three lock keys get built-in text, and any
// other id gets empty text, so its pane is only padding wide.
CString IndicatorText(UINT id)
{
    CString s;
    if (id && s.LoadString(id))
        return s;
    switch (id) {
    case ID_INDICATOR_CAPS: return "CAP";
    case ID_INDICATOR_NUM: return "NUM";
    case ID_INDICATOR_SCRL: return "SCRL";
    default: return CString();
    }
}
} // namespace

bool CStatusBar::SetIndicators(const UINT* ids, int count)
{
    // Counts outside 1..255 are rejected. m_ids keeps the ids so that a later layout can lay the
    // panes out again.
    if (!m_hWnd || !ids || count <= 0 || count > 255)
        return false;
    m_ids.assign(ids, ids + count);
    // The message pane (the first) takes what the indicators leave.
    RECT rc;
    GetClientRect(&rc);
    // Each indicator is measured in the bar's own font and given 12 pixels of padding.
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT)));
    std::vector<int> widths;
    for (int i = 1; i < count; ++i) {
        CString t = IndicatorText(ids[i]);
        SIZE sz{0, 0};
        ::GetTextExtentPoint32A(dc, t, t.GetLength(), &sz);
        widths.push_back(sz.cx + 12);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    int total = 0;
    for (int w : widths)
        total += w;
    std::vector<int> edges(static_cast<size_t>(count));
    // Indicators end one scrollbar width from the right, leaving room for the grip. Pane 0 ends
    // where they begin, clamped at 0.
    int right = rc.right - ::GetSystemMetrics(SM_CXVSCROLL);
    int x = right - total;
    edges[0] = std::max(x, 0);
    // Edges are right edges, and the last is -1 so it reaches the end. For example, right 600,
    // scrollbar 17, widths 40 and 50 give right 583, x 493, and edges {493, 533, -1}.
    for (int i = 1; i < count; ++i) {
        x += widths[static_cast<size_t>(i - 1)];
        edges[static_cast<size_t>(i)] = i == count - 1 ? -1 : x;
    }
    SendMessage(SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(edges.data()));
    // The idle text is filled in only when pane 0 is empty, so a relayout keeps whatever message
    // is showing.
    if (GetPaneText(0).IsEmpty())
        SetPaneText(0, IdleMessage());
    // Refreshing now shows the lock states at once rather than on the next update.
    UpdateIndicators();
    return true;
}

bool CStatusBar::SetPaneText(int index, const char* text) noexcept
{
    // Null text clears the pane. Without a window this returns false.
    return m_hWnd && SendMessage(SB_SETTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}

CString CStatusBar::GetPaneText(int index) const
{
    CString t;
    if (!m_hWnd)
        return t;
    // The text length is in the low word of the result. The buffer gets one extra character for
    // the terminator.
    LRESULT n = LOWORD(SendMessage(SB_GETTEXTLENGTHA, static_cast<WPARAM>(index)));
    char* buf = t.GetBuffer(static_cast<int>(n) + 1);
    SendMessage(SB_GETTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf));
    t.ReleaseBuffer();
    return t;
}

// Only panes whose id is one of the three lock indicators are touched; every other pane is
// skipped.
void CStatusBar::UpdateIndicators()
{
    for (size_t i = 0; i < m_ids.size(); ++i) {
        int key = 0;
        switch (m_ids[i]) {
        case ID_INDICATOR_CAPS: key = VK_CAPITAL; break;
        case ID_INDICATOR_NUM: key = VK_NUMLOCK; break;
        case ID_INDICATOR_SCRL: key = VK_SCROLL; break;
        default: continue;
        }
        // The low bit of GetKeyState is the toggle state: on shows the text, off blanks the pane.
        // Comparing first avoids redrawing panes that did not change.
        CString want = (::GetKeyState(key) & 1) ? IndicatorText(m_ids[i]) : CString();
        if (GetPaneText(static_cast<int>(i)) != want)
            SetPaneText(static_cast<int>(i), want);
    }
}

// ---- CSplitterWnd -----------------------------------------------------------

bool CSplitterWnd::CreateStatic(CWnd* parent, int rows, int cols, DWORD style, UINT id)
{
    // Up to 16 by 16 panes, which fits the row*16+col id scheme in CreateView.
    if (!parent || !parent->m_hWnd || rows < 1 || cols < 1 || rows > 16 || cols > 16)
        return false;
    m_nRows = rows;
    m_nCols = cols;
    // Panes are stored row-major at row*cols+col, all null until CreateView fills them.
    m_panes.assign(static_cast<size_t>(rows * cols), nullptr);
    m_colWidths.assign(static_cast<size_t>(cols), 0);
    // WS_CLIPCHILDREN keeps the background fill from painting over the panes.
    return CreateEx(0, nullptr, "", style | WS_CLIPCHILDREN, 0, 0, 0, 0, parent->m_hWnd,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

bool CSplitterWnd::CreateView(int row, int col, CView* view, SIZE initial, CCreateContext* context)
{
    if (!view)
        return false;
    // A view for a bad or occupied cell, or with no splitter window, is deleted here, so the
    // caller never keeps it after a failure.
    if (!m_hWnd || row < 0 || row >= m_nRows || col < 0 || col >= m_nCols ||
        m_panes[static_cast<size_t>(row * m_nCols + col)]) {
        delete view;
        return false;
    }
    RECT rc{0, 0, initial.cx, initial.cy};
    // For example, row 1, column 2 gets AFX_IDW_PANE_FIRST + 18.
    UINT id = AFX_IDW_PANE_FIRST + static_cast<UINT>(row * 16 + col);
    if (!view->Create(m_hWnd, id, rc, context)) {
        // A view that has no window is still ours to delete.
        if (!view->m_hWnd)
            delete view;
        return false;
    }
    m_panes[static_cast<size_t>(row * m_nCols + col)] = view;
    // initial.cx becomes the column's stored width, with negatives clamped to 0. A later view in
    // the same column overwrites it.
    m_colWidths[static_cast<size_t>(col)] = std::max(0, static_cast<int>(initial.cx));
    RecalcLayout();
    return true;
}

CWnd* CSplitterWnd::GetPane(int row, int col) const noexcept
{
    if (row < 0 || row >= m_nRows || col < 0 || col >= m_nCols)
        return nullptr;
    return m_panes[static_cast<size_t>(row * m_nCols + col)];
}

// The third argument is ignored; only the stored width is set, and it takes effect on the next
// RecalcLayout.
void CSplitterWnd::SetColumnInfo(int col, int ideal, int)
{
    if (col >= 0 && col < m_nCols)
        m_colWidths[static_cast<size_t>(col)] = std::max(0, ideal);
}

// Reports the on-screen width of the row-0 pane, which can differ from the stored width. It is 0
// when that pane is missing.
int CSplitterWnd::GetColumnWidth(int col) const noexcept
{
    CWnd* pane = GetPane(0, col);
    if (!pane || !pane->m_hWnd)
        return 0;
    RECT rc;
    ::GetWindowRect(pane->m_hWnd, &rc);
    return rc.right - rc.left;
}

void CSplitterWnd::RecalcLayout()
{
    if (!m_hWnd)
        return;
    RECT rc;
    GetClientRect(&rc);
    int cx = rc.right, cy = rc.bottom;
    int x = 0;
    for (int c = 0; c < m_nCols; ++c) {
        // Every column but the last gets its stored width clipped to the space left; the last
        // column takes the rest. Rows share the height equally, and the last row takes the
        // remainder: a height of 101 over two rows gives heights 50 and 51.
        int w = c == m_nCols - 1 ? std::max(0, cx - x) : std::min(m_colWidths[static_cast<size_t>(c)], std::max(0, cx - x));
        int h = m_nRows ? cy / m_nRows : cy;
        for (int r = 0; r < m_nRows; ++r) {
            CWnd* pane = m_panes[static_cast<size_t>(r * m_nCols + c)];
            int top = r * h;
            int height = r == m_nRows - 1 ? cy - top : h;
            if (pane && pane->m_hWnd)
                ::MoveWindow(pane->m_hWnd, x, top, w, std::max(0, height), TRUE);
        }
        // A bar of kBarWidth follows every column but the last. x is not clipped, so once it
        // passes cx, later columns get width 0.
        x += w + (c == m_nCols - 1 ? 0 : kBarWidth);
    }
}

// Bar c starts right after column c's stored width, not its clipped width. There is no bar after
// the last column, and -1 means the point is on no bar.
int CSplitterWnd::BarAt(int xPos) const
{
    int x = 0;
    for (int c = 0; c + 1 < m_nCols; ++c) {
        x += m_colWidths[static_cast<size_t>(c)];
        if (xPos >= x && xPos < x + kBarWidth)
            return c;
        x += kBarWidth;
    }
    return -1;
}

void CSplitterWnd::ActivateNext(bool previous)
{
    std::vector<CWnd*> live;
    for (CWnd* p : m_panes)
        if (p && p->m_hWnd)
            live.push_back(p);
    if (live.empty())
        return;
    HWND focus = ::GetFocus();
    // at equal to size means focus is in no pane; next then goes to the first pane, or to the last
    // when moving back. Focus on a pane or on any of its children counts.
    size_t at = live.size();
    for (size_t i = 0; i < live.size(); ++i)
        if (live[i]->m_hWnd == focus || ::IsChild(live[i]->m_hWnd, focus))
            at = i;
    size_t next;
    if (at == live.size())
        next = previous ? live.size() - 1 : 0;
    else
        next = previous ? (at + live.size() - 1) % live.size() : (at + 1) % live.size();
    live[next]->SetFocus();
}

LRESULT CSplitterWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        // Layout reads the new client size itself; the message is not passed on.
        RecalcLayout();
        return 0;
    case WM_SETCURSOR:
        // The sizing cursor appears only over the splitter's own client area, not over a pane.
        if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == m_hWnd) {
            POINT pt;
            ::GetCursorPos(&pt);
            ::ScreenToClient(m_hWnd, &pt);
            if (BarAt(pt.x) >= 0) {
                ::SetCursor(::LoadCursor(nullptr, IDC_SIZEWE));
                return TRUE;
            }
        }
        break;
    case WM_LBUTTONDOWN:
        // The x position is read as a signed short so points left of the window come out negative.
        // Capturing the mouse keeps the drag going outside the window.
        m_nDragCol = BarAt(static_cast<short>(LOWORD(lParam)));
        if (m_nDragCol >= 0)
            ::SetCapture(m_hWnd);
        return 0;
    case WM_MOUSEMOVE:
        if (m_nDragCol >= 0) {
            int x = static_cast<short>(LOWORD(lParam));
            int before = 0;
            // The dragged column's left edge is the sum of the stored widths and bars before it.
            // Its new width is the cursor position minus that edge, at least 0, and the columns to
            // its right shift.
            for (int c = 0; c < m_nDragCol; ++c)
                before += m_colWidths[static_cast<size_t>(c)] + kBarWidth;
            m_colWidths[static_cast<size_t>(m_nDragCol)] = std::max(0, x - before);
            RecalcLayout();
        }
        return 0;
    case WM_LBUTTONUP:
    // WM_CANCELMODE ends a drag just as a button release does.
    case WM_CANCELMODE:
        if (m_nDragCol >= 0) {
            m_nDragCol = -1;
            ::ReleaseCapture();
        }
        return 0;
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(&rc);
        ::FillRect(reinterpret_cast<HDC>(wParam), &rc, ::GetSysColorBrush(COLOR_3DFACE));
        return TRUE;
    }
    case WM_COMMAND:
    case WM_NOTIFY: {
        // Reflected to the pane first; what is left goes to the frame.
        LRESULT result = 0;
        if (CWnd::OnWndMsg(message, wParam, lParam, &result))
            return result;
        HWND parent = GetParent();
        return parent ? ::SendMessageA(parent, message, wParam, lParam) : 0;
    }
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// ---- CFrameWnd --------------------------------------------------------------

bool CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context)
{
    // A frame object creates at most one window; a second call fails.
    if (m_hWnd)
        return false;
    HINSTANCE res = AfxGetResourceHandle();
    m_nIDHelp = id;
    CString full;
    // The title is the first line of the resource string and is left unchanged when the string is
    // missing.
    if (full.LoadString(id)) {
        int nl = full.Find('\n');
        m_strTitle = nl < 0 ? full : full.Left(nl);
    }
    char className[64];
    // The class name is the prefix, a colon and the id. It is registered once per id, and later
    // frames with that id reuse it, icon included.
    std::snprintf(className, sizeof className, "%s:%u", kFrameClassPrefix, id);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    if (!::GetClassInfoExA(AfxGetInstanceHandle(), className, &wc)) {
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hIcon = ::LoadIconA(res, MAKEINTRESOURCEA(id));
        wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
        // A system color index plus one is the Win32 form for a class background brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
        wc.lpszClassName = className;
        if (!::RegisterClassExA(&wc))
            return false;
    }
    // Menu and accelerators share the frame's id; either can be null when the resource lacks them.
    HMENU menu = ::LoadMenuA(res, MAKEINTRESOURCEA(id));
    m_hAccelTable = ::LoadAcceleratorsA(res, MAKEINTRESOURCEA(id));
    CREATESTRUCTA cs{};
    cs.lpszClass = className;
    cs.lpszName = m_strTitle;
    cs.style = style;
    cs.x = CW_USEDEFAULT;
    cs.y = CW_USEDEFAULT;
    cs.cx = CW_USEDEFAULT;
    cs.cy = CW_USEDEFAULT;
    cs.hwndParent = parent ? parent->m_hWnd : nullptr;
    cs.hMenu = menu;
    // The menu is freed here because no window owns it yet.
    if (!PreCreateWindow(cs)) {
        if (menu)
            ::DestroyMenu(menu);
        return false;
    }
    // m_pContext is valid only during CreateEx, where OnCreate reads it to build the client view.
    // It is cleared afterwards so no pointer to the caller's context remains.
    m_pContext = context;
    m_pDocument = context ? context->m_pCurrentDoc : nullptr;
    bool ok = CreateEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y, cs.cx, cs.cy, cs.hwndParent,
                       cs.hMenu);
    m_pContext = nullptr;
    if (!ok) {
        // IsMenu guards against freeing a menu that a window destroyed during creation has already
        // taken down.
        if (menu && ::IsMenu(menu))
            ::DestroyMenu(menu);
        return false;
    }
    // Lays out the client and bars for the window's first size.
    RecalcLayout();
    return true;
}

bool CFrameWnd::PreCreateWindow(CREATESTRUCTA& cs)
{
    cs.style |= WS_CLIPCHILDREN;
    return true;
}

int CFrameWnd::OnCreate(CREATESTRUCTA* cs)
{
    // Returning -1 from WM_CREATE makes window creation fail, so LoadFrame returns false.
    return OnCreateClient(cs, m_pContext) ? 0 : -1;
}

bool CFrameWnd::OnCreateClient(CREATESTRUCTA*, CCreateContext* context)
{
    // Without a context or view factory, the frame is built with no client view, and this still
    // succeeds.
    if (!context || !context->m_newView)
        return true;
    CView* view = context->m_newView();
    if (!view)
        return false;
    RECT rc{0, 0, 0, 0};
    // Create also attaches the view to the context's document.
    if (!view->Create(m_hWnd, AFX_IDW_PANE_FIRST, rc, context)) {
        if (!view->m_hWnd)
            delete view;
        return false;
    }
    // m_pClient is what RecalcLayout sizes, and the active view is where command routing starts.
    m_pClient = view;
    SetActiveView(view);
    return true;
}

void CFrameWnd::RecalcLayout()
{
    if (!m_hWnd)
        return;
    RECT rc;
    GetClientRect(&rc);
    // The toolbar takes the top, the status bar the bottom, and hidden bars take nothing. For
    // example, 600 pixels with a 28-pixel toolbar and a 22-pixel status bar leave the client at
    // top 28, height 550.
    if (m_pToolBar && m_pToolBar->m_hWnd && m_pToolBar->IsWindowVisible()) {
        m_pToolBar->SendMessage(TB_AUTOSIZE);
        RECT tb;
        m_pToolBar->GetWindowRect(&tb);
        rc.top += tb.bottom - tb.top;
    }
    if (m_pStatusBar && m_pStatusBar->m_hWnd && m_pStatusBar->IsWindowVisible()) {
        m_pStatusBar->SendMessage(WM_SIZE);
        // Indicator widths depend on the bar's width, so the panes are recomputed on each layout.
        if (!m_pStatusBar->m_ids.empty())
            m_pStatusBar->SetIndicators(m_pStatusBar->m_ids.data(), static_cast<int>(m_pStatusBar->m_ids.size()));
        RECT sb;
        m_pStatusBar->GetWindowRect(&sb);
        rc.bottom -= sb.bottom - sb.top;
    }
    CWnd* client = m_pClient;
    // Without m_pClient, a child with id AFX_IDW_PANE_FIRST is sized instead, if one exists.
    HWND clientWnd = client ? client->m_hWnd : ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST);
    if (clientWnd)
        ::MoveWindow(clientWnd, rc.left, rc.top, std::max(0L, rc.right - rc.left), std::max(0L, rc.bottom - rc.top), TRUE);
}

void CFrameWnd::OnUpdateFrameTitle(bool addToTitle)
{
    if (!m_hWnd)
        return;
    CDocument* doc = GetActiveDocument();
    // With the document title "notes.txt", the caption becomes "notes.txt - " followed by the
    // frame title; otherwise the frame title stands alone.
    if (addToTitle && doc && !doc->GetTitle().IsEmpty())
        SetWindowText(doc->GetTitle() + " - " + m_strTitle);
    else
        SetWindowText(m_strTitle);
}

void CFrameWnd::InitialUpdateFrame(CDocument* doc, bool makeVisible)
{
    if (doc) {
        m_pDocument = doc;
        // The document's first view becomes active only when no view is active yet.
        if (!m_pActiveView && !doc->GetViews().empty())
            m_pActiveView = doc->GetViews().front();
        // Iterates over a copy because OnInitialUpdate may change the view list.
        std::vector<CView*> views = doc->GetViews();
        for (CView* v : views)
            v->OnInitialUpdate();
    }
    OnUpdateFrameTitle((GetStyle() & FWS_ADDTOTITLE) != 0);
    if (makeVisible && !IsWindowVisible()) {
        ShowWindow(SW_SHOW);
        UpdateWindow();
    }
}

CDocument* CFrameWnd::GetActiveDocument() const noexcept
{
    // The active view's document wins. The frame's own document is used when there is no active
    // view or that view is detached.
    if (m_pActiveView && m_pActiveView->GetDocument())
        return m_pActiveView->GetDocument();
    return m_pDocument;
}

void CFrameWnd::ShowControlBar(CWnd* bar, bool show)
{
    if (!bar || !bar->m_hWnd)
        return;
    // Relaying out lets the client take or give back the bar's space.
    bar->ShowWindow(show ? SW_SHOW : SW_HIDE);
    RecalcLayout();
}

void CFrameWnd::UpdateToolBarState(CToolBar* bar)
{
    if (!bar || !bar->m_hWnd)
        return;
    int n = bar->GetButtonCount();
    for (int i = 0; i < n; ++i) {
        UINT id = bar->GetItemID(i);
        // Entries whose id comes back as 0 are skipped.
        if (!id)
            continue;
        CCmdUI ui;
        ui.m_nID = id;
        ui.m_hToolBar = bar->m_hWnd;
        bool handled = RouteUpdate(&ui);
        // Commands nobody claims are disabled. Claimed ones that did not call Enable are enabled,
        // so a handler only needs Enable to disable.
        if (!handled)
            ui.Enable(false);
        else if (!ui.m_bEnableChanged)
            ui.Enable(true);
    }
}

void CFrameWnd::SetMessageText(const char* text)
{
    if (m_pStatusBar && m_pStatusBar->m_hWnd)
        m_pStatusBar->SetPaneText(0, text);
}

bool CFrameWnd::RouteUpdate(CCmdUI* ui)
{
    if (!ui)
        return false;
    // The order is active view, active document, frame, then application; the first that claims
    // the id wins.
    if (m_pActiveView && m_pActiveView->OnCmdMsg(ui->m_nID, ui))
        return true;
    if (CDocument* doc = GetActiveDocument())
        if (doc->OnCmdMsg(ui->m_nID, ui))
            return true;
    if (OnCmdMsg(ui->m_nID, ui))
        return true;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(ui->m_nID, ui);
}

bool CFrameWnd::RouteCommand(UINT id)
{
    // A command whose item is disabled is not run (an accelerator, say).
    CCmdUI probe;
    probe.m_nID = id;
    // The probe has no menu or toolbar, so it only records state. A command is refused, but
    // reported as handled, only when a handler explicitly disabled it; unclaimed commands still go
    // through the route.
    if (RouteUpdate(&probe) && probe.m_bEnableChanged && !probe.m_bEnabled)
        return true;
    if (m_pActiveView && m_pActiveView->OnCmdMsg(id, nullptr))
        return true;
    if (CDocument* doc = GetActiveDocument())
        if (doc->OnCmdMsg(id, nullptr))
            return true;
    if (OnCmdMsg(id, nullptr))
        return true;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, nullptr);
}

bool CFrameWnd::OnCmdMsg(UINT id, CCmdUI* ui)
{
    switch (id) {
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR: {
        // The update enables the item and checks it by the bar's visibility; the command toggles
        // that visibility. A missing bar is unclaimed, so callers disable it.
        CWnd* bar = id == ID_VIEW_TOOLBAR ? static_cast<CWnd*>(m_pToolBar) : static_cast<CWnd*>(m_pStatusBar);
        if (!bar || !bar->m_hWnd)
            return false;
        if (ui) {
            ui->Enable(true);
            ui->SetCheck(bar->IsWindowVisible() ? 1 : 0);
        } else {
            ShowControlBar(bar, !bar->IsWindowVisible());
        }
        return true;
    }
    case ID_NEXT_PANE:
    case ID_PREV_PANE: {
        // Pane switching is claimed only when the client is a splitter.
        CSplitterWnd* splitter = dynamic_cast<CSplitterWnd*>(m_pClient);
        if (!splitter)
            return false;
        if (!ui)
            splitter->ActivateNext(id == ID_PREV_PANE);
        return true;
    }
    default:
        return false;
    }
}

bool CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT id = LOWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    // Menus (code 0), accelerators (code 1) and toolbar buttons carry commands;
    // other notifications of controls do not.
    if (control && !(m_pToolBar && control == m_pToolBar->m_hWnd) && HIWORD(wParam) != BN_CLICKED)
        return false;
    // The counter rises for the length of the routing and falls on scope exit. A nonzero depth
    // makes WM_CLOSE wait.
    struct Depth {
        int& n;
        explicit Depth(int& count) : n(count) { ++n; }
        ~Depth() { --n; }
    };
    {
        Depth running(m_nCommandDepth);
        RouteCommand(id);
    }
    // A close requested during the command, for example from a dialog it showed, is carried out
    // now. The message counts as handled whether or not anything claimed it.
    CloseIfPending();
    return true;
}

namespace {

struct ModalWindows {
    HWND frame;
    std::vector<std::pair<int, HWND>> found;   // (owner steps to the frame, dialog)
};

// Visible dialogs of this thread owned, directly or through other windows,
// by the frame.
BOOL CALLBACK CollectModalWindow(HWND hwnd, LPARAM lp)
{
    auto* windows = reinterpret_cast<ModalWindows*>(lp);
    char className[16] = "";
    ::GetClassNameA(hwnd, className, sizeof className);
    // Only visible windows of the standard dialog class are considered.
    if (std::strcmp(className, "#32770") != 0 || !::IsWindowVisible(hwnd))
        return TRUE;
    int steps = 0;
    // Follows the owner chain for at most 64 steps. A message box owned by a dialog owned by the
    // frame counts 2.
    for (HWND owner = ::GetWindow(hwnd, GW_OWNER); owner && steps < 64; owner = ::GetWindow(owner, GW_OWNER)) {
        ++steps;
        if (owner == windows->frame) {
            windows->found.emplace_back(steps, hwnd);
            break;
        }
    }
    return TRUE;
}

// The innermost modal dialog over the frame (the one whose loop runs); null
// when there is none.
HWND InnermostModalWindow(HWND frame)
{
    ModalWindows windows{frame, {}};
    ::EnumThreadWindows(::GetCurrentThreadId(), CollectModalWindow, reinterpret_cast<LPARAM>(&windows));
    HWND innermost = nullptr;
    int deepest = 0;
    // Comparing with "greater than" lets the first dialog found at the deepest level win ties.
    for (const auto& window : windows.found)
        if (window.first > deepest) {
            deepest = window.first;
            innermost = window.second;
        }
    return innermost;
}

// Presses the button that declines, as the user would: No in a box that asks
// Yes or No, else Cancel, else OK. The dialog's own code then ends it (a file
// dialog as cancelled), and its caller goes on from there.
void Decline(HWND dialog)
{
    // Choosing No when both Yes and No exist, else Cancel, else OK, follows the declining order;
    // OK is pressed even if the dialog has no such button.
    int button = IDOK;
    if (::GetDlgItem(dialog, IDYES) && ::GetDlgItem(dialog, IDNO))
        button = IDNO;
    else if (::GetDlgItem(dialog, IDCANCEL))
        button = IDCANCEL;
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, button)));
}

// The timer id that WM_TIMER checks for to drive a pending close.
constexpr UINT_PTR kPendingCloseTimer = 0x4B43;   // while a close waits for modal windows
// The pending close is retried every 50 milliseconds.
constexpr UINT kPendingCloseStepMs = 50;

} // namespace

void CFrameWnd::DeclineInnermostModal()
{
    HWND innermost = InnermostModalWindow(m_hWnd);
    // One press each: the dialog's loop ends on its next turn.
    if (innermost && innermost != m_hDeclined) {
        m_hDeclined = innermost;
        Decline(innermost);
    }
}

bool CFrameWnd::CloseIfPending()
{
    // The close goes ahead only with no command running and the frame enabled, since a modal
    // dialog disables its owner. Otherwise the close stays pending and the timer keeps trying.
    if (!m_bClosePending || m_nCommandDepth > 0 || !m_hWnd || !::IsWindowEnabled(m_hWnd))
        return false;
    m_bClosePending = false;
    m_hDeclined = nullptr;
    ::KillTimer(m_hWnd, kPendingCloseTimer);
    // Posting sends the close back through WM_CLOSE, where unsaved changes are still offered for
    // saving.
    return PostMessage(WM_CLOSE, 0, 0);
}

bool CFrameWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header)
        return false;
    // For tooltips, the id comes from idFrom, or from the control's id when idFrom is a window
    // handle. The tip is the second line of the command string, cut to fit szText.
    if (header->code == TTN_GETDISPINFOA) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        UINT id = static_cast<UINT>(header->idFrom);
        if (info->uFlags & TTF_IDISHWND)
            id = static_cast<UINT>(::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)));
        CString tip = CommandStringPart(id, true);
        lstrcpynA(info->szText, tip, sizeof info->szText);
        info->lpszText = info->szText;
        *result = 0;
        return true;
    }
    // Moving over a toolbar button shows its help line in the status bar; leaving the bar restores
    // the idle text.
    if (m_pToolBar && header->hwndFrom == m_pToolBar->m_hWnd && header->code == TBN_HOTITEMCHANGE) {
        auto* hot = reinterpret_cast<NMTBHOTITEM*>(lParam);
        if (hot->dwFlags & HICF_LEAVING)
            SetMessageText(IdleMessage());
        else
            SetMessageText(CommandStringPart(static_cast<UINT>(hot->idNew), false));
        *result = 0;
        return true;
    }
    return CWnd::OnNotify(wParam, lParam, result);
}

void CFrameWnd::OnInitMenuPopup(HMENU menu)
{
    int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        UINT id = ::GetMenuItemID(menu, i);
        // Separators (id 0) and submenus (id -1) are skipped.
        if (id == 0 || id == static_cast<UINT>(-1))
            continue;
        CCmdUI ui;
        ui.m_nID = id;
        ui.m_hMenu = menu;
        ui.m_nIndex = static_cast<UINT>(i);
        bool handled = RouteUpdate(&ui);
        if (!handled)
            ui.Enable(false);
        else if (!ui.m_bEnableChanged)
            ui.Enable(true);
    }
}

void CFrameWnd::OnMenuSelect(UINT id, UINT flags)
{
    // The value 0xFFFF marks the menu closing, which restores the idle text. Popups and separators
    // leave the text as it is.
    if (flags == 0xFFFF)
        SetMessageText(IdleMessage());
    else if (!(flags & (MF_POPUP | MF_SEPARATOR)))
        SetMessageText(CommandStringPart(id, false));
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // Default creation runs first; if it fails with -1, the client view is never built.
        if (Default() == -1)
            return -1;
        return OnCreate(reinterpret_cast<CREATESTRUCTA*>(lParam));
    case WM_SIZE:
        // Minimizing skips the layout, so the client keeps its size.
        if (wParam != SIZE_MINIMIZED)
            RecalcLayout();
        return 0;
    case WM_INITMENUPOPUP:
        // A nonzero high word marks the window menu, which is left alone.
        if (!HIWORD(lParam))
            OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
        return 0;
    case WM_MENUSELECT:
        OnMenuSelect(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_SETFOCUS:
        // Focus given to the frame passes to the active view, so keystrokes reach it.
        if (m_pActiveView && m_pActiveView->m_hWnd) {
            m_pActiveView->SetFocus();
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam != kPendingCloseTimer)
            break;
        // Each modal window in turn, from the innermost out, once the one
        // inside it has gone; then the close itself.
        if (!m_bClosePending)
            ::KillTimer(m_hWnd, kPendingCloseTimer);
        else if (!CloseIfPending())
            DeclineInnermostModal();
        return 0;
    case WM_CLOSE: {
        // Not under a modal window of the frame's own: the window that runs
        // the loop would be destroyed inside its own code. Those windows are
        // declined one by one, the innermost first, each once the one inside
        // it has returned; the close follows once the command that showed
        // them has returned.
        if (m_nCommandDepth > 0 || !::IsWindowEnabled(m_hWnd)) {
            m_bClosePending = true;
            DeclineInnermostModal();
            ::SetTimer(m_hWnd, kPendingCloseTimer, kPendingCloseStepMs, nullptr);
            return 0;
        }
        CDocument* doc = GetActiveDocument();
        // Cancel in the save prompt keeps the window open.
        if (doc && !doc->SaveModified())
            return 0;
        DestroyWindow();
        return 0;
    }
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

bool CFrameWnd::PreTranslateMessage(MSG* msg)
{
    // Only keyboard messages are checked. True means an accelerator consumed the message and it
    // must not be dispatched.
    if (m_hAccelTable && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
        return ::TranslateAcceleratorA(m_hWnd, m_hAccelTable, msg) != 0;
    return false;
}

void CFrameWnd::PostNcDestroy()
{
    // The template forgets its frame, so a later open builds a new one.
    CWinApp* app = AfxGetApp();
    if (app)
        if (CSingleDocTemplate* t = dynamic_cast<CSingleDocTemplate*>(app->GetDocTemplate()))
            if (t->GetFrame() == this)
                t->FrameGone();
    if (m_bAutoDelete)
        delete this;
}

// ---- CDocTemplate -----------------------------------------------------------

CDocTemplate::CDocTemplate(UINT id, DocFactory doc, FrameFactory frame, ViewFactory view)
    : m_nIDResource(id), m_newDoc(std::move(doc)), m_newFrame(std::move(frame)), m_newView(std::move(view))
{
    // The doc strings are one newline-separated string; GetDocString picks a field by index.
    m_strDocStrings.LoadString(id);
}

bool CDocTemplate::GetDocString(CString& text, DocStringIndex index) const
{
    text.Empty();
    const std::string& all = m_strDocStrings.str();
    size_t start = 0;
    // Field i starts after the i-th newline. For "A\n\nC", index 2 gives "C", index 1 gives empty
    // text and returns false, and an index past the last field returns false.
    for (int i = 0; i < index; ++i) {
        size_t nl = all.find('\n', start);
        if (nl == std::string::npos)
            return false;
        start = nl + 1;
    }
    size_t end = all.find('\n', start);
    text = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return !text.IsEmpty();
}

CSingleDocTemplate::~CSingleDocTemplate()
{
    // The main-window pointer is cleared first so the application never refers to the destroyed
    // frame.
    if (m_pFrame && m_pFrame->m_hWnd) {
        CWinApp* app = AfxGetApp();
        if (app && app->m_pMainWnd == m_pFrame)
            app->m_pMainWnd = nullptr;
        m_pFrame->DestroyWindow();
    }
    m_pFrame = nullptr;
    // The document is deleted after the frame, so views detaching during destruction still find it
    // alive.
    delete m_pOnlyDoc;
    m_pOnlyDoc = nullptr;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const char* path, bool makeVisible)
{
    bool createdDoc = false;
    // One document per template, reused by every later open.
    if (!m_pOnlyDoc) {
        m_pOnlyDoc = m_newDoc ? m_newDoc() : nullptr;
        if (!m_pOnlyDoc)
            return nullptr;
        m_pOnlyDoc->m_pDocTemplate = this;
        createdDoc = true;
    }
    CDocument* doc = m_pOnlyDoc;
    bool createdFrame = false;
    if (!m_pFrame) {
        CFrameWnd* frame = m_newFrame ? m_newFrame() : nullptr;
        if (!frame) {
            if (createdDoc) {
                delete m_pOnlyDoc;
                m_pOnlyDoc = nullptr;
            }
            return nullptr;
        }
        CCreateContext context;
        context.m_pCurrentDoc = doc;
        context.m_newView = m_newView;
        context.m_pNewDocTemplate = this;
        m_pFrame = frame;
        frame->m_bAutoDelete = false;   // until it stands, a failure is ours to clean up
        bool ok = frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context);
        if (!ok) {
            // Auto-delete is off, so destroying the window leaves the object for the delete below
            // to free exactly once.
            if (frame->m_hWnd)
                frame->DestroyWindow();
            delete frame;
            m_pFrame = nullptr;
            if (createdDoc) {
                delete m_pOnlyDoc;
                m_pOnlyDoc = nullptr;
            }
            return nullptr;
        }
        // From here on, the frame's PostNcDestroy frees it.
        frame->m_bAutoDelete = true;
        createdFrame = true;
        CWinApp* app = AfxGetApp();
        // The first frame built becomes the application's main window.
        if (app && !app->m_pMainWnd)
            app->m_pMainWnd = frame;
    }
    // Only a frame created by this call is torn down on failure; an existing frame is kept.
    auto dropFrame = [&] {
        if (createdFrame && m_pFrame) {
            CWinApp* app = AfxGetApp();
            if (app && app->m_pMainWnd == m_pFrame)
                app->m_pMainWnd = nullptr;
            m_pFrame->DestroyWindow();   // deletes the frame and its views
            m_pFrame = nullptr;
        }
    };
    if (!path) {
        CString title;
        if (!GetDocString(title, docName))
            title = "Untitled";
        doc->SetTitle(title);
        if (!doc->OnNewDocument()) {
            dropFrame();
            return nullptr;
        }
    } else {
        // The flag is cleared first so that a failing open which marks the document modified shows
        // it was changed. On failure a new frame is dropped; otherwise an unchanged document gets
        // its old flag back, and a changed one is reset to a fresh untitled document.
        bool wasModified = doc->IsModified();
        doc->SetModifiedFlag(false);
        if (!doc->OnOpenDocument(path)) {
            if (createdFrame) {
                dropFrame();
            } else if (!doc->IsModified()) {
                doc->SetModifiedFlag(wasModified);   // the document is untouched
            } else {
                CString title;
                if (!GetDocString(title, docName))
                    title = "Untitled";
                doc->SetTitle(title);
                doc->OnNewDocument();
            }
            return nullptr;
        }
        // The path, title and recent-file entry are set only after a successful open.
        doc->SetPathName(path);
    }
    // Views get their initial update, the caption is refreshed, and the frame is shown if asked.
    if (m_pFrame)
        m_pFrame->InitialUpdateFrame(doc, makeVisible);
    return doc;
}

// ---- CCommandLineInfo -------------------------------------------------------

void CCommandLineInfo::ParseParam(const char* param, bool flag, bool)
{
    // Flags and empty parameters are ignored. The first file name wins and later ones are dropped.
    if (flag || !param || !*param)
        return;
    if (m_strFileName.IsEmpty()) {
        m_strFileName = param;
        m_nShellCommand = FileOpen;
    }
}
