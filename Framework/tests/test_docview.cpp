// Single-document programs: template, document, frame with toolbar and
// status bar, static splitter with tree and list panes, command routing and
// the profile's recent-file list.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "DocView.h"
#include "Raii.h"
#include "FileDialog.h"
#include "WinApp.h"
#include "test_resource.h"
#include "test_support.h"

namespace {

using Log = std::vector<std::string>;
// One log shared by the document and the views of every test; SetUp clears it, and tests clear it
// again between phases.
Log g_log;

// `failOpen` makes OnOpenDocument fail after logging. In OnCmdMsg a null `ui` means run the
// command and a non-null one asks for its menu state: ID_TEST_REFRESH is enabled and counted;
// ID_TEST_DISABLED is disabled and logs only if it runs anyway.
class TestDoc : public CDocument {
public:
    bool failOpen = false;
    int refreshes = 0;
    bool OnNewDocument() override
    {
        if (!CDocument::OnNewDocument())
            return false;
        g_log.push_back("doc:new");
        return true;
    }
    bool OnOpenDocument(const char* path) override
    {
        g_log.push_back(std::string("doc:open ") + path);
        // The log line comes before the failure, so a failed open leaves exactly one entry, which
        // the open test counts.
        if (failOpen)
            return false;
        return CDocument::OnOpenDocument(path);
    }
    bool OnCmdMsg(UINT id, CCmdUI* ui) override
    {
        if (id == ID_TEST_REFRESH) {
            if (!ui)
                ++refreshes;
            // Returning true with `ui` untouched leaves the item enabled.
            return true;
        }
        if (id == ID_TEST_DISABLED) {
            if (ui)
                ui->Enable(false);
            else
                g_log.push_back("doc:disabled ran");
            return true;
        }
        return CDocument::OnCmdMsg(id, ui);
    }
};

// Adds tree styles before creation and counts selection changes reflected to it by its parent;
// both the ANSI and the wide code are accepted, and any other notification returns false so it is
// handled elsewhere.
class TreePane : public CTreeView {
public:
    int selections = 0;
    void OnInitialUpdate() override { g_log.push_back("tree:initial"); }
    bool PreCreateWindow(CREATESTRUCTA& cs) override
    {
        cs.style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
        return true;
    }
    bool OnReflectedNotify(NMHDR* header, LRESULT* result) override
    {
        if (header->code != TVN_SELCHANGEDA && header->code != TVN_SELCHANGEDW)
            return false;
        ++selections;
        *result = 0;
        return true;
    }
};

// Handles only ID_TEST_EXPORT; false for every other id lets routing go on to the document.
class ListPane : public CListView {
public:
    int exports = 0;
    void OnInitialUpdate() override { g_log.push_back("list:initial"); }
    bool OnCmdMsg(UINT id, CCmdUI* ui) override
    {
        if (id != ID_TEST_EXPORT)
            return false;
        if (!ui)
            ++exports;
        return true;
    }
};

class TestFrame : public CFrameWnd {
public:
    CToolBar toolBar;
    CStatusBar statusBar;
    CSplitterWnd splitter;
    bool splitterClient = true;
    bool PreCreateWindow(CREATESTRUCTA& cs) override
    {
        // The base result is ignored; clearing FWS_ADDTOTITLE keeps the caption at the template's
        // "Test Viewer" after a file is opened.
        CFrameWnd::PreCreateWindow(cs);
        cs.style &= ~FWS_ADDTOTITLE;
        return true;
    }
    int OnCreate(CREATESTRUCTA* cs) override
    {
        // -1 from OnCreate fails the frame's creation, as does any bar that fails below.
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        if (!toolBar.CreateEx(this) || !toolBar.LoadToolBar(IDR_TESTDOC))
            return -1;
        toolBar.EnableDocking(0xF000);
        // ID_SEPARATOR is the message pane, which shows "Ready"; the four entries are passed as
        // the count and match the four parts the test reads from the status bar.
        static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
        if (!statusBar.Create(this) || !statusBar.SetIndicators(indicators, 4))
            return -1;
        // The frame gets the bars here; the layout test expects the splitter to get only the
        // height the visible bars leave.
        m_pToolBar = &toolBar;
        m_pStatusBar = &statusBar;
        return 0;
    }
    bool OnCreateClient(CREATESTRUCTA* cs, CCreateContext* context) override
    {
        // With `splitterClient` false the frame's own client creation is used instead.
        if (!splitterClient)
            return CFrameWnd::OnCreateClient(cs, context);
        if (!splitter.CreateStatic(this, 1, 2))
            return false;
        RECT rc;
        GetClientRect(&rc);
        // The right pane is made before the left, which is why the list's initial update is logged
        // before the tree's; the tree asks for a quarter of the client width, which the layout
        // test checks within 40 pixels.
        if (!splitter.CreateView(0, 1, new ListPane, SIZE{0, 0}, context))
            return false;
        if (!splitter.CreateView(0, 0, new TreePane, SIZE{rc.right / 4, 0}, context))
            return false;
        // The splitter becomes the frame's client, and the tree is made active, so a command only
        // the list handles does nothing until the list gets the focus.
        m_pClient = &splitter;
        SetActiveView(static_cast<CView*>(splitter.GetPane(0, 0)));
        return true;
    }
};

// Each test starts with no profile key, so the recent-file list is empty, and with a template that
// the app owns; LoadStdProfileSettings(4) caps the list at four files.
class SingleDocument : public ::testing::Test {
protected:
    std::unique_ptr<CWinApp> app;
    CSingleDocTemplate* tmpl = nullptr;
    std::string folder = "C:\\framework-docview";

