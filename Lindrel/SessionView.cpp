/*
 * A tree view that lists the document's sessions under a root item. The root's item data is -1,
 * and each session item's data is its index in the document. It is filled on initial update and on
 * WM_FILL_SESSIONS. A change of selection posts WM_SHOW_SESSION, with the item data as wParam, to
 * the list handle stored in the app. Because the message is posted, the list rebuilds after the
 * notification has returned.
 */
#include "SessionView.h"

#include "LindrelApp.h"
#include "LindrelDoc.h"
#include "RedrawPause.h"
#include "WinString.h"
#include "resource.h"

CLindrelDoc* CSessionView::GetDocument() const noexcept
{
    return dynamic_cast<CLindrelDoc*>(m_pDocument);
}

bool CSessionView::PreCreateWindow(CREATESTRUCTA& cs)
{
    cs.style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
    return CTreeView::PreCreateWindow(cs);
}

LRESULT CSessionView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        LRESULT r = Default();
        if (r == -1)
            return -1;
        if (m_images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0)) {
            HINSTANCE res = AfxGetResourceHandle();
            // The loop order gives index 0 to the root icon and index 1 to the session icon, the
            // indexes the inserts below use.
            for (UINT id : {IDI_ALL_SESSIONS, IDI_SESSION})
                m_images.Add(static_cast<HICON>(::LoadImageA(res, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, LR_SHARED)));
            SetImageList(m_images.GetSafeHandle(), TVSIL_NORMAL);
        }
        return r;
    }
    case WM_FILL_SESSIONS:
        FillSessionTree();
        return 0;
    default:
        return CTreeView::WindowProc(message, wParam, lParam);
    }
}

void CSessionView::OnInitialUpdate()
{
    CTreeView::OnInitialUpdate();
    FillSessionTree();
}

void CSessionView::FillSessionTree()
{
    // One repaint and one update of the scroll bars for the whole fill.
    RedrawPause redraw(m_hWnd);
    // Nothing selected while the items go: their deletion then announces no
    // selection change.
    m_bFilling = true;
    SendMessage(TVM_SELECTITEM, TVGN_CARET, 0);
    DeleteAllItems();
    // The flag is cleared before the items are inserted, so the final SelectItem does reach the
    // list.
    m_bFilling = false;
    CLindrelDoc* doc = GetDocument();
    if (!doc)
        return;
    CString rootText;
    if (doc->m_sessions.empty())
        rootText = CString::Load(IDS_NO_SESSIONS);
    else
        rootText.Format(CString::Load(IDS_ALL_SESSIONS), static_cast<int>(doc->m_sessions.size()));
    HTREEITEM root = InsertItem(rootText, 0, 0);
    // Stored as -1 through INT_PTR. Once posted, the list reads it back as -1 whether or not it
    // was sign-extended.
    SetItemData(root, static_cast<DWORD_PTR>(static_cast<INT_PTR>(-1)));
    HTREEITEM after = TVI_FIRST;
    // Indexes run from last to first, each inserted after the one before, so 3 sessions appear as
    // 2, 1, 0 under the root.
    for (std::size_t i = doc->m_sessions.size(); i-- > 0;) {
        HTREEITEM item = InsertItem(doc->m_sessions[i].title.c_str(), 1, 1, root, after);
        SetItemData(item, static_cast<DWORD_PTR>(i));
        after = item;
    }
    Expand(root, TVE_EXPAND);
    // Selecting the root sends TVN_SELCHANGED, and the list then shows all sessions.
    SelectItem(root);
}

bool CSessionView::OnReflectedNotify(NMHDR* header, LRESULT* result)
{
    if (header->code != TVN_SELCHANGEDA && header->code != TVN_SELCHANGEDW)
        return false;
    *result = 0;
    // Notifications raised while the items are cleared count as handled but post nothing.
    if (m_bFilling)
        return true;
    // The same layout in both forms for the fields read here.
    auto* tv = reinterpret_cast<NMTREEVIEWA*>(header);
    // A selection change to no item posts nothing.
    if (!tv->itemNew.hItem)
        return true;
    LPARAM data = tv->itemNew.lParam;
    // Before the list exists, or after it is destroyed, the handle is null and nothing is posted.
    if (HWND list = LindrelApp().m_hLogView)
        ::PostMessageA(list, WM_SHOW_SESSION, static_cast<WPARAM>(data), 0);
    return true;
}
