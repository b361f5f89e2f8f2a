// Window objects: creation and destruction sequence, subclassing of an
// existing control, reflection of notifications to the child's object, and
// the application's message loop.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "Afx.h"
#include "Raii.h"
#include "test_support.h"

namespace {

// Records the messages of interest that reach the object.
class RecordingWnd : public CWnd {
public:
    std::vector<UINT> seen;
    std::vector<UINT> interesting{WM_NCCREATE, WM_CREATE, WM_SHOWWINDOW, WM_DESTROY, WM_NCDESTROY, WM_USER + 7};
    bool postNcDestroyCalled = false;
    bool windowGoneAtPostNcDestroy = false;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (std::find(interesting.begin(), interesting.end(), message) != interesting.end())
            seen.push_back(message);
        if (message == WM_USER + 7)
            return 1234;
        return CWnd::WindowProc(message, wParam, lParam);
    }
    void PostNcDestroy() override
    {
        postNcDestroyCalled = true;
        windowGoneAtPostNcDestroy = m_hWnd == nullptr;
        seen.push_back(0xFFFF);   // marks PostNcDestroy in the sequence
    }
};

// A static control that paints on its own brush and handles its own clicks.
class SelfColouringStatic : public CStatic {
public:
    HBRUSH brush = nullptr;
    int clicks = 0;
    std::vector<UINT> own;
    HBRUSH CtlColor(HDC, UINT) override { return brush; }
    bool OnReflectedCommand(UINT code) override
    {
        if (code != STN_CLICKED)
            return false;
        ++clicks;
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_USER + 1)
            own.push_back(message);
        return CStatic::WindowProc(message, wParam, lParam);
    }
};

class ParentWnd : public CWnd {
public:
    HBRUSH parentBrush = nullptr;
    std::vector<std::pair<int, int>> commands;   // (id, code) that reached the parent
    bool OnCommand(WPARAM wParam, LPARAM) override
    {
        commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        return true;
    }
    HBRUSH OnCtlColor(HDC, HWND, UINT) override { return parentBrush; }
};

} // namespace

TEST(CWnd, CreateAndDestroyRunInTheExpectedOrderAndUnbindTheHandle)
{
    RecordingWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "rec", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr));
    HWND hwnd = w.m_hWnd;
    EXPECT_EQ(&w, CWnd::FromHandlePermanent(hwnd));
    EXPECT_EQ(1234, w.SendMessage(WM_USER + 7));
    w.ShowWindow(SW_SHOW);
    ASSERT_TRUE(w.DestroyWindow());

    const std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_USER + 7, WM_SHOWWINDOW,
                                     WM_DESTROY, WM_NCDESTROY, 0xFFFF};
    EXPECT_EQ(expected, w.seen);
    EXPECT_TRUE(w.postNcDestroyCalled);
    EXPECT_TRUE(w.windowGoneAtPostNcDestroy);
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(hwnd));
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST(CWnd, AWindowsObjectIsFoundFromEveryThreadOfTheProcess)
{
    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "shared", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
    HWND hwnd = w.m_hWnd;
    CWnd* seenElsewhere = nullptr;
    std::thread other([&] { seenElsewhere = CWnd::FromHandlePermanent(hwnd); });
    other.join();
    EXPECT_EQ(&w, seenElsewhere);
    w.DestroyWindow();
    std::thread after([&] { seenElsewhere = CWnd::FromHandlePermanent(hwnd); });
    after.join();
    EXPECT_EQ(nullptr, seenElsewhere);
}

// Threads that bind and unbind window objects at the same time while others
// look them up: every lookup finds its own object, a window that stays bound
// is found throughout, and an unbound one is never found (an unguarded table
// loses or corrupts entries when two threads change it at once).
TEST(CWnd, BindingAndLookupFromSeveralThreadsAtOnce)
{
    CWnd anchor;
    ASSERT_TRUE(anchor.CreateEx(0, nullptr, "anchor", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
    const HWND anchorHandle = anchor.m_hWnd;
    constexpr int kThreads = 4;
    constexpr int kWindows = 40;
    constexpr int kRounds = 400;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Windows of this thread, bound and unbound again and again.
            std::vector<HWND> handles;
            for (int i = 0; i < kWindows; ++i)
                handles.push_back(::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                                    nullptr));
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
                std::vector<CWnd> own(kWindows);
                for (int i = 0; i < kWindows; ++i)
                    if (!own[i].Attach(handles[i]))
                        faults[t] = "round " + std::to_string(round) + ": a window could not be bound";
                for (int i = 0; i < kWindows; ++i)
                    if (CWnd::FromHandlePermanent(handles[i]) != &own[i])
                        faults[t] = "round " + std::to_string(round) + ": an own window was not found";
                if (CWnd::FromHandlePermanent(anchorHandle) != &anchor)
                    faults[t] = "round " + std::to_string(round) + ": the window that stays was not found";
                for (int i = 0; i < kWindows; ++i) {
                    own[i].Detach();
                    if (CWnd::FromHandlePermanent(handles[i]) != nullptr)
                        faults[t] = "round " + std::to_string(round) + ": an unbound window was still found";
                }
            }
            for (HWND h : handles)
                ::DestroyWindow(h);
        });
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ready.load() == kThreads; }, 30000))
        << testsupport::NotWithin("the threads' windows", 30000);
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ("", faults[t]) << "thread " << t;
    EXPECT_EQ(&anchor, CWnd::FromHandlePermanent(anchorHandle));
    anchor.DestroyWindow();
}

