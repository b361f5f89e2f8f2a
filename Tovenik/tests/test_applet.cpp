// The tray applet in-process: its icon as a tray records it, the status and
// tooltip texts, the tray's clicks and menu, the about box, and the commands
// against the host's stand-ins and launcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

#include "Raii.h"
#include "DialogWatch.h"
#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "SuiteMessages.h"
#include "TovenikApp.h"
#include "TovenikDlg.h"
#include "TrayDouble.h"
#include "TrayTestSupport.h"
#include "TrayWindow.h"
#include "resource.h"

namespace {

using doubles::BoxAnswerer;
using doubles::ChildProcess;
using doubles::DialogAnswerer;
using doubles::IconCall;
using doubles::TrayDouble;

// The exact text of the applet's question box when no host window is found; the scheduler tests
// compare the box text with it.
constexpr char kQuestion[] = "Quillmar Configuration Session is not running.  Would you like to start it now?";

// The pids of the live processes this process started.
std::vector<DWORD> ChildProcesses()
{
    std::vector<DWORD> out;
    // Lists processes whose parent id is this process at the moment of the snapshot. Returns an
    // empty list if no snapshot can be taken.
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return out;
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = ::Process32First(snap, &pe); ok; ok = ::Process32Next(snap, &pe))
        if (pe.th32ParentProcessID == ::GetCurrentProcessId())
            out.push_back(pe.th32ProcessID);
    ::CloseHandle(snap);
    return out;
}

// Addresses passed to the applet's shell-open hook, in call order; SetUp clears them for each
// test.
std::vector<std::string> g_opened;
void RecordOpen(HWND, const char* address) { g_opened.push_back(address); }

class Applet : public ::testing::Test {
protected:
    TrayDouble tray;
    std::unique_ptr<CTovenikApp> app;
    CTovenikDlg* dlg = nullptr;
    std::string scratch;

