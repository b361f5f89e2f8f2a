// Resource ids of the update-log viewer.
#pragma once
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_ABOUTBOX            100
#define IDR_MAINFRAME           128   // template string, menu, toolbar, icon, accelerators
#define IDI_SESSION             131
#define IDI_FIRST_ROW           137
#define IDI_LAST_ROW            138
#define IDI_ALL_SESSIONS        143
#define IDB_ABOUT               145

#define IDC_VERSION             1001

// Commands.
#define ID_FILE_CLEAR_LOG       32775
#define ID_FILE_REFRESH         32776
#define ID_FILE_EXPORT_LOG      32777

// Strings.
#define IDS_NO_SESSIONS         61204
#define IDS_ALL_SESSIONS        61205
#define IDS_NO_SESSIONS_TO_VIEW 61206
#define IDS_CLEAR_QUESTION      61207
#define IDS_ERROR               61208
#define IDS_CSV_FILTER          61209
#define IDS_EXPORT_FAILED       61210
#define IDS_OPEN_FAILED         61211
#define IDS_SAVE_FAILED         61212
#define IDS_CLEAR_FAILED        61213

// Messages to the panes.
#define WM_SHOW_SESSION         (WM_USER + 1)   // to the list: wParam session index, -1 all
#define WM_FILL_SESSIONS        (WM_USER + 2)   // to the tree: rebuild
