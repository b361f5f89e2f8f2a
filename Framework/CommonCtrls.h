// Typed helpers over the tree and list controls, image lists and menus.
// The control helpers are mixed into a window class (the controls
// themselves, or the tree and list views), so both share one set of calls.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include "Wnd.h"

// A list of same-sized images (icons); destroyed with the object.
class CImageList {
public:
    CImageList() noexcept = default;
    // The destructor frees the list through DeleteImageList, so the handle must not be destroyed
    // elsewhere while this object holds it.
    ~CImageList() { DeleteImageList(); }
    // Copying is removed because two copies of the handle would destroy the same list twice.
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
    // Any list held before is destroyed first. On failure it returns false and the handle stays
    // null.
    bool Create(int cx, int cy, UINT flags, int initial, int grow);
    // Gives the new image's index, or -1 when no list was created or the icon could not be added.
    int Add(HICON icon) noexcept { return m_hImageList ? ImageList_AddIcon(m_hImageList, icon) : -1; }
    int GetImageCount() const noexcept { return m_hImageList ? ImageList_GetImageCount(m_hImageList) : 0; }
    HIMAGELIST GetSafeHandle() const noexcept { return m_hImageList; }
    void DeleteImageList() noexcept;
    // The owned handle, null until Create succeeds.
    HIMAGELIST m_hImageList = nullptr;
};

