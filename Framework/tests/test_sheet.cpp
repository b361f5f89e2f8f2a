// Property sheets: wizard navigation driven by button presses, the pages'
// notifications in order, the modeless sheet's close and style handling, and
// a modal sheet's OK.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Afx.h"
#include "Raii.h"
#include "test_resource.h"
#include "test_support.h"

namespace {

using Log = std::vector<std::string>;

// Logs each page callback as "name:event" into a Log shared by all pages, so a test can compare
// the whole sequence across pages. The public fields must be set before the page becomes active.
class RecordingPage : public CPropertyPage {
public:
    RecordingPage(UINT id, const char* name, Log& log) : CPropertyPage(id), name_(name), log_(log) {}
    bool refuseActivation = false;
    // A page index to move to from OnSetActive. A negative value means stay.
    int jumpToOnActivate = -1;
    DWORD buttonsOnActivate = PSWIZB_BACK | PSWIZB_NEXT;
    // Returned for every control colour request of the page. Null gives no brush of its own.
    HBRUSH brush = nullptr;

    bool OnInitDialog() override { add("init"); return CPropertyPage::OnInitDialog(); }
    // Logs first, then sets the buttons. It then either moves on or refuses: in both cases false
    // is returned, so the base activation never runs for this page.
    bool OnSetActive() override
    {
        add("setactive");
        if (CPropertySheet* sheet = GetParentSheet())
            sheet->SetWizardButtons(buttonsOnActivate);
        if (jumpToOnActivate >= 0) {
            GetParentSheet()->SetActivePage(jumpToOnActivate);
            return false;
        }
        if (refuseActivation)
            return false;
        return CPropertyPage::OnSetActive();
    }
    bool OnKillActive() override { add("killactive"); return CPropertyPage::OnKillActive(); }
    // A 0 result lets the sheet go to the next page, or, from OnWizardBack, to the previous one.
    LRESULT OnWizardNext() override { add("next"); return 0; }
    LRESULT OnWizardBack() override { add("back"); return 0; }
    bool OnWizardFinish() override { add("finish"); return true; }
    bool OnApply() override { add("apply"); return CPropertyPage::OnApply(); }
    void OnOK() override { add("ok"); }
    void OnCancel() override { add("cancel"); }
    // Returning true allows the cancel to go ahead.
    bool OnQueryCancel() override { add("querycancel"); return true; }
    HBRUSH OnCtlColor(HDC, HWND, UINT) override { return brush; }

private:
    void add(const char* what) { log_.push_back(name_ + ":" + what); }
    std::string name_;
    // Held by reference, so the Log must outlive the page.
    Log& log_;
};

// Members are built in declaration order, so log exists before the pages that write to it and is
// destroyed after them.
struct Wizard {
    Log log;
    RecordingPage one{IDD_PAGE_ONE, "1", log};
    RecordingPage two{IDD_PAGE_TWO, "2", log};
    RecordingPage three{IDD_PAGE_THREE, "3", log};
    CPropertySheet sheet{"Castrel for Quillmar Updater"};
    Wizard()
    {
        // Wizard mode and the pages are set up before Create. The first page shows only Next and
        // the last page Back and Finish.
        sheet.SetWizardMode();
        sheet.AddPage(&one);
        sheet.AddPage(&two);
        sheet.AddPage(&three);
        one.buttonsOnActivate = PSWIZB_NEXT;
        three.buttonsOnActivate = PSWIZB_BACK | PSWIZB_FINISH;
    }
    // Destroys any sheet window that is left, then removes a WM_QUIT left in the queue so it does
    // not end the next test's pumping.
    ~Wizard()
    {
        if (sheet.m_hWnd)
            sheet.DestroyWindow();
        TakeQuit();
    }
    // Presses a button and runs the messages until the log grew.
    void Press(int button)
    {
        // Pumping stops at the first new entry, for example "1:next". PumpPending then runs the
        // rest, such as the next page's init and setactive.
        size_t before = log.size();
        sheet.PressButton(button);
        PumpUntil([&] { return log.size() > before; });
        PumpPending();
    }
    HWND Button(int id) const { return ::GetDlgItem(sheet.m_hWnd, id); }
};

// Control ids of the wizard's Back, Next and Finish buttons, found with GetDlgItem.
const int kBackId = 0x3023, kNextId = 0x3024, kFinishId = 0x3025;

} // namespace