    void SetUp() override
    {
        // Each test gets its own scratch folder, named after the test, for the launcher's and
        // hosts' records.
        scratch = doubles::ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // These four values produce kFullStatus and the tooltip that the first tests expect.
        SetValue(kVirusScannerKey, "EngineVersion", "8.1.2");
        SetValue(kVirusScannerKey, "DBCount", "412345");
        SetValue(kVirusScannerKey, "DBLastUpdate", "2026-12-14");
        SetValue(kAntiVirusKeyPath, "LastUpdateRun", "2026-12-14 10:00:00");
        // Removed so the first test can see the applet write its own version.
        RemoveValue(kAntiVirusKeyPath, "Version");
        SetValue(kQuillmarKey, "AppPath", doubles::BinFolder());
        // Clears every launcher variable a previous test may have left, then turns recording on
        // into this test's scratch folder.
        for (const char* v : {"QMLAUNCH_RECORD", "QMLAUNCH_HOST", "QMLAUNCH_END", "QMLAUNCH_LATE_MS", "QMLAUNCH_HOST_ARGS"})
            SetEnv(v, "");
        SetEnv("QMLAUNCH_RECORD", scratch + "\\launcher.txt");
        AfxResetQuitRequest();
        g_opened.clear();
    }
    void TearDown() override
    {
        // A test that shut the applet down has already destroyed the window; this covers the tests
        // that did not.
        if (dlg && ::IsWindow(Hwnd()))
            ::DestroyWindow(Hwnd());
        PumpFor(30);
        MSG msg;
        // Removes any WM_QUIT the shutdown posted, so the next test's Quit() does not see a stale
        // one.
        while (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        // The app is released only after its window is gone and its messages have been pumped.
        app.reset();
        AfxResetQuitRequest();
        tray.Stop();
        // Launchers left waiting by a test end here.
        for (const std::string& line : doubles::ReadRecordLines(scratch + "\\launcher.txt")) {
            // Each record line ends with a tab and the launcher's pid. Without a tab, rfind gives
            // npos, and npos + 1 wraps to 0, so the whole line is parsed.
            size_t tab = line.rfind('\t');
            DWORD pid = static_cast<DWORD>(std::strtoul(line.c_str() + tab + 1, nullptr, 10));
            // Launchers that have already exited cannot be opened and are skipped.
            if (HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
                ::TerminateProcess(p, 0);
                ::CloseHandle(p);
            }
        }
        // So do the hosts' stand-ins that the launchers brought, and the
        // launcher's steering: either would steer the programs that later
        // tests start (a host already there asks no question).
        for (HWND w : WindowsOf(0, "OWL_Window", nullptr)) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            // Windows of this process are left alone; only other processes' host windows are
            // ended.
            if (pid == ::GetCurrentProcessId())
                continue;
            raii::Handle p(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
            if (p && ::TerminateProcess(p.get(), 0)) {
                // The wait makes sure the process is gone before the next test looks for a host
                // window of this class.
                EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(p.get(), 10000)) << "a host stand-in did not end";
            }
        }
        for (const char* v : {"QMLAUNCH_RECORD", "QMLAUNCH_HOST", "QMLAUNCH_END", "QMLAUNCH_LATE_MS", "QMLAUNCH_HOST_ARGS"})
            SetEnv(v, "");
    }
    // The ASSERTs here return only from Start, not from the test. A test that continues after a
    // failure finds Hwnd() null or dlg unset.
    void Start(bool withTray = true)
    {
        if (withTray) {
            ASSERT_TRUE(tray.Start());
        }
        app = std::make_unique<CTovenikApp>();
        ASSERT_TRUE(app->InitInstance());
        // The app's main window is the dialog; the cast relies on that.
        dlg = static_cast<CTovenikDlg*>(app->m_pMainWnd);
        ASSERT_NE(nullptr, dlg);
        // Sends the applet's open requests to RecordOpen, which the maker-site test checks through
        // g_opened.
        dlg->m_pfnShellOpen = &RecordOpen;
        dlg->m_nHostPollMs = 200;
        dlg->m_nHostSearchMs = 3000;
        dlg->m_nLauncherWaitMs = 5000;
        dlg->m_nHostSendMs = 10000;
        // Lets the startup messages run, including the icon's add and modify calls.
        PumpFor(20);
    }
    // The applet's dialog, never its question box (which has the same class
    // and caption, lies above it, and is owned by it).
    HWND Hwnd() const { return FindTrayAppletWindow(); }
    std::string StatusText() const
    {
        // 4096 bytes holds the longest status the tests expect: a 1023-character engine version
        // plus about 90 characters of labels and other values.
        char t[4096] = "";
        ::GetDlgItemTextA(Hwnd(), IDC_STATUS_TEXT, t, sizeof t);
        return t;
    }
    // SendMessage returns only when the command handler has returned, so everything the command
    // does has happened by the time Command returns.
    void Command(UINT id)
    {
        testsupport::Awaiting note("the applet's command " + std::to_string(id) + " to return");
        ::SendMessageA(Hwnd(), WM_COMMAND, id, 0);
    }
    // PM_NOREMOVE leaves WM_QUIT queued, so it can be checked again; TearDown removes it.
    bool Quit()
    {
        MSG msg;
        return ::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
    }
    // The newest tray call that set a tooltip wins. "(none)" makes a failed comparison readable
    // when no call carried a tip.
    std::string LastTip() const
    {
        auto calls = tray.Calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->flags & NIF_TIP)
                return it->tip;
        return "(none)";
    }
};

// The three values SetUp writes, plus the version the applet reports.
const char kFullStatus[] =
    "Engine version:  8.1.2\nDefinition count: 412345\nDefinition date:  2026-12-14\nCastrel version:  4.5.1";

} // namespace

