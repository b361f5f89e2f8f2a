// The viewer in-process on real files: the tree and list it shows, Refresh,
// Clear log, Open, Save and Export with their failures, and the about box.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DialogWatch.h"
#include "LindrelApp.h"
#include "LindrelDoc.h"
#include "LogView.h"
#include "MainFrm.h"
#include "Raii.h"
#include "Registry.h"
#include "SessionView.h"
#include "TabLogFile.h"
#include "ViewerTestSupport.h"
#include "resource.h"

namespace {

using doubles::BoxAnswerer;
using doubles::DialogAnswerer;
// Caption of the box that Clear log asks its question in, which is what BoxAnswerer matches on. It
// differs from the frame's own window text ("Castrel Log Viewer"), so the two are not
// interchangeable in the tests.
constexpr char kAppTitle[] = "Castrel for Quillmar Log Viewer";

// One row of the list pane as the tests see it: the text of every column plus the row's image
// index. Equality lets whole panes be compared with EXPECT_EQ in one step.
struct ListLine {
    std::vector<std::string> texts;
    int image;
    bool operator==(const ListLine& o) const { return texts == o.texts && image == o.image; }
};
// Prints a row so that a failed EXPECT_EQ on vectors of rows shows every text and the image.
std::ostream& operator<<(std::ostream& os, const ListLine& l)
{
    os << "{";
    for (auto& t : l.texts)
        os << "'" << t << "' ";
    return os << "img " << l.image << "}";
}

// One child of the tree's root: its label and its item data. The item data is the session's index
// in file order, and the root itself holds -1.
struct TreeItem {
    std::string text;
    INT_PTR data;
    bool operator==(const TreeItem& o) const { return text == o.text && data == o.data; }
};
std::ostream& operator<<(std::ostream& os, const TreeItem& t) { return os << "{" << t.text << ", " << t.data << "}"; }

// One text the pane drew, as an enhanced metafile recorded it: the text, where
// it starts, and the colours and font in force.
struct DrawnText {
    std::string text;
    // The reference point of the text record, in the metafile's logical units.
    POINT at;
    COLORREF color;
    COLORREF background;
    DWORD font;   // the object of the last EMR_SELECTOBJECT (stock objects: 0x80000000 | index)
};

// State carried across the records of one metafile walk. The colour, background and font fields
// hold the last value a record set, and each text is stamped with them. Until a record sets them,
// the defaults given here apply.
struct MetafileWalk {
    std::vector<DrawnText> texts;
    COLORREF color = 0, background = 0xFFFFFF;
    DWORD font = 0;
    // Only BitBlt records are collected. ExpectNoSessionsPainted looks among them for the fill of
    // the area below the top band.
    std::vector<RECTL> fills;   // the destination rectangles of pattern fills
};

// Callback for EnumEnhMetaFile, with lp carrying the MetafileWalk. State-changing records update
// the walk, and each text record is appended with the state then in force. Records of any other
// type are skipped.
int CALLBACK CollectDrawing(HDC, HANDLETABLE*, const ENHMETARECORD* rec, int, LPARAM lp)
{
    auto* walk = reinterpret_cast<MetafileWalk*>(lp);
    switch (rec->iType) {
    case EMR_SETTEXTCOLOR:
        walk->color = reinterpret_cast<const EMRSETTEXTCOLOR*>(rec)->crColor;
        break;
    case EMR_SETBKCOLOR:
        walk->background = reinterpret_cast<const EMRSETBKCOLOR*>(rec)->crColor;
        break;
    case EMR_SELECTOBJECT:
        walk->font = reinterpret_cast<const EMRSELECTOBJECT*>(rec)->ihObject;
        break;
    case EMR_BITBLT: {
        const auto* b = reinterpret_cast<const EMRBITBLT*>(rec);
        // Turns origin plus extent into a rectangle. For example, xDest 0, yDest 10, cxDest 300,
        // cyDest 190 gives {0, 10, 300, 200}.
        walk->fills.push_back({b->xDest, b->yDest, b->xDest + b->cxDest, b->yDest + b->cyDest});
        break;
    }
    case EMR_EXTTEXTOUTW: {
        const auto* t = reinterpret_cast<const EMREXTTEXTOUTW*>(rec);
        // offString counts bytes from the start of the whole record, not from emrtext, hence the
        // cast to BYTE* of rec.
        const auto* chars = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(rec) + t->emrtext.offString);
        std::string text;
        // nChars counts characters, not bytes.
        for (DWORD i = 0; i < t->emrtext.nChars; ++i)
            text += chars[i] < 0x80 ? static_cast<char>(chars[i]) : '?';
        walk->texts.push_back({text, {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y}, walk->color,
                               walk->background, walk->font});
        break;
    }
    case EMR_EXTTEXTOUTA: {
        const auto* t = reinterpret_cast<const EMREXTTEXTOUTA*>(rec);
        const char* chars = reinterpret_cast<const char*>(rec) + t->emrtext.offString;
        // The ANSI form is copied byte for byte with no conversion.
        walk->texts.push_back({std::string(chars, t->emrtext.nChars),
                               {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y}, walk->color,
                               walk->background, walk->font});
        break;
    }
    default:
        break;
    }
    // A nonzero return keeps the enumeration going, so every record is seen.
    return 1;
}