    void SetUp() override
    {
        g_log.clear();
        ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\FrameworkTests");
        ::CreateDirectoryA(folder.c_str(), nullptr);
        app = std::make_unique<CWinApp>("DocView");
        app->SetRegistryKey("FrameworkTests");
        app->LoadStdProfileSettings(4);
        // Factories make each new document and frame; the null last argument leaves the views to
        // OnCreateClient.
        tmpl = new CSingleDocTemplate(IDR_TESTDOC, [] { return new TestDoc; }, [] { return new TestFrame; }, nullptr);
        app->AddDocTemplate(tmpl);
        AfxResetQuitRequest();
    }
    void TearDown() override
    {
        app.reset();   // the template, its frame and document go with it
        PumpPending();
        TakeQuit();
        AfxResetQuitRequest();
        ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\FrameworkTests");
    }
    // Makes an empty file in the test folder; CREATE_ALWAYS empties an existing one.
    std::string MakeFile(const char* name)
    {
        std::string path = folder + "\\" + name;
        HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ::CloseHandle(h);
        return path;
    }
    // The casts hold because the fixture's template makes only TestFrame and TestDoc.
    TestFrame* Frame() const { return static_cast<TestFrame*>(tmpl->GetFrame()); }
    TestDoc* Doc() const { return static_cast<TestDoc*>(tmpl->GetDocument()); }
};

// Longer captions are cut to fit the 256-byte buffer.
std::string Title(HWND hwnd)
{
    char t[256] = "";
    ::GetWindowTextA(hwnd, t, sizeof t);
    return t;
}

} // namespace

TEST_F(SingleDocument, NewThenOpenReuseTheOneDocumentAndFrameAndRunTheInitialUpdates)
{
    CCommandLineInfo none;
    // A default CCommandLineInfo asks for a new document, which makes the frame, the main window
    // and both views.
    ASSERT_TRUE(app->ProcessShellCommand(none));
    ASSERT_NE(nullptr, Frame());
    EXPECT_EQ(static_cast<CWnd*>(Frame()), app->m_pMainWnd);
    EXPECT_TRUE(Frame()->IsWindowVisible());
    EXPECT_EQ(std::string("Test Viewer"), Title(Frame()->m_hWnd)) << "the frame keeps the template's title";
    // Every view of the document, in the order they were made (the right pane first).
    EXPECT_EQ((Log{"doc:new", "list:initial", "tree:initial"}), g_log);
    EXPECT_TRUE(Doc()->GetPathName().IsEmpty());

    g_log.clear();
    std::string a = MakeFile("a.tst");
    CFrameWnd* frame = Frame();
    CDocument* doc = Doc();
    // One document per template: opening a file reuses the document and frame, and both views get
    // their initial update again.
    EXPECT_EQ(doc, app->OpenDocumentFile(a.c_str()));
    EXPECT_EQ(frame, Frame());
    EXPECT_EQ((Log{"doc:open " + a, "list:initial", "tree:initial"}), g_log);
    EXPECT_EQ(a, Doc()->GetPathName().str());
    // The title is the file name without its folder.
    EXPECT_EQ(std::string("a.tst"), Doc()->GetTitle().str());

    // A file that cannot be opened leaves the open document as it was.
    g_log.clear();
    Doc()->failOpen = true;
    EXPECT_EQ(nullptr, app->OpenDocumentFile(MakeFile("b.tst").c_str()));
    EXPECT_EQ(frame, Frame());
    EXPECT_EQ(a, Doc()->GetPathName().str());
    EXPECT_EQ(1u, g_log.size()) << "no initial update after a failed open";
}