TEST_F(Applet, StartsHiddenWithItsIconAndTheStatusAndWritesTheVersion)
{
    Start();
    HWND hwnd = Hwnd();
    ASSERT_NE(nullptr, hwnd);
    EXPECT_EQ(hwnd, FindTrayAppletWindow());
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    EXPECT_EQ(nullptr, ::GetWindow(hwnd, GW_OWNER));
    EXPECT_EQ(kFullStatus, StatusText());
    EXPECT_EQ("4.5.1", GetValue(kAntiVirusKeyPath, "Version"));
    // Exactly two calls: an add without a tip, then a modify that adds it.
    ASSERT_TRUE(tray.WaitForCalls(2));
    auto calls = tray.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), calls[0].message);
    EXPECT_EQ(hwnd, calls[0].window);
    EXPECT_EQ(0u, calls[0].id);
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON), calls[0].flags);
    EXPECT_EQ(static_cast<UINT>(WM_TRAY_NOTIFY), calls[0].callbackMessage);
    EXPECT_TRUE(calls[0].hasIcon);
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), calls[1].message);
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP), calls[1].flags);
    EXPECT_EQ("Last update run: 2026-12-14 10:00:00", calls[1].tip);

    // The system menu's About item and the tray menu's default item.
    char about[128] = "";
    ::GetMenuStringA(::GetSystemMenu(hwnd, FALSE), IDM_ABOUTBOX, about, sizeof about, MF_BYCOMMAND);
    EXPECT_EQ(std::string("&About Castrel for Quillmar..."), about);
    EXPECT_EQ(static_cast<UINT>(ID_TRAY_PROPERTIES), ::GetMenuDefaultItem(dlg->m_menu.GetSubMenu(0), FALSE, 0));

    // Shutdown destroys the window, posts WM_QUIT and deletes the icon, all before SendMessage
    // returns.
    Command(ID_TRAY_SHUTDOWN);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_TRUE(Quit()) << "the message loop ends";
    auto last = tray.Calls().back();
    EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), last.message);
    EXPECT_EQ(hwnd, last.window);
}

TEST_F(Applet, StatusAndTooltipFollowTheRegistryOnRefresh)
{
    Start();
    // "Last update run: " is 17 characters, so 17 + 150 = 167 characters, which the tooltip cuts
    // to 127.
    static const std::string longRun(150, 'x');
    // Values are read into 1024 bytes: 1023 characters and their end fit,
    // a longer value is taken as missing.
    static const std::string fits(1023, 'y'), tooLong(1024, 'z');
    static const std::string engineFits(1023, 'e');
    // The cases run in order, and a case whose values cannot all be read keeps the status left by
    // the case before it. The second case therefore expects the first case's status, and the
    // seventh expects the sixth's.
    struct Case {
        const char* engine;
        const char* count;
        const char* date;
        const char* last;   // null: missing
        std::string status;
        std::string tip;
    } cases[] = {
        {"9.0", "7", "2026-12-15", "2026-12-15 08:00:00",
         "Engine version:  9.0\nDefinition count: 7\nDefinition date:  2026-12-15\nCastrel version:  4.5.1",
         "Last update run: 2026-12-15 08:00:00"},
        // One value empty: the status stays; no LastUpdateRun.
        {"9.1", "", "2026-12-16", nullptr,
         "Engine version:  9.0\nDefinition count: 7\nDefinition date:  2026-12-15\nCastrel version:  4.5.1",
         "Last update run: No previous update"},
        {"%s%d", "100%", "%n", "50% %s done",
         "Engine version:  %s%d\nDefinition count: 100%\nDefinition date:  %n\nCastrel version:  4.5.1",
         "Last update run: 50% %s done"},
        {"1", "2", "3", longRun.c_str(),
         "Engine version:  1\nDefinition count: 2\nDefinition date:  3\nCastrel version:  4.5.1",
         ("Last update run: " + longRun).substr(0, 127)},
        {"1", "2", "3", fits.c_str(),
         "Engine version:  1\nDefinition count: 2\nDefinition date:  3\nCastrel version:  4.5.1",
         ("Last update run: " + fits).substr(0, 127)},
        {"1", "2", "3", tooLong.c_str(),
         "Engine version:  1\nDefinition count: 2\nDefinition date:  3\nCastrel version:  4.5.1",
         "Last update run: No previous update"},
        // An engine version too long to read is a missing one: the status stays.
        {tooLong.c_str(), "4", "5", "2026-12-17 09:00:00",
         "Engine version:  1\nDefinition count: 2\nDefinition date:  3\nCastrel version:  4.5.1",
         "Last update run: 2026-12-17 09:00:00"},
        {engineFits.c_str(), "4", "5", "2026-12-17 09:00:00",
         "Engine version:  " + engineFits + "\nDefinition count: 4\nDefinition date:  5\nCastrel version:  4.5.1",
         "Last update run: 2026-12-17 09:00:00"},
    };
    for (const Case& c : cases) {
        SetValue(kVirusScannerKey, "EngineVersion", c.engine);
        SetValue(kVirusScannerKey, "DBCount", c.count);
        SetValue(kVirusScannerKey, "DBLastUpdate", c.date);
        if (c.last)
            SetValue(kAntiVirusKeyPath, "LastUpdateRun", c.last);
        else
            RemoveValue(kAntiVirusKeyPath, "LastUpdateRun");
        // Each refresh makes one more tray call, so waiting for it means the refresh has finished.
        size_t before = tray.Calls().size();
        ::SendMessageA(Hwnd(), WM_TRAY_REFRESH, 0, 0);
        ASSERT_TRUE(tray.WaitForCalls(before + 1));
        EXPECT_EQ(c.status, StatusText()) << std::string(c.engine).substr(0, 20);
        EXPECT_EQ(c.tip, LastTip()) << std::string(c.engine).substr(0, 20) << " / "
                                    << (c.last ? std::string(c.last).substr(0, 20) : "(missing)");
    }
}