// What the window draws when it is captured (WM_PRINTCLIENT into a metafile).
MetafileWalk Capture(HWND window)
{
    // If the metafile cannot be created, the caller gets an empty walk, which reads as "nothing
    // drawn".
    MetafileWalk walk;
    // No reference device and no file name: the metafile is recorded in memory against the screen.
    HDC dc = ::CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    if (!dc)
        return walk;
    ::SendMessageA(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    HENHMETAFILE emf = ::CloseEnhMetaFile(dc);
    if (emf) {
        // No device context is passed to the enumeration, so the records are only read by the
        // callback and not played onto anything.
        RECT frame{0, 0, 1, 1};
        ::EnumEnhMetaFile(nullptr, emf, CollectDrawing, &walk, &frame);
        ::DeleteEnhMetaFile(emf);
    }
    return walk;
}

// The pixels of the window captured into a memory bitmap (WM_PRINTCLIENT),
// top-down, one COLORREF-like 0x00RRGGBB value each.
std::vector<DWORD> CapturePixels(HWND window, int width, int height)
{
    // Returns an empty vector if the DC or the DIB cannot be made. Callers check the size first.
    std::vector<DWORD> pixels;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so pixel (x, y) is at index y * width + x.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bmp = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc && bmp && bits) {
        HGDIOBJ old = ::SelectObject(dc, bmp);
        RECT all{0, 0, width, height};
        ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
        ::SendMessageA(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
        ::GdiFlush();
        const DWORD* p = static_cast<const DWORD*>(bits);
        // The product is formed in size_t so that a large client area cannot overflow int.
        pixels.assign(p, p + static_cast<std::size_t>(width) * height);
        ::SelectObject(dc, old);
    }
    // The bitmap and DC are released on every path, including when selection or drawing was
    // skipped.
    if (bmp)
        ::DeleteObject(bmp);
    if (dc)
        ::DeleteDC(dc);
    return pixels;
}

// COLORREF stores red in the low byte (0x00BBGGRR), while the DIB pixel has it in bits 16 to 23.
// For example, pure blue 0x00FF0000 becomes 0x000000FF.
DWORD AsPixel(COLORREF c)
{
    return (static_cast<DWORD>(GetRValue(c)) << 16) | (static_cast<DWORD>(GetGValue(c)) << 8) | GetBValue(c);
}

bool QueueSettled()
{
    // The high word of GetQueueStatus lists the message kinds now in the queue. The result is true
    // once no posted message is waiting, so the app has handled everything it posted to itself.
    return (HIWORD(::GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) == 0;
}

// Runs the real application object in-process. Each case gets a fresh folder named after the test,
// and the registry value CommonFilesPath is pointed at it, so the app finds its log at
// folder\pelvaro.log.
class Viewer : public ::testing::Test {
protected:
    std::unique_ptr<CLindrelApp> app;
    std::string folder, log;

    void SetUp() override
    {
        folder = ScratchDir() + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // An empty folder each time: a case run again finds nothing of its
        // run before (read-only files and folders included).
        testsupport::RemoveTree(folder);
        ::CreateDirectoryA(folder.c_str(), nullptr);
        // The file the app loads at start: the first case checks that m_strLogPath equals this
        // path.
        log = folder + "\\pelvaro.log";
        // Set before Start, because InitInstance reads it to place the log.
        RegSetString("", "CommonFilesPath", folder.c_str(), kAntiVirusKey);
        AfxResetQuitRequest();
    }
    void TearDown() override
    {
        // The app is destroyed first, then messages are pumped so that windows finish closing.
        app.reset();
        PumpFor(30);
        MSG msg;
        // Drops any WM_QUIT left by the shutdown, so it cannot reach the next case's message loop.
        while (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        AfxResetQuitRequest();
        // Removes the value so that no case leaves the registry pointing at its folder.
        RegRemoveValue("", "CommonFilesPath", kAntiVirusKey);
    }
    void Start()
    {
        // A new application per Start. InitInstance loads the log and builds the panes, and Settle
        // lets the work it posts finish before anything is checked.
        app = std::make_unique<CLindrelApp>();
        ASSERT_TRUE(app->InitInstance());
        Settle();
    }
    // Pumps until no posted message waits, with 5000 as Pump's limit, so a hung pane cannot stall
    // the run forever.
    static void Settle() { Pump(QueueSettled, 5000); }
    CMainFrame* Frame() const { return static_cast<CMainFrame*>(app->m_pMainWnd); }
    CLindrelDoc* Doc() const { return static_cast<CLindrelDoc*>(Frame()->GetActiveDocument()); }
    CSessionView* Tree() const { return Frame()->GetSessionView(); }
    CLogView* List() const { return Frame()->GetLogView(); }
    // Sent rather than posted, so the handler runs before this returns, as a menu or toolbar click
    // would reach the frame. Settle then runs whatever the handler posted.
    void Command(UINT id)
    {
        Frame()->SendMessage(WM_COMMAND, id, 0);
        Settle();
    }
    std::string RootText() const { return Tree()->GetItemText(Tree()->GetRootItem()).str(); }
    // Only the root's direct children, in the order the tree shows them, which is newest run
    // first.
    std::vector<TreeItem> Children() const
    {
        std::vector<TreeItem> out;
        for (HTREEITEM i = Tree()->GetChildItem(Tree()->GetRootItem()); i; i = Tree()->GetNextSiblingItem(i))
            out.push_back({Tree()->GetItemText(i).str(), static_cast<INT_PTR>(Tree()->GetItemData(i))});
        return out;
    }
    // Finds a run by its session index rather than its position, because positions are reversed
    // against file order. Returns nullptr when no child has that index.
    HTREEITEM ChildWithData(INT_PTR data) const
    {
        for (HTREEITEM i = Tree()->GetChildItem(Tree()->GetRootItem()); i; i = Tree()->GetNextSiblingItem(i))
            if (static_cast<INT_PTR>(Tree()->GetItemData(i)) == data)
                return i;
        return nullptr;
    }
    std::vector<ListLine> Lines() const
    {
        std::vector<ListLine> out;
        int cols = List()->GetColumnCount();
        for (int i = 0; i < List()->GetItemCount(); ++i) {
            // Separator rows come back with image -1 (see Gap).
            ListLine l{{}, List()->GetItemImage(i)};
            // A list without columns still has its rows read through column 0. This is how the
            // case of rows before the first title sees 4 items with 0 columns.
            for (int c = 0; c < (cols ? cols : 1); ++c)
                l.texts.push_back(List()->GetItemText(i, c).str());
            out.push_back(l);
        }
        return out;
    }
    std::vector<std::string> ColumnNames() const
    {
        std::vector<std::string> out;
        for (int c = 0; c < List()->GetColumnCount(); ++c) {
            char text[64] = "";
            LVCOLUMNA col{};
            col.mask = LVCF_TEXT;
            col.pszText = text;
            col.cchTextMax = sizeof text;
            // The buffer holds 64 characters, which is enough for every column name these cases
            // use.
            List()->SendMessage(LVM_GETCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
            out.push_back(text);
        }
        return out;
    }
    // The "No sessions to view" the list pane draws over itself, checked in
    // what the pane draws (the text, its place and look) and in its pixels.
    void ExpectNoSessionsPainted(bool painted) const
    {
        HWND list = List()->m_hWnd;
        RECT rc;
        ::GetClientRect(list, &rc);
        // An ASSERT here ends only this helper, not the calling test.
        ASSERT_GT(rc.right, 100) << "the list pane has room to draw in";
        ASSERT_GT(rc.bottom, 40);
        const MetafileWalk walk = Capture(list);
        std::vector<DrawnText> ours;
        for (const DrawnText& t : walk.texts)
            if (t.text == "No sessions to view")
                ours.push_back(t);
        if (!painted) {
            EXPECT_TRUE(ours.empty()) << "no \"No sessions to view\" over a list that has sessions";
        } else {
            ASSERT_EQ(1u, ours.size()) << "the text, drawn once, as it is (no prefix handling, no wrap)";
            const DrawnText& t = ours[0];
            // The expected x comes from measuring the same text in the same stock font on the
            // screen DC. For example, with a client width of 400 and a text extent of 130, the
            // centre start is (400 - 130) / 2 = 135, allowed to differ by 1.
            HDC screen = ::GetDC(nullptr);
            HGDIOBJ old = ::SelectObject(screen, ::GetStockObject(ANSI_VAR_FONT));
            SIZE size{};
            ::GetTextExtentPoint32A(screen, t.text.c_str(), static_cast<int>(t.text.size()), &size);
            ::SelectObject(screen, old);
            ::ReleaseDC(nullptr, screen);
            EXPECT_NEAR((rc.right - size.cx) / 2, t.at.x, 1) << "centred";
            EXPECT_EQ(10, t.at.y) << "below the top 10 pixels";
            EXPECT_EQ(::GetSysColor(COLOR_WINDOWTEXT), t.color);
            EXPECT_EQ(::GetSysColor(COLOR_WINDOW), t.background);
            // Stock objects appear in EMR_SELECTOBJECT as ENHMETA_STOCK_OBJECT ORed with the stock
            // index, hence this comparison.
            EXPECT_EQ(ENHMETA_STOCK_OBJECT | ANSI_VAR_FONT, t.font) << "the variable-pitch ANSI font";
            bool filled = false;
            for (const RECTL& f : walk.fills)
                filled = filled || (f.left == 0 && f.top == 10 && f.right == rc.right && f.bottom == rc.bottom);
            EXPECT_TRUE(filled) << "the client area below its top 10 pixels is filled first";
        }
        // The pixels: text-coloured ones in the text's band, none elsewhere
        // below the top band.
        const std::vector<DWORD> px = CapturePixels(list, rc.right, rc.bottom);
        ASSERT_EQ(static_cast<std::size_t>(rc.right) * rc.bottom, px.size());
        const DWORD window = AsPixel(::GetSysColor(COLOR_WINDOW));
        // Bounding box and count of every non-window-coloured pixel from row 10 down. The top band
        // is excluded from the scan.
        int inked = 0, left = rc.right, right = -1, top = rc.bottom, bottom = -1;
        for (int y = 10; y < rc.bottom; ++y)
            for (int x = 0; x < rc.right; ++x)
                if ((px[static_cast<std::size_t>(y) * rc.right + x] & 0xFFFFFF) != window) {
                    ++inked;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        // The ink is judged only when the text is expected. A pane showing sessions has rows and
        // grid lines of its own below the top band.
        if (painted) {
            EXPECT_GT(inked, 20) << "the text's pixels";
            EXPECT_GE(top, 10);
            EXPECT_LT(bottom, 40) << "one line near the top";
            // Centred ink has left + right close to width - 1. For example, with a width of 400,
            // ink from 135 to 264 gives 399.
            EXPECT_NEAR(rc.right - 1, left + right, 4) << "the ink is centred: " << left << ".." << right;
        }
    }
    std::vector<int> Widths() const
    {
        std::vector<int> out;
        for (int c = 0; c < List()->GetColumnCount(); ++c)
            out.push_back(List()->GetColumnWidth(c));
        return out;
    }
};

// Four runs: the first with "action" in lower case and three rows, one
// without rows, one of one row, the newest of two rows.
const char kFourRuns[] =
    "#Run zero\r\nDate\tTime\taction\tStatus\tObject\r\n"
    "d0\tt0\tstart\tOK\t\r\nd1\tt1\tget\tOK\tfile.avc\r\nd2\tt2\tend\t\t\r\n\r\n"
    "#Run one\r\nDate\tTime\tAction\tStatus\tObject\r\n\r\n"
    "#Run two\r\nDate\tTime\tAction\tStatus\tObject\r\nonly\tt\tlone\tFAILED\tx\r\n\r\n"
    "#Run three\r\nDate\tTime\tAction\tStatus\tObject\r\nfirst\t1\ta\tOK\t\r\nlast\t2\tb\t\tobj\r\n\r\n";

// Whether the path names a folder now (a path that names nothing has every
// attribute bit set, the folder's among them).
bool IsFolder(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A list row: five column texts and an image index.
ListLine Row(std::vector<std::string> t, int image) { return {std::move(t), image}; }
// The blank row the list puts after every run: five empty texts and no image (-1).
ListLine Gap() { return {{"", "", "", "", ""}, -1}; }

} // namespace

TEST_F(Viewer, ShowsTheRunsNewestFirstAndOneRunWhenItIsSelected)
{
    PutBytes(log, kFourRuns);
    Start();
    // The frame's title, not the caption kAppTitle used by the Clear log box.
    EXPECT_EQ(std::string("Castrel Log Viewer"), Frame()->GetWindowText().str());
    EXPECT_EQ(log, Doc()->m_strLogPath);
    EXPECT_EQ("All Sessions (4)", RootText());
    // The root's item data is -1, the same value WM_SHOW_SESSION reads as "all sessions".
    EXPECT_EQ(-1, static_cast<INT_PTR>(Tree()->GetItemData(Tree()->GetRootItem())));
    EXPECT_EQ(Tree()->GetRootItem(), Tree()->GetSelectedItem());
    EXPECT_EQ((std::vector<TreeItem>{{"Run three", 3}, {"Run two", 2}, {"Run one", 1}, {"Run zero", 0}}), Children());

    // The third column, which the first run names "action", is 210 wide and the rest are 90. The
    // cases of the next test show that the wide column follows the name in any case, not the
    // position.
    EXPECT_EQ((std::vector<int>{90, 90, 210, 90, 90}), Widths());
    EXPECT_EQ(static_cast<DWORD>(LVS_EX_GRIDLINES), List()->GetExtendedStyle());
    // Newest run first with a Gap after each, so run one, which has no rows, is a lone Gap. The
    // image marks a row's place in its run: 0 for the first, 1 for the last, -1 between. A run of
    // one row (run two) gets 0.
    const std::vector<ListLine> all = {
        Row({"first", "1", "a", "OK", ""}, 0), Row({"last", "2", "b", "", "obj"}, 1), Gap(),
        Row({"only", "t", "lone", "FAILED", "x"}, 0), Gap(),
        Gap(),
        Row({"d0", "t0", "start", "OK", ""}, 0), Row({"d1", "t1", "get", "OK", "file.avc"}, -1),
        Row({"d2", "t2", "end", "", ""}, 1), Gap(),
    };
    EXPECT_EQ(all, Lines());

    Tree()->SelectItem(ChildWithData(0));
    Settle();
    // One run shows its rows without the trailing Gap.
    EXPECT_EQ((std::vector<ListLine>{all[6], all[7], all[8]}), Lines());
    Tree()->SelectItem(ChildWithData(1));
    Settle();
    EXPECT_EQ(0, List()->GetItemCount()) << "a run without rows shows its columns and nothing else";
    EXPECT_EQ(5, List()->GetColumnCount());
    Tree()->SelectItem(ChildWithData(2));
    Settle();
    EXPECT_EQ((std::vector<ListLine>{all[3]}), Lines());
    Tree()->SelectItem(Tree()->GetRootItem());
    Settle();
    EXPECT_EQ(all, Lines());

    // Indexes outside the sessions are ignored; -1 is read as 32 bits.
    List()->SendMessage(WM_SHOW_SESSION, 4, 0);
    List()->SendMessage(WM_SHOW_SESSION, static_cast<WPARAM>(-2), 0);
    EXPECT_EQ(all, Lines());
    // Shows run two first, so the next message must actively return the list to all runs.
    List()->SendMessage(WM_SHOW_SESSION, 2, 0);
    // 0xFFFFFFFF is taken as -1 and brings back all runs, like selecting the root.
    List()->SendMessage(WM_SHOW_SESSION, static_cast<WPARAM>(0xFFFFFFFFu), 0);
    EXPECT_EQ(all, Lines());
}

TEST_F(Viewer, EveryShowGivesTheFirstSessionsColumnsWithTheirWidths)
{
    PutBytes(log, kFourRuns);
    Start();
    // The columns come from the first run in the file, with its lower-case "action", not from the
    // newest run shown first.
    const std::vector<std::string> five = {"Date", "Time", "action", "Status", "Object"};
    EXPECT_EQ(five, ColumnNames());
    // A column the user made narrower and one renamed get theirs back at the next show.
    List()->SendMessage(LVM_SETCOLUMNWIDTH, 2, 50);
    char renamed[] = "Renamed";
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT;
    col.pszText = renamed;
    List()->SendMessage(LVM_SETCOLUMNA, 4, reinterpret_cast<LPARAM>(&col));
    Tree()->SelectItem(ChildWithData(0));
    Settle();
    EXPECT_EQ(five, ColumnNames());
    EXPECT_EQ((std::vector<int>{90, 90, 210, 90, 90}), Widths());

    // Each case replaces the log and refreshes. items counts rows plus one Gap per run.
    struct Case {
        const char* bytes;
        std::vector<std::string> names;
        std::vector<int> widths;
        int items;
    } cases[] = {
        {"#A\r\nWhen\tWhat\r\n1\t2\r\n\r\n#B\r\nDate\tTime\tAction\r\nx\ty\tz\r\n\r\n", {"When", "What"}, {90, 90}, 4},
        {"#A\r\nACTION\tWhen\tWhat\r\n1\t2\t3\r\n\r\n", {"ACTION", "When", "What"}, {210, 90, 90}, 2},
        {"#A\r\nACTION\tWhen\tWhat\r\n1\t2\t3\r\n4\r\n\r\n", {"ACTION", "When", "What"}, {210, 90, 90}, 3},
        {"#A\r\nDate\tTime\taction\tStatus\tObject\tMore\r\n\r\n", {"Date", "Time", "action", "Status", "Object", "More"},
         {90, 90, 210, 90, 90, 90}, 1},
        {"#A\r\nDate\tTime\taction\tStatus\r\n\r\n", {"Date", "Time", "action", "Status"}, {90, 90, 210, 90}, 1},
    };
    for (const Case& c : cases) {
        PutBytes(log, c.bytes);
        Command(ID_FILE_REFRESH);
        EXPECT_EQ(c.names, ColumnNames()) << c.bytes;
        EXPECT_EQ(c.widths, Widths()) << c.bytes;
        EXPECT_EQ(c.items, List()->GetItemCount()) << c.bytes;
        // The last item is always the Gap that closes the oldest run.
        EXPECT_EQ("", List()->GetItemText(c.items - 1, 0).str()) << "the separator after the last run";
    }
}

TEST_F(Viewer, WithoutSessionsTheTreeSaysSoAndTheListHasNoColumns)
{
    struct Case {
        // A null pointer means the log file is deleted before Start.
        const char* bytes;   // null: no file
        const char* root;
        int columns;
        int items;
    } cases[] = {
        {nullptr, "No Sessions", 0, 0},
        {"", "No Sessions", 0, 0},
        {"\r\n\r\n", "No Sessions", 0, 0},
        // Rows before the first title: a first session without columns, so nothing is visible.
        {"early\trow\r\n#Later\r\nA\tB\r\n1\t2\r\n", "All Sessions (2)", 0, 4},
    };
    for (const Case& c : cases) {
        if (c.bytes)
            PutBytes(log, c.bytes);
        else
            ::DeleteFileA(log.c_str());
        // Start runs per case: the log is read only when the app starts.
        Start();
        EXPECT_EQ(c.root, RootText()) << (c.bytes ? c.bytes : "(none)");
        EXPECT_EQ(c.columns, List()->GetColumnCount());
        EXPECT_EQ(c.items, List()->GetItemCount());
        if (!c.columns && !c.items) {
            EXPECT_EQ(0u, List()->GetExtendedStyle() & LVS_EX_GRIDLINES) << "no grid lines without sessions";
        }
        // The app is torn down inside the loop so that the next case starts a fresh one.
        app.reset();
        PumpFor(20);
    }
}

TEST_F(Viewer, RefreshReadsTheFileAgainAfterItGrewAndAfterItShrank)
{
    // The asserts show UpdaterLog(2, 3) yields two runs of three rows each, hence 2 * 3 rows plus
    // a Gap per run.
    PutBytes(log, UpdaterLog(2, 3));
    Start();
    EXPECT_EQ("All Sessions (2)", RootText());
    EXPECT_EQ(2 * 3 + 2, List()->GetItemCount());

    PutBytes(log, UpdaterLog(3, 3));
    Command(ID_FILE_REFRESH);
    EXPECT_EQ("All Sessions (3)", RootText());
    EXPECT_EQ(3 * 3 + 3, List()->GetItemCount()) << "session 0 for a moment, then all sessions";
    EXPECT_EQ(Tree()->GetRootItem(), Tree()->GetSelectedItem());

    // The newest run selected, then the file loses it.
    Tree()->SelectItem(ChildWithData(2));
    Settle();
    EXPECT_EQ(3, List()->GetItemCount());
    // One run of two rows now. The selected index 2 no longer exists, so the list falls back to
    // all runs: 2 rows plus 1 Gap, starting with run 0's first row.
    PutBytes(log, UpdaterLog(1, 2));
    Command(ID_FILE_REFRESH);
    EXPECT_EQ("All Sessions (1)", RootText());
    EXPECT_EQ(2 + 1, List()->GetItemCount());
    EXPECT_EQ("Action 0.0", List()->GetItemText(0, 2).str());
}

TEST_F(Viewer, ClearLogDeletesTheFileOnlyOnYes)
{
    PutBytes(log, UpdaterLog(2, 2));
    Start();
    {
        // Answers the question box with No, then checks its text and that the frame owns it.
        BoxAnswerer box(kAppTitle, IDNO);
        Command(ID_FILE_CLEAR_LOG);
        EXPECT_EQ("Are you sure you want to clear the log?", box.Text());
        EXPECT_EQ(Frame()->m_hWnd, box.Owner());
    }
    EXPECT_TRUE(FileExists(log));
    EXPECT_EQ("All Sessions (2)", RootText());

    // Held open without delete sharing, or read-only: the file stays, that
    // is said, and the panes keep showing it.
    Tree()->SelectItem(ChildWithData(1));
    Settle();
    const std::vector<ListLine> shown = Lines();
    ASSERT_EQ(2u, shown.size());
    // Two ways a delete fails. Each must show one error box and leave the document, tree selection
    // and rows exactly as they were.
    for (const char* how : {"held", "read-only"}) {
        SCOPED_TRACE(how);
        raii::FileHandle held;
        if (std::string(how) == "held") {
            // Shares read and write but not delete, so deleting the file while this handle lives
            // fails.
            held.reset(::CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
        } else {
            ASSERT_TRUE(::SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        {
            // The question is answered Yes, so the delete is attempted and fails. The second
            // answerer catches the error box that follows.
            BoxAnswerer box(kAppTitle, IDYES);
            BoxAnswerer error("Error", IDOK);
            Command(ID_FILE_CLEAR_LOG);
            EXPECT_TRUE(box.Seen());
            EXPECT_EQ("Could not clear log file.", error.Text());
            EXPECT_EQ(Frame()->m_hWnd, error.Owner());
        }
        // The hold and the read-only bit are both released before checking, so the file can be
        // read back and the next iteration starts clean.
        held.reset();
        ::SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_NORMAL);
        Settle();
        EXPECT_TRUE(FileExists(log));
        EXPECT_EQ(2u, Doc()->m_sessions.size());
        EXPECT_EQ("All Sessions (2)", RootText());
        EXPECT_EQ(Tree()->GetSelectedItem(), ChildWithData(1)) << "the run shown stays selected";
        EXPECT_EQ(shown, Lines());
    }

    {
        // With nothing holding the file, Yes deletes it, and both panes empty as they do with no
        // log.
        BoxAnswerer box(kAppTitle, IDYES);
        Command(ID_FILE_CLEAR_LOG);
        EXPECT_TRUE(box.Seen());
    }
    EXPECT_FALSE(FileExists(log));
    EXPECT_EQ("No Sessions", RootText());
    EXPECT_EQ(0, List()->GetColumnCount());
    EXPECT_EQ(0, List()->GetItemCount());
}

TEST_F(Viewer, AFileThatCannotBeOpenedIsReportedAndChangesNothing)
{
    PutBytes(log, kFourRuns);
    Start();
    Tree()->SelectItem(ChildWithData(0));
    Settle();
    const std::vector<ListLine> shown = Lines();
    ASSERT_EQ(3u, shown.size());
    const std::vector<TreeItem> children = Children();
    // The run shown has rows, so the pane must not draw the "none" text to begin with.
    ExpectNoSessionsPainted(false);

    // Missing, a folder, and a file another program holds without sharing.
    const std::string held = folder + "\\held.log";
    PutBytes(held, UpdaterLog(1, 1));
    // Share mode 0: no other open can succeed while this handle lives.
    raii::FileHandle holder(::CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
    ASSERT_TRUE(holder);
    // A missing file, a folder, and a file held without sharing: each Open fails with the same box
    // and returns nullptr.
    for (const std::string& bad : {folder + "\\missing.log", folder, held}) {
        BoxAnswerer box("Error", IDOK);
        EXPECT_EQ(nullptr, app->OpenDocumentFile(bad.c_str()));
        EXPECT_EQ("Could not open log file.", box.Text());
        EXPECT_EQ(Frame()->m_hWnd, box.Owner());
        Settle();
        // Forces any pending paint now, so the capture below sees the pane as it is after the
        // failure.
        List()->UpdateWindow();
        EXPECT_EQ(log, Doc()->m_strLogPath) << bad;
        EXPECT_EQ(4u, Doc()->m_sessions.size()) << bad;
        EXPECT_EQ("All Sessions (4)", RootText()) << bad;
        EXPECT_EQ(children, Children()) << bad;
        EXPECT_EQ(shown, Lines()) << "the rows keep their texts and images: " << bad;
        EXPECT_EQ(5, List()->GetColumnCount()) << bad;
        ExpectNoSessionsPainted(false);
    }
    holder.reset();
    // The runs still answer, and Refresh reads the log they came from.
    Tree()->SelectItem(ChildWithData(3));
    Settle();
    EXPECT_EQ((std::vector<ListLine>{Row({"first", "1", "a", "OK", ""}, 0), Row({"last", "2", "b", "", "obj"}, 1)}),
              Lines());
    Command(ID_FILE_REFRESH);
    EXPECT_EQ("All Sessions (4)", RootText());
    // All four runs of kFourRuns: 6 rows plus 4 Gaps.
    EXPECT_EQ(10, List()->GetItemCount());

    // Another file opened runs the initial update again.
    std::string other = folder + "\\other.log";
    PutBytes(other, UpdaterLog(3, 1));
    EXPECT_NE(nullptr, app->OpenDocumentFile(other.c_str()));
    Settle();
    EXPECT_EQ("All Sessions (3)", RootText());
    EXPECT_EQ(other, Doc()->m_strLogPath);
    EXPECT_EQ(std::string("Castrel Log Viewer"), Frame()->GetWindowText().str());
    // The successful open is recorded first in the recent-file list.
    ASSERT_FALSE(app->GetRecentFiles().empty());
    EXPECT_EQ(other, app->GetRecentFiles().front());
}

TEST_F(Viewer, WithoutSessionsTheListPaintsThatThereAreNone)
{
    // No log at start, then a log, then it is cleared away.
    Start();
    EXPECT_EQ("No Sessions", RootText());
    // With no log at start, the list draws the "none" text.
    ExpectNoSessionsPainted(true);
    PutBytes(log, UpdaterLog(2, 2));
    Command(ID_FILE_REFRESH);
    EXPECT_EQ("All Sessions (2)", RootText());
    // Sessions now exist, so the text must go.
    ExpectNoSessionsPainted(false);
    {
        BoxAnswerer box(kAppTitle, IDYES);
        Command(ID_FILE_CLEAR_LOG);
        EXPECT_TRUE(box.Seen());
    }
    EXPECT_EQ("No Sessions", RootText());
    // Clearing the log brings the text back.
    ExpectNoSessionsPainted(true);
}

TEST_F(Viewer, SaveWritesTheSectionsInReverseAndASecondSaveRestoresTheOrder)
{
    // The rows before the first title form a run without a title. T1 has a row shorter than its
    // two columns, and T2 has an empty column line followed by a row of three fields.
    const std::string original =
        "row\tbefore\r\n"
        "#T1\r\nA\tB\r\n1\t2\r\nnarrow\r\n\r\n"
        "#T2\r\n\r\nx\ty\t\r\n";
    PutBytes(log, original);
    Start();
    // The untitled run, T1 and T2.
    ASSERT_EQ(3u, Doc()->m_sessions.size());
    const std::string saved = folder + "\\saved.log";
    ASSERT_TRUE(Doc()->OnSaveDocument(saved.c_str()));
    // Rows of a session without columns keep their fields.
    EXPECT_EQ("#T2\r\n\r\nx\ty\t\r\n\r\n"
              "#T1\r\nA\tB\r\n1\t2\r\nnarrow\t\r\n\r\n"
              "#\r\n\r\nrow\tbefore\r\n\r\n",
              GetBytes(saved));
    EXPECT_EQ(log, Doc()->m_strLogPath) << "the log path stays the file of the last load";

    // A load of the reversed file followed by a save reverses it again, so the third load must
    // match the document's sessions.
    CLindrelDoc again;
    ASSERT_TRUE(again.LoadLog(saved));
    const std::string twice = folder + "\\twice.log";
    ASSERT_TRUE(again.OnSaveDocument(twice.c_str()));
    CLindrelDoc back;
    ASSERT_TRUE(back.LoadLog(twice));
    ASSERT_EQ(Doc()->m_sessions.size(), back.m_sessions.size());
    for (std::size_t s = 0; s < back.m_sessions.size(); ++s) {
        EXPECT_EQ(Doc()->m_sessions[s].title, back.m_sessions[s].title);
        EXPECT_EQ(Doc()->m_sessions[s].columns, back.m_sessions[s].columns);
        ASSERT_EQ(Doc()->m_sessions[s].RowCount(), back.m_sessions[s].RowCount());
        for (std::size_t r = 0; r < back.m_sessions[s].RowCount(); ++r)
            EXPECT_EQ((s == 1 && r == 1 ? std::vector<std::string>{"narrow", ""} : Doc()->m_sessions[s].Row(r)),
                      back.m_sessions[s].Row(r))
                << "session " << s << " row " << r;
    }

    // Saving over the file that was loaded writes from what the viewer holds.
    ASSERT_TRUE(Doc()->OnSaveDocument(log.c_str()));
    EXPECT_EQ(GetBytes(saved), GetBytes(log));
}

namespace {

// The files of a folder, by name.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = ::FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out.push_back(fd.cFileName);
    } while (::FindNextFileA(h, &fd));
    ::FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

// What a save of the file at `path`, freshly loaded, writes.
std::string SaveOfFreshLoad(const std::string& path, const std::string& scratch)
{
    // A separate document, so the viewer's own document and panes are untouched.
    CLindrelDoc doc;
    if (!doc.LoadLog(path) || !doc.OnSaveDocument(scratch.c_str()))
        return "(failed)";
    std::string bytes = GetBytes(scratch);
    ::DeleteFileA(scratch.c_str());
    return bytes;
}

// The action texts of every row of the file, in file order.
std::vector<std::string> Actions(const std::string& path)
{
    CLindrelDoc doc;
    std::vector<std::string> out;
    if (!doc.LoadLog(path))
        return out;
    for (const LogSession& s : doc.m_sessions)
        for (std::size_t r = 0; r < s.RowCount(); ++r)
            out.emplace_back(s.Field(r, 2));
    return out;
}

// An updater's run appended to the log as the updater writes it: a section
// header and entries, each entry flushed.
void AppendRun(const std::string& path, const std::string& title, int rows)
{
    // Writes through the same writer the updater uses, opened to append. An ASSERT failure ends
    // only this helper.
    TabLogFile log;
    ASSERT_TRUE(log.Open(path, TabLogFile::Append));
    log.WriteSectionHeader(title, {"Date", "Time", "Action", "Status", "Object"});
    for (int i = 0; i < rows; ++i)
        log.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, (title + " row " + std::to_string(i)).c_str(), "OK", ""});
    log.EndSection();
    log.Close();
}

} // namespace

TEST_F(Viewer, SavingOverTheLoadedLogKeepsTheRowsAddedSinceTheLoad)
{
    PutBytes(log, UpdaterLog(2, 3));
    Start();
    const std::vector<std::string> before = FilesIn(folder);
    AppendRun(log, "Added after the load", 4);
    // The bytes a save of the file as it is now would produce, including the run added after the
    // viewer loaded it.
    const std::string expected = SaveOfFreshLoad(log, folder + "\\expected.tmp");
    ASSERT_NE(std::string::npos, expected.find("Added after the load row 3"));

    // The viewer holds only the two runs it loaded, but the save over the loaded log must still
    // write the appended run.
    ASSERT_TRUE(Doc()->OnSaveDocument(log.c_str()));
    EXPECT_EQ(expected, GetBytes(log)) << "the file as it is now, saved";
    EXPECT_EQ(2u, Doc()->m_sessions.size()) << "the document and the panes stay as they were";
    EXPECT_EQ("All Sessions (2)", RootText());
    EXPECT_EQ(before, FilesIn(folder)) << "no file left beside the log";

    // Saved again with nothing added: the file's rows again, in their first order.
    const std::string again = SaveOfFreshLoad(log, folder + "\\expected.tmp");
    ASSERT_TRUE(Doc()->OnSaveDocument(log.c_str()));
    EXPECT_EQ(again, GetBytes(log)) << "the rows the document lacks are never dropped";
    // Two runs of 3 rows plus the appended run of 4.
    EXPECT_EQ(2u * 3 + 4, Actions(log).size());

    // A document that holds the whole file writes itself, as often as it is
    // saved, until something is added.
    Command(ID_FILE_REFRESH);
    const std::string whole = SaveOfFreshLoad(log, folder + "\\expected.tmp");
    // Two saves in a row write the same bytes, so the order does not flip on each save while the
    // document holds the whole file.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Doc()->OnSaveDocument(log.c_str()));
        EXPECT_EQ(whole, GetBytes(log)) << "save " << i;
    }
    // The same file named in another way is the loaded file too.
    AppendRun(log, "Added once more", 1);
    std::string other = log;
    // An all-uppercase spelling of the same path. The file system treats the name without regard
    // to case, so the save must still count this as the loaded log and keep the appended run.
    for (char& c : other)
        c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(Doc()->OnSaveDocument(other.c_str()));
    std::vector<std::string> actions = Actions(log);
    // 10 earlier rows plus the 1 row just appended.
    EXPECT_EQ(2u * 3 + 4 + 1, actions.size());
    EXPECT_NE(actions.end(), std::find(actions.begin(), actions.end(), "Added once more row 0"));
    EXPECT_EQ(before, FilesIn(folder));
}

TEST_F(Viewer, SavingOverTheLogTheUpdaterHoldsOpenIsRefusedAndLosesNoRow)
{
    PutBytes(log, UpdaterLog(3, 2));
    Start();
    const std::vector<std::string> before = FilesIn(folder);
    // The updater keeps the log open for its run and adds an entry now and then.
    TabLogFile updater;
    // The updater's handle stays open for the whole run, which is what every save below runs into.
    ASSERT_TRUE(updater.Open(log, TabLogFile::Append));
    updater.WriteSectionHeader("The running update", {"Date", "Time", "Action", "Status", "Object"});
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // Writes an entry about every 5 ms until stopped. written counts them so their order can be
    // checked afterwards.
    std::thread writer([&] {
        while (!stop) {
            const std::string action = "live " + std::to_string(written.load());
            updater.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, action.c_str(), "OK", ""});
            ++written;
            ::Sleep(5);
        }
    });
    int refused = 0;
    for (int i = 0; i < 5; ++i) {
        // A refused save shows one error box, which this answers so that OnSaveDocument can
        // return.
        BoxAnswerer box("Error", IDOK);
        if (!Doc()->OnSaveDocument(log.c_str())) {
            ++refused;
            EXPECT_EQ("Could not save log file.", box.Text());
        }
    }
    stop = true;
    writer.join();
    // Every one of the five saves must be refused.
    EXPECT_EQ(5, refused) << "the log is not replaced while the updater holds it";
    // Held but idle: nothing changes the file any more, so no bound on
    // attempts at a changing file can be what refuses these saves.
    Command(ID_FILE_REFRESH);
    const std::string idle = GetBytes(log);
    for (int i = 0; i < 2; ++i) {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->OnSaveDocument(log.c_str())) << "save " << i << " of the log held by an idle writer";
        EXPECT_EQ("Could not save log file.", box.Text());
        // A refused save leaves the log byte for byte as it was.
        EXPECT_EQ(idle, GetBytes(log));
    }
    updater.EndSection();
    updater.Close();
    // Every row is there, the updater's in the order it wrote them.
    std::vector<std::string> actions = Actions(log);
    // 3 runs of 2 rows, then every live entry.
    ASSERT_EQ(3u * 2 + static_cast<std::size_t>(written.load()), actions.size());
    for (int i = 0; i < written.load(); ++i)
        EXPECT_EQ("live " + std::to_string(i), actions[3 * 2 + static_cast<std::size_t>(i)]);
    // Any file a save made beside the log must be removed again.
    EXPECT_EQ(before, FilesIn(folder)) << "the new file is gone again";

    // Once the run has ended the save goes through, with the run's rows.
    ASSERT_TRUE(Doc()->OnSaveDocument(log.c_str()));
    EXPECT_EQ(actions.size(), Actions(log).size());
}

TEST_F(Viewer, RefreshOfALogThatCannotBeReadSaysSoAndKeepsThePanes)
{
    PutBytes(log, kFourRuns);
    Start();
    Tree()->SelectItem(ChildWithData(0));
    Settle();
    const std::vector<ListLine> shown = Lines();
    ASSERT_EQ(3u, shown.size());
    const std::vector<TreeItem> children = Children();
    // Another program holds the log without sharing it.
    {
        // Share mode 0, so the refresh's open fails.
        raii::FileHandle holder(::CreateFileA(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                              0, nullptr));
        ASSERT_TRUE(holder);
        // Refreshed twice, so a failure that somehow cleared state on the first attempt would show
        // on the second.
        for (int i = 0; i < 2; ++i) {
            BoxAnswerer box("Error", IDOK);
            Command(ID_FILE_REFRESH);
            EXPECT_EQ("Could not open log file.", box.Text()) << "refresh " << i;
            EXPECT_EQ(Frame()->m_hWnd, box.Owner());
            Settle();
            EXPECT_EQ(4u, Doc()->m_sessions.size());
            EXPECT_EQ("All Sessions (4)", RootText());
            EXPECT_EQ(children, Children());
            EXPECT_EQ(shown, Lines()) << "the run shown stays";
        }
        // An export now writes what the panes show, not an empty file.
        const std::string csv = folder + "\\held-export.csv";
        ASSERT_TRUE(Doc()->ExportCsv(csv));
        // run zero's first row ("d0, t0, start, OK") is among what the panes hold, so its fields
        // must appear in the CSV.
        EXPECT_NE(std::string::npos, GetBytes(csv).find("start,OK")) << GetBytes(csv);
        ::DeleteFileA(csv.c_str());
    }
    // Let go: Refresh reads it again; gone: no sessions and no box, as at start.
    Command(ID_FILE_REFRESH);
    EXPECT_EQ("All Sessions (4)", RootText());
    ASSERT_TRUE(::DeleteFileA(log.c_str()));
    {
        // Counts any box the frame shows, answering it. Stop returns how many were met.
        DialogAnswerer none(nullptr, IDOK, IDOK, Frame()->m_hWnd);
        Command(ID_FILE_REFRESH);
        Settle();
        EXPECT_EQ(0, none.Stop()) << "a missing log shows no box";
    }
    EXPECT_EQ("No Sessions", RootText());
    EXPECT_TRUE(Doc()->m_sessions.empty());
}

// The updater ends its run (its last rows, then the close) while a save
// waits for it to let go of the log: at each of these moments in the wait,
// every row stays in the file, and a save that could not keep them says so.
TEST_F(Viewer, ASaveNeverMovesOverTheRowsTheUpdaterWritesWhileTheSaveWaits)
{
    PutBytes(log, UpdaterLog(3, 2));
    Start();
    const std::vector<std::string> before = FilesIn(folder);
    int refused = 0;
    // Each delay is how far into the save the updater writes its last rows and closes. The delays
    // spread those moments across the save's wait.
    for (DWORD lastRowsAfterMs : {0u, 150u, 400u, 700u, 1000u, 1300u, 1600u}) {
        SCOPED_TRACE("last rows " + std::to_string(lastRowsAfterMs) + " ms into the save");
        // Each moment starts from the same three-run log.
        PutBytes(log, UpdaterLog(3, 2));
        TabLogFile updater;
        ASSERT_TRUE(updater.Open(log, TabLogFile::Append));
        updater.WriteSectionHeader("The running update", {"Date", "Time", "Action", "Status", "Object"});
        updater.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, "early 0", "OK", ""});
        updater.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, "early 1", "OK", ""});
        // The viewer shows every row written so far.
        Command(ID_FILE_REFRESH);
        ASSERT_EQ("All Sessions (4)", RootText());
        // Manual-reset and initially unset. The writer waits on it so that its delay counts from
        // the moment the save begins.
        raii::Handle go(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(go);
        std::thread writer([&] {
            // Gives up after 30000 ms without writing anything, so the join below cannot hang.
            if (::WaitForSingleObject(go.get(), 30000) != WAIT_OBJECT_0)
                return;
            ::Sleep(lastRowsAfterMs);   // the moment under test, not a wait for anything
            // Its last rows a little apart, as the updater writes them.
            for (int i = 0; i < 3; ++i) {
                if (i)
                    ::Sleep(40);
                const std::string action = "late " + std::to_string(i);
                updater.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, action.c_str(), "OK", ""});
            }
            updater.EndSection();
            updater.Close();
        });
        // Answers any "Error" box the save shows and counts them.
        DialogAnswerer boxes("Error", IDOK, IDOK);
        ::SetEvent(go.get());
        const bool saved = Doc()->OnSaveDocument(log.c_str());
        writer.join();
        const int shownBoxes = boxes.Stop();
        const std::string said = boxes.Text();
        const std::vector<std::string> actions = Actions(log);
        // 3 * 2 old rows, 2 early and 3 late: 11 rows whether or not the save went through.
        EXPECT_EQ(3u * 2 + 2 + 3, actions.size()) << "rows lost";
        for (const char* row : {"early 0", "early 1", "late 0", "late 1", "late 2"})
            EXPECT_NE(actions.end(), std::find(actions.begin(), actions.end(), row)) << row << " lost";
        // A save that succeeds shows no box. One that is refused shows exactly one, with the
        // save-failure text.
        if (saved) {
            EXPECT_EQ(0, shownBoxes);
        } else {
            ++refused;
            EXPECT_EQ(1, shownBoxes);
            EXPECT_EQ("Could not save log file.", said);
        }
        EXPECT_EQ(before, FilesIn(folder)) << "no new file left beside the log";
    }
    // At least one of the moments must fall inside the save's wait and make it refuse.
    EXPECT_GT(refused, 0) << "no save met the updater's end of run inside its wait";
}

