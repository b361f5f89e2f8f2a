// The hyperlink label on a real static control: hover states and their
// repaints, colours, its font description and the click action.
#include <gtest/gtest.h>
#include "OrvaneStatic.h"
#include "Raii.h"
#include <string>

namespace {

// Counts the WM_PAINT messages the hook sees for g_watched. SetUp zeroes it after the first paints
// have run, so each test counts only the repaints it causes itself.
int g_paints = 0;
// The label whose paints are counted. It is null outside a test, so then no message matches.
HWND g_watched = nullptr;
// Raised by OnClick, the callback that the click tests store in m_pfnClick.
int g_clicks = 0;

// A WH_CALLWNDPROC hook procedure for this thread. Only HC_ACTION calls carry a CWPSTRUCT to read.
// The hook only observes: it counts WM_PAINT aimed at the watched label and changes nothing.
LRESULT CALLBACK CountPaints(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        auto* msg = reinterpret_cast<CWPSTRUCT*>(lParam);
        if (msg->hwnd == g_watched && msg->message == WM_PAINT) ++g_paints;
    }
    // Passing the call on keeps any other hooks in the chain working.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void OnClick() { ++g_clicks; }

// Dispatches every message waiting for this thread without blocking. It keeps going until the
// queue is empty, so messages posted while dispatching are run too.
void Drain() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
}

// Polls every 50 ms for the path to exist, for up to ms milliseconds. It pumps messages between
// polls so this thread's windows keep working. Because the subtraction is unsigned, the elapsed
// time stays correct even if the tick count wraps.
bool WaitForFile(const std::string& path, DWORD ms) {
    for (DWORD start = ::GetTickCount(); ::GetTickCount() - start < ms;) {
        if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Drain();
        ::Sleep(50);
    }
    // Reached on timeout: with ms = 3000 that is about 60 polls.
    return false;
}

// Builds a visible top-level host with a real STATIC child, subclasses that child into link, and
// installs the paint hook. Each test therefore drives a live control through real messages.
class OrvaneStaticTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_paints = 0;
        g_clicks = 0;
        // The host is visible, since a hidden window and its children get no WM_PAINT, and the
        // paint counts would stay zero.
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "label host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                    nullptr, nullptr));
        // The click test with no target relies on this caption being text the shell cannot open.
        HWND label = ::CreateWindowExA(0, "STATIC", "not a path or address zz", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20,
                                       parent.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(100)), nullptr, nullptr);
        ASSERT_NE(nullptr, label);
        // The subclassing has to succeed before the hook starts counting, so that every counted
        // paint goes through OrvaneStatic.
        ASSERT_TRUE(link.SubclassWindow(label));
        g_watched = label;
        hook = ::SetWindowsHookExA(WH_CALLWNDPROC, CountPaints, nullptr, ::GetCurrentThreadId());
        // The paints caused by creation run here and are then forgotten, so every test starts from
        // g_paints == 0.
        Drain();
        g_paints = 0;
    }
    // The hook is removed first. Destroying the parent also destroys the child label.
    void TearDown() override {
        if (hook) ::UnhookWindowsHookEx(hook);
        g_watched = nullptr;
        parent.DestroyWindow();
    }
    // Both messages are sent, not posted, at (5,5) inside the 200x20 label. Whatever the click
    // handler does has therefore already run when Click returns.
    void Click() {
        ::SendMessageA(link.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        ::SendMessageA(link.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    }
    CWnd parent;
    OrvaneStatic link;
    // Stays null if SetWindowsHookExA failed, and TearDown then skips unhooking.
    HHOOK hook = nullptr;
};

} // namespace

// An object that was never attached: these are its defaults. A false GetTextColour means no colour
// of its own.
TEST_F(OrvaneStaticTest, StartsAsAPlainLabel) {
    OrvaneStatic fresh;
    EXPECT_NE(nullptr, fresh.m_hCursor);
    EXPECT_FALSE(fresh.m_bLink);
    EXPECT_FALSE(fresh.m_bHover);
    EXPECT_EQ(14, fresh.m_nFontHeight);
    EXPECT_EQ(300, fresh.m_nFontWeight);
    EXPECT_TRUE(fresh.m_strTarget.IsEmpty());
    COLORREF c;
    EXPECT_FALSE(fresh.GetTextColour(&c));
}

