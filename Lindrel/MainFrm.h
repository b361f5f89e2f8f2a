// CMainFrame: the viewer's frame: toolbar at the top, status bar, and a
// static splitter with the session tree on the left and the entry list on
// the right.
#pragma once
#include "DocView.h"

class CSessionView;
class CLogView;

class CMainFrame : public CFrameWnd {
public:
    bool PreCreateWindow(CREATESTRUCTA& cs) override;
    int OnCreate(CREATESTRUCTA* cs) override;
    bool OnCreateClient(CREATESTRUCTA* cs, CCreateContext* context) override;

    CSessionView* GetSessionView() const noexcept;
    CLogView* GetLogView() const noexcept;

    CSplitterWnd m_wndSplitter;
    CToolBar m_wndToolBar;
    CStatusBar m_wndStatusBar;
};