TEST_F(Viewer, ASaveThatCannotReplaceTheTargetLeavesItWhole)
{
    PutBytes(log, UpdaterLog(1, 2));
    Start();
    const std::string target = folder + "\\readonly.log";
    PutBytes(target, "#Kept\r\nA\r\nrow\r\n\r\n");
    ASSERT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    // Taken after the read-only target exists, so any extra file a save left would differ from
    // this.
    const std::vector<std::string> before = FilesIn(folder);
    {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->OnSaveDocument(target.c_str()));
        EXPECT_EQ("Could not save log file.", box.Text());
    }
    // The read-only target is untouched.
    EXPECT_EQ("#Kept\r\nA\r\nrow\r\n\r\n", GetBytes(target));
    EXPECT_EQ(before, FilesIn(folder));
    ::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    // A folder in the target's place.
    const std::string dir = folder + "\\a folder.log";
    // A folder named like a log file sits where the save would write.
    ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr));
    {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->OnSaveDocument(dir.c_str()));
        EXPECT_EQ("Could not save log file.", box.Text());
    }
    // The folder must still be a folder, not replaced by a file.
    EXPECT_TRUE(IsFolder(dir)) << dir << " is no longer a folder";
    EXPECT_EQ(before, FilesIn(folder));
}

TEST_F(Viewer, SaveAndExportFailuresAreReportedAndExportOfNoSessionsIsAnEmptyFile)
{
    PutBytes(log, UpdaterLog(1, 1));
    Start();
    // The folder in this path does not exist, so neither the save nor the export can create the
    // file.
    const std::string nowhere = folder + "\\no such folder\\x.log";
    {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->OnSaveDocument(nowhere.c_str()));
        EXPECT_EQ("Could not save log file.", box.Text());
        EXPECT_EQ(Frame()->m_hWnd, box.Owner());
    }
    {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->ExportCsv(nowhere));
        EXPECT_EQ("Could not export log file.", box.Text());
    }
    EXPECT_EQ(1u, Doc()->m_sessions.size()) << "the document is unchanged";
    EXPECT_FALSE(FileExists(nowhere));

    const std::string csv = folder + "\\none.csv";
    PutBytes(csv, "old content");
    // A document that has loaded nothing.
    CLindrelDoc empty;
    // Exporting no sessions succeeds and truncates the old content to an empty file.
    EXPECT_TRUE(empty.ExportCsv(csv));
    EXPECT_TRUE(FileExists(csv));
    EXPECT_EQ("", GetBytes(csv));
}

