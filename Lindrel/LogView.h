// CLogView: the report list of entries (the right pane) of one session or of
// all sessions. The list holds no copies: it asks the document for each
// text and image as it shows it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "CommonCtrls.h"
#include "DocView.h"

class CLindrelDoc;

class CLogView : public CListView {
public:
    CLindrelDoc* GetDocument() const noexcept;
    // Rebuilds the list: session `index`, or -1 for all sessions. Other
    // indexes are ignored.
    void ShowSession(int index);

    bool PreCreateWindow(CREATESTRUCTA& cs) override;
    void OnInitialUpdate() override {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnReflectedNotify(NMHDR* header, LRESULT* result) override;

    // One line of the list: a row of a session, or the empty line after a session.
    struct Line {
        std::int32_t session;
        std::int32_t row;   // -1: the empty line after the session
    };
    const std::vector<Line>& Lines() const noexcept { return m_lines; }

private:
    CImageList m_images;
    std::vector<Line> m_lines;
    bool ShowsNoSessions() const;
    // "No sessions to view" over the list, below its top 10 pixels.
    void PaintNoSessions(HDC dc);
    static int ColumnWidth(const std::string& name);
    // The list's columns are exactly `names`, with their widths, left-aligned.
    bool HasColumns(const std::vector<std::string>& names) const;
};