TEST_F(SingleDocument, AFileNamedOnTheCommandLineThatCannotBeOpenedEndsTheStartUp)
{
    CCommandLineInfo info;
    info.ParseParam("k", true, false);
    // The last parameter names a file, so the command becomes FileOpen.
    info.ParseParam("C:\\framework-docview\\missing.tst", false, true);
    EXPECT_EQ(CCommandLineInfo::FileOpen, info.m_nShellCommand);
    EXPECT_EQ(std::string("C:\\framework-docview\\missing.tst"), info.m_strFileName.str());

    // `tmpl` now names the second template, so Frame() below checks the frame made for the file
    // that could not be opened.
    tmpl = new CSingleDocTemplate(IDR_TESTDOC, [] {
        auto* d = new TestDoc;
        d->failOpen = true;
        return d;
    }, [] { return new TestFrame; }, nullptr);
    app->AddDocTemplate(tmpl);
    EXPECT_FALSE(app->ProcessShellCommand(info));
    EXPECT_EQ(nullptr, Frame()) << "the frame made for the file is gone again";
    EXPECT_EQ(nullptr, app->m_pMainWnd);
}

TEST_F(SingleDocument, CommandsGoToTheActiveViewThenTheDocumentAndMenusShowWhatIsHandled)
{
    CCommandLineInfo none;
    ASSERT_TRUE(app->ProcessShellCommand(none));
    TestFrame* f = Frame();
    ListPane* list = static_cast<ListPane*>(f->splitter.GetPane(0, 1));
    TreePane* tree = static_cast<TreePane*>(f->splitter.GetPane(0, 0));
    ASSERT_NE(nullptr, list);
    ASSERT_NE(nullptr, tree);

    // The tree is active and does not handle refresh, so the command falls through to the
    // document.
    f->SendMessage(WM_COMMAND, ID_TEST_REFRESH, 0);
    EXPECT_EQ(1, Doc()->refreshes);
    // Export is the list's: it runs only while the list is the active view.
    f->SendMessage(WM_COMMAND, ID_TEST_EXPORT, 0);
    EXPECT_EQ(0, list->exports);
    // Giving the list the focus makes it the active view.
    list->SetFocus();
    EXPECT_EQ(static_cast<CView*>(list), f->GetActiveView());
    f->SendMessage(WM_COMMAND, ID_TEST_EXPORT, 0);
    EXPECT_EQ(1, list->exports);
    // A command its handler disables does not run.
    f->SendMessage(WM_COMMAND, ID_TEST_DISABLED, 0);
    EXPECT_EQ(g_log.end(), std::find(g_log.begin(), g_log.end(), "doc:disabled ran"));

    HMENU file = ::GetSubMenu(::GetMenu(f->m_hWnd), 0);
    HMENU view = ::GetSubMenu(::GetMenu(f->m_hWnd), 1);
    // The lParam of WM_INITMENUPOPUP is the submenu's index; the frame asks every handler on the
    // route for each item's state.
    f->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
    f->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), 1);
    struct Item { HMENU menu; UINT id; bool enabled; bool checked; };
    const Item items[] = {
        {file, ID_FILE_OPEN, true, false},
        {file, ID_FILE_SAVE_AS, true, false},
        {file, ID_TEST_EXPORT, true, false},
        {file, ID_TEST_REFRESH, true, false},
        {file, ID_TEST_UNHANDLED, false, false},
        {file, ID_TEST_DISABLED, false, false},
        {file, ID_APP_EXIT, true, false},
        {view, ID_VIEW_TOOLBAR, true, true},
        {view, ID_VIEW_STATUS_BAR, true, true},
    };
    for (const Item& i : items) {
        UINT state = ::GetMenuState(i.menu, i.id, MF_BYCOMMAND);
        EXPECT_EQ(i.enabled, (state & MF_GRAYED) == 0) << i.id;
        EXPECT_EQ(i.checked, (state & MF_CHECKED) != 0) << i.id;
    }

    // Accelerators become commands in the message loop.
    tree->SetFocus();
    // F5 must be bound to ID_TEST_REFRESH in the frame's accelerators: PreTranslateMessage turns
    // the key into that command, and the document's count goes from 1 to 2.
    MSG msg{tree->m_hWnd, WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
    EXPECT_TRUE(app->PreTranslateMessage(&msg));
    EXPECT_EQ(2, Doc()->refreshes);
}