// Exercises WriteCsvRow alone, without the viewer. Each case gives fields and the exact line
// expected.
TEST(Csv, FieldsWithCommasQuotesOrLineBreaksAreQuotedAndLinesEndWithCrLf)
{
    struct Case {
        std::vector<std::string> fields;
        std::string line;
    } cases[] = {
        {{"a", "b", "c"}, "a,b,c\r\n"},
        {{"x,y", "z"}, "\"x,y\",z\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
        {{"two\r\nlines", "lf\nalone", "lone\rcr"}, "\"two\r\nlines\",\"lf\nalone\",\"lone\rcr\"\r\n"},
        {{"", " ", ""}, ", ,\r\n"},
        {{}, "\r\n"},
        {{"\xE9t\xE9"}, "\xE9t\xE9\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        WriteCsvRow(out, c.fields);
        EXPECT_EQ(c.line, out);
    }
}

TEST_F(Viewer, ExportWritesTheLastSessionsColumnsThenTheRowsNewestFirst)
{
    // Two runs in file order, Old then New, where New has a quote and a comma in its fields.
    PutBytes(log, "#Old\r\nA\tB\r\n1\t2\r\n\r\n#New\r\nDate\tAction\r\n3\tq\"uote\r\n4\tc,omma\r\n\r\n");
    Start();
    const std::string csv = folder + "\\export.csv";
    ASSERT_TRUE(Doc()->ExportCsv(csv));
    // The header is New's columns, then New's rows, then Old's row with no header of its own and
    // no blank separator between the runs.
    EXPECT_EQ("Date,Action\r\n3,\"q\"\"uote\"\r\n4,\"c,omma\"\r\n1,2\r\n", GetBytes(csv));
}

TEST_F(Viewer, TheAboutBoxShowsTheVersion)
{
    Start();
    BoxAnswerer box("About Castrel Log Viewer", IDOK);
    // The About box is modal, so BoxAnswerer must be in place before the command is sent.
    Command(ID_APP_ABOUT);
    EXPECT_TRUE(box.Seen());
    EXPECT_NE(std::string::npos, box.Text().find("Castrel Log Viewer version\n4.5.1")) << box.Text();
    // The toolbar: Open, a separator, Clear log, Refresh.
    CToolBar& bar = Frame()->m_wndToolBar;
    ASSERT_EQ(4, bar.GetButtonCount());
    // The separator reads back as ID 0.
    EXPECT_EQ((std::vector<UINT>{57601, 0, ID_FILE_CLEAR_LOG, ID_FILE_REFRESH}),
              (std::vector<UINT>{bar.GetItemID(0), bar.GetItemID(1), bar.GetItemID(2), bar.GetItemID(3)}));
}

TEST_F(Viewer, AnExportThatFailsSaysSoAndKeepsTheOldFile)
{
    // The folder as new (a repeat of the case finds what the last one left).
    testsupport::RemoveTree(folder);
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    // 600 runs of 5 rows, enough that the export is well over 100000 bytes and cannot fit under
    // the 64 KB limit below.
    PutBytes(log, UpdaterLog(600, 5));
    Start();
    ASSERT_EQ(600u, Doc()->m_sessions.size());
    const std::string full = folder + "\\full.csv";
    // The full export made with no limit, kept as the bytes to expect at the end.
    ASSERT_TRUE(Doc()->ExportCsv(full));
    const std::string expected = GetBytes(full);
    ASSERT_GT(expected.size(), 100000u);
    ::DeleteFileA(full.c_str());

    const std::string old = folder + "\\old.csv";
    PutBytes(old, "old,export\r\n");
    const std::string readOnly = folder + "\\readonly.csv";
    PutBytes(readOnly, "kept\r\n");
    ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string dir = folder + "\\a folder.csv";
    ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr));
    // Taken after the old file, the read-only file and the folder exist. Any new or half-written
    // file would differ from this.
    const std::vector<std::string> before = FilesIn(folder);
    const std::string fresh = folder + "\\fresh.csv";
    {
        // A disk with 64 KB left: over an old file and as a new one.
        testsupport::FileSizeLimit disk(64 * 1024);
        ASSERT_TRUE(disk.ok()) << disk.error();
        // Over an existing file and as a new file: both must fail with the box. Neither leaves a
        // file behind, and old keeps its content.
        for (const std::string& target : {old, fresh}) {
            BoxAnswerer box("Error", IDOK);
            EXPECT_FALSE(Doc()->ExportCsv(target)) << target;
            EXPECT_EQ("Could not export log file.", box.Text()) << target;
        }
    }
    // Devices, a folder and a read-only file in the target's place.
    for (const std::string& target : {std::string("NUL"), std::string("AUX"), std::string("COM1"),
                                      folder + "\\nul", folder + "\\com1.csv", dir, readOnly}) {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->ExportCsv(target)) << target;
        EXPECT_EQ("Could not export log file.", box.Text()) << target;
        EXPECT_EQ(Frame()->m_hWnd, box.Owner()) << target;
    }
    EXPECT_EQ("old,export\r\n", GetBytes(old));
    EXPECT_EQ("kept\r\n", GetBytes(readOnly));
    EXPECT_TRUE(IsFolder(dir)) << dir << " is no longer a folder";
    // fresh.csv was never created and nothing was left half written.
    EXPECT_EQ(before, FilesIn(folder)) << "no file made, none left half written";
    ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);

    // With room again the export lands whole.
    ASSERT_TRUE(Doc()->ExportCsv(old));
    // With the limit gone, the export over old.csv produces the same bytes as the first one.
    EXPECT_EQ(expected, GetBytes(old));
}