TEST_F(Applet, WithoutATrayItRunsAndAddsItsIconWhenATrayComes)
{
    Start(false);
    ASSERT_NE(nullptr, Hwnd());
    ASSERT_TRUE(tray.Start());
    tray.AnnounceTaskbar();
    ASSERT_TRUE(tray.WaitForCalls(1));
    auto call = tray.Calls()[0];
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), call.message);
    EXPECT_EQ(Hwnd(), call.window);
    // The first call after the announcement already carries the tooltip.
    EXPECT_EQ("Last update run: 2026-12-14 10:00:00", call.tip);
}

TEST_F(Applet, DoubleClickShowsMinimiseHidesAndTheMenuOpensAtTheRightClick)
{
    Start();
    HWND hwnd = Hwnd();
    ::SendMessageA(hwnd, WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN);
    EXPECT_FALSE(::IsWindowVisible(hwnd)) << "other clicks do nothing";
    ::SendMessageA(hwnd, WM_TRAY_NOTIFY, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    ::SendMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE | 3, 0);
    EXPECT_FALSE(::IsWindowVisible(hwnd)) << "minimising hides";
    // The window is hidden, not minimised to an icon.
    EXPECT_FALSE(::IsIconic(hwnd));
    Command(ID_TRAY_PROPERTIES);
    EXPECT_TRUE(::IsWindowVisible(hwnd));

    // The menu runs its own loop on this thread: another thread sees it and ends it.
    int items = -1;
    // The right click blocks this thread inside the menu loop. The helper thread polls for up to
    // 10 s for a visible menu window (class #32768) of this process, counts its items, and posts
    // WM_CANCELMODE to close it.
    std::thread closer([&] {
        DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < 10000) {
            for (HWND m : WindowsOf(::GetCurrentProcessId(), "#32768", nullptr)) {
                if (!::IsWindowVisible(m))
                    continue;
                HMENU menu = reinterpret_cast<HMENU>(::SendMessageA(m, MN_GETHMENU, 0, 0));
                items = menu ? ::GetMenuItemCount(menu) : -2;
                ::PostMessageA(hwnd, WM_CANCELMODE, 0, 0);
                return;
            }
            ::Sleep(20);
        }
    });
    ::SendMessageA(hwnd, WM_TRAY_NOTIFY, 0, WM_RBUTTONDOWN);
    closer.join();
    EXPECT_EQ(11, items) << "the first submenu of menu 129";
    EXPECT_TRUE(::IsWindow(hwnd));
    // The menu neither removes nor re-adds the icon.
    EXPECT_EQ(2u, tray.Calls().size()) << "the icon stays";
}