// Base supplies the window handle and SendMessage; these members only fill the tree view's message
// structures. They apply to any window class whose window is a tree view.
template <class Base>
class TreeCtrlOps : public Base {
public:
    // With the defaults the item becomes the last child of the root. A null text is inserted as an
    // empty string. The result is the new item's handle, or null on failure.
    HTREEITEM InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST) noexcept
    {
        TVINSERTSTRUCTA ins{};
        ins.hParent = parent;
        ins.hInsertAfter = after;
        ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        // The structure's text field is non-const, so the cast only fits the type; inserting reads
        // the text.
        ins.item.pszText = const_cast<char*>(text ? text : "");
        ins.item.iImage = image;
        ins.item.iSelectedImage = selectedImage;
        return reinterpret_cast<HTREEITEM>(this->SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    }
    // Only lParam is written, because the mask holds nothing but TVIF_PARAM. The item's text and
    // images stay as they are.
    bool SetItemData(HTREEITEM item, DWORD_PTR data) noexcept
    {
        TVITEMA tv{};
        tv.mask = TVIF_PARAM;
        tv.hItem = item;
        tv.lParam = static_cast<LPARAM>(data);
        return this->SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&tv)) != 0;
    }
    // Returns 0 both when the item cannot be read and when 0 was stored, so callers cannot tell
    // the two apart.
    DWORD_PTR GetItemData(HTREEITEM item) const noexcept
    {
        TVITEMA tv{};
        tv.mask = TVIF_PARAM;
        tv.hItem = item;
        if (!this->SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv)))
            return 0;
        return static_cast<DWORD_PTR>(tv.lParam);
    }
    // Reads into a 1024-char buffer, so a longer label comes back cut to fit. The buffer starts
    // empty, so if the send fails the result is an empty string.
    CString GetItemText(HTREEITEM item) const
    {
        char buf[1024] = "";
        TVITEMA tv{};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buf;
        tv.cchTextMax = sizeof buf;
        this->SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
        return CString(buf);
    }
    // Deleting TVI_ROOT removes every item of the tree.
    bool DeleteAllItems() noexcept { return this->SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)) != 0; }
    bool Expand(HTREEITEM item, UINT code = TVE_EXPAND) noexcept { return this->SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)) != 0; }
    bool SelectItem(HTREEITEM item) noexcept { return this->SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) != 0; }
    // Returns null when no item relates to `item` in the way `code` asks.
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const noexcept { return reinterpret_cast<HTREEITEM>(this->SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item))); }
    // The caret and root codes ignore the item argument, so null is passed.
    HTREEITEM GetSelectedItem() const noexcept { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetRootItem() const noexcept { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const noexcept { return GetNextItem(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const noexcept { return GetNextItem(item, TVGN_NEXT); }
    UINT GetCount() const noexcept { return static_cast<UINT>(this->SendMessage(TVM_GETCOUNT)); }
    // Gives back the list set before, or null.
    HIMAGELIST SetImageList(HIMAGELIST list, int which = TVSIL_NORMAL) noexcept { return reinterpret_cast<HIMAGELIST>(this->SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list))); }
};

// Same scheme as TreeCtrlOps, for a list view. Base supplies SendMessage and the window handle.
template <class Base>
class ListCtrlOps : public Base {
public:
    // With width -1, LVCF_WIDTH is left out of the mask and the control picks the width. With
    // width 120 the mask gets LVCF_WIDTH and cx is 120. The result is the new column's index, or
    // -1.
    int InsertColumn(int index, const char* heading, int format = LVCFMT_LEFT, int width = -1) noexcept
    {
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0);
        col.fmt = format;
        col.cx = width;
        col.pszText = const_cast<char*>(heading ? heading : "");
        return static_cast<int>(this->SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&col)));
    }
    bool DeleteColumn(int index) noexcept { return this->SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(index)) != 0; }
    // A list view has no column-count message, so the count is asked of its header control. It is
    // 0 when there is no header.
    int GetColumnCount() const noexcept
    {
        HWND header = reinterpret_cast<HWND>(this->SendMessage(LVM_GETHEADER));
        return header ? static_cast<int>(::SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    }
    int GetColumnWidth(int index) const noexcept { return static_cast<int>(this->SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index))); }
    // Inserts an item at `index` with `text`; image -1: none.
    int InsertItem(int index, const char* text, int image = -1) noexcept
    {
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE;
        it.iItem = index;
        it.pszText = const_cast<char*>(text ? text : "");
        // The caller's -1 becomes I_IMAGENONE, and any other value is passed on as it is. For
        // example, -1 stores I_IMAGENONE and 2 stores image 2.
        it.iImage = image < 0 ? I_IMAGENONE : image;
        return static_cast<int>(this->SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    }
    // The item index travels in wParam, so the structure needs only the subitem and the text.
    // Subitem 0 is the item's own label.
    bool SetItemText(int item, int subItem, const char* text) noexcept
    {
        LVITEMA it{};
        it.iSubItem = subItem;
        it.pszText = const_cast<char*>(text ? text : "");
        return this->SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)) != 0;
    }
    // Same 1024-char limit and empty result on failure as the tree's GetItemText.
    CString GetItemText(int item, int subItem) const
    {
        char buf[1024] = "";
        LVITEMA it{};
        it.iSubItem = subItem;
        it.pszText = buf;
        it.cchTextMax = sizeof buf;
        this->SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
        return CString(buf);
    }
    // The item's image; -1 when it has none.
    int GetItemImage(int item) const noexcept
    {
        LVITEMA it{};
        it.mask = LVIF_IMAGE;
        it.iItem = item;
        if (!this->SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)))
            return -1;
        // I_IMAGENONE is mapped back to -1, so InsertItem and this call use the same convention.
        return it.iImage == I_IMAGENONE ? -1 : it.iImage;
    }
    bool DeleteAllItems() noexcept { return this->SendMessage(LVM_DELETEALLITEMS) != 0; }
    int GetItemCount() const noexcept { return static_cast<int>(this->SendMessage(LVM_GETITEMCOUNT)); }
    // wParam 0 acts as a mask that covers every bit, so `style` replaces all extended styles. The
    // previous styles are returned.
    DWORD SetExtendedStyle(DWORD style) noexcept { return static_cast<DWORD>(this->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style))); }
    DWORD GetExtendedStyle() const noexcept { return static_cast<DWORD>(this->SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    // The default is the small-icon list, the one report and list views show beside items.
    HIMAGELIST SetImageList(HIMAGELIST list, int which = LVSIL_SMALL) noexcept { return reinterpret_cast<HIMAGELIST>(this->SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list))); }
};

using CTreeCtrl = TreeCtrlOps<CWnd>;
using CListCtrl = ListCtrlOps<CWnd>;

// A menu loaded from the resource module; destroyed with the object.
class CMenu {
public:
    CMenu() noexcept = default;
    // Destroys whatever menu m_hMenu holds when the object goes away.
    ~CMenu() { DestroyMenu(); }
    // Copying is removed for the same reason as for CImageList: one handle would be destroyed
    // twice.
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;
    bool LoadMenu(UINT id) noexcept;
    // Null when no menu is loaded or there is no popup at `pos`.
    HMENU GetSubMenu(int pos) const noexcept { return m_hMenu ? ::GetSubMenu(m_hMenu, pos) : nullptr; }
    // Shows popup `pos` at the screen point for `owner`; the chosen command
    // arrives as WM_COMMAND (or, with TPM_RETURNCMD, is returned).
    UINT TrackPopupMenu(int pos, UINT flags, int x, int y, HWND owner) const noexcept;
    void DestroyMenu() noexcept;
    // The owned menu, null until LoadMenu succeeds.
    HMENU m_hMenu = nullptr;
};