TEST(CPropertySheet, WizardNextBackAndFinishReachThePagesInOrder)
{
    Wizard w;
    ASSERT_TRUE(w.sheet.Create());
    PumpPending();
    EXPECT_EQ(0, w.sheet.GetActiveIndex());
    // A wizard's title bar shows the caption of the page's template.
    EXPECT_EQ(std::string("One"), w.sheet.GetWindowText().str());
    EXPECT_EQ(&w.one, w.sheet.GetActivePage());
    // Only Next on the first page.
    EXPECT_TRUE(::IsWindowEnabled(w.Button(kNextId)));
    // Back is disabled because page one only asks for PSWIZB_NEXT.
    EXPECT_FALSE(::IsWindowEnabled(w.Button(kBackId)));

    w.Press(PSBTN_NEXT);
    EXPECT_EQ(1, w.sheet.GetActiveIndex());
    EXPECT_TRUE(::IsWindowEnabled(w.Button(kBackId)));
    w.Press(PSBTN_BACK);
    EXPECT_EQ(0, w.sheet.GetActiveIndex());
    w.Press(PSBTN_NEXT);
    w.Press(PSBTN_NEXT);
    EXPECT_EQ(2, w.sheet.GetActiveIndex());
    // The check accepts Finish being either shown or enabled.
    EXPECT_TRUE(::IsWindowVisible(w.Button(kFinishId)) || ::IsWindowEnabled(w.Button(kFinishId)));
    w.Press(PSBTN_FINISH);
    EXPECT_TRUE(w.sheet.IsEnded());

    // Init is logged only the first time a page gets a window. Going back to page one shows
    // setactive without init.
    const Log expected{
        "1:init", "1:setactive",
        "1:next", "1:killactive", "2:init", "2:setactive",
        "2:back", "2:killactive", "1:setactive",
        "1:next", "1:killactive", "2:setactive",
        "2:next", "2:killactive", "3:init", "3:setactive",
        "3:finish",
    };
    EXPECT_EQ(expected, w.log);
}

TEST(CPropertySheet, CancelResetsEveryPageThatHasAWindowAndCloseIsCancel)
{
    // The Cancel button and WM_CLOSE must give the same sequence.
    for (bool byClose : {false, true}) {
        Wizard w;
        ASSERT_TRUE(w.sheet.Create());
        PumpPending();
        w.Press(PSBTN_NEXT);
        // Only the events of the cancel itself are compared.
        w.log.clear();
        if (byClose) {
            w.sheet.SendMessage(WM_CLOSE);
            PumpPending();
        } else {
            w.Press(PSBTN_CANCEL);
        }
        // The third page never had a window: it hears nothing.
        const Log expected{"2:querycancel", "1:cancel", "2:cancel"};
        // querycancel goes only to the active page, cancel to every page that has a window.
        EXPECT_EQ(expected, w.log) << (byClose ? "WM_CLOSE" : "Cancel button");
        EXPECT_TRUE(w.sheet.IsEnded());
    }
}

// Page one moves on to page two during its own activation, so page two is the one shown and page
// three is never created.
TEST(CPropertySheet, APageThatMovesOnFromOnSetActiveIsSkipped)
{
    Wizard w;
    w.one.jumpToOnActivate = 1;
    ASSERT_TRUE(w.sheet.Create());
    PumpPending();
    EXPECT_EQ(1, w.sheet.GetActiveIndex());
    EXPECT_NE(nullptr, w.two.m_hWnd);
    EXPECT_TRUE(::IsWindowVisible(w.two.m_hWnd));
    EXPECT_FALSE(::IsWindowVisible(w.one.m_hWnd));
    EXPECT_EQ(nullptr, w.three.m_hWnd);
}

// With style 0 the sheet has none of the usual window bits and is hidden, yet the buttons still
// move between pages.
TEST(CPropertySheet, StyleZeroMakesAnInvisibleSheetThatStillWorks)
{
    Wizard w;
    ASSERT_TRUE(w.sheet.Create(nullptr, 0));
    PumpPending();
    EXPECT_FALSE(w.sheet.IsWindowVisible());
    EXPECT_EQ(0u, w.sheet.GetStyle() & (WS_VISIBLE | WS_POPUP | WS_SYSMENU | WS_CHILD));
    w.Press(PSBTN_NEXT);
    EXPECT_EQ(1, w.sheet.GetActiveIndex());

    Wizard visible;
    ASSERT_TRUE(visible.sheet.Create());
    visible.sheet.ShowWindow(SW_SHOW);
    EXPECT_TRUE(visible.sheet.IsWindowVisible());
    // A default-created sheet has a caption once it is shown.
    EXPECT_NE(0u, visible.sheet.GetStyle() & WS_CAPTION);
}

