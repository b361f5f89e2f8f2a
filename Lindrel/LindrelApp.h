// CLindrelApp: the update-log viewer's application object: "/k" closes a
// running viewer; otherwise one single-document template opens the default
// update log or the file named on the command line.
#pragma once
#include <windows.h>
#include "Dialog.h"
#include "WinApp.h"

class CLindrelApp : public CWinApp {
public:
    CLindrelApp();
    bool InitInstance() override;
    bool OnCmdMsg(UINT id, CCmdUI* ui) override;
    void OnAppAbout();

    // The entry list pane's window (null until it exists); the tree posts to it.
    HWND m_hLogView = nullptr;
    // How long a "/k" start waits after asking a running viewer to close.
    DWORD m_nStopWaitMs = 2000;
};

CLindrelApp& LindrelApp();

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    bool OnInitDialog() override;
};

// CLindrelView: the view class the template names; the frame builds its own
// panes and never creates it.
#include "DocView.h"
class CLindrelView : public CView {
protected:
    void OnDraw(HDC) override {}
};