TEST_F(SingleDocument, ControlBarsSplitterPanesAndTheirNotifications)
{
    CCommandLineInfo none;
    ASSERT_TRUE(app->ProcessShellCommand(none));
    TestFrame* f = Frame();
    ::MoveWindow(f->m_hWnd, 0, 0, 800, 600, TRUE);
    PumpPending();

    // Toolbar: Open, a separator, Refresh; tooltips are the strings' second lines.
    ASSERT_EQ(3, f->toolBar.GetButtonCount());
    EXPECT_EQ(ID_FILE_OPEN, f->toolBar.GetItemID(0));
    EXPECT_EQ(ID_SEPARATOR, f->toolBar.GetItemID(1));
    EXPECT_EQ(ID_TEST_REFRESH, f->toolBar.GetItemID(2));
    NMTTDISPINFOA tip{};
    tip.hdr.code = TTN_GETDISPINFOA;
    tip.hdr.idFrom = ID_TEST_REFRESH;
    // The frame answers the tooltip request from the command's string; the toolbar is not
    // involved.
    f->SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tip));
    EXPECT_STREQ("Refresh", tip.lpszText);
    // The status bar starts with the idle message and four panes.
    EXPECT_EQ(4, f->statusBar.SendMessage(SB_GETPARTS, 0, 0));
    EXPECT_EQ(std::string("Ready"), f->statusBar.GetPaneText(0).str());
    // Selecting a menu item shows that command's prompt in the message pane.
    f->SendMessage(WM_MENUSELECT, MAKEWPARAM(ID_TEST_EXPORT, MF_STRING), 0);
    EXPECT_EQ(std::string("Export the view"), f->statusBar.GetPaneText(0).str());

    // The splitter fills what the bars leave; the left pane is a quarter wide.
    RECT client, split, tb, sb;
    f->GetClientRect(&client);
    f->splitter.GetWindowRect(&split);
    f->toolBar.GetWindowRect(&tb);
    f->statusBar.GetWindowRect(&sb);
    // Worked as: splitter height = client height - toolbar height - status bar height.
    EXPECT_EQ(client.bottom - (tb.bottom - tb.top) - (sb.bottom - sb.top), split.bottom - split.top);
    int left = f->splitter.GetColumnWidth(0);
    int right = f->splitter.GetColumnWidth(1);
    EXPECT_NEAR(client.right / 4, left, 40);
    // The two columns and one bar of kBarWidth together fill the whole client width.
    EXPECT_EQ(client.right, left + CSplitterWnd::kBarWidth + right);

    // Hiding the toolbar gives its room to the splitter.
    f->SendMessage(WM_COMMAND, ID_VIEW_TOOLBAR, 0);
    EXPECT_FALSE(f->toolBar.IsWindowVisible());
    RECT grown;
    f->splitter.GetWindowRect(&grown);
    EXPECT_EQ((split.bottom - split.top) + (tb.bottom - tb.top), grown.bottom - grown.top);

    // F6 moves the focus between the panes.
    CWnd* tree = f->splitter.GetPane(0, 0);
    CWnd* list = f->splitter.GetPane(0, 1);
    tree->SetFocus();
    f->SendMessage(WM_COMMAND, ID_NEXT_PANE, 0);
    EXPECT_EQ(list->m_hWnd, ::GetFocus());
    // With two panes the next pane after the list is the tree again.
    f->SendMessage(WM_COMMAND, ID_NEXT_PANE, 0);
    EXPECT_EQ(tree->m_hWnd, ::GetFocus());

    // A tree's selection change is reflected to the tree's own object.
    auto& t = static_cast<TreePane*>(tree)->GetTreeCtrl();
    HTREEITEM root = t.InsertItem("All Sessions (1)", 0, 0);
    ASSERT_NE(nullptr, root);
    HTREEITEM child = t.InsertItem("Update session", 1, 1, root);
    EXPECT_TRUE(t.SetItemData(root, static_cast<DWORD_PTR>(-1)));
    EXPECT_TRUE(t.SetItemData(child, 0));
    t.Expand(root);
    // Selecting the root makes the tree send a selection change to the splitter, its parent, which
    // reflects it to TreePane; one change, one count.
    t.SelectItem(root);
    EXPECT_EQ(1, static_cast<TreePane*>(tree)->selections);
    EXPECT_EQ(root, t.GetSelectedItem());
    EXPECT_EQ(static_cast<DWORD_PTR>(-1), t.GetItemData(root));
    EXPECT_EQ(child, t.GetChildItem(root));
    EXPECT_EQ(std::string("Update session"), t.GetItemText(child).str());
    EXPECT_EQ(2u, t.GetCount());
    EXPECT_TRUE(t.DeleteAllItems());
    EXPECT_EQ(0u, t.GetCount());
    EXPECT_NE(0u, tree->GetStyle() & TVS_HASBUTTONS) << "PreCreateWindow styles the tree";

    // The list: columns, items with and without an image, sub-items.
    auto& l = static_cast<ListPane*>(list)->GetListCtrl();
    l.ModifyStyle(LVS_TYPEMASK, LVS_REPORT);
    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0));
    images.Add(::LoadIcon(nullptr, IDI_INFORMATION));
    images.Add(::LoadIcon(nullptr, IDI_WARNING));
    EXPECT_EQ(2, images.GetImageCount());
    l.SetImageList(images.GetSafeHandle());
    EXPECT_EQ(0, l.InsertColumn(0, "Date", LVCFMT_LEFT, 90));
    EXPECT_EQ(1, l.InsertColumn(1, "Action", LVCFMT_LEFT, 210));
    EXPECT_EQ(2, l.GetColumnCount());
    EXPECT_EQ(210, l.GetColumnWidth(1));
    EXPECT_EQ(0, l.InsertItem(0, "2026-12-15", 0));
    EXPECT_EQ(1, l.InsertItem(1, "2026-12-16"));
    EXPECT_TRUE(l.SetItemText(1, 1, "-- CSUPDATER END   --"));
    EXPECT_EQ(std::string("-- CSUPDATER END   --"), l.GetItemText(1, 1).str());
    EXPECT_EQ(0, l.GetItemImage(0));
    // An item inserted without an image reports -1.
    EXPECT_EQ(-1, l.GetItemImage(1));
    l.SetExtendedStyle(LVS_EX_GRIDLINES);
    EXPECT_EQ(static_cast<DWORD>(LVS_EX_GRIDLINES), l.GetExtendedStyle());
    EXPECT_TRUE(l.DeleteColumn(1));
    EXPECT_EQ(1, l.GetColumnCount());
    // Detaches the images from the list before the local image list goes out of scope.
    l.SetImageList(nullptr);
}

