/*
 * Wrappers that each hold at most one image list or menu handle. Every creating call first frees
 * the handle held, and every destroying call nulls the field, so a second destroy, or the
 * destructor after one, does nothing.
 */
#include "CommonCtrls.h"

bool CImageList::Create(int cx, int cy, UINT flags, int initial, int grow)
{
    DeleteImageList();
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList != nullptr;
}

void CImageList::DeleteImageList() noexcept
{
    if (m_hImageList) {
        ImageList_Destroy(m_hImageList);
        m_hImageList = nullptr;
    }
}

bool CMenu::LoadMenu(UINT id) noexcept
{
    DestroyMenu();
    // Loads from the resource module given by AfxGetResourceHandle, not necessarily the
    // executable.
    m_hMenu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id));
    return m_hMenu != nullptr;
}

UINT CMenu::TrackPopupMenu(int pos, UINT flags, int x, int y, HWND owner) const noexcept
{
    // No menu loaded, or no submenu at `pos`, gives 0, the same value as no command chosen.
    HMENU popup = GetSubMenu(pos);
    if (!popup)
        return 0;
    return static_cast<UINT>(::TrackPopupMenu(popup, flags, x, y, 0, owner, nullptr));
}

void CMenu::DestroyMenu() noexcept
{
    if (m_hMenu) {
        ::DestroyMenu(m_hMenu);
        m_hMenu = nullptr;
    }
}