TEST_F(Applet, AboutComesFromTheSystemMenuAndTheTrayMenuAndTheMakersSiteOpens)
{
    Start();
    for (bool system : {true, false}) {
        // Answers the next about box with OK and keeps its text; the loop checks both the
        // system-menu route and the tray-menu route.
        BoxAnswerer box("About Castrel", IDOK);
        if (system)
            ::SendMessageA(Hwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX | 5, 0);
        else
            Command(ID_TRAY_ABOUT);
        ASSERT_TRUE(box.Seen());
        std::string text = box.Text();
        EXPECT_NE(std::string::npos, text.find("Castrel version \n4.5.1")) << text;
        EXPECT_NE(std::string::npos, text.find("www.orvanetech.example/castrel")) << text;
    }
    Command(ID_TRAY_MAKER_SITE);
    EXPECT_EQ((std::vector<std::string>{kMakerWebSite}), g_opened);
    EXPECT_TRUE(::IsWindow(Hwnd()));
}

TEST_F(Applet, UpdaterAndViewerCommandsRunTheirCommandLineOrDoNothing)
{
    Start();
    const std::string marker = scratch + "\\ran.txt";
    struct Case {
        UINT id;
        const char* subKey;
        const char* value;   // null: missing
        bool runs;
    } cases[] = {
        {IDC_UPDATE_NOW, "Pelvaror", nullptr, false},
        {IDC_UPDATE_NOW, "Pelvaror", "", false},
        {IDC_UPDATE_NOW, "Pelvaror", "C:\\no\\such\\program.exe /x", false},
        {IDC_UPDATE_NOW, "Pelvaror", "cmd.exe /c echo ran>", true},
        {IDC_VIEW_LOGS, "LogViewer", "C:\\no\\such\\viewer.exe", false},
        {IDC_VIEW_LOGS, "LogViewer", "cmd.exe /c echo ran>", true},
    };
    for (const Case& c : cases) {
        ::DeleteFileA(marker.c_str());
        std::string key = std::string(kAntiVirusKeyPath) + "\\" + c.subKey;
        if (!c.value)
            RemoveValue(key.c_str(), "ExeName");
        else
            SetValue(key.c_str(), "ExeName", c.runs ? std::string(c.value) + marker : std::string(c.value));
        // The command starts its program before it returns, or nothing; any
        // box it showed would be answered and counted, not waited on.
        std::vector<DWORD> before = ChildProcesses();
        // Answers with OK any box owned by the applet while the command runs; Stop reports how
        // many were answered.
        DialogAnswerer boxes(nullptr, IDOK, IDOK, nullptr, Hwnd());
        Command(c.id);
        const int shown = boxes.Stop();
        std::vector<DWORD> after = ChildProcesses();
        std::vector<DWORD> started;
        for (DWORD pid : after)
            if (std::find(before.begin(), before.end(), pid) == before.end())
                started.push_back(pid);
        const std::string what = std::string(c.subKey) + " = " + (c.value ? c.value : "(missing)");
        if (c.runs) {
            EXPECT_TRUE(WaitForFile(marker)) << what;
        } else {
            EXPECT_TRUE(started.empty()) << "nothing started: " << what;
            EXPECT_EQ(0, shown) << "nothing shown: " << what;
        }
        EXPECT_TRUE(::IsWindow(Hwnd()));
    }
}

TEST_F(Applet, ConfigureWithoutTheServerRegisteredSaysItCouldNotInitialize)
{
    // The DLL's registration is removed first, so the configure command cannot create its object.
    RegisterConfigurationServer(false);
    Start();
    BoxAnswerer box("Error", IDOK);
    ::PostMessageA(Hwnd(), WM_COMMAND, IDC_CONFIGURE, 0);
    PumpFor(50);
    EXPECT_TRUE(Pump([&] { return box.Seen(); }, 15000));
    EXPECT_EQ("Could not initialize.", box.Text());
    // The box must be owned by the applet's window.
    EXPECT_EQ(Hwnd(), box.Owner());
    PumpFor(50);
    EXPECT_TRUE(::IsWindow(Hwnd()));
}

namespace {

// One host window's class and title, and whether the scheduler command should reach that window.
struct HostCase {
    const char* cls;
    const char* title;
    bool told;
};

} // namespace