// SetLink adds SS_NOTIFY whatever its argument is, while m_bLink follows the argument.
TEST_F(OrvaneStaticTest, SetLinkMakesTheControlReportClicks) {
    EXPECT_EQ(0u, link.GetStyle() & SS_NOTIFY);
    link.SetLink(false);
    EXPECT_NE(0u, link.GetStyle() & SS_NOTIFY);
    EXPECT_FALSE(link.m_bLink);
    link.SetLink(true);
    EXPECT_TRUE(link.m_bLink);
}

// Three moves cause one repaint, because only the first one changes m_bHover. Blue is the normal
// link colour and red the hovered one.
TEST_F(OrvaneStaticTest, HoverRepaintsOnceOnEntryAndOnceOnLeaving) {
    link.SetLink(true);
    COLORREF c = 0;
    ASSERT_TRUE(link.GetTextColour(&c));
    EXPECT_EQ(RGB(0, 0, 255), c);
    // Moves at x = 5, 6 and 7: the second and third find the label already hovered.
    for (int i = 0; i < 3; ++i) ::SendMessageA(link.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5 + i, 5));
    EXPECT_TRUE(link.m_bHover);
    EXPECT_TRUE(link.m_bTracking);
    EXPECT_EQ(1, g_paints);
    link.GetTextColour(&c);
    EXPECT_EQ(RGB(255, 0, 0), c);

    ::SendMessageA(link.m_hWnd, WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(link.m_bHover);
    EXPECT_FALSE(link.m_bTracking);
    EXPECT_EQ(2, g_paints);
    ::SendMessageA(link.m_hWnd, WM_MOUSELEAVE, 0, 0);
    Drain();   // a leave notice the system may have posted changes nothing more
    EXPECT_EQ(2, g_paints);
    link.GetTextColour(&c);
    EXPECT_EQ(RGB(0, 0, 255), c);

    // The paint recorded the text rectangle of the client area.
    RECT client;
    ::GetClientRect(link.m_hWnd, &client);
    // The paint stores the client rectangle in m_rcText.
    EXPECT_TRUE(::EqualRect(&client, &link.m_rcText));
}

