/*
 * Runs the tray applet's dialog. It keeps one notification-area icon whose tooltip, like the
 * status panel, is built from registry values. Its tray menu and buttons start programs named in
 * the registry, a COM settings object, or the host's scheduler. The scheduler path sends a running
 * host window a command that is answered by callback; otherwise it offers to start the host's
 * launcher and polls for the window, pumping messages all the while. m_bEnding, set at WM_DESTROY,
 * ends each such wait, and the object deletes itself once its window is gone.
 */
#include "TovenikDlg.h"

#include <objbase.h>

#include <string>
#include <vector>

#include "CfgObject.h"
#include "Corvastel_h.h"
#include "HostMainWindow.h"
#include "PumpWait.h"
#include "Raii.h"
#include "Registry.h"
#include "StringUtil.h"
#include "SuiteMessages.h"
#include "SuiteVersion.h"
#include "WinApp.h"
#include "resource.h"

namespace {

constexpr char kQuillmarKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";

// The answers of the host to the commands sent to it: the serial of the last
// one answered (one user-interface thread).
ULONG_PTR g_lastHostAnswer = 0;
// Each send takes the next serial, and HostAnswered raises g_lastHostAnswer to the largest serial
// answered. A late answer to an earlier send (say 2 while 3 is awaited) therefore never ends the
// newer wait.
ULONG_PTR g_lastHostSend = 0;

void CALLBACK HostAnswered(HWND, UINT, ULONG_PTR serial, LRESULT)
{
    if (serial > g_lastHostAnswer)
        g_lastHostAnswer = serial;
}

UINT TaskbarCreatedMessage()
{
    // Registered once; 0 means the registration failed, which WindowProc rules out before
    // comparing.
    static const UINT message = ::RegisterWindowMessageA("TaskbarCreated");
    return message;
}

} // namespace

void ShellOpenAddress(HWND owner, const char* address)
{
    ::ShellExecuteA(owner, "open", address, nullptr, nullptr, SW_SHOWDEFAULT);
}

CTovenikDlg::CTovenikDlg()
    : CDialog(IDD_TOVENIK_DIALOG, nullptr)
{
    m_hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
    Create(IDD_TOVENIK_DIALOG, nullptr);
}

CTovenikDlg::~CTovenikDlg() = default;

void CTovenikDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PANEL, m_panel);
    DDX_Control(dx, IDC_PRODUCT_LINK, m_productLink);
    DDX_Control(dx, IDC_HEADER, m_header);
    DDX_Control(dx, IDC_STATUS_TEXT, m_statusText);
}

void CTovenikDlg::NotifyIcon(DWORD message, UINT flags)
{
    NOTIFYICONDATAA nid{};
    nid.cbSize = NOTIFYICONDATAA_V3_SIZE;
    nid.hWnd = m_hWnd;
    nid.uID = 0;
    nid.uFlags = flags;
    nid.uCallbackMessage = WM_TRAY_NOTIFY;
    nid.hIcon = m_hIcon;
    // The icon is added at WM_CREATE without a tip. OnInitDialog then fills m_strTip, and
    // UpdateTrayTip modifies the icon to carry it.
    if (flags & NIF_TIP)
        lstrcpynA(nid.szTip, m_strTip, sizeof nid.szTip);   // 127 characters at most
    // A tray that is not there (yet) is not an error of ours.
    ::Shell_NotifyIconA(message, &nid);
}

