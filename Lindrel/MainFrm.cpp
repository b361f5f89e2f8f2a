/*
 * Builds the main window: a toolbar, a status bar with three key indicators, and a one-row static
 * splitter. The session tree is in the left column, about a quarter of the client width, and the
 * entry list is on the right. The accessors find the panes again by their splitter position.
 */
#include "MainFrm.h"

#include "LogView.h"
#include "SessionView.h"
#include "resource.h"

bool CMainFrame::PreCreateWindow(CREATESTRUCTA& cs)
{
    if (!CFrameWnd::PreCreateWindow(cs))
        return false;
    // Without FWS_ADDTOTITLE the framework leaves the window title as it is instead of adding the
    // document name.
    cs.style &= ~FWS_ADDTOTITLE;
    return true;
}

int CMainFrame::OnCreate(CREATESTRUCTA* cs)
{
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    // Any failed bar returns -1, which ends the frame's creation.
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT | TBSTYLE_TOOLTIPS,
                               WS_CHILD | WS_VISIBLE | CCS_TOP) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME))
        return -1;
    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 4))
        return -1;
    // Gripper, status-bar help and dynamic size are the bar's drawing; it may
    // dock on any side and is docked at the top.
    m_wndToolBar.EnableDocking(0xF000);
    m_pToolBar = &m_wndToolBar;
    m_pStatusBar = &m_wndStatusBar;
    return 0;
}

bool CMainFrame::OnCreateClient(CREATESTRUCTA*, CCreateContext* context)
{
    if (!m_wndSplitter.CreateStatic(this, 1, 2))
        return false;
    RECT rc;
    GetClientRect(&rc);
    // The list gets size 0 and so takes the remaining width.
    if (!m_wndSplitter.CreateView(0, 1, new CLogView, SIZE{0, 0}, context))
        return false;
    if (!m_wndSplitter.CreateView(0, 0, new CSessionView, SIZE{rc.right / 4, 0}, context))
        return false;
    m_pClient = &m_wndSplitter;
    // The tree starts as the active view.
    SetActiveView(static_cast<CView*>(m_wndSplitter.GetPane(0, 0)));
    return true;
}

CSessionView* CMainFrame::GetSessionView() const noexcept
{
    // Null when pane (0, 0) is not a CSessionView.
    return dynamic_cast<CSessionView*>(m_wndSplitter.GetPane(0, 0));
}

CLogView* CMainFrame::GetLogView() const noexcept
{
    return dynamic_cast<CLogView*>(m_wndSplitter.GetPane(0, 1));
}