TEST_F(Applet, TheSchedulerTellsTheFirstWindowOfTheHostsExactClassAndTitle)
{
    Start();
    // Only the first case matches exactly; the others differ in the case of the class, an extra
    // letter, the case of the title, or a shorter title.
    const HostCase cases[] = {
        {"OWL_Window", "Orvane Quillmar 9.6.0", true},
        {"owl_window", "Orvane Quillmar 9.6.0", false},
        {"OWL_Windows", "Orvane Quillmar 9.6.0", false},
        {"OWL_Window", "orvane quillmar 9.6.0", false},
        {"OWL_Window", "Orvane Quillmar", false},
    };
    int n = 0;
    for (const HostCase& c : cases) {
        // Each case records into its own file, so one host's messages cannot count toward another
        // case.
        std::string record = scratch + "\\host" + std::to_string(n++) + ".txt";
        ChildProcess host;
        ASSERT_TRUE(host.Start("HostMainWindow.exe", {"/record", record, "/class", c.cls, "/title", c.title}));
        HWND hostWnd = host.WaitForWindow(c.cls, c.title);
        ASSERT_NE(nullptr, hostWnd);
        // Every question owned by the applet is answered No until the
        // command returns: one that should not come is counted, not waited on.
        DialogAnswerer questions(kTitle, IDNO, IDNO, nullptr, Hwnd());
        Command(IDC_SCHEDULER);
        const int asked = questions.Stop();
        ASSERT_TRUE(doubles::SyncRecord(hostWnd, record));
        auto got = doubles::ReadMessages(record);
        if (c.told) {
            // The host records exactly one command message, and its window becomes visible.
            EXPECT_EQ((std::vector<std::string>{"WM_HOST_COMMAND\t4\t0"}), got);
            EXPECT_TRUE(::IsWindowVisible(hostWnd));
            EXPECT_EQ(0, asked) << "no question when the host runs";
        } else {
            EXPECT_TRUE(got.empty()) << c.cls << " / " << c.title;
            EXPECT_EQ(1, asked) << c.cls << " / " << c.title;
            EXPECT_EQ(kQuestion, questions.Text());
            EXPECT_EQ(Hwnd(), questions.Owner());
        }
    }
    // Two host windows: only one is told.
    std::string r1 = scratch + "\\first.txt", r2 = scratch + "\\second.txt";
    ChildProcess h1, h2;
    ASSERT_TRUE(h1.Start("HostMainWindow.exe", {"/record", r1}));
    HWND w1 = h1.WaitForWindow("OWL_Window", nullptr);
    ASSERT_TRUE(h2.Start("HostMainWindow.exe", {"/record", r2}));
    HWND w2 = h2.WaitForWindow("OWL_Window", nullptr);
    ASSERT_TRUE(w1 && w2);
    // The first of them in the walk of the top-level windows is the one told.
    HWND first = nullptr;
    // Walks the windows in the same EnumWindows order the applet meets them in, and takes the
    // first one whose title begins with the host's title prefix.
    for (HWND w : WindowsOf(0, "OWL_Window", nullptr)) {
        char title[80] = "";
        ::GetWindowTextA(w, title, sizeof title);
        if (std::string(title).rfind("Orvane Quillmar ", 0) == 0) {
            first = w;
            break;
        }
    }
    ASSERT_TRUE(first == w1 || first == w2);
    Command(IDC_SCHEDULER);
    ASSERT_TRUE(doubles::SyncRecord(w1, r1));
    ASSERT_TRUE(doubles::SyncRecord(w2, r2));
    const std::vector<std::string> told = {"WM_HOST_COMMAND\t4\t0"};
    // Only the first host's record holds the command; the other's is empty.
    EXPECT_EQ(first == w1 ? told : std::vector<std::string>{}, doubles::ReadMessages(r1)) << "first host";
    EXPECT_EQ(first == w2 ? told : std::vector<std::string>{}, doubles::ReadMessages(r2)) << "second host";
}

