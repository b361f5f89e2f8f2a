// CPelvaroDlg: the progress page (dialog 102). Its first activation starts
// the run's worker; the worker's messages update the page; WM_UPD_DONE ends
// the run (the summary page, or the program's end in quiet mode).
#pragma once
#include "Controls.h"
#include "UpdaterPage.h"

class CPelvaroDlg : public CUpdaterPage {
public:
    CPelvaroDlg();

    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    void OnOK() override {}
    bool OnSetActive() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    LRESULT OnUpdStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdFileProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdDone();

    OrvaneStatic m_status{IDC_HAND_CURSOR};   // 1000
    CProgressCtrl m_overall;                  // 1003
    CProgressCtrl m_file;                     // 1001
    CString m_strFileText;                    // 1004
    CString m_strOverallText;                 // 1005
    bool m_bQuiet = false;
};
