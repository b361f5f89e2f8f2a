// Private messages of the updater: from the worker thread to the progress page.
#pragma once
#include <windows.h>

#define WM_UPD_STATUS         (WM_USER + 1)   // 0x401: wParam text pointer or string id, lParam reset flag
#define WM_UPD_FILE_PROGRESS  (WM_USER + 2)   // 0x402: current-download area
#define WM_UPD_PROGRESS       (WM_USER + 3)   // 0x403: wParam value, lParam kind (0 percent, -1 bytes)
#define WM_UPD_DONE           (WM_USER + 4)   // 0x404: the run has ended

// Wide name of the named manual-reset cancel event.
#define UPDATER_CANCEL_EVENT_NAME L"Global\\Pelvaro {35B40E86-4FDE-4c0a-AA93-F07C133E4F58}"

// The run results the worker stores before WM_UPD_DONE.
enum RunResultCode {
    RUN_RESULT_SUCCESS = 0,
    RUN_RESULT_ALREADY_CURRENT = 1,
    RUN_RESULT_FAILED = 3,
    RUN_RESULT_NO_CONFIG_OBJECT = 6,
    RUN_RESULT_RESTART_NEEDED = 11,
};
