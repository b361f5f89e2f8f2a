/*
 * Runs the application object of a program or DLL. AfxWinMain fills in its instance, command line
 * and name, calls InitInstance, then calls Run. Run's loop hands each queued message to
 * DispatchThreadMessage, which offers it to the window objects' PreTranslateMessage before
 * translating and dispatching it. When the queue is empty, Run calls OnIdle until OnIdle declines,
 * then blocks in PumpMessage; WM_QUIT ends the loop and ExitInstance gives the exit code. The
 * class also routes File New, File Open and App Exit to one document template, and stores profile
 * values and the recent-file list under HKCU\Software\<registry key>\<application name>.
 */
#include "WinApp.h"
#include "DocView.h"
#include "FileDialog.h"
#include "Raii.h"
#include "Wnd.h"
#include <commctrl.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void AfxSetApp(CWinApp* app) noexcept;

CWinApp::CWinApp(const char* appName)
    : m_strAppName(appName ? appName : "")
{
    m_hInstance = AfxGetInstanceHandle();
    AfxSetApp(this);
}

CWinApp::~CWinApp()
{
    delete m_pDocTemplate;
    m_pDocTemplate = nullptr;
    // The registration is cleared only while it still names this object, so destroying another
    // application object leaves the current one registered.
    if (AfxGetApp() == this)
        AfxSetApp(nullptr);
}

bool CWinApp::PreTranslateMessage(MSG* msg)
{
    // Walks from the message's window through GetParent up to the top level. The first window
    // object whose PreTranslateMessage returns true consumes the message. Windows without a
    // permanent object are skipped, but their parents are still tried.
    for (HWND hwnd = msg->hwnd; hwnd; hwnd = ::GetParent(hwnd)) {
        CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
        if (wnd && wnd->PreTranslateMessage(msg))
            return true;
    }
    return false;
}

bool CWinApp::PumpMessage()
{
    MSG msg;
    BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    // GetMessage returns -1 on error. The loop then ends as if asked to quit, and m_nExitCode
    // keeps its earlier value.
    if (got == -1)
        return false;
    // GetMessage answers 0 with WM_QUIT in the message.
    return DispatchOrQuit(msg);
}

bool CWinApp::DispatchOrQuit(MSG& msg)
{
    if (msg.message == WM_QUIT) {
        int first = 0;
        // A quit code reported by AfxQuitRequested wins over the message's wParam. Whichever is
        // chosen becomes the code that ExitInstance returns by default.
        m_nExitCode = AfxQuitRequested(&first) ? first : static_cast<int>(msg.wParam);
        return false;
    }
    DispatchThreadMessage(&msg);
    return true;
}

void CWinApp::DispatchThreadMessage(MSG* msg)
{
    bool handled = false;
    // An exception from a PreTranslateMessage is swallowed and the message is dispatched normally,
    // so one failing handler cannot end the message loop.
    try {
        handled = PreTranslateMessage(msg);
    } catch (...) {
        handled = false;
    }
    if (!handled) {
        ::TranslateMessage(msg);
        ::DispatchMessageA(msg);
    }
}

int CWinApp::Run()
{
    for (;;) {
        // A waiting message is taken at once: one trip to the queue per
        // message while they come in a stream (under Wine each trip is a
        // round trip to the server).
        MSG msg;
        if (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!DispatchOrQuit(msg))
                break;
            continue;
        }
        // The queue is empty: the idle work, for as long as it asks for
        // more and no message comes, then wait for the next message.
        long idleCount = 0;
        bool idle = true;
        while (idle) {
            try {
                idle = OnIdle(idleCount++);
            } catch (...) {
                idle = false;
            }
            // If a message arrives while idle work is still wanted, the idle loop stops, and
            // PumpMessage then takes that message without blocking.
            if (idle && ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
                break;
        }
        if (!PumpMessage())
            break;
    }
    return ExitInstance();
}

