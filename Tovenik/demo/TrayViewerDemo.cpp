// Drives the running tray applet and the log viewer it starts, one step per
// run, for the screenshots of scripts/demo-tray.sh. Every step waits for what
// it caused to show (bounded) and ends with 0 when it did, else prints why and
// ends with 1.
//
//   TrayViewerDemo menu                  right-click on the applet's icon; the menu shows
//   TrayViewerDemo pick <letter>         the menu's item of that mnemonic (the menu closes)
//   TrayViewerDemo shown                 the applet's dialog is visible
//   TrayViewerDemo hide                  Escape in the applet's dialog (it hides)
//   TrayViewerDemo viewer <lines>        the viewer's window shows <lines> list lines
//   TrayViewerDemo select <n> <lines>    selects the tree's item n (0: the root, then
//                                        the runs as listed) and waits for <lines> lines
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DoubleProcess.h"
#include "TrayWindow.h"

namespace {

constexpr char kViewerTitle[] = "Castrel Log Viewer";
// Each step's bound: what a machine loaded to several times its cores may
// take to start a Wine program and bring up its windows.
constexpr DWORD kStepMs = 120000;
// A click the tray or the applet has not answered is repeated after this.
constexpr DWORD kClickAgainMs = 10000;

// A window search by class (and thread, when not 0).
struct ClassSearch {
    DWORD thread;
    const char* cls;
    bool visible;
    HWND found;
};

BOOL CALLBACK MatchClass(HWND w, LPARAM p)
{
    auto* s = reinterpret_cast<ClassSearch*>(p);
    char name[64] = "";
    ::GetClassNameA(w, name, sizeof name);
    if (lstrcmpiA(name, s->cls) != 0 || (s->visible && !::IsWindowVisible(w)) ||
        (s->thread && ::GetWindowThreadProcessId(w, nullptr) != s->thread))
        return TRUE;
    s->found = w;
    return FALSE;
}

// A visible top-level window of the class and thread, if one shows.
HWND VisibleOfClass(DWORD thread, const char* cls)
{
    ClassSearch search{thread, cls, true, nullptr};
    ::EnumWindows(MatchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Any window of the class and thread, shown or not.
HWND AnyOfClass(DWORD thread, const char* cls)
{
    ClassSearch search{thread, cls, false, nullptr};
    ::EnumWindows(MatchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The applet's open menu.
HWND MenuOf(DWORD thread)
{
    return VisibleOfClass(thread, "#32768");
}

HWND Applet()
{
    HWND dlg = nullptr;
    doubles::WaitUntil([&] { return (dlg = FindTrayAppletWindow()) != nullptr; }, kStepMs, 50);
    if (!dlg)
        std::printf("the tray applet's window was not found\n");
    return dlg;
}

void Mouse(DWORD flags)
{
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    ::SendInput(1, &in, sizeof in);
}

void Key(WORD vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &in, sizeof in);
}

// A right-click on the icon in the desktop's tray: the tray tells the applet
// (its callback message, WM_RBUTTONDOWN) and the applet opens its menu.
int OpenMenu()
{
    HWND dlg = Applet();
    if (!dlg)
        return 1;
    const DWORD thread = ::GetWindowThreadProcessId(dlg, nullptr);
    HWND tray = nullptr;
    doubles::WaitUntil([&] { return (tray = ::FindWindowA("Shell_TrayWnd", nullptr)) != nullptr; }, kStepMs, 50);
    if (!tray) {
        std::printf("the desktop has no tray window\n");
        return 1;
    }
    // The tray gives every icon it shows a tooltip window of its own: the
    // applet's icon is in the tray once one is there (the applet's window
    // comes before its icon, the more so on a busy machine).
    const DWORD trayThread = ::GetWindowThreadProcessId(tray, nullptr);
    if (!doubles::WaitUntil([&] { return AnyOfClass(trayThread, TOOLTIPS_CLASSA) != nullptr; }, kStepMs, 50)) {
        std::printf("the applet's icon did not come into the tray within %lu s\n", kStepMs / 1000);
        return 1;
    }
    // The applet's icon is the only one: the last place at the tray's right
    // end. Clicked near its left edge, so that the menu (right-aligned at the
    // cursor) leaves the icon in sight. A click the applet has not answered
    // is made again (a slow machine may have lost none: the wait is long).
    RECT rc;
    ::GetWindowRect(tray, &rc);
    const int slot = ::GetSystemMetrics(SM_CXSMICON) + 4;
    HWND menu = nullptr;
    const DWORD start = ::GetTickCount();
    do {
        ::SetCursorPos(rc.right - slot + 3, (rc.top + rc.bottom) / 2);
        Mouse(MOUSEEVENTF_RIGHTDOWN);
        Mouse(MOUSEEVENTF_RIGHTUP);
    } while (!doubles::WaitUntil([&] { return (menu = MenuOf(thread)) != nullptr; }, kClickAgainMs, 50) &&
             ::GetTickCount() - start < kStepMs);
    if (!menu) {
        std::printf("the applet's menu did not show within %lu s of clicking its icon\n", kStepMs / 1000);
        return 1;
    }
    RECT m;
    ::GetWindowRect(menu, &m);
    // The pointer off the icon and the menu, and the icon's tooltip, which
    // the hover before the click may still bring up, put away: nothing over
    // the menu.
    ::SetCursorPos(m.left / 2, m.top / 2);
    HWND tip = nullptr;
    if (doubles::WaitUntil([&] { return (tip = VisibleOfClass(trayThread, TOOLTIPS_CLASSA)) != nullptr; }, 1500, 50)) {
        ::SendMessageA(tip, TTM_POP, 0, 0);
        doubles::WaitUntil([&] { return !::IsWindowVisible(tip); }, kStepMs, 50);
    }
    std::printf("menu at %ld,%ld-%ld,%ld\n", m.left, m.top, m.right, m.bottom);
    return 0;
}

// The open menu's item of a mnemonic, typed as the user would.
int Pick(char letter)
{
    HWND dlg = Applet();
    if (!dlg)
        return 1;
    const DWORD thread = ::GetWindowThreadProcessId(dlg, nullptr);
    HWND menu = MenuOf(thread);
    if (!menu) {
        std::printf("no menu of the applet is open\n");
        return 1;
    }
    const WORD vk = static_cast<WORD>(::VkKeyScanA(letter) & 0xFF);
    Key(vk, false);
    Key(vk, true);
    // The key goes to the foreground thread; when that is not the applet's,
    // the menu gets the character straight.
    if (!doubles::WaitUntil([&] { return MenuOf(thread) == nullptr; }, 2000, 50)) {
        ::PostMessageA(menu, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(letter)), 0);
        if (!doubles::WaitUntil([&] { return MenuOf(thread) == nullptr; }, kStepMs, 50)) {
            std::printf("the menu did not close\n");
            return 1;
        }
    }
    return 0;
}

int Shown()
{
    HWND dlg = Applet();
    if (!dlg)
        return 1;
    if (!doubles::WaitUntil([&] { return ::IsWindowVisible(dlg) != FALSE; }, kStepMs, 50)) {
        std::printf("the applet's dialog did not show\n");
        return 1;
    }
    // Painted once all its messages are handled.
    DWORD_PTR r = 0;
    ::SendMessageTimeoutA(dlg, WM_NULL, 0, 0, SMTO_BLOCK, kStepMs, &r);
    return 0;
}

int Hide()
{
    HWND dlg = Applet();
    if (!dlg)
        return 1;
    ::PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (!doubles::WaitUntil([&] { return !::IsWindowVisible(dlg); }, kStepMs, 50)) {
        std::printf("the applet's dialog did not hide\n");
        return 1;
    }
    return 0;
}

HWND ChildOfClass(HWND parent, const char* cls)
{
    ClassSearch search{0, cls, false, nullptr};
    ::EnumChildWindows(parent, MatchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct Viewer {
    HWND frame = nullptr, tree = nullptr, list = nullptr;
};

bool FindViewer(Viewer& v)
{
    return doubles::WaitUntil([&] {
        v.frame = ::FindWindowA(nullptr, kViewerTitle);
        if (!v.frame || !::IsWindowVisible(v.frame))
            return false;
        v.tree = ChildOfClass(v.frame, WC_TREEVIEWA);
        v.list = ChildOfClass(v.frame, WC_LISTVIEWA);
        return v.tree && v.list;
    }, kStepMs, 50);
}

bool WaitForLines(const Viewer& v, long lines)
{
    long have = -1;
    bool ok = doubles::WaitUntil([&] {
        have = static_cast<long>(::SendMessageA(v.list, LVM_GETITEMCOUNT, 0, 0));
        return have == lines;
    }, kStepMs, 50);
    if (!ok)
        std::printf("the list shows %ld lines, not %ld\n", have, lines);
    DWORD_PTR r = 0;
    ::SendMessageTimeoutA(v.frame, WM_NULL, 0, 0, SMTO_BLOCK, kStepMs, &r);
    return ok;
}

int ViewerShown(long lines)
{
    Viewer v;
    if (!FindViewer(v)) {
        std::printf("the viewer's window did not show\n");
        return 1;
    }
    return WaitForLines(v, lines) ? 0 : 1;
}

int Select(int n, long lines)
{
    Viewer v;
    if (!FindViewer(v)) {
        std::printf("the viewer's window did not show\n");
        return 1;
    }
    auto next = [&](HTREEITEM from, WPARAM how) {
        return reinterpret_cast<HTREEITEM>(::SendMessageA(v.tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(from)));
    };
    HTREEITEM item = next(nullptr, TVGN_ROOT);
    for (int i = 0; item && i < n; ++i)
        item = next(item, i == 0 ? TVGN_CHILD : TVGN_NEXT);
    if (!item) {
        std::printf("the tree has no item %d\n", n);
        return 1;
    }
    ::SendMessageA(v.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    return WaitForLines(v, lines) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* step = argc > 1 ? argv[1] : "";
    int rc = 2;
    if (std::strcmp(step, "menu") == 0)
        rc = OpenMenu();
    else if (std::strcmp(step, "pick") == 0 && argc > 2 && argv[2][0])
        rc = Pick(argv[2][0]);
    else if (std::strcmp(step, "shown") == 0)
        rc = Shown();
    else if (std::strcmp(step, "hide") == 0)
        rc = Hide();
    else if (std::strcmp(step, "viewer") == 0 && argc > 2)
        rc = ViewerShown(std::atol(argv[2]));
    else if (std::strcmp(step, "select") == 0 && argc > 3)
        rc = Select(std::atoi(argv[2]), std::atol(argv[3]));
    else
        std::printf("usage: TrayViewerDemo menu | pick <letter> | shown | hide | viewer <lines> | select <n> <lines>\n");
    std::fflush(stdout);
    return rc;
}