TEST_F(Applet, ASlowHostIsWaitedForWhileTheAppletAnswersAndASecondSchedulerCommandDoesNothing)
{
    Start();
    std::string record = scratch + "\\slow.txt";
    ChildProcess host;
    // This host answers the command 3000 ms late, so the command's wait lasts about that long.
    ASSERT_TRUE(host.Start("HostMainWindow.exe", {"/record", record, "/answer-late", "3000"}));
    HWND hostWnd = host.WaitForWindow("OWL_Window", nullptr);
    ASSERT_NE(nullptr, hostWnd);
    HWND applet = Hwnd();
    // Atomic because the prober thread reads it while this thread sets it. The plain bools are
    // read only after join, which orders the accesses.
    std::atomic<bool> commandReturned{false};
    bool hostHadIt = false, answered = false, answeredDuringTheWait = false;
    std::thread prober([&] {
        // Once the host has the command, the applet still answers, before the
        // host does (which ends the command's wait).
        hostHadIt = testsupport::WaitUntil([&] { return !doubles::ReadMessages(record).empty(); }, 30000);
        ::PostMessageA(applet, WM_COMMAND, IDC_SCHEDULER, 0);
        DWORD_PTR r = 0;
        answered = ::SendMessageTimeoutA(applet, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &r) != 0;
        // True only if the applet answered before the first command returned, which means it
        // pumped messages during the wait.
        answeredDuringTheWait = answered && !commandReturned;
    });
    DWORD start = ::GetTickCount();
    Command(IDC_SCHEDULER);
    commandReturned = true;
    DWORD took = ::GetTickCount() - start;
    prober.join();
    ASSERT_TRUE(hostHadIt) << "the host never recorded the command";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answeredDuringTheWait) << "the applet answered only after the host had";
    // Allows 500 ms of slack on the host's 3000 ms delay.
    EXPECT_GE(took, 2500u) << "the answer was waited for";
    PumpFor(300);
    ASSERT_TRUE(doubles::SyncRecord(hostWnd, record));
    // A single record line shows that the second command, posted during the wait, sent nothing to
    // the host.
    EXPECT_EQ((std::vector<std::string>{"WM_HOST_COMMAND\t4\t0"}), doubles::ReadMessages(record))
        << "the second command during the wait did nothing";
}

TEST_F(Applet, WithoutAHostYesRunsTheLauncherAndTheWindowThatComesLateIsTold)
{
    Start();
    std::string record = scratch + "\\late-host.txt";
    SetEnv("QMLAUNCH_HOST", "late");
    SetEnv("QMLAUNCH_LATE_MS", "1500");
    SetEnv("QMLAUNCH_HOST_ARGS", "/record " + doubles::QuoteArg(record));
    // The host's window comes after the launcher has ended: the search waits
    // for it as long as a loaded machine may take to start the stand-in.
    dlg->m_nHostSearchMs = 60000;
    // Yes to the question, No to any further one, until the command returns:
    // a second question fails the count instead of stalling the command.
    DialogAnswerer questions(kTitle, IDYES, IDNO, Hwnd());
    const DWORD start = ::GetTickCount();
    Command(IDC_SCHEDULER);
    const DWORD took = ::GetTickCount() - start;
    EXPECT_EQ(1, questions.Stop()) << "the late host was found after one question (the command took " << took
                                   << " ms; host stand-ins running: " << testsupport::CountProcesses("HostMainWindow.exe")
                                   << ", a window of the host's class: "
                                   << (::FindWindowA("OWL_Window", nullptr) ? "yes" : "no") << ")";
    auto launches = doubles::ReadRecordLines(scratch + "\\launcher.txt");
    ASSERT_EQ(1u, launches.size());
    // The launcher runs once, as the quoted launcher path from the build folder followed by
    // /start. Its record line begins with START and a tab, then that escaped command line and
    // another tab.
    EXPECT_EQ(0u, launches[0].find("START\t" + doubles::EscapeField("\"" + doubles::BinFolder() + "\\qmlaunch.exe\" /start") + "\t"))
        << launches[0];
    // The late window is told after the command returns, so the test waits up to 30 s for the
    // host's record.
    ASSERT_TRUE(Pump([&] { return !doubles::ReadMessages(record).empty(); }, 30000))
        << testsupport::NotWithin("the host's record of the command", 30000);
    EXPECT_EQ((std::vector<std::string>{"WM_HOST_COMMAND\t4\t0"}), doubles::ReadMessages(record));
    HWND hostWnd = ::FindWindowA("OWL_Window", nullptr);
    // Closes the host; TearDown ends any host windows still left.
    if (hostWnd)
        ::PostMessageA(hostWnd, WM_CLOSE, 0, 0);
}