namespace {
// A window object that deletes itself when its window is gone, and destroys
// its window from its own WM_CLOSE handler.
class SelfDeletingWnd : public CWnd {
public:
    explicit SelfDeletingWnd(std::vector<std::string>& log) : log_(log) {}
    ~SelfDeletingWnd() override { log_.push_back("deleted"); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_CLOSE) {
            log_.push_back("close begins");
            DestroyWindow();
            log_.push_back("close ends");
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    void PostNcDestroy() override { delete this; }

private:
    std::vector<std::string>& log_;
};
} // namespace

TEST(CWnd, AnObjectDestroyedFromItsOwnHandlerIsDeletedAfterThatHandler)
{
    std::vector<std::string> log;
    SelfDeletingWnd* w = new SelfDeletingWnd(log);
    ASSERT_TRUE(w->CreateEx(0, nullptr, "self", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
    HWND hwnd = w->m_hWnd;
    ::SendMessageA(hwnd, WM_CLOSE, 0, 0);
    const std::vector<std::string> expected{"close begins", "close ends", "deleted"};
    EXPECT_EQ(expected, log);
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST(CWnd, DestroyingTheObjectDestroysAWindowItCreatedButNotOneItBorrowed)
{
    HWND created = nullptr;
    {
        CWnd w;
        ASSERT_TRUE(w.CreateEx(0, nullptr, "owned", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr));
        created = w.m_hWnd;
    }
    EXPECT_FALSE(::IsWindow(created));

    HWND borrowed = ::CreateWindowExA(0, "STATIC", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(borrowed);
    WNDPROC before = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(borrowed, GWLP_WNDPROC));
    {
        CStatic s;
        ASSERT_TRUE(s.SubclassWindow(borrowed));
        EXPECT_NE(reinterpret_cast<LONG_PTR>(before), ::GetWindowLongPtrA(borrowed, GWLP_WNDPROC));
        CStatic second;
        EXPECT_FALSE(second.SubclassWindow(borrowed)) << "a window is bound to one object only";
    }
    EXPECT_TRUE(::IsWindow(borrowed));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(before), ::GetWindowLongPtrA(borrowed, GWLP_WNDPROC));
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(borrowed));
    ::DestroyWindow(borrowed);
}

TEST(CWnd, NotificationsOfASubclassedChildAreReflectedToItsObjectFirst)
{
    ParentWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr));
    HWND child = ::CreateWindowExA(0, "STATIC", "link", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 5, 5, 80, 20,
                                   parent.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(77)), nullptr, nullptr);
    HWND other = ::CreateWindowExA(0, "STATIC", "plain", WS_CHILD | WS_VISIBLE, 5, 30, 80, 20,
                                   parent.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(78)), nullptr, nullptr);
    ASSERT_TRUE(child && other);

    SelfColouringStatic label;
    ASSERT_TRUE(label.SubclassDlgItem(77, &parent));
    EXPECT_EQ(child, label.m_hWnd);
    raii::GdiObject own(::CreateSolidBrush(RGB(250, 250, 250)));
    raii::GdiObject parents(::CreateSolidBrush(RGB(1, 2, 3)));
    parent.parentBrush = static_cast<HBRUSH>(parents.get());

    // Clicks of the label reach the label, not the parent's command handler;
    // the plain static's go to the parent.
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(77, STN_CLICKED), reinterpret_cast<LPARAM>(child));
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(78, STN_CLICKED), reinterpret_cast<LPARAM>(other));
    // Another notification code of the label is not handled by it: the parent sees it.
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(77, STN_DBLCLK), reinterpret_cast<LPARAM>(child));
    EXPECT_EQ(1, label.clicks);
    const std::vector<std::pair<int, int>> expectedCommands{{78, STN_CLICKED}, {77, STN_DBLCLK}};
    EXPECT_EQ(expectedCommands, parent.commands);

    // Colours: the label's own brush wins; without one the parent's applies.
    HDC dc = ::GetDC(child);
    label.brush = static_cast<HBRUSH>(own.get());
    EXPECT_EQ(reinterpret_cast<LRESULT>(own.get()),
              parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(child)));
    label.brush = nullptr;
    EXPECT_EQ(reinterpret_cast<LRESULT>(parents.get()),
              parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(child)));
    ::ReleaseDC(child, dc);

    // Messages sent to the child itself go through its object.
    ::SendMessageA(child, WM_USER + 1, 0, 0);
    EXPECT_EQ(1u, label.own.size());

    // A real click on the control arrives the same way as the sent one.
    ::SendMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    ::SendMessageA(child, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    PumpPending();
    EXPECT_EQ(2, label.clicks);
    parent.DestroyWindow();
    EXPECT_EQ(nullptr, label.m_hWnd) << "the child's object is unbound when its window goes";
}