TEST_F(Viewer, ASaveOnAFullDiskLeavesTheLogWhole)
{
    // The folder as new (a repeat of the case finds what the last one left).
    testsupport::RemoveTree(folder);
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    // 200 runs of 4 rows, over 32 KB, more than the 16 KB limit below allows.
    PutBytes(log, UpdaterLog(200, 4));
    Start();
    const std::string original = GetBytes(log);
    ASSERT_GT(original.size(), 32u * 1024);
    const std::string copy = folder + "\\copy.log";
    PutBytes(copy, "#Kept\r\nA\r\nrow\r\n\r\n");
    const std::vector<std::string> before = FilesIn(folder);
    {
        testsupport::FileSizeLimit disk(16 * 1024);
        ASSERT_TRUE(disk.ok()) << disk.error();
        // Over the loaded log and over another file: both saves fail and both files keep their
        // bytes.
        for (const std::string& target : {log, copy}) {
            BoxAnswerer box("Error", IDOK);
            EXPECT_FALSE(Doc()->OnSaveDocument(target.c_str())) << target;
            EXPECT_EQ("Could not save log file.", box.Text()) << target;
        }
    }
    EXPECT_EQ(original, GetBytes(log));
    EXPECT_EQ("#Kept\r\nA\r\nrow\r\n\r\n", GetBytes(copy));
    EXPECT_EQ(before, FilesIn(folder));
    // With the limit gone, the save goes through and all 800 rows arrive.
    ASSERT_TRUE(Doc()->OnSaveDocument(copy.c_str()));
    EXPECT_EQ(200u * 4, Actions(copy).size());
}