bool CTovenikDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CString about = CString::Load(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
        if (HMENU system = ::GetSystemMenu(m_hWnd, FALSE)) {
            ::AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuA(system, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    // COM lives on this thread from here until WM_DESTROY, covering the object ConfigureUpdater
    // creates.
    m_com.emplace(COINIT_APARTMENTTHREADED);
    m_header.m_nFontWeight = 700;
    m_header.m_nFontHeight = 17;
    m_productLink.SetLink(true);
    m_productLink.m_bUnderline = 1;
    m_productLink.m_strTarget = kProductWebPage;
    RefreshStatus();
    UpdateTrayTip();
    RegSetString("", "Version", kSuiteVersion, kAntiVirusKey);
    return true;
}

void CTovenikDlg::RefreshStatus()
{
    std::string engine = RegGetStdString("VirusScanner", "EngineVersion", "", kSiftcoreKey);
    std::string count = RegGetStdString("VirusScanner", "DBCount", "", kSiftcoreKey);
    std::string date = RegGetStdString("VirusScanner", "DBLastUpdate", "", kSiftcoreKey);
    // The status line changes only when all three values are present; otherwise the control keeps
    // the dialog's own text.
    if (!engine.empty() && !count.empty() && !date.empty()) {
        CString status;
        status.Format(CString::Load(IDS_STATUS_FORMAT), engine.c_str(), count.c_str(), date.c_str(), kSuiteVersion);
        m_statusText.SetWindowText(status);
    }
    std::string last = RegGetStdString("", "LastUpdateRun", "", kAntiVirusKey);
    // The tooltip always gets a text: with no recorded run it uses the resource string that names
    // none.
    if (last.empty())
        last = CString::Load(IDS_NO_PREVIOUS_UPDATE).str();
    m_strTip.Format(CString::Load(IDS_LAST_UPDATE_RUN), last.c_str());
}

void CTovenikDlg::UpdateTrayTip()
{
    NotifyIcon(NIM_MODIFY, NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

LRESULT CTovenikDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        // The second test keeps message 0 (WM_NULL, which is posted after the tray menu) from
        // re-adding the icon when registration returned 0.
        if (message == TaskbarCreatedMessage() && message != 0) {
            // A new tray (explorer restarted, or the first one): the icon again.
            NotifyIcon(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
            return 0;
        }
        switch (message) {
        case WM_CREATE: {
            // The base creation runs first; when it fails (-1), neither the menu nor the icon is
            // made.
            LRESULT r = Default();
            if (r == -1)
                return -1;
            if (m_menu.LoadMenu(IDR_TRAY_MENU))
                ::SetMenuDefaultItem(m_menu.GetSubMenu(0), ID_TRAY_PROPERTIES, FALSE);
            NotifyIcon(NIM_ADD, NIF_MESSAGE | NIF_ICON);
            return r;
        }
        case WM_TRAY_NOTIFY:
            // With no icon version set, lParam carries the mouse message that happened over the
            // icon.
            if (static_cast<UINT>(lParam) == WM_LBUTTONDBLCLK)
                ShowWindow(SW_SHOWNORMAL);
            else if (static_cast<UINT>(lParam) == WM_RBUTTONDOWN)
                ShowPopupMenu();
            return 0;
        case WM_TRAY_REFRESH:
            RefreshStatus();
            UpdateTrayTip();
            ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            return 0;
        // A stop request (from a "/k" start) and a close both destroy the window, ending the
        // applet; Escape only hides it through OnCancel.
        case WM_STOP_REQUEST:
        case WM_CLOSE:
            DestroyWindow();
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam, so they are masked off before
            // comparing.
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                ShowAbout();
                return 0;
            }
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                ShowWindow(SW_HIDE);
                return 0;
            }
            break;
        case WM_PAINT:
            if (::IsIconic(m_hWnd)) {
                PAINTSTRUCT ps;
                HDC dc = ::BeginPaint(m_hWnd, &ps);
                ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
                RECT rc;
                GetClientRect(&rc);
                // Centres the icon: a client area 40 wide with a 32-pixel icon gives x = (40 - 32
                // + 1) / 2 = 4.
                int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
                ::DrawIcon(dc, (rc.right - cx + 1) / 2, (rc.bottom - cy + 1) / 2, m_hIcon);
                ::EndPaint(m_hWnd, &ps);
                return 0;
            }
            break;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(m_hIcon);
        case WM_DESTROY: {
            // Set first, so that any wait pumping messages beneath this one (OpenScheduler,
            // TellHost) ends at its next check.
            m_bEnding = true;
            m_com.reset();
            LRESULT r = Default();
            NotifyIcon(NIM_DELETE, 0);
            return r;
        }
        default:
            break;
        }
    } catch (...) {
        ::OutputDebugStringA("Tovenik: a message handler failed\n");
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CTovenikDlg::PostNcDestroy()
{
    CDialog::PostNcDestroy();
    // The dialog was made with new in InitInstance and nothing else frees it, so it deletes itself
    // once its window is gone.
    delete this;
}

void CTovenikDlg::ShowPopupMenu()
{
    POINT pt{0, 0};
    ::GetCursorPos(&pt);
    // Made foreground first so that a click elsewhere closes the menu.
    SetForegroundWindow();
    m_menu.TrackPopupMenu(0, TPM_RIGHTALIGN, pt.x, pt.y, m_hWnd);
    // The window can be gone after the menu's loop (a stop request destroys it), so WM_NULL is
    // posted only while it exists.
    if (m_hWnd)
        PostMessage(WM_NULL);
}

void CTovenikDlg::ShowAbout()
{
    CAboutDlg about(this);
    // A box that cannot be shown shows nothing; the applet goes on.
    about.DoModal();
}

bool CTovenikDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    // Notifications from controls other than clicks go to the base; menu commands (lParam 0) and
    // button clicks are handled here.
    if (lParam != 0 && HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (id) {
    case ID_TRAY_ABOUT:
        ShowAbout();
        return true;
    case ID_TRAY_MAKER_SITE:
        if (m_pfnShellOpen)
            m_pfnShellOpen(m_hWnd, kMakerWebSite);
        return true;
    case ID_TRAY_PROPERTIES:
        ShowWindow(SW_SHOWNORMAL);
        return true;
    case ID_TRAY_SHUTDOWN:
        DestroyWindow();
        return true;
    case IDC_UPDATE_NOW:
        RunExeName("Pelvaror");
        return true;
    case IDC_VIEW_LOGS:
        RunExeName("LogViewer");
        return true;
    case IDC_CONFIGURE:
        ConfigureUpdater();
        return true;
    case IDC_SCHEDULER:
        OpenScheduler();
        return true;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

void CTovenikDlg::RunExeName(const char* subKey)
{
    // The subkey's ExeName value is a whole command line; a missing or empty value runs nothing.
    std::string command = RegGetStdString(subKey, "ExeName", "", kAntiVirusKey);
    if (!command.empty())
        ::WinExec(command.c_str(), SW_SHOWNORMAL);
}

void CTovenikDlg::ConfigureUpdater()
{
    raii::ComPtr<IOrvaneAVCfg> cfg;
    HRESULT hr = CreateCfgObject(IID_IOrvaneAVCfg, cfg.put_void());
    if (FAILED(hr) || !cfg) {
        ::MessageBoxA(m_hWnd, "Could not initialize.", nullptr, MB_OK | MB_SETFOREGROUND);
        return;
    }
    // The server's result is not looked at: a failure shows nothing.
    cfg->DoModal(static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_hWnd)));
}

bool CTovenikDlg::TellHost()
{
    HWND host = FindHostMainWindow();
    if (!host)
        return false;
    // Sent, with an answer awaited for a bounded time while this thread's
    // windows keep working; a hung host is not waited for.
    const ULONG_PTR serial = ++g_lastHostSend;
    // SendMessageCallback returns at once. The answer is awaited only when the send was accepted,
    // but the host is brought forward either way.
    if (::SendMessageCallbackA(host, WM_HOST_COMMAND, HOST_CMD_OPEN_SCHEDULER, 0, &HostAnswered, serial)) {
        AfxPumpWait(nullptr, m_nHostSendMs, [this, host, serial] {
            // The wait ends early when the answer came, the host window is gone or hung, or this
            // window is going; otherwise it lasts m_nHostSendMs.
            return m_bEnding || g_lastHostAnswer >= serial || !::IsWindow(host) || ::IsHungAppWindow(host);
        });
    }
    ::ShowWindowAsync(host, SW_SHOWNORMAL);
    ::SetWindowPos(host, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
    ::SetForegroundWindow(host);
    return true;
}

void CTovenikDlg::OpenScheduler()
{
    // One at a time: a second command during a wait does nothing.
    if (m_bSchedulerBusy)
        return;
    m_bSchedulerBusy = true;
    const CString question = CString::Load(IDS_START_HOST_QUESTION);
    const CString title = CString::Load(IDS_TITLE);
    // Each round first asks the host. Only when no host window exists is the user asked to start
    // it, and a refusal ends the command.
    while (!m_bEnding && !TellHost()) {
        // m_bEnding is tested again after the box, whose own message loop may have let the window
        // be destroyed.
        if (m_bEnding || ::MessageBoxA(m_hWnd, question, title, MB_YESNO) != IDYES || m_bEnding)
            break;
        if (!StartHostConfigSession() || m_bEnding)
            break;
        bool told = false;
        const DWORD start = ::GetTickCount();
        while (!m_bEnding) {
            if (AfxPumpWait(nullptr, m_nHostPollMs, [this] { return m_bEnding; }) == PumpWaitResult::Quit)
                m_bEnding = true;
            if (m_bEnding)
                break;
            if (TellHost()) {
                told = true;
                break;
            }
            // Unsigned subtraction stays right across the tick counter's wrap: started at
            // 0xFFFFFF00, at 0x00000100 it gives 0x200.
            if (::GetTickCount() - start >= m_nHostSearchMs)
                break;
        }
        if (told)
            break;
        // The host's window did not come: the question again.
    }
    m_bSchedulerBusy = false;
}

bool CTovenikDlg::StartHostConfigSession()
{
    std::string folder = RegGetStdString("", "AppPath", "", kQuillmarKey);
    // Without the host's AppPath there is nothing to start, and OpenScheduler gives up.
    if (folder.empty())
        return false;
    AppendCharIfMissing(folder, '\\');
    std::string command = "\"" + folder + "qmlaunch.exe\" /start";
    // CreateProcessA may write into its command line, so it gets a writable, terminated copy; the
    // quotes keep a folder with spaces whole.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si,
                          &pi))
        return false;
    raii::Handle process(pi.hProcess);
    raii::Handle thread(pi.hThread);
    // Waits for the launcher to end, pumping messages, for at most m_nLauncherWaitMs. True is
    // returned even if the launcher still runs, so the caller goes on to search for the window.
    if (AfxPumpWait(process.get(), m_nLauncherWaitMs, [this] { return m_bEnding; }) == PumpWaitResult::Quit)
        m_bEnding = true;
    return true;
}

CAboutDlg::CAboutDlg(CWnd* parent)
    : CDialog(IDD_ABOUTBOX, parent)
{
}

void CAboutDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ABOUT_LINK, m_link);
    DDX_Control(dx, IDC_ABOUT_VERSION, m_version);
}

bool CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_link.SetLink(true);
    m_link.m_bUnderline = 1;
    m_link.m_strTarget = kProductWebPage;
    m_version.SetWindowText(kSuiteVersion);
    return true;
}
