// CTovenikDlg: the tray applet's hidden main dialog. It owns the
// notification-area icon, shows the engine and definition status, and its
// menu and buttons start the updater, the log viewer, the settings sheet and
// the host's update scheduler.
#pragma once
#include <windows.h>
#include <shellapi.h>
#include <optional>
#include "CommonCtrls.h"
#include "Controls.h"
#include "Dialog.h"
#include "OrvaneStatic.h"
#include "Raii.h"
#include "WinString.h"

// The web addresses the applet shows and opens.
constexpr const char kMakerWebSite[] = "https://www.orvanetech.example/";
constexpr const char kProductWebPage[] = "https://www.orvanetech.example/castrel/";

// How a web address is opened (the shell's "open", shown with SW_SHOWDEFAULT).
using ShellOpenFn = void (*)(HWND owner, const char* address);
void ShellOpenAddress(HWND owner, const char* address);

class CTovenikDlg : public CDialog {
public:
    // Loads icon 128 and creates the modeless dialog 102 without parent.
    CTovenikDlg();
    ~CTovenikDlg() override;

    void RefreshStatus();
    void UpdateTrayTip();
    bool StartHostConfigSession();

    // The texts of the status panel and the tooltip.
    CString m_strTip;
    CStatic m_panel;
    OrvaneStatic m_productLink;
    OrvaneStatic m_header;
    OrvaneStatic m_statusText;
    CMenu m_menu;
    HICON m_hIcon = nullptr;

    // Bounds of the Scheduler command's waits (tests shorten them).
    DWORD m_nLauncherWaitMs = 60000;   // for the host's launcher to end
    DWORD m_nHostSearchMs = 30000;     // for the host's window after the launcher
    DWORD m_nHostPollMs = 1000;        // between two searches
    DWORD m_nHostSendMs = 10000;       // for the host to answer its command
    ShellOpenFn m_pfnShellOpen = &ShellOpenAddress;

    bool IsSchedulerBusy() const noexcept { return m_bSchedulerBusy; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    void PostNcDestroy() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override {}
    void OnCancel() override { ShowWindow(SW_HIDE); }

private:
    std::optional<raii::ComInit> m_com;   // COM on the window's thread from OnInitDialog to WM_DESTROY
    bool m_bSchedulerBusy = false;
    bool m_bEnding = false;   // the window is going: waits end at once

    void NotifyIcon(DWORD message, UINT flags);
    void ShowPopupMenu();
    void ShowAbout();
    void RunExeName(const char* subKey);
    void ConfigureUpdater();
    void OpenScheduler();
    // Tells the host's window to open its scheduler and brings it to the
    // front; false when there is no such window.
    bool TellHost();
};

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CWnd* parent = nullptr);
    OrvaneStatic m_link;
    OrvaneStatic m_version;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
};