TEST_F(SingleDocument, ClosingTheFrameEndsTheProgramsLoop)
{
    CCommandLineInfo none;
    ASSERT_TRUE(app->ProcessShellCommand(none));
    // Exit makes the frame go away while messages are pumped; the test then waits for it to be
    // gone and checks that a quit with code 0 was requested.
    Frame()->SendMessage(WM_COMMAND, ID_APP_EXIT, 0);
    int code = -1;
    ASSERT_TRUE(PumpUntil([&] { return Frame() == nullptr; }));
    EXPECT_TRUE(AfxQuitRequested(&code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(nullptr, app->m_pMainWnd);
    // Closing the frame does not delete the document, which stays with its template.
    EXPECT_NE(nullptr, Doc()) << "the document lives as long as its template";
}

TEST_F(SingleDocument, TheRecentFileListKeepsFourNewestFirstInTheProfile)
{
    CCommandLineInfo none;
    ASSERT_TRUE(app->ProcessShellCommand(none));
    std::vector<std::string> paths;
    for (const char* n : {"1.tst", "2.tst", "3.tst", "4.tst", "5.tst"})
        paths.push_back(MakeFile(n));
    for (const std::string& p : paths)
        ASSERT_NE(nullptr, app->OpenDocumentFile(p.c_str()));
    // Reopening 3.tst puts it first; with the cap of four the list becomes 3, 5, 4, 2 and 1.tst
    // drops off.
    ASSERT_NE(nullptr, app->OpenDocumentFile(paths[2].c_str()));   // again: moves to the front
    const std::vector<std::string> expected{paths[2], paths[4], paths[3], paths[1]};
    EXPECT_EQ(expected, app->GetRecentFiles());

    // What a new start reads back: HKCU\Software\<key>\<app>\Recent File List.
    raii::RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\FrameworkTests\\DocView\\Recent File List", 0,
                                             KEY_READ, key.put()));
    char value[MAX_PATH] = "";
    DWORD size = sizeof value;
    // "File1" holds the newest entry.
    ASSERT_EQ(ERROR_SUCCESS, ::RegQueryValueExA(key.get(), "File1", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size));
    EXPECT_EQ(paths[2], std::string(value));
    // Loading the profile again yields the same list in the same order.
    app->LoadStdProfileSettings(4);
    EXPECT_EQ(expected, app->GetRecentFiles());

    EXPECT_TRUE(app->WriteProfileInt("Settings", "Width", 640));
    EXPECT_EQ(640u, app->GetProfileInt("Settings", "Width", 1));
    // A missing value gives the default passed in.
    EXPECT_EQ(7u, app->GetProfileInt("Settings", "Missing", 7));
    // "Width" is stored as a number, so reading it as a string gives the default.
    EXPECT_EQ(std::string("dflt"), app->GetProfileString("Settings", "Width", "dflt").str()) << "a number is no text";
}

