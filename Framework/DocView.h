// Single-document programs: command targets and command routing, the
// document, views (plain, tree and list), the frame window with its toolbar
// and status bar, the static splitter and the single-document template.
//
// Commands (menu items, accelerators, toolbar buttons) travel as ids. The
// frame offers each one to the active view, then the view's document, then
// itself, then the application; the first OnCmdMsg that returns true has
// handled it. The same road, with a CCmdUI, decides whether a menu item or
// toolbar button is enabled or checked: an item nobody handles is disabled.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <functional>
#include <vector>
#include "CommonCtrls.h"
#include "Wnd.h"

// Standard command and resource ids (the platform's values).
enum : UINT {
    ID_SEPARATOR = 0,
    ID_FILE_NEW = 0xE100,
    ID_FILE_OPEN = 0xE101,
    ID_FILE_CLOSE = 0xE102,
    ID_FILE_SAVE = 0xE103,
    ID_FILE_SAVE_AS = 0xE104,
    ID_FILE_MRU_FILE1 = 0xE110,
    ID_EDIT_COPY = 0xE122,
    ID_APP_ABOUT = 0xE140,
    ID_APP_EXIT = 0xE141,
    ID_NEXT_PANE = 0xE150,
    ID_PREV_PANE = 0xE151,
    ID_VIEW_TOOLBAR = 0xE800,
    ID_VIEW_STATUS_BAR = 0xE801,
    ID_INDICATOR_CAPS = 0xE701,
    ID_INDICATOR_NUM = 0xE702,
    ID_INDICATOR_SCRL = 0xE703,
    AFX_IDS_APP_TITLE = 0xE000,
    AFX_IDS_IDLEMESSAGE = 0xE001,
    AFX_IDW_PANE_FIRST = 0xE900,
    AFX_IDW_TOOLBAR = 0xE800,
    AFX_IDW_STATUS_BAR = 0xE801,
};

// The frame adds the document's title to its own ("Doc - App").
constexpr DWORD FWS_ADDTOTITLE = 0x00008000L;

// The state of one command's user interface (a menu item or a button).
class CCmdUI {
public:
    UINT m_nID = 0;
    HMENU m_hMenu = nullptr;      // the menu of the item, or null
    UINT m_nIndex = 0;            // its position there
    HWND m_hToolBar = nullptr;    // the toolbar of the button, or null
    bool m_bEnableChanged = false;
    bool m_bEnabled = true;       // the state of the last Enable

    virtual ~CCmdUI() = default;
    virtual void Enable(bool on = true);
    virtual void SetCheck(int check = 1);
};

// Something that handles commands.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // ui null: run command `id`; else update ui. True: handled.
    virtual bool OnCmdMsg(UINT id, CCmdUI* ui) { (void)id; (void)ui; return false; }
};

class CDocument;
class CView;
class CFrameWnd;
class CDocTemplate;

// What a frame being created is told: the document and how to make its view.
struct CCreateContext {
    CDocument* m_pCurrentDoc = nullptr;
    std::function<CView*()> m_newView;   // empty: the frame makes no view
    CDocTemplate* m_pNewDocTemplate = nullptr;
};

class CDocument : public CCmdTarget {
public:
    CDocument() = default;
    ~CDocument() override;
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    // The document operations a program overrides.
    virtual bool OnNewDocument();                  // DeleteContents, not modified, no path
    virtual bool OnOpenDocument(const char* path); // DeleteContents, not modified
    virtual bool OnSaveDocument(const char* path); // not modified
    virtual void DeleteContents() {}
    virtual void OnCloseDocument();
    // Asks to save a modified document: false when the user cancelled.
    virtual bool SaveModified();

    virtual bool IsModified() { return m_bModified; }
    virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }

    const CString& GetPathName() const noexcept { return m_strPathName; }
    virtual void SetPathName(const char* path, bool addToRecent = true);
    const CString& GetTitle() const noexcept { return m_strTitle; }
    virtual void SetTitle(const char* title);

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& GetViews() const noexcept { return m_views; }
    void UpdateAllViews(CView* sender, LPARAM hint = 0);
    CDocTemplate* GetDocTemplate() const noexcept { return m_pDocTemplate; }

    // File Save and File Save As.
    bool OnCmdMsg(UINT id, CCmdUI* ui) override;
    // Saves under `path`, or asks for a name when it is empty.
    bool DoSave(const char* path, bool replace = true);

    CDocTemplate* m_pDocTemplate = nullptr;

protected:
    CString m_strPathName;
    CString m_strTitle;
    bool m_bModified = false;
    std::vector<CView*> m_views;
};

