// CTovenikApp: the tray applet's application object. One applet runs; a
// second start brings it to the foreground, a start with "/k" ends it.
#pragma once
#include <windows.h>
#include "WinApp.h"

class CTovenikApp : public CWinApp {
public:
    CTovenikApp();
    bool InitInstance() override;
    // How long a "/k" start waits after asking the running applet to stop.
    DWORD m_nStopWaitMs = 1000;
};