// EndDialog stores its code and ends the sheet through the cancel path, so the active page gets
// querycancel and then cancel.
TEST(CPropertySheet, EndDialogRecordsTheResultAndPressesCancel)
{
    Wizard w;
    ASSERT_TRUE(w.sheet.Create());
    PumpPending();
    w.log.clear();
    w.sheet.EndDialog(1);
    PumpUntil([&] { return w.sheet.IsEnded(); });
    EXPECT_EQ(1, w.sheet.GetResult());
    const Log expected{"1:querycancel", "1:cancel"};
    EXPECT_EQ(expected, w.log);
}

TEST(CPropertySheet, ADisabledCancelCannotBeTriggeredByEscapeOrCloseButCodeCanStillEndTheSheet)
{
    Wizard w;
    ASSERT_TRUE(w.sheet.Create());
    PumpPending();
    w.log.clear();
    ::EnableWindow(w.Button(IDCANCEL), FALSE);
    // In turn: a click notice from the disabled button, a bare IDCANCEL command, WM_CLOSE and
    // SC_CLOSE. All of them must be ignored.
    w.sheet.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(w.Button(IDCANCEL)));
    w.sheet.SendMessage(WM_COMMAND, IDCANCEL, 0);
    w.sheet.SendMessage(WM_CLOSE);
    w.sheet.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpPending();
    EXPECT_TRUE(w.log.empty()) << "neither Escape nor the close box cancels";
    EXPECT_FALSE(w.sheet.IsEnded());

    // An EndDialog call from code ends the sheet even though Cancel is disabled.
    w.sheet.EndDialog(1);
    PumpUntil([&] { return w.sheet.IsEnded(); });
    EXPECT_TRUE(w.sheet.IsEnded());
    const Log expected{"1:querycancel", "1:cancel"};
    EXPECT_EQ(expected, w.log);
}

TEST(CPropertySheet, PagesColourTheirControlsAndTheModelessSheetTakesDialogKeys)
{
    Wizard w;
    raii::GdiObject brush(::CreateSolidBrush(RGB(250, 250, 250)));
    w.one.brush = static_cast<HBRUSH>(brush.get());
    ASSERT_TRUE(w.sheet.Create());
    PumpPending();
    HWND label = ::GetDlgItem(w.one.m_hWnd, IDC_PAGE_LABEL);
    HDC dc = ::GetDC(label);
    // The page answers WM_CTLCOLORSTATIC with the brush its OnCtlColor returns.
    EXPECT_EQ(reinterpret_cast<LRESULT>(brush.get()),
              ::SendMessageA(w.one.m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
    ::ReleaseDC(label, dc);

    CWinApp app;
    MSG msg{};
    msg.hwnd = label;
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_TAB;
    // Tab aimed at a control on a page is taken by the sheet's dialog-key handling, so
    // PreTranslateMessage returns true.
    EXPECT_TRUE(app.PreTranslateMessage(&msg)) << "the sheet handles dialog keys of its pages";
}

namespace {
// A page that presses OK from inside its own OnInitDialog, while the modal sheet is still
// starting.
class OkOnInitPage : public RecordingPage {
public:
    using RecordingPage::RecordingPage;
    bool OnInitDialog() override
    {
        bool r = RecordingPage::OnInitDialog();
        GetParentSheet()->PressButton(PSBTN_OK);
        return r;
    }
};
} // namespace

TEST(CPropertySheet, ModalSheetOkAppliesOnlyThePagesThatWereOpened)
{
    Log log;
    OkOnInitPage first(IDD_PAGE_ONE, "1", log);
    RecordingPage second(IDD_PAGE_TWO, "2", log);
    CPropertySheet sheet("Settings");
    // Hides the Apply button.
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    INT_PTR r = sheet.DoModal();
    EXPECT_GT(r, 0);
    // The second page never got a window, so it logs nothing and is not applied.
    const Log expected{"1:init", "1:setactive", "1:killactive", "1:apply", "1:ok"};
    EXPECT_EQ(expected, log);
    // After DoModal returns, neither the sheet nor the page is still bound to a window.
    EXPECT_EQ(nullptr, sheet.m_hWnd);
    EXPECT_EQ(nullptr, first.m_hWnd);
}