// A view: a child window of a frame (or splitter) that shows a document.
class CView : public CWnd, public CCmdTarget {
public:
    ~CView() override;
    CDocument* GetDocument() const noexcept { return m_pDocument; }

    // Creates the view's window as a child (the frame calls it); the
    // class and style may be changed in PreCreateWindow.
    virtual bool Create(HWND parent, UINT id, const RECT& rc, CCreateContext* context);
    virtual bool PreCreateWindow(CREATESTRUCTA& cs);
    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0); }
    virtual void OnUpdate(CView* sender, LPARAM hint);
    virtual void OnDraw(HDC dc) { (void)dc; }
    // The frame this view belongs to.
    CFrameWnd* GetParentFrame() const noexcept;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

    CDocument* m_pDocument = nullptr;
    // The view is deleted with its window (as the frame owns it).
    bool m_bAutoDelete = true;

protected:
    // The window class and style of the view's window.
    virtual const char* ViewClass() const { return nullptr; }
    virtual DWORD ViewStyle() const { return 0; }
};

// A view that is a common control: tree or list.
class CTreeView : public TreeCtrlOps<CView> {
public:
    TreeCtrlOps<CView>& GetTreeCtrl() noexcept { return *this; }
protected:
    const char* ViewClass() const override { return WC_TREEVIEWA; }
    DWORD ViewStyle() const override { return 0; }
};

class CListView : public ListCtrlOps<CView> {
public:
    ListCtrlOps<CView>& GetListCtrl() noexcept { return *this; }
protected:
    const char* ViewClass() const override { return WC_LISTVIEWA; }
    DWORD ViewStyle() const override { return 0; }
};

// A toolbar from a toolbar resource (type 241: version 1, button width and
// height, count, then the ids, 0 for a separator) and the bitmap of the same id.
class CToolBar : public CWnd {
public:
    bool CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT | TBSTYLE_TOOLTIPS,
                  DWORD style = WS_CHILD | WS_VISIBLE | CCS_TOP, UINT id = AFX_IDW_TOOLBAR);
    bool LoadToolBar(UINT resourceId);
    // Docking sides are recorded; the bar is always docked at the top.
    void EnableDocking(DWORD sides) noexcept { m_dwDockStyle = sides; }
    int GetButtonCount() const noexcept { return static_cast<int>(SendMessage(TB_BUTTONCOUNT)); }
    UINT GetItemID(int index) const noexcept;
    DWORD m_dwDockStyle = 0;
    SIZE m_sizeButton{0, 0};
};

// A status bar: the message pane and the indicators (caps, num, scroll lock).
class CStatusBar : public CWnd {
public:
    bool Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CCS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
    bool SetIndicators(const UINT* ids, int count);
    bool SetPaneText(int index, const char* text) noexcept;
    CString GetPaneText(int index) const;
    // Shows the key states in the indicator panes.
    void UpdateIndicators();
    std::vector<UINT> m_ids;
};

// A static splitter: rows x columns of panes, each column as wide as set,
// the last one taking what is left; the bars between columns can be dragged.
class CSplitterWnd : public CWnd {
public:
    bool CreateStatic(CWnd* parent, int rows, int cols, DWORD style = WS_CHILD | WS_VISIBLE,
                      UINT id = AFX_IDW_PANE_FIRST);
    // Creates `view` (a new object; the splitter's window owns it from here) as
    // pane (row, col) with the initial size.
    bool CreateView(int row, int col, CView* view, SIZE initial, CCreateContext* context);
    CWnd* GetPane(int row, int col) const noexcept;
    int GetRowCount() const noexcept { return m_nRows; }
    int GetColumnCount() const noexcept { return m_nCols; }
    void SetColumnInfo(int col, int ideal, int min);
    int GetColumnWidth(int col) const noexcept;
    void RecalcLayout();
    // Puts the focus on the next (or previous) pane.
    void ActivateNext(bool previous = false);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    static constexpr int kBarWidth = 6;

private:
    int m_nRows = 0, m_nCols = 0;
    std::vector<CWnd*> m_panes;
    std::vector<int> m_colWidths;
    int m_nDragCol = -1;
    int BarAt(int x) const;
};

class CFrameWnd : public CWnd, public CCmdTarget {
public:
    CFrameWnd() = default;
    ~CFrameWnd() override = default;