namespace {
class LoopApp : public CWinApp {
public:
    int exitSeen = -100;
    int ExitInstance() override
    {
        exitSeen = CWinApp::ExitInstance();
        return exitSeen;
    }
};

// Asks for quits from inside a handler, as the program's pages do.
class QuitAsker : public CWnd {
public:
    std::vector<int> codes;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_USER + 9) {
            for (int code : codes)
                AfxPostQuitMessage(code);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};
} // namespace

TEST(CWinApp, TheFirstQuitRequestDecidesTheExitCode)
{
    struct Case { std::vector<int> requests; int expected; };
    const Case cases[] = {{{0}, 0}, {{2}, 2}, {{0, 2}, 0}, {{2, 0, 5}, 2}};
    for (const Case& c : cases) {
        LoopApp app;
        EXPECT_EQ(&app, AfxGetApp());
        AfxResetQuitRequest();
        QuitAsker w;
        w.codes = c.requests;
        ASSERT_TRUE(w.CreateEx(0, nullptr, "q", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
        w.PostMessage(WM_USER + 9);
        EXPECT_EQ(c.expected, app.Run());
        EXPECT_EQ(c.expected, app.exitSeen);
        w.DestroyWindow();
        TakeQuit();
    }
}

TEST(CWinApp, DestroyingTheMainWindowEndsTheLoopWithZero)
{
    LoopApp app;
    AfxResetQuitRequest();
    CWnd* w = new CWnd;
    ASSERT_TRUE(w->CreateEx(0, nullptr, "main", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
    app.m_pMainWnd = w;
    w->PostMessage(WM_CLOSE);   // default handling destroys the window
    EXPECT_EQ(0, app.Run());
    EXPECT_EQ(nullptr, app.m_pMainWnd);
    delete w;
    TakeQuit();
}

namespace {
// Records when the idle work runs, against the messages handled so far.
class IdleApp : public CWinApp {
public:
    int handled = 0;
    std::vector<std::pair<long, int>> idleCalls;   // (count, messages handled by then)
    bool OnIdle(long count) override
    {
        idleCalls.emplace_back(count, handled);
        if (count < 2)
            return true;
        if (handled == 3)
            AfxPostQuitMessage(0);
        return false;
    }
};

class CountingWnd : public CWnd {
public:
    int* handled = nullptr;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_USER + 3) {
            ++*handled;
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};
} // namespace

TEST(CWinApp, TheIdleWorkRunsWhenTheQueueIsEmptyForAsLongAsItAsksForMore)
{
    IdleApp app;
    AfxResetQuitRequest();
    CountingWnd w;
    w.handled = &app.handled;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "idle", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
    PumpPending();
    for (int i = 0; i < 3; ++i)
        w.PostMessage(WM_USER + 3);
    EXPECT_EQ(0, app.Run());
    // The three waiting messages first, then the idle calls counted from 0
    // until one answers false.
    const std::vector<std::pair<long, int>> expected{{0, 3}, {1, 3}, {2, 3}};
    EXPECT_EQ(expected, app.idleCalls);
    w.DestroyWindow();
    TakeQuit();
}

TEST(CWinApp, PlainQuitMessagesGiveTheirOwnCode)
{
    LoopApp app;
    AfxResetQuitRequest();
    ::PostQuitMessage(7);
    EXPECT_EQ(7, app.Run());
}