// Without SetLink the label starts no tracking and causes no repaint.
TEST_F(OrvaneStaticTest, PlainLabelIgnoresTheMouse) {
    for (int i = 0; i < 3; ++i) ::SendMessageA(link.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_FALSE(link.m_bHover);
    EXPECT_FALSE(link.m_bTracking);
    EXPECT_EQ(0, g_paints);
}

TEST_F(OrvaneStaticTest, CursorIsTheHandOnlyInLinkMode) {
    // The cursor is cleared first, so it can only match m_hCursor if WM_SETCURSOR set it.
    HCURSOR before = ::SetCursor(nullptr);
    ::SendMessageA(link.m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(link.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(link.m_hCursor, ::GetCursor());
    link.SetLink(true);
    // In link mode the control handles the message itself, returns TRUE and shows m_hCursor.
    EXPECT_EQ(TRUE, ::SendMessageA(link.m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(link.m_hWnd),
                                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(link.m_hCursor, ::GetCursor());
    ::SetCursor(before);
}

// GetLabelFont builds the label's description from the window font, m_szFaceName, m_nFontHeight,
// m_nFontWeight and m_bUnderline.
TEST_F(OrvaneStaticTest, FontDescription) {
    LOGFONTA lf;
    // No window font and no face: the default face.
    link.GetLabelFont(&lf);
    EXPECT_STREQ("MS Sans Serif", lf.lfFaceName);
    // Height 14 and weight 300 are the object's own defaults, not taken from any font.
    EXPECT_EQ(14, lf.lfHeight);
    EXPECT_EQ(300, lf.lfWeight);
    EXPECT_EQ(0, lf.lfUnderline);

    // Only the weight set: the dialog's face, height 14, bold, not underlined.
    raii::GdiObject tahoma(::CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Tahoma"));
    // Only the face comes from the window font. The height stays m_nFontHeight, 14, rather than
    // this font's -11.
    link.SetFont(static_cast<HFONT>(tahoma.get()), false);
    link.m_nFontWeight = 600;
    link.GetLabelFont(&lf);
    EXPECT_STREQ("Tahoma", lf.lfFaceName);
    EXPECT_EQ(14, lf.lfHeight);
    EXPECT_EQ(600, lf.lfWeight);
    EXPECT_EQ(0, lf.lfUnderline);
    COLORREF c;
    // Changing the weight sets no colour of its own.
    EXPECT_FALSE(link.GetTextColour(&c));   // the default text colour

    // A face name replaces the window's.
    lstrcpyA(link.m_szFaceName, "Arial");
    link.m_bUnderline = 1;
    link.GetLabelFont(&lf);
    EXPECT_STREQ("Arial", lf.lfFaceName);
    EXPECT_EQ(1, lf.lfUnderline);
    ::InvalidateRect(link.m_hWnd, nullptr, TRUE);
    ::UpdateWindow(link.m_hWnd);
    // UpdateWindow sends WM_PAINT straight to the control, so the hook counts exactly one paint.
    EXPECT_EQ(1, g_paints);
    // Detaches the font before tahoma deletes it at the end of the scope, so the window never
    // holds a deleted font.
    link.SetFont(nullptr, false);
}

// The target is a batch file that creates a marker. The marker only appears if the click really
// opened the target through the shell.
TEST_F(OrvaneStaticTest, ClickOpensTheTargetThenCallsBack) {
    char tmp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, tmp);
    std::string marker = std::string(tmp) + "orvane_static_clicked.txt";
    std::string bat = std::string(tmp) + "orvane_static_open.bat";
    ::DeleteFileA(marker.c_str());
    {
        // The exclusive handle closes at the end of this block, before the click, so the script is
        // complete and not locked when the shell runs it.
        raii::FileHandle f(::CreateFileA(bat.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(f);
        // The marker path is quoted because the temporary folder may contain spaces.
        std::string body = "@echo clicked> \"" + marker + "\"\r\n";
        DWORD n = 0;
        ::WriteFile(f.get(), body.data(), static_cast<DWORD>(body.size()), &n, nullptr);
    }
    link.SetLink(true);
    link.m_pfnClick = OnClick;
    link.m_strTarget = bat.c_str();
    Click();
    // The callback has run by the time Click returns. The marker is written by another process
    // later, which is why the wait is long.
    EXPECT_EQ(1, g_clicks);
    EXPECT_TRUE(WaitForFile(marker, 20000)) << "the shell did not open " << bat;
}

// m_strTarget stays empty and the caption cannot be opened, yet the callback still runs. A null
// m_pfnClick causes no call.
TEST_F(OrvaneStaticTest, ClickOnACaptionTheShellCannotOpenStillCallsBack) {
    link.SetLink(true);
    link.m_pfnClick = OnClick;
    Click();
    EXPECT_EQ(1, g_clicks);
    // Without a callback nothing else happens.
    link.m_pfnClick = nullptr;
    Click();
    EXPECT_EQ(1, g_clicks);
}

// A label made to notify only through its style, without SetLink, calls back but must not open its
// target. The 3 s wait checks that no marker appears.
TEST_F(OrvaneStaticTest, PlainLabelThatReportsClicksOnlyCallsBack) {
    char tmp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, tmp);
    std::string marker = std::string(tmp) + "orvane_static_plain.txt";
    std::string bat = std::string(tmp) + "orvane_static_plain.bat";
    ::DeleteFileA(marker.c_str());
    {
        raii::FileHandle f(::CreateFileA(bat.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        std::string body = "@echo clicked> \"" + marker + "\"\r\n";
        DWORD n = 0;
        ::WriteFile(f.get(), body.data(), static_cast<DWORD>(body.size()), &n, nullptr);
    }
    link.ModifyStyle(0, SS_NOTIFY);   // as a dialog resource gives it
    link.m_pfnClick = OnClick;
    link.m_strTarget = bat.c_str();
    Click();
    EXPECT_EQ(1, g_clicks);
    EXPECT_FALSE(WaitForFile(marker, 3000));
}