TEST_F(Applet, AHostThatNeverComesEndsInTheQuestionAgainAndNoEndsIt)
{
    Start();
    // The launcher never brings a host and never exits.
    SetEnv("QMLAUNCH_HOST", "never");
    SetEnv("QMLAUNCH_END", "never");
    // About 1 s of waiting for the launcher, then 1 s of searching, gives the lower bound of 2000
    // ms checked below.
    dlg->m_nLauncherWaitMs = 1000;
    dlg->m_nHostSearchMs = 1000;
    // Every question is answered until the command has returned (Yes to the
    // first, No to any further one), so a question that comes late or once
    // more fails the count instead of stalling the command.
    DialogAnswerer questions(kTitle, IDYES, IDNO, Hwnd());
    DWORD start = ::GetTickCount();
    Command(IDC_SCHEDULER);
    // The first question is answered Yes; the second comes after the failed search and is answered
    // No, which ends the command.
    EXPECT_EQ(2, questions.Stop()) << "asked again after the search";
    EXPECT_GE(::GetTickCount() - start, 2000u) << "the launcher's wait, then the search";
    // After the command ends, the scheduler is no longer marked busy.
    EXPECT_FALSE(dlg->IsSchedulerBusy());
    EXPECT_TRUE(::IsWindow(Hwnd()));
}

TEST_F(Applet, ALauncherThatCannotStartOrNoAppPathEndsTheCommandQuietly)
{
    Start();
    // First a folder without the launcher, then no AppPath at all. In both, Yes cannot start
    // anything.
    for (const std::string& path : {scratch, std::string()}) {
        if (path.empty())
            RemoveValue(kQuillmarKey, "AppPath");
        else
            SetValue(kQuillmarKey, "AppPath", path + "\\");   // a folder without the launcher
        // Every question is answered until the command has returned (Yes to
        // the first, No to any further one), so a late second question fails
        // the count instead of stalling the command. The applet's window is
        // found here: the answerer's thread sends nothing to it.
        DialogAnswerer questions(kTitle, IDYES, IDNO, Hwnd());
        Command(IDC_SCHEDULER);
        EXPECT_EQ(1, questions.Stop()) << "no second question: " << path;
        // No line in the launcher record: the launcher never ran.
        EXPECT_TRUE(doubles::ReadRecordLines(scratch + "\\launcher.txt").empty());
    }
}

TEST_F(Applet, AStopRequestDuringTheLaunchersWaitEndsTheAppletCleanly)
{
    Start();
    SetEnv("QMLAUNCH_HOST", "never");
    SetEnv("QMLAUNCH_END", "never");
    // Long enough that only the stop request can end the wait within the 20 s checked below.
    dlg->m_nLauncherWaitMs = 60000;
    HWND applet = Hwnd();
    std::thread stopper([&] {
        // Waits for the question owned by the applet and answers Yes. Once the launcher's record
        // line shows it has started (or 15 s have passed), posts the stop request while the
        // command is still waiting.
        HWND box = doubles::WaitForDialog("Castrel for Quillmar", 60000, 0, applet);
        if (box)
            doubles::PressButton(box, IDYES);
        DWORD start = ::GetTickCount();
        while (doubles::ReadRecordLines(scratch + "\\launcher.txt").empty() && ::GetTickCount() - start < 15000)
            ::Sleep(20);
        ::PostMessageA(applet, WM_STOP_REQUEST, 0, 0);
    });
    DWORD start = ::GetTickCount();
    Command(IDC_SCHEDULER);
    stopper.join();
    EXPECT_LT(::GetTickCount() - start, 20000u);
    // The stop request destroys the window, posts WM_QUIT with exit code 0 and deletes the icon,
    // all before the interrupted command returns.
    EXPECT_FALSE(::IsWindow(applet));
    EXPECT_TRUE(Quit());
    MSG msg;
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    EXPECT_EQ(0u, msg.wParam);
    EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), tray.Calls().back().message);
    // The dialog is gone, so TearDown does not look for it again.
    dlg = nullptr;
}