bool CWinApp::OnIdle(long count)
{
    // Only the first idle call of each period refreshes the main frame's toolbar and status bar
    // and runs its pending close. Returning false asks for no more idle calls.
    if (count == 0) {
        if (CFrameWnd* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd)) {
            if (frame->m_pToolBar && frame->m_pToolBar->m_hWnd)
                frame->UpdateToolBarState(frame->m_pToolBar);
            if (frame->m_pStatusBar && frame->m_pStatusBar->m_hWnd)
                frame->m_pStatusBar->UpdateIndicators();
            frame->CloseIfPending();
        }
    }
    return false;
}

bool CWinApp::OnCmdMsg(UINT id, CCmdUI* ui)
{
    // Without a document template, only App Exit is handled; File New and File Open report not
    // handled.
    if (!m_pDocTemplate && id != ID_APP_EXIT)
        return false;
    switch (id) {
    case ID_FILE_NEW:
        // With a CCmdUI the call is only an update query: true reports the command as available
        // without running it.
        if (!ui)
            OnFileNew();
        return true;
    case ID_FILE_OPEN:
        if (!ui)
            OnFileOpen();
        return true;
    case ID_APP_EXIT:
        if (!m_pMainWnd)
            return false;
        if (!ui)
            m_pMainWnd->PostMessage(WM_CLOSE);
        return true;
    default:
        return false;
    }
}

void CWinApp::AddDocTemplate(CDocTemplate* tmpl)
{
    // Adding the same template again keeps it; a different one deletes the old one, so one
    // template is held at a time.
    if (m_pDocTemplate && m_pDocTemplate != tmpl)
        delete m_pDocTemplate;
    m_pDocTemplate = tmpl;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    std::vector<std::string> args = GetArgs();
    // Index 0, the program, is skipped. A leading '/' or '-' marks a flag and is stripped.
    // Example: prog.exe /p a.txt calls ParseParam("p", true, false), then ParseParam("a.txt",
    // false, true).
    for (size_t i = 1; i < args.size(); ++i) {
        const char* a = args[i].c_str();
        bool flag = a[0] == '/' || a[0] == '-';
        info.ParseParam(flag ? a + 1 : a, flag, i + 1 == args.size());
    }
}

bool CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        if (!m_pDocTemplate)
            return false;
        OnFileNew();
        return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileOpen:
        if (!OpenDocumentFile(info.m_strFileName)) {
            // A file named on the command line that cannot be opened ends the program.
            return false;
        }
        return true;
    default:
        return true;
    }
}

