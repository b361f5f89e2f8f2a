// Dialogs from the resource template: modal and modeless, OnInitDialog,
// OnOK/OnCancel and the data exchange with the controls.
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "Afx.h"
#include "test_resource.h"
#include "test_support.h"

namespace {

// A dialog on IDD_TEST_DIALOG whose members are shown in its controls and read back by
// DoDataExchange; `events` records OnInitDialog, OnOK and OnCancel in order, and `script` runs
// once the dialog stands, so a test can act on live controls inside DoModal.
class ExchangeDialog : public CDialog {
public:
    ExchangeDialog() : CDialog(IDD_TEST_DIALOG) {}
    CString name = "first";
    int count = 12;
    int enabled = BST_CHECKED;
    // An index counted from IDC_RADIO_A: 2 selects the third button, which is why the first test
    // expects IDC_RADIO_C checked.
    int radio = 2;
    CString choice = "Beta";
    CComboBox combo;
    CListBox items;
    CProgressCtrl bar;
    std::vector<std::string> events;
    // What to do once the dialog stands: the test's script.
    std::function<void(ExchangeDialog&)> script;

    // The DDX_Control lines bind the member controls before the value exchanges use them;
    // DDX_CBString then moves `choice` to and from the combo bound under the same id.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, IDC_CHOICE, combo);
        DDX_Control(dx, IDC_ITEMS, items);
        DDX_Control(dx, IDC_BAR, bar);
        DDX_Text(dx, IDC_NAME, name);
        DDX_Text(dx, IDC_COUNT, count);
        DDX_Check(dx, IDC_ENABLED, enabled);
        DDX_Radio(dx, IDC_RADIO_A, radio);
        DDX_CBString(dx, IDC_CHOICE, choice);
    }
    bool OnInitDialog() override
    {
        events.push_back("init");
        // The controls are bound before the members are shown.
        CDataExchange bind(this, false);
        // The combo is bound and filled here because the base OnInitDialog shows `choice`; "Beta"
        // must already be an entry for it to be selected, and the order gives indexes 0 to 2, so a
        // later SetCurSel(2) means "Gamma".
        DDX_Control(&bind, IDC_CHOICE, combo);
        combo.AddString("Alpha");
        combo.AddString("Beta");
        combo.AddString("Gamma");
        bool r = CDialog::OnInitDialog();
        // Posted, not called: the message is handled only after OnInitDialog has returned and the
        // dialog's loop runs, so the script sees the shown members and may end a modal dialog.
        if (script)
            PostMessage(WM_USER + 50);
        return r;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // A message of this test class alone; it is answered here and never reaches the base.
        if (message == WM_USER + 50) {
            script(*this);
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
    void OnOK() override
    {
        // Logged before the base call, so the entry exists even when the base ends or destroys the
        // dialog.
        events.push_back("ok");
        CDialog::OnOK();
    }
    void OnCancel() override
    {
        events.push_back("cancel");
        CDialog::OnCancel();
    }
};

} // namespace

TEST(CDialog, ModalDialogShowsTheMembersAndOkReadsTheControlsBack)
{
    ExchangeDialog dlg;
    std::string shownName, shownCount, shownChoice;
    UINT shownCheck = 0, shownRadio = 0;
    dlg.script = [&](ExchangeDialog& d) {
        shownName = d.GetDlgItemText(IDC_NAME).str();
        shownCount = d.GetDlgItemText(IDC_COUNT).str();
        shownCheck = d.IsDlgButtonChecked(IDC_ENABLED);
        shownRadio = static_cast<UINT>(d.GetCheckedRadioButton(IDC_RADIO_A, IDC_RADIO_C));
        shownChoice = d.combo.GetLBText(d.combo.GetCurSel()).str();
        d.SetDlgItemText(IDC_NAME, "second");
        // Surrounding spaces and a sign: the test expects `count` to read back as -40.
        d.SetDlgItemText(IDC_COUNT, " -40 ");
        d.CheckDlgButton(IDC_ENABLED, BST_UNCHECKED);
        // Checking IDC_RADIO_A means index 0 is read back into `radio`.
        d.CheckRadioButton(IDC_RADIO_A, IDC_RADIO_C, IDC_RADIO_A);
        d.combo.SetCurSel(2);
        // The same WM_COMMAND the OK button would send (its id, BN_CLICKED, its handle); it
        // reaches OnOK, which reads the controls back before the dialog ends.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(d.GetDlgItem(IDOK)));
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_EQ(std::string("first"), shownName);
    EXPECT_EQ(std::string("12"), shownCount);
    EXPECT_EQ(static_cast<UINT>(BST_CHECKED), shownCheck);
    EXPECT_EQ(static_cast<UINT>(IDC_RADIO_C), shownRadio);
    EXPECT_EQ(std::string("Beta"), shownChoice);

    EXPECT_EQ(std::string("second"), dlg.name.str());
    EXPECT_EQ(-40, dlg.count);
    EXPECT_EQ(BST_UNCHECKED, dlg.enabled);
    EXPECT_EQ(0, dlg.radio);
    EXPECT_EQ(std::string("Gamma"), dlg.choice.str());
    const std::vector<std::string> expected{"init", "ok"};
    EXPECT_EQ(expected, dlg.events);
    EXPECT_EQ(nullptr, dlg.m_hWnd);
    EXPECT_EQ(nullptr, dlg.combo.m_hWnd) << "controls are unbound with their dialog";
}

TEST(CDialog, CancelKeepsTheMembersAndReturnsIdCancel)
{
    ExchangeDialog dlg;
    dlg.script = [](ExchangeDialog& d) {
        d.SetDlgItemText(IDC_NAME, "changed");
        // No control handle in lParam; the command still reaches OnCancel, and Cancel reads
        // nothing back, so `name` keeps "first".
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    EXPECT_EQ(IDCANCEL, dlg.DoModal());
    EXPECT_EQ(std::string("first"), dlg.name.str());
    const std::vector<std::string> expected{"init", "cancel"};
    EXPECT_EQ(expected, dlg.events);
}

TEST(CDialog, DataExchangeWithoutAnyRadioSelectedGivesMinusOne)
{
    ExchangeDialog dlg;
    // With -1 no radio button is checked when the members are shown.
    dlg.radio = -1;
    bool exchanged = false;
    dlg.script = [&](ExchangeDialog& d) {
        // 7 matches no button, so the -1 found afterwards proves UpdateData(true) wrote the member
        // from the controls.
        d.radio = 7;
        exchanged = d.UpdateData(true);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_TRUE(exchanged);
    EXPECT_EQ(-1, dlg.radio);
}

TEST(CDialog, ModelessDialogLivesUntilDestroyedAndHandlesDialogKeys)
{
    ExchangeDialog dlg;
    // Create returns with the window still standing; no script is set, so nothing is posted and
    // only "init" is logged.
    ASSERT_TRUE(dlg.Create(IDD_TEST_DIALOG));
    ASSERT_TRUE(dlg.IsWindow());
    EXPECT_FALSE(dlg.IsModal());
    const std::vector<std::string> initOnly{"init"};
    EXPECT_EQ(initOnly, dlg.events);
    EXPECT_EQ(std::string("first"), dlg.GetDlgItemText(IDC_NAME).str());

    // The application's message loop hands dialog keys to the dialog.
    CWinApp app;
    MSG msg{};
    // The key is aimed at the edit, a child of the dialog, as the message loop would get it;
    // PreTranslateMessage must reach the dialog from that child.
    msg.hwnd = dlg.GetDlgItem(IDC_NAME);
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_ESCAPE;
    EXPECT_TRUE(app.PreTranslateMessage(&msg));
    // Lets anything the key queued run before the checks.
    PumpPending();
    EXPECT_EQ(std::string("cancel"), dlg.events.back());
    EXPECT_EQ(nullptr, dlg.m_hWnd) << "a modeless dialog's Cancel destroys it";
}

namespace {
// A hidden modeless dialog, as a tray program's main window is.
class CreateOrderDialog : public CDialog {
public:
    std::vector<std::string> order;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // WM_CREATE is seen here only because the object is bound to the window while it is being
        // created.
        if (message == WM_CREATE)
            order.push_back("create");
        return CDialog::WindowProc(message, wParam, lParam);
    }
    bool OnInitDialog() override
    {
        order.push_back("init");
        return CDialog::OnInitDialog();
    }
};
} // namespace

TEST(CDialog, AModelessDialogSeesItsCreationBeforeItsInitialisation)
{
    CreateOrderDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_TEST_DIALOG));
    const std::vector<std::string> expected{"create", "init"};
    EXPECT_EQ(expected, dlg.order);
    EXPECT_FALSE(dlg.IsWindowVisible()) << "the template is not visible";
    // A modeless dialog stays until destroyed, so the test destroys it itself.
    dlg.DestroyWindow();
}

namespace {
class RefusingApp : public CWinApp {
public:
    bool initCalled = false;
    bool InitInstance() override
    {
        initCalled = true;
        return false;
    }
};
} // namespace

TEST(CWinApp, AProgramWhoseStartUpRefusesEndsAtOnceWithZero)
{
    RefusingApp app;
    // AfxWinMain reaches the CWinApp made just before it; since InitInstance refuses, it returns 0
    // and the program goes no further, with the command line kept in m_lpCmdLine.
    EXPECT_EQ(0, AfxWinMain(nullptr, nullptr, const_cast<char*>("/x"), SW_SHOW));
    EXPECT_TRUE(app.initCalled);
    EXPECT_STREQ("/x", app.m_lpCmdLine);
}

TEST(CDialog, ShowingTheMembersLeavesAControlThatShowsItsValueAlreadyAlone)
{
    // A text set anew would reset the edit's modified flag (and its undo).
    ExchangeDialog dlg;
    bool keptWhenSame = false, clearedWhenChanged = true;
    std::string shownAfterChange;
    dlg.script = [&](ExchangeDialog& d) {
        HWND edit = d.GetDlgItem(IDC_NAME);
        ::SendMessageA(edit, EM_SETMODIFY, TRUE, 0);
        // `name` still equals the shown text: the flag must stay set.
        d.UpdateData(false);
        keptWhenSame = ::SendMessageA(edit, EM_GETMODIFY, 0, 0) != 0;
        d.name = "other";
        // Now the text differs, so it is set anew and the flag is cleared.
        d.UpdateData(false);
        clearedWhenChanged = ::SendMessageA(edit, EM_GETMODIFY, 0, 0) != 0;
        shownAfterChange = d.GetDlgItemText(IDC_NAME).str();
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_TRUE(keptWhenSame);
    EXPECT_FALSE(clearedWhenChanged);
    EXPECT_EQ("other", shownAfterChange);
}

TEST(CDialog, TheDataExchangeFindsAControlMadeAgainAndTheControlsOfALaterWindow)
{
    ExchangeDialog dlg;
    std::string shownByNewEdit;
    dlg.script = [&](ExchangeDialog& d) {
        // The exchange has found IDC_NAME once already (OnInitDialog).
        ::DestroyWindow(d.GetDlgItem(IDC_NAME));
        HWND made = ::CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 80, 20, d.m_hWnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_NAME)), nullptr, nullptr);
        d.name = "made again";
        d.UpdateData(false);
        shownByNewEdit = CWnd::GetWindowTextOf(made);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_EQ("made again", shownByNewEdit);

    // The same object shown again has new controls: they show the members.
    std::string shownSecondTime;
    // The same object in a second DoModal gets a new window with new controls, which must show the
    // member too.
    dlg.name = "second window";
    dlg.script = [&](ExchangeDialog& d) {
        shownSecondTime = d.GetDlgItemText(IDC_NAME).str();
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_EQ("second window", shownSecondTime);
}
