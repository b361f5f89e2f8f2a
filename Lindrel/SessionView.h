// CSessionView: the tree of update runs (the left pane): one root for all
// sessions, one item per session, newest first.
#pragma once
#include "CommonCtrls.h"
#include "DocView.h"

class CLindrelDoc;

class CSessionView : public CTreeView {
public:
    CLindrelDoc* GetDocument() const noexcept;
    void OnInitialUpdate() override;
    // Rebuilds the tree from the document.
    void FillSessionTree();

    bool PreCreateWindow(CREATESTRUCTA& cs) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnReflectedNotify(NMHDR* header, LRESULT* result) override;

private:
    CImageList m_images;
    bool m_bFilling = false;
};
