// Shows the settings sheet on a chosen page, or a dialog with a hyperlink
// label, over sample settings: the screens of scripts/demo-config.sh.
//   CorvastelSheetDemo.exe sheet <page 0-3> [close-after-ms]
//   CorvastelSheetDemo.exe link [close-after-ms]
#include <windows.h>
#include <commctrl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "CorvastelModule.h"
#include "Corvastel_h.h"
#include "Dialog.h"
#include "OrvaneAVCfg.h"
#include "OrvaneStatic.h"
#include "RasApiDouble.h"
#include "Raii.h"
#include "Registry.h"
#include "SheetDemoRes.h"

namespace {

// Demo common folder: PrepareSettings creates it, stores it as the CommonFilesPath value under
// kAntiVirusKey, and writes both settings files into it.
const char kFolder[] = "C:\\OrvaneDemo";
// FindSheet compares the whole window text with this, so a different sheet title leaves the timer
// finding no window: no page is selected and nothing is cancelled.
const char kCaption[] = "Castrel for Quillmar Updater Configuration";

// Page index from the command line, sent once with PSM_SETCURSEL; 0 when none is given.
int g_page = 0;
// Milliseconds after g_started at which the sheet is cancelled or the link dialog ends; 0 leaves
// the window open until it is closed by hand.
DWORD g_closeAfter = 0;
// The sheet timer subtracts this from GetTickCount as unsigned values, so the delay stays right
// even if the tick count wraps in between.
DWORD g_started = 0;

// Replaces any existing file; if the file cannot be created, nothing is written and nothing is
// reported.
void WriteFile(const std::string& path, const std::string& text) {
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    if (f) ::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

// Runs before every sheet showing and writes the sample XML, an ini file and the dial-up entries
// the remote access double hands out.
void PrepareSettings() {
    ::CreateDirectoryA(kFolder, nullptr);
    RegSetString(nullptr, "CommonFilesPath", kFolder, kAntiVirusKey);
    std::string folder = kFolder;
    WriteFile(folder + "\\pelvaror.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Settings>\r\n <Required>\r\n  <ProductSettings><SelfRegion/></ProductSettings>\r\n"
              "  <SourceSettings>\r\n   <InetUpdate>1</InetUpdate>\r\n   <UpdateSrvUrls>\r\n"
              "    <Url>http://updates1.orvane.example/bases</Url>\r\n    <Url>http://updates2.orvane.example/bases</Url>\r\n"
              "    <Url>ftp://mirror.orvane.example/pub/bases</Url>\r\n   </UpdateSrvUrls>\r\n  </SourceSettings>\r\n </Required>\r\n"
              " <Auxiliary>\r\n  <ConnectionSettings>\r\n   <UsePassiveFtpMode>1</UsePassiveFtpMode>\r\n   <ProxySettings>\r\n"
              "    <UseProxy>1</UseProxy><ProxyUrl>proxy.lan</ProxyUrl><ProxyPort>8080</ProxyPort>\r\n"
              "    <ProxyRequiresAuthorization>1</ProxyRequiresAuthorization><ProxyLogin>updater</ProxyLogin><ProxyPassword>secret</ProxyPassword>\r\n"
              "    <AutomaticallyDetectProxyServerAddress>0</AutomaticallyDetectProxyServerAddress><NtlmAuthorization>0</NtlmAuthorization>\r\n"
              "   </ProxySettings>\r\n  </ConnectionSettings>\r\n </Auxiliary>\r\n</Settings>\r\n");
    // The old ini is deleted first because the profile writes only add or replace keys, so keys
    // from an earlier run would otherwise remain.
    std::string ini = folder + "\\AntiVirus.ini";
    ::DeleteFileA(ini.c_str());
    ::WritePrivateProfileStringA("Connection", "Type", "1", ini.c_str());
    ::WritePrivateProfileStringA("Connection", "DialupConnection", "Office ISDN", ini.c_str());
    ::WritePrivateProfileStringA("Connection", "DialupUsername", "orvane", ini.c_str());
    ::WritePrivateProfileStringA("Connection", "HangUpAfterUpdate", "Yes", ini.c_str());
    ::WritePrivateProfileStringA("LogFile", "UseLogFile", "Yes", ini.c_str());
    ::WritePrivateProfileStringA("LogFile", "MaxLogFileSize", "1024", ini.c_str());

    HKEY k = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, RASAPI_DOUBLE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        // sizeof names also counts the literal's own terminating zero after the last explicit one,
        // which gives the double zero that ends a REG_MULTI_SZ.
        const char names[] = "Office ISDN\0Home Modem\0Backup Line\0";
        ::RegSetValueExA(k, "Entries", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(names), sizeof names);
        ::RegCloseKey(k);
    }
}

// Keeps the first window of this thread whose title equals kCaption and returns FALSE to stop the
// enumeration; text longer than 127 characters is cut off and cannot match.
BOOL CALLBACK FindSheet(HWND hwnd, LPARAM lParam) {
    char text[128] = {};
    ::GetWindowTextA(hwnd, text, sizeof text);
    if (std::strcmp(text, kCaption) == 0) {
        *reinterpret_cast<HWND*>(lParam) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Runs from the message loop inside DoModal on this thread every 100 ms: it selects g_page on the
// first tick that finds the sheet, then cancels the sheet once g_closeAfter has passed.
void CALLBACK OnSheetTimer(HWND, UINT, UINT_PTR, DWORD) {
    // Static, so the page is chosen only once and later ticks leave the user's own page choice
    // alone.
    static bool selected = false;
    HWND sheet = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindSheet, reinterpret_cast<LPARAM>(&sheet));
    // Ticks that come before the sheet window exists do nothing.
    if (!sheet) return;
    if (!selected) {
        selected = true;
        ::SendMessageA(sheet, PSM_SETCURSEL, static_cast<WPARAM>(g_page), 0);
    }
    // The cancel is posted again on every later tick until the sheet is gone.
    if (g_closeAfter && ::GetTickCount() - g_started > g_closeAfter)
        ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

class CLinkDemo : public CDialog {
public:
    // Shows two subclassed static controls: a bold title and an underlined hyperlink.
    CLinkDemo() : CDialog(IDD_LINK_DEMO) {}
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        // Subclassing happens after the base OnInitDialog, once the dialog's child controls exist.
        m_title.SubclassDlgItem(IDC_DEMO_TITLE, this);
        m_title.m_nFontWeight = 700;
        m_title.m_nFontHeight = 18;
        m_link.SubclassDlgItem(IDC_DEMO_LINK, this);
        m_link.SetLink(true);
        m_link.m_bUnderline = 1;
        // Timer 1 is set only when a delay was given; WindowProc ends the dialog with IDOK on its
        // first tick.
        if (g_closeAfter) SetTimer(1, g_closeAfter);
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TIMER && wParam == 1) {
            EndDialog(IDOK);
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
    OrvaneStatic m_title;
    OrvaneStatic m_link;
};

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int) {
    try {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&icc);
        raii::ComInit com(COINIT_APARTMENTTHREADED);
        CorvastelInit(instance);
        AfxSetResourceHandle(instance);
        g_started = ::GetTickCount();
        std::string args = cmdLine ? cmdLine : "";
        char mode[32] = {};
        int a = 0, b = 0;
        // Example: "link 5000" gives n = 2 and a 5000 ms close delay; "sheet 2 3000" gives page 2
        // and 3000 ms; an empty line makes sscanf return EOF, so the sheet runs on page 0 and
        // stays open.
        int n = std::sscanf(args.c_str(), "%31s %d %d", mode, &a, &b);
        if (n >= 1 && std::strcmp(mode, "link") == 0) {
            if (n >= 2) g_closeAfter = static_cast<DWORD>(a);
            CLinkDemo dlg;
            dlg.DoModal();
        } else {
            if (n >= 2) g_page = a;
            if (n >= 3) g_closeAfter = static_cast<DWORD>(b);
            PrepareSettings();
            raii::ComPtr<IOrvaneAVCfg> cfg;
            // The object is created through the module directly, not through the registry; a
            // failure exits with code 2.
            if (FAILED(CreateOrvaneAVCfg(nullptr, IID_IOrvaneAVCfg, cfg.put_void()))) return 2;
            // A thread timer with no window, whose callback is dispatched by the sheet's modal
            // loop.
            UINT_PTR timer = ::SetTimer(nullptr, 0, 100, OnSheetTimer);
            cfg->DoModal(0);
            ::KillTimer(nullptr, timer);
        }
        CorvastelTerm();
        return 0;
    } catch (...) {
        return 1;
    }
}
