// Window messages and command codes that cross the suite's deliverables and
// the host mail server. One definition for every sender and receiver.
#pragma once
#include <windows.h>

// To the tray applet's dialog / running instances of our programs.
#define WM_TRAY_NOTIFY      (WM_APP)        // notification-area icon callback
#define WM_STOP_REQUEST     (WM_APP + 2)    // 0x8002: a "/k" start asks the running instance to stop
#define WM_TRAY_REFRESH     (WM_APP + 3)    // 0x8003: re-read the definition status

// To the host's main window.
#define WM_HOST_COMMAND     941
#define WM_PLUGIN_DATA      22000
#define COPYDATA_LOG_LINE   3               // dwData of a WM_COPYDATA log line

// wParam of WM_HOST_COMMAND (and message 941 through the host user API).
#define HOST_CMD_OPEN_SCHEDULER     4
#define HOST_CMD_UPDATER_EXIT       5
#define HOST_CMD_UPDATE_SUCCEEDED   24

// How every deliverable recognises the host's main window.
#define HOST_MAIN_WINDOW_CLASS        "OWL_Window"
#define HOST_MAIN_WINDOW_TITLE_PREFIX "Orvane Quillmar "
#define HOST_CONTENT_FILTER_TITLE     "Quillmar's Siftcore"

// Codes of WM_PLUGIN_DATA (dwData of its COPYDATASTRUCT): the classification
// plug-in's log lines, results and settings notice to a host window.
#define PLUGIN_LOG              22001   // one log line
#define PLUGIN_RESULT           22002   // "%d/%d/%d/%s" (hosts before 9.60)
#define PLUGIN_CONFIG_CHANGED   22003   // "Flarewatch Protection"
#define PLUGIN_RESULT_EX        22004   // "_st=%d _vt=%d _iwf=%d _ref=%s"
