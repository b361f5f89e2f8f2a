// The updater's notices at its exit: the host's main window learns that the
// updater ended, the host is asked (through its user API) to note a successful
// run, and the tray applet is told to re-read the definition status unless the
// host's content filter runs (its reload makes the values current later).
#include "ExitNotices.h"

#include <windows.h>

#include <cstring>

#include "HostUserApi.h"
#include "SuiteMessages.h"
#include "TrayWindow.h"

namespace {

// String 211 of the updater's string table: the tray applet's dialog title.
constexpr UINT kTrayTitleId = 211;
// Run result that asks for a restart: the tray applet is not told.
constexpr int kRunResultRestartNeeded = 11;

void PostSuccessToHost()
{
    DWORD error = 0;
    if (!LoadHostUserApi(error, nullptr, false, true, false))
        return;
    if (PFN_QM_PostAppMessage post = HostUserApi().QM_PostAppMessage)
        post(WM_HOST_COMMAND, HOST_CMD_UPDATE_SUCCEEDED, 0);
    UnloadHostUserApi();
}

void RefreshTrayApplet()
{
    char title[128] = "";
    if (::LoadStringA(::GetModuleHandleA(nullptr), kTrayTitleId, title, sizeof title) <= 0)
        lstrcpynA(title, kTrayAppletTitle, sizeof title);
    if (HWND tray = FindTrayAppletWindow(title))
        ::PostMessageA(tray, WM_TRAY_REFRESH, 0, 0);
}

} // namespace

// Window enumeration callback: posts the updater-exit command to the first
// top-level window that is the host's main window (class "OWL_Window" exactly,
// title beginning with "Orvane Quillmar ", both case-sensitive) and stops
// there. TRUE goes on enumerating.
BOOL CALLBACK PostHostExitNotice(HWND window, LPARAM)
{
    char className[32] = "";
    char title[80] = "";
    ::GetClassNameA(window, className, sizeof className);
    ::GetWindowTextA(window, title, sizeof title);
    if (std::strcmp(className, HOST_MAIN_WINDOW_CLASS) != 0)
        return TRUE;
    if (std::strncmp(title, HOST_MAIN_WINDOW_TITLE_PREFIX, sizeof HOST_MAIN_WINDOW_TITLE_PREFIX - 1) != 0)
        return TRUE;
    ::PostMessageA(window, WM_HOST_COMMAND, HOST_CMD_UPDATER_EXIT, 0);
    return FALSE;
}

void SendExitNotices(bool cancelled, int runResult)
{
    ::EnumWindows(PostHostExitNotice, 0);
    if (cancelled)
        return;
    if (runResult == 0)
        PostSuccessToHost();
    if (runResult != kRunResultRestartNeeded && !::FindWindowA(nullptr, HOST_CONTENT_FILTER_TITLE))
        RefreshTrayApplet();
}