void CWinApp::OnFileNew()
{
    if (!m_pDocTemplate)
        return;
    // A single-document template holds one document; when SaveModified returns false, the new
    // document is not made.
    if (CSingleDocTemplate* single = dynamic_cast<CSingleDocTemplate*>(m_pDocTemplate)) {
        if (single->GetDocument() && !single->GetDocument()->SaveModified())
            return;
    }
    m_pDocTemplate->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen()
{
    if (!m_pDocTemplate)
        return;
    CString filterName, ext;
    std::string filter;
    if (m_pDocTemplate->GetDocString(filterName, CDocTemplate::filterName) &&
        m_pDocTemplate->GetDocString(ext, CDocTemplate::filterExt))
        filter += std::string(filterName.GetString()) + "|*" + ext.GetString() + "|";
    filter += "All Files (*.*)|*.*||";
    CFileDialog dlg(true, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, filter.c_str(), m_pMainWnd);
    if (dlg.DoModal() != IDOK)
        return;
    OpenDocumentFile(dlg.GetPathName());
}

CDocument* CWinApp::OpenDocumentFile(const char* path)
{
    if (!m_pDocTemplate || !path || !*path)
        return nullptr;
    if (CSingleDocTemplate* single = dynamic_cast<CSingleDocTemplate*>(m_pDocTemplate)) {
        if (single->GetDocument() && !single->GetDocument()->SaveModified())
            return nullptr;
    }
    return m_pDocTemplate->OpenDocumentFile(path);
}

namespace {
// Example: key "K", application "App" and section "Sec" give Software\K\App\Sec; an empty or null
// section stops at Software\K\App.
std::string ProfileKey(const CString& registryKey, const CString& appName, const char* section)
{
    std::string key = "Software\\";
    key += registryKey.GetString();
    key += "\\";
    key += appName.GetString();
    if (section && *section) {
        key += "\\";
        key += section;
    }
    return key;
}
} // namespace

void CWinApp::SetRegistryKey(const char* key)
{
    m_strRegistryKey = key ? key : "";
}

CString CWinApp::GetProfileString(const char* section, const char* entry, const char* defaultText) const
{
    CString fallback(defaultText ? defaultText : "");
    // Without SetRegistryKey, or with a null entry, the default is returned without touching the
    // registry.
    if (m_strRegistryKey.IsEmpty() || !entry)
        return fallback;
    raii::RegKey key;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, ProfileKey(m_strRegistryKey, m_strAppName, section).c_str(), 0, KEY_READ,
                        key.put()) != ERROR_SUCCESS)
        return fallback;
    DWORD type = 0, size = 0;
    // The first query asks only for the value's type and byte size; any type but REG_SZ gives the
    // default.
    if (::RegQueryValueExA(key.get(), entry, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return fallback;
    // One byte more than reported, so the text still ends in a NUL when the stored value lacks
    // one.
    std::string data(size + 1, '\0');
    if (::RegQueryValueExA(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS)
        return fallback;
    // The text is cut to the size the second query reports, then at its first NUL, which drops the
    // stored terminator.
    data.resize(std::min<size_t>(size, data.size()));
    size_t nul = data.find('\0');
    if (nul != std::string::npos)
        data.resize(nul);
    return CString(data);
}

bool CWinApp::WriteProfileString(const char* section, const char* entry, const char* value)
{
    if (m_strRegistryKey.IsEmpty())
        return false;
    raii::RegKey key;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, ProfileKey(m_strRegistryKey, m_strAppName, section).c_str(), 0, nullptr, 0,
                          KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    // A null entry only creates the key.
    if (!entry)
        return true;
    // A null value deletes the entry; SaveRecentFiles uses this to clear unused slots.
    if (!value)
        return ::RegDeleteValueA(key.get(), entry) == ERROR_SUCCESS;
    return ::RegSetValueExA(key.get(), entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

UINT CWinApp::GetProfileInt(const char* section, const char* entry, int defaultValue) const
{
    if (m_strRegistryKey.IsEmpty() || !entry)
        return static_cast<UINT>(defaultValue);
    raii::RegKey key;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, ProfileKey(m_strRegistryKey, m_strAppName, section).c_str(), 0, KEY_READ,
                        key.put()) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    DWORD type = 0, value = 0, size = sizeof value;
    // The value must be a REG_DWORD of exactly four bytes, otherwise the default is returned. A
    // stored -1 reads back as 0xFFFFFFFF.
    if (::RegQueryValueExA(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return static_cast<UINT>(defaultValue);
    return value;
}

bool CWinApp::WriteProfileInt(const char* section, const char* entry, int value)
{
    if (m_strRegistryKey.IsEmpty() || !entry)
        return false;
    raii::RegKey key;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, ProfileKey(m_strRegistryKey, m_strAppName, section).c_str(), 0, nullptr, 0,
                          KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    DWORD v = static_cast<DWORD>(value);
    return ::RegSetValueExA(key.get(), entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
}

void CWinApp::LoadStdProfileSettings(UINT max)
{
    m_nMaxRecent = max;
    m_recentFiles.clear();
    // Entries File1 to File<max> are read in order. Empty or missing entries are skipped, so the
    // list closes up.
    for (UINT i = 1; i <= max; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "File%u", i);
        CString path = GetProfileString("Recent File List", entry);
        if (!path.IsEmpty())
            m_recentFiles.push_back(path.str());
    }
}

void CWinApp::AddToRecentFileList(const char* path)
{
    if (!path || !*path || m_nMaxRecent == 0)
        return;
    std::string p = path;
    // Removes any earlier copy, ignoring case, puts the path first and trims to m_nMaxRecent.
    // Example: max 4 and a,b,c,d plus C give C,a,b,d.
    m_recentFiles.erase(std::remove_if(m_recentFiles.begin(), m_recentFiles.end(),
                                       [&](const std::string& f) { return lstrcmpiA(f.c_str(), p.c_str()) == 0; }),
                        m_recentFiles.end());
    m_recentFiles.insert(m_recentFiles.begin(), p);
    if (m_recentFiles.size() > m_nMaxRecent)
        m_recentFiles.resize(m_nMaxRecent);
    SaveRecentFiles();
}

void CWinApp::SaveRecentFiles()
{
    // Every slot up to the maximum is written. Slots past the list's end are deleted, so stale
    // entries from a longer list do not come back on the next load.
    for (UINT i = 1; i <= m_nMaxRecent; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "File%u", i);
        if (i <= m_recentFiles.size())
            WriteProfileString("Recent File List", entry, m_recentFiles[i - 1].c_str());
        else
            WriteProfileString("Recent File List", entry, nullptr);
    }
}

std::vector<std::string> CWinApp::GetArgs()
{
    std::vector<std::string> args;
    // A null argument vector or a null entry becomes an empty string.
    for (int i = 0; i < __argc; ++i)
        args.emplace_back(__argv && __argv[i] ? __argv[i] : "");
    return args;
}

std::string CWinApp::GetFullCommandLine()
{
    const char* cmd = ::GetCommandLineA();
    return cmd ? cmd : "";
}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int cmdShow)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    try {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
        ::InitCommonControlsEx(&icc);
        app->m_hInstance = instance ? instance : AfxGetInstanceHandle();
        app->m_lpCmdLine = cmdLine ? cmdLine : "";
        app->m_nCmdShow = cmdShow;
        if (app->m_strAppName.IsEmpty()) {
            // The application title string, else the program's file name.
            if (!app->m_strAppName.LoadString(AFX_IDS_APP_TITLE)) {
                char self[MAX_PATH] = "";
                DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
                // A failed or truncated GetModuleFileNameA (n of 0 or MAX_PATH) gives an empty
                // name. Example: C:\Tools\edit.exe gives edit.
                std::string name(self, n < MAX_PATH ? n : 0);
                size_t slash = name.rfind('\\');
                if (slash != std::string::npos)
                    name.erase(0, slash + 1);
                size_t dot = name.rfind('.');
                if (dot != std::string::npos)
                    name.erase(dot);
                app->m_strAppName = name;
            }
        }
        AfxResetQuitRequest();
        // A failed start-up destroys any main window already made and returns ExitInstance's code
        // without running the message loop.
        if (!app->InitInstance()) {
            if (app->m_pMainWnd)
                app->m_pMainWnd->DestroyWindow();
            return app->ExitInstance();
        }
        return app->Run();
    } catch (...) {
        ::OutputDebugStringA("AfxWinMain: the program ended by an exception\n");
        // An exception escaping start-up or the loop ends the program with -1, and ExitInstance is
        // not called.
        return -1;
    }
}

BOOL AfxDllMain(HINSTANCE module, DWORD reason)
{
    CWinApp* app = AfxGetApp();
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            if (app) {
                app->m_hInstance = module;
                // InitInstance's result decides whether the DLL load succeeds; no message loop
                // runs here.
                return app->InitInstance() ? TRUE : FALSE;
            }
        } else if (reason == DLL_PROCESS_DETACH) {
            if (app)
                app->ExitInstance();
        }
    } catch (...) {
        // An exception fails the load on attach, but on detach it still reports success.
        return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
    }
    return TRUE;
}