TEST(CFileDialog, FiltersAndTemplateStrings)
{
    const std::string f = CFileDialog::MakeFilter("CSV (Comma delimited) (*.csv)|*.csv|All files (*.*)|*.*||");
    // The separators become NULs; two more NULs end the list in any case.
    EXPECT_EQ(std::string("CSV (Comma delimited) (*.csv)\0*.csv\0All files (*.*)\0*.*\0\0", 57) + std::string(2, '\0'), f);
    CFileDialog save(false, "csv", nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_LONGNAMES,
                     "A|*.a||");
    save.SetTitle("Export");
    EXPECT_STREQ("Export", save.m_ofn.lpstrTitle);
    EXPECT_STREQ("csv", save.m_ofn.lpstrDefExt);
    EXPECT_NE(0u, save.m_ofn.Flags & OFN_OVERWRITEPROMPT);
    // Seven bytes: "A", NUL, "*.a", NUL, NUL.
    EXPECT_EQ(0, std::memcmp(save.m_ofn.lpstrFilter, "A\0*.a\0\0", 7));

    // Null factories: the template is used only to read its string's fields.
    CSingleDocTemplate t(IDR_TESTDOC, nullptr, nullptr, nullptr);
    CString s;
    EXPECT_TRUE(t.GetDocString(s, CDocTemplate::windowTitle));
    EXPECT_EQ(std::string("Test Viewer"), s.str());
    EXPECT_TRUE(t.GetDocString(s, CDocTemplate::filterName));
    EXPECT_EQ(std::string("Test Files (*.tst)"), s.str());
    EXPECT_TRUE(t.GetDocString(s, CDocTemplate::filterExt));
    EXPECT_EQ(std::string(".tst"), s.str());
    // False when the template's string has no value for that field.
    EXPECT_FALSE(t.GetDocString(s, CDocTemplate::docName));
}