    // Creates the frame from resource `id`: its menu, accelerators, icon and
    // title (the first line of string `id`).
    virtual bool LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                           CCreateContext* context = nullptr);
    virtual bool PreCreateWindow(CREATESTRUCTA& cs);
    // WM_CREATE: the control bars (return -1 to fail the creation).
    virtual int OnCreate(CREATESTRUCTA* cs);
    // Creates the client: by default one view from the context.
    virtual bool OnCreateClient(CREATESTRUCTA* cs, CCreateContext* context);
    virtual void RecalcLayout();
    virtual void OnUpdateFrameTitle(bool addToTitle);
    void InitialUpdateFrame(CDocument* doc, bool makeVisible = true);

    CView* GetActiveView() const noexcept { return m_pActiveView; }
    void SetActiveView(CView* view) noexcept { m_pActiveView = view; }
    CDocument* GetActiveDocument() const noexcept;
    // Shows or hides a control bar and lays the frame out again.
    void ShowControlBar(CWnd* bar, bool show);
    // Updates the enabled and checked state of the toolbar's buttons.
    void UpdateToolBarState(CToolBar* bar);
    void SetMessageText(const char* text);
    // Runs command `id` through the routing; false when nobody handled it.
    bool RouteCommand(UINT id);
    bool RouteUpdate(CCmdUI* ui);

    bool OnCmdMsg(UINT id, CCmdUI* ui) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool PreTranslateMessage(MSG* msg) override;
    void PostNcDestroy() override;
    // A close that came while a modal window of the frame's own was up (a
    // file dialog, a message box, a box of a file dialog's own) waits until
    // that window's loop has returned: the windows are declined one at a
    // time, innermost first (No, else Cancel, else OK, pressed as the user
    // would), each once the one inside it has gone, and the frame closes once
    // the command that showed them has returned, or at the next idle time
    // when no command did. Posts that close; false when none waits or a
    // modal window is still up.
    bool CloseIfPending();

    CString m_strTitle;
    HACCEL m_hAccelTable = nullptr;
    UINT m_nIDHelp = 0;
    bool m_bAutoDelete = true;     // delete this object when the window is gone
    CToolBar* m_pToolBar = nullptr;   // set by OnCreate of a program with bars
    CStatusBar* m_pStatusBar = nullptr;
    CWnd* m_pClient = nullptr;         // the view or splitter that fills the frame

protected:
    CView* m_pActiveView = nullptr;
    CDocument* m_pDocument = nullptr;       // the document of the frame
    CCreateContext* m_pContext = nullptr;   // during creation only
    void OnInitMenuPopup(HMENU menu);
    void OnMenuSelect(UINT id, UINT flags);

private:
    void DeclineInnermostModal();

    int m_nCommandDepth = 0;          // commands running (one inside another's modal loop too)
    bool m_bClosePending = false;     // a close waits for the modal windows' loops
    HWND m_hDeclined = nullptr;       // the modal window last declined
};

// Makes a document, its frame and its first view.
class CDocTemplate : public CCmdTarget {
public:
    using DocFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CFrameWnd*()>;
    using ViewFactory = std::function<CView*()>;
    CDocTemplate(UINT id, DocFactory doc, FrameFactory frame, ViewFactory view);
    ~CDocTemplate() override = default;

    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };
    // One line of string `id`; false when it is missing or empty.
    bool GetDocString(CString& text, DocStringIndex index) const;
    virtual CDocument* OpenDocumentFile(const char* path, bool makeVisible = true) = 0;

    UINT m_nIDResource;
    CString m_strDocStrings;

protected:
    DocFactory m_newDoc;
    FrameFactory m_newFrame;
    ViewFactory m_newView;
};

// One document and one frame for the program's life; a new or opened file
// reuses them.
class CSingleDocTemplate : public CDocTemplate {
public:
    using CDocTemplate::CDocTemplate;
    ~CSingleDocTemplate() override;
    CDocument* OpenDocumentFile(const char* path, bool makeVisible = true) override;
    CDocument* GetDocument() const noexcept { return m_pOnlyDoc; }
    CFrameWnd* GetFrame() const noexcept { return m_pFrame; }
    void FrameGone() noexcept { m_pFrame = nullptr; }

private:
    CDocument* m_pOnlyDoc = nullptr;
    CFrameWnd* m_pFrame = nullptr;
};

// The command line as the program's start-up reads it: a file to open
// ("/k" and other switches are left to the program).
class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FileNothing };
    ShellCommand m_nShellCommand = FileNew;
    CString m_strFileName;
    virtual ~CCommandLineInfo() = default;
    // One argument (without a leading "/" or "-" when flag is true).
    virtual void ParseParam(const char* param, bool flag, bool last);
};
