// CMainSheet: the updater's main window, a modeless wizard of three pages.
#pragma once
#include "PropertySheet.h"

class CMainSheet : public CPropertySheet {
public:
    explicit CMainSheet(const char* title);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Only keyboard and mouse input goes through the sheet's dialog-message
    // handling; the worker's posted messages are dispatched directly.
    bool PreTranslateMessage(MSG* msg) override;

    // WM_CREATE: the default creation, then icon 128 as the big and small icon.
    LRESULT OnCreate();
    // WM_STOP_REQUEST from a "/k" start: cancel the run and end the program (code 0).
    LRESULT OnStopRequest();
    // On the summary page (Cancel disabled, the run finished) a cancel is refused.
    bool CancelIsRefused();
};