TEST_F(Viewer, ASaveNeverDropsTheRowsAfterACtrlZ)
{
    // The folder as new (a repeat of the case finds what the last one left).
    testsupport::RemoveTree(folder);
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    // A Ctrl+Z inside a field of the first run, and a later run the updater
    // appended after it.
    const std::string bytes = "#Run one\r\nDate\tTime\tAction\tStatus\tObject\r\n"
                              "d\tt\tbefore\tOK\t\r\nd\tt\tcut\x1A here\tOK\t\r\n\r\n"
                              "#Run two\r\nDate\tTime\tAction\tStatus\tObject\r\nd\tt\tlater\tOK\t\r\n\r\n";
    PutBytes(log, bytes);
    Start();
    // Only one session is read, because reading stops at the 0x1A byte.
    ASSERT_EQ(1u, Doc()->m_sessions.size()) << "the read ends at the Ctrl+Z";
    const std::string other = folder + "\\other.log";
    // Saving would drop what lies past the byte, so the save is refused both over the log and to a
    // new file.
    for (const std::string& target : {log, other}) {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->OnSaveDocument(target.c_str())) << target;
        EXPECT_EQ("Could not save log file.", box.Text()) << target;
    }
    EXPECT_EQ(bytes, GetBytes(log));
    // The refused save to a new path leaves no file there.
    EXPECT_FALSE(FileExists(other));

    // Without the byte the log saves again; a Ctrl+Z as the file's last
    // byte leaves nothing unread and does not stop a save.
    PutBytes(log, UpdaterLog(2, 2) + "\x1A");
    Command(ID_FILE_REFRESH);
    ASSERT_EQ(2u, Doc()->m_sessions.size());
    EXPECT_TRUE(Doc()->OnSaveDocument(other.c_str()));
    // Both runs are saved: 2 * 2 rows.
    EXPECT_EQ(4u, Actions(other).size());

    // A save over the loaded log that finds a Ctrl+Z the updater appended
    // since the load, with rows after it, is refused too.
    PutBytes(log, UpdaterLog(2, 2) + "#Run\r\nDate\tTime\tAction\tStatus\tObject\r\nd\tt\tx\x1Ay\tOK\t\r\nd\tt\tz\tOK\t\r\n");
    const std::string appended = GetBytes(log);
    {
        BoxAnswerer box("Error", IDOK);
        EXPECT_FALSE(Doc()->OnSaveDocument(log.c_str()));
        EXPECT_EQ("Could not save log file.", box.Text());
    }
    // The refused save leaves the file as it was.
    EXPECT_EQ(appended, GetBytes(log));
}
