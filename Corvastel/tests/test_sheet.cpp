// The settings sheet driven by messages: DoModal shows it, a timer of this
// thread runs the test's steps inside the sheet's modal loop, and what OK,
// Apply and Cancel saved is checked in both settings files.
#include <gtest/gtest.h>
#include "CfgTestSupport.h"
#include "CorvastelRes.h"
#include <commctrl.h>
#include <functional>

using namespace cfgtest;

namespace {

// FindSheet compares each window's text with this exact caption. If the sheet's title changes,
// OnTimer never finds the sheet and RunSheet reports that it did not show.
const char kCaption[] = "Castrel for Quillmar Updater Configuration";

// Shared by RunSheet and OnTimer through g_run for one showing of the sheet. Once `ran` is set the
// steps are never started again, and `sheet` keeps the window the steps were given.
struct SheetRun {
    std::function<void(HWND)> steps;
    bool ran = false;
    HWND sheet = nullptr;
};
// A timer procedure gets no context pointer, so the current run is reached through this global. It
// is non-null only while RunSheet waits inside DoModal, and a tick at any other time does nothing.
SheetRun* g_run = nullptr;

// EnumThreadWindows callback over this thread's top-level windows. The first window whose text
// equals kCaption is stored through lParam, and returning FALSE stops the walk. A window with any
// other text lets the walk go on.
BOOL CALLBACK FindSheet(HWND hwnd, LPARAM lParam) {
    char text[128] = {};
    ::GetWindowTextA(hwnd, text, sizeof text);
    if (std::string(text) == kCaption) {
        *reinterpret_cast<HWND*>(lParam) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// SetTimer with no window queues WM_TIMER on this thread, and the sheet's modal loop inside
// DoModal dispatches it. Ticks that come before the sheet exists and is visible return here
// without doing anything, so the steps always get a sheet that is up.
void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    if (!g_run || g_run->ran) return;
    HWND sheet = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindSheet, reinterpret_cast<LPARAM>(&sheet));
    if (!sheet || !::IsWindowVisible(sheet)) return;
    // Set before the steps run, so that a tick dispatched by a nested modal loop inside the steps
    // (a message box, for example) cannot start the steps a second time.
    g_run->ran = true;
    g_run->sheet = sheet;
    ::KillTimer(nullptr, id);
    // An exception must not unwind through the sheet's window procedure and modal loop, so it is
    // caught and recorded here. A failing ASSERT_* inside the steps only returns from the lambda,
    // so the Cancel below still closes the sheet.
    try {
        g_run->steps(sheet);
    } catch (...) {
        ADD_FAILURE() << "a step threw";
    }
    // Whatever the steps did, the sheet never stays open.
    if (::IsWindow(sheet)) ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

// Shows the sheet of `cfg` and runs `steps` once it is up.
void RunSheet(IOrvaneAVCfg* cfg, std::function<void(HWND)> steps, HWND parent = nullptr) {
    // `run` lives in this frame. g_run points at it only until DoModal returns, and it is cleared
    // before the frame ends, so a tick that is still queued never touches a dead object.
    SheetRun run;
    run.steps = std::move(steps);
    g_run = &run;
    // Every 30 ms until OnTimer finds the sheet. DoModal blocks in the sheet's own message loop,
    // and that loop is what dispatches these ticks.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 30, OnTimer);
    // The parent window handle travels through the interface as a LONG. With no parent it is 0.
    HRESULT hr = cfg->DoModal(static_cast<LONG>(reinterpret_cast<LONG_PTR>(parent)));
    ::KillTimer(nullptr, timer);
    g_run = nullptr;
    EXPECT_EQ(S_OK, hr);
    // False when DoModal returned before any tick found a visible window with the sheet's caption.
    EXPECT_TRUE(run.ran) << "the sheet did not show";
}

// The page on top of the sheet. Before any Select this is the first page, Update URLs.
HWND Page(HWND sheet) { return reinterpret_cast<HWND>(::SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

// Index order is the tab order checked in ShowsFourPagesWithTheUrlsPageFirst: 0 URLs, 1
// Connection, 2 Proxy, 3 Misc. The tests depend on a page taking part in OK and Apply only after
// it has been selected, as ApplyWritesAndTheSheetStaysOpen shows.
HWND Select(HWND sheet, int index) {
    ::SendMessageA(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    return Page(sheet);
}

// BM_CLICK makes the button notify its page as a real click would. Because it is sent, the page's
// handler has run by the time Click returns.
void Click(HWND page, int id) { ::SendMessageA(::GetDlgItem(page, id), BM_CLICK, 0, 0); }
bool Checked(HWND page, int id) { return ::IsDlgButtonChecked(page, id) == BST_CHECKED; }
bool Enabled(HWND page, int id) { return ::IsWindowEnabled(::GetDlgItem(page, id)) != FALSE; }
// 2048 characters is more than the longest text read back here, the 300-character password.
std::string Text(HWND page, int id) {
    char buf[2048] = {};
    ::GetDlgItemTextA(page, id, buf, sizeof buf);
    return buf;
}
void SetText(HWND page, int id, const std::string& t) { ::SetDlgItemTextA(page, id, t.c_str()); }
std::vector<std::string> ListItems(HWND page, int id) {
    HWND list = ::GetDlgItem(page, id);
    std::vector<std::string> items;
    int n = static_cast<int>(::SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char buf[512] = {};
        ::SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
        items.push_back(buf);
    }
    return items;
}
// Gives -1 (LB_ERR) when nothing is selected, and the URL tests check for that value.
int ListSel(HWND page, int id) { return static_cast<int>(::SendDlgItemMessageA(page, id, LB_GETCURSEL, 0, 0)); }
// LB_SETCURSEL sends the page no selection-change notification. It only sets what Remove will act
// on.
void ListSelect(HWND page, int id, int i) { ::SendDlgItemMessageA(page, id, LB_SETCURSEL, i, 0); }
// Sent rather than posted. Any message box that the press raises runs its own modal loop inside
// this call, which is why PressOkAnsweringBoxes starts its timer first.
void PressOk(HWND sheet) { ::SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0); }
void PressCancel(HWND sheet) { ::SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0); }

// The message boxes a press brings up over the sheet, answered with OK by a
// timer of this thread (it runs in the box's own modal loop); their texts.
struct BoxAnswers {
    // Only windows owned by this sheet count as boxes to answer.
    HWND sheet = nullptr;
    // One entry per box, in the order the boxes were answered.
    std::vector<std::string> texts;
};
// Same reason as g_run: AnswerBox is a timer procedure with no context, and this is non-null only
// during PressOkAnsweringBoxes.
BoxAnswers* g_boxes = nullptr;

// Appends the text of every Static child that has any text, in enumeration order. The text of the
// box is gathered this way, so a test can look for phrases with find.
BOOL CALLBACK CollectText(HWND hwnd, LPARAM lParam) {
    char cls[64] = {}, text[1024] = {};
    ::GetClassNameA(hwnd, cls, sizeof cls);
    if (std::string(cls) == "Static" && ::GetWindowTextA(hwnd, text, sizeof text) > 0)
        *reinterpret_cast<std::string*>(lParam) += text;
    return TRUE;
}

// A box is a visible window of the standard dialog class owned by the sheet. The sheet is skipped
// because it has the same class.
BOOL CALLBACK FindBox(HWND hwnd, LPARAM lParam) {
    char cls[64] = {};
    ::GetClassNameA(hwnd, cls, sizeof cls);
    if (hwnd == g_boxes->sheet || std::string(cls) != "#32770" || !::IsWindowVisible(hwnd) ||
        ::GetWindow(hwnd, GW_OWNER) != g_boxes->sheet)
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hwnd;
    return FALSE;
}

// The "answered" property marks a box already handled. Ticks that come before the posted IDOK
// closes the box then neither record its text twice nor post a second IDOK.
void CALLBACK AnswerBox(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_boxes) return;
    HWND box = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
    if (!box || ::GetPropA(box, "answered")) return;
    ::SetPropA(box, "answered", reinterpret_cast<HANDLE>(1));
    std::string text;
    ::EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
    g_boxes->texts.push_back(text);
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
}

// The timer has to exist before PressOk, because any box blocks inside PressOk in its own modal
// loop, and only this timer's ticks answer it there. The timer is killed once PressOk returns, so
// a box raised later goes unanswered.
std::vector<std::string> PressOkAnsweringBoxes(HWND sheet) {
    BoxAnswers boxes;
    boxes.sheet = sheet;
    g_boxes = &boxes;
    UINT_PTR timer = ::SetTimer(nullptr, 0, 30, AnswerBox);
    PressOk(sheet);
    ::KillTimer(nullptr, timer);
    g_boxes = nullptr;
    return boxes.texts;
}

// Each test uses a common folder of its own, named after the test, so the INI and XML files of one
// case never reach another. The remote access double is reset and given three entries for the
// Connection page's list.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = UseFreshCommonFolder(std::string("sheet_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ini = folder + "\\AntiVirus.ini";
        xml = folder + "\\pelvaror.xml";
        RasReset();
        // The combo box shows these sorted: "Home", "Office", "Office Backup".
        // ConnectionPageReadsAndWrites relies on index 0 being "Home".
        RasSetEntries({"Office", "Office Backup", "Home"});
    }
    void TearDown() override { RasReset(); }
    // The sample is written before NewCfg because the object reads its settings when it is made,
    // as the last test shows by holding the file during creation.
    raii::ComPtr<IOrvaneAVCfg> WithSample() {
        EXPECT_TRUE(WriteBytes(xml, SampleXml()));
        return NewCfg();
    }
    std::string folder, ini, xml;
};

} // namespace

TEST_F(SheetTest, ShowsFourPagesWithTheUrlsPageFirst) {
    auto cfg = WithSample();
    RunSheet(cfg.get(), [&](HWND sheet) {
        // The sheet's tab control gives the number of pages and their titles in display order.
        HWND tabs = reinterpret_cast<HWND>(::SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
        ASSERT_NE(nullptr, tabs);
        EXPECT_EQ(4, TabCtrl_GetItemCount(tabs));
        const char* titles[] = {"Update URLs", "Connection", "Proxy", "Misc"};
        for (int i = 0; i < 4; ++i) {
            char buf[64] = {};
            TCITEMA item = {};
            item.mask = TCIF_TEXT;
            item.pszText = buf;
            // The char buffer's size in bytes equals its length in characters, as TCM_GETITEMA
            // expects.
            item.cchTextMax = sizeof buf;
            ::SendMessageA(tabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
            EXPECT_STREQ(titles[i], buf);
        }
        HWND page = Page(sheet);
        // The two entries of the sample file, in the file's order.
        EXPECT_EQ((std::vector<std::string>{"http://one.example/upd", "http://two.example/upd"}),
                  ListItems(page, IDC_URL_LIST));
        EXPECT_TRUE(Checked(page, IDC_URL_KASPERSKY_FIRST));
        // No Apply button on this sheet.
        HWND apply = ::GetDlgItem(sheet, 0x3021);
        EXPECT_TRUE(apply == nullptr || !::IsWindowVisible(apply));
        // The move buttons carry their icons.
        EXPECT_NE(0, ::SendDlgItemMessageA(page, IDC_URL_UP, BM_GETIMAGE, IMAGE_ICON, 0));
        EXPECT_NE(0, ::SendDlgItemMessageA(page, IDC_URL_DOWN, BM_GETIMAGE, IMAGE_ICON, 0));
        PressCancel(sheet);
    });
}

// A plain top-level STATIC window is enough to serve as the owner. While the sheet is modal the
// owner is disabled, and once DoModal returns it is enabled again.
TEST_F(SheetTest, ModalOverItsParentWindow) {
    auto cfg = WithSample();
    HWND owner = ::CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner);
    RunSheet(cfg.get(), [&](HWND sheet) {
        EXPECT_EQ(owner, ::GetWindow(sheet, GW_OWNER));
        EXPECT_FALSE(::IsWindowEnabled(owner));
        PressCancel(sheet);
    }, owner);
    EXPECT_TRUE(::IsWindowEnabled(owner));
    ::DestroyWindow(owner);
}

// Each step starts from the state the previous one left: first the two sample URLs, then "
// server1" appended at index 2.
TEST_F(SheetTest, UrlListEditing) {
    auto cfg = WithSample();
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND page = Page(sheet);
        // Blanks only: nothing added. Trailing blanks go, a leading one stays.
        SetText(page, IDC_URL_NEW, "   ");
        Click(page, IDC_URL_ADD);
        EXPECT_EQ(2u, ListItems(page, IDC_URL_LIST).size());
        // Becomes " server1": trailing spaces and the tab are trimmed, the leading space is kept.
        // The new item is appended and selected, and the edit box is cleared.
        SetText(page, IDC_URL_NEW, " server1  \t");
        Click(page, IDC_URL_ADD);
        auto items = ListItems(page, IDC_URL_LIST);
        ASSERT_EQ(3u, items.size());
        EXPECT_EQ(" server1", items[2]);
        EXPECT_EQ(2, ListSel(page, IDC_URL_LIST));
        EXPECT_EQ("", Text(page, IDC_URL_NEW));

        // Down on the last and Up on the first change nothing.
        Click(page, IDC_URL_DOWN);
        EXPECT_EQ(items, ListItems(page, IDC_URL_LIST));
        Click(page, IDC_URL_UP);
        EXPECT_EQ((std::vector<std::string>{"http://one.example/upd", " server1", "http://two.example/upd"}),
                  ListItems(page, IDC_URL_LIST));
        EXPECT_EQ(1, ListSel(page, IDC_URL_LIST));
        Click(page, IDC_URL_UP);
        EXPECT_EQ(0, ListSel(page, IDC_URL_LIST));
        auto top = ListItems(page, IDC_URL_LIST);
        Click(page, IDC_URL_UP);
        EXPECT_EQ(top, ListItems(page, IDC_URL_LIST));
        EXPECT_EQ(0, ListSel(page, IDC_URL_LIST));
        Click(page, IDC_URL_DOWN);
        EXPECT_EQ(1, ListSel(page, IDC_URL_LIST));

        // Remove: the selected entry; without a selection nothing.
        ListSelect(page, IDC_URL_LIST, 2);
        Click(page, IDC_URL_REMOVE);
        EXPECT_EQ(-1, ListSel(page, IDC_URL_LIST));
        Click(page, IDC_URL_REMOVE);
        EXPECT_EQ((std::vector<std::string>{"http://one.example/upd", " server1"}), ListItems(page, IDC_URL_LIST));
        // Unticks the switch, which shows up in the XML as InetUpdate 0.
        Click(page, IDC_URL_KASPERSKY_FIRST);
        PressOk(sheet);
    });
    // OK after opening only the URLs page writes the list and the switch only.
    std::string text = ReadBytes(xml);
    EXPECT_NE(std::string::npos, text.find("<Url>http://one.example/upd</Url>"));
    EXPECT_NE(std::string::npos, text.find("<Url> server1</Url>"));
    EXPECT_EQ(std::string::npos, text.find("two.example"));
    EXPECT_NE(std::string::npos, text.find("<InetUpdate>0</InetUpdate>"));
    // The URLs page writes only to the XML file, so the INI file is never created.
    EXPECT_FALSE(FileExists(ini));
}

TEST_F(SheetTest, ConnectionPageReadsAndWrites) {
    auto cfg = WithSample();
    ::WritePrivateProfileStringA("Connection", "Type", "1", ini.c_str());
    ::WritePrivateProfileStringA("Connection", "DialupConnection", "Office Backup", ini.c_str());
    ::WritePrivateProfileStringA("Connection", "DialupUsername", "dial-user", ini.c_str());
    ::WritePrivateProfileStringA("Connection", "HangUpAfterUpdate", "Yes", ini.c_str());
    // 300 characters set through the object, to check below that the page shows the password whole
    // and that OK keeps it whole.
    std::wstring longPassword(300, L'k');
    raii::Bstr pw(longPassword.c_str());
    cfg->put_DialupPassword(pw.get());
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND page = Select(sheet, 1);
        // Type 1 in the INI file selects the manual radio button, which enables the connection
        // name field.
        EXPECT_TRUE(Checked(page, IDC_CONN_MANUAL));
        EXPECT_FALSE(Checked(page, IDC_CONN_USE_SYSTEM));
        EXPECT_TRUE(Enabled(page, IDC_CONN_NAME));
        EXPECT_TRUE(Checked(page, IDC_CONN_HANGUP));
        // The whole name is matched, not the first entry it begins.
        EXPECT_EQ("Office Backup", Text(page, IDC_CONN_NAME));
        // The three entries given to the remote access double in SetUp.
        EXPECT_EQ(3, ::SendDlgItemMessageA(page, IDC_CONN_NAME, CB_GETCOUNT, 0, 0));
        EXPECT_EQ("dial-user", Text(page, IDC_CONN_USERNAME));
        EXPECT_EQ(300u, Text(page, IDC_CONN_PASSWORD).size());

        // Using the system connection disables the name, user and password fields. Manual enables
        // them again.
        Click(page, IDC_CONN_USE_SYSTEM);
        EXPECT_FALSE(Enabled(page, IDC_CONN_NAME));
        EXPECT_FALSE(Enabled(page, IDC_CONN_USERNAME));
        EXPECT_FALSE(Enabled(page, IDC_CONN_PASSWORD));
        Click(page, IDC_CONN_MANUAL);
        EXPECT_TRUE(Enabled(page, IDC_CONN_PASSWORD));
        ::SendDlgItemMessageA(page, IDC_CONN_NAME, CB_SETCURSEL, 0, 0);   // sorted: "Home"
        SetText(page, IDC_CONN_USERNAME, "new-user");
        // The box was ticked from the stored "Yes", so this click saves it as "No".
        Click(page, IDC_CONN_HANGUP);
        PressOk(sheet);
    });
    EXPECT_EQ("1", IniRaw(ini, "Connection", "Type"));
    EXPECT_EQ("Home", IniRaw(ini, "Connection", "DialupConnection"));
    EXPECT_EQ("new-user", IniRaw(ini, "Connection", "DialupUsername"));
    EXPECT_EQ("No", IniRaw(ini, "Connection", "HangUpAfterUpdate"));
    raii::Bstr back;
    cfg->get_DialupPassword(back.put());
    EXPECT_EQ(longPassword, std::wstring(back.get(), back.length()));
    // The password travels intact through the object, but the long run of 'k' never appears as the
    // INI value.
    EXPECT_EQ(std::string::npos, IniRaw(ini, "Connection", "DialupPassword").find("kkkk"));
}

// Type 2 matches neither radio button, so neither is checked, and the fields stay enabled as they
// are for manual. OK then writes Type -1 and an empty connection name, because "Offic" matched no
// entry.
TEST_F(SheetTest, ConnectionPageEdgeValues) {
    auto cfg = WithSample();
    ::WritePrivateProfileStringA("Connection", "Type", "2", ini.c_str());
    ::WritePrivateProfileStringA("Connection", "DialupConnection", "Offic", ini.c_str());
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND page = Select(sheet, 1);
        EXPECT_FALSE(Checked(page, IDC_CONN_USE_SYSTEM));
        EXPECT_FALSE(Checked(page, IDC_CONN_MANUAL));
        EXPECT_TRUE(Enabled(page, IDC_CONN_NAME));
        EXPECT_TRUE(Enabled(page, IDC_CONN_USERNAME));
        // Not among the entries: no selection.
        EXPECT_EQ(-1, ::SendDlgItemMessageA(page, IDC_CONN_NAME, CB_GETCURSEL, 0, 0));
        PressOk(sheet);
    });
    EXPECT_EQ("-1", IniRaw(ini, "Connection", "Type"));
    EXPECT_EQ("", IniRaw(ini, "Connection", "DialupConnection"));
}

TEST_F(SheetTest, ProxyPageRulesAndSave) {
    auto cfg = WithSample();
    RunSheet(cfg.get(), [&](HWND sheet) {
        // Index 2 is the Proxy page.
        HWND page = Select(sheet, 2);
        // Sample: no proxy, detection on, port 0 shown empty.
        EXPECT_FALSE(Checked(page, IDC_PROXY_USE));
        EXPECT_TRUE(Checked(page, IDC_PROXY_AUTODETECT));
        EXPECT_TRUE(Checked(page, IDC_PROXY_CUSTOM_AUTH));
        EXPECT_EQ("", Text(page, IDC_PROXY_PORT));
        // With the proxy box unticked, detection and the address are disabled. The passive FTP box
        // stays enabled whatever the proxy state.
        EXPECT_FALSE(Enabled(page, IDC_PROXY_AUTODETECT));
        EXPECT_FALSE(Enabled(page, IDC_PROXY_ADDRESS));
        EXPECT_TRUE(Enabled(page, IDC_PROXY_PASSIVE));

        Click(page, IDC_PROXY_USE);
        EXPECT_TRUE(Enabled(page, IDC_PROXY_AUTODETECT));
        EXPECT_TRUE(Enabled(page, IDC_PROXY_CUSTOM_ADDR));
        EXPECT_FALSE(Enabled(page, IDC_PROXY_ADDRESS));   // detection still selected
        // Custom address with 209 unticked: 209, 214, 215 on; 233, 234, 216, 217 off.
        Click(page, IDC_PROXY_CUSTOM_ADDR);
        EXPECT_TRUE(Enabled(page, IDC_PROXY_AUTH));
        EXPECT_TRUE(Enabled(page, IDC_PROXY_ADDRESS));
        EXPECT_TRUE(Enabled(page, IDC_PROXY_PORT));
        EXPECT_FALSE(Enabled(page, IDC_PROXY_NTLM));
        EXPECT_FALSE(Enabled(page, IDC_PROXY_CUSTOM_AUTH));
        EXPECT_FALSE(Enabled(page, IDC_PROXY_USERNAME));
        EXPECT_FALSE(Enabled(page, IDC_PROXY_PASSWORD));
        // Ticking authentication enables the NTLM and custom radio buttons. Custom is the selected
        // one, so the user name is enabled as well.
        Click(page, IDC_PROXY_AUTH);
        EXPECT_TRUE(Enabled(page, IDC_PROXY_NTLM));
        EXPECT_TRUE(Enabled(page, IDC_PROXY_USERNAME));   // custom authentication selected
        Click(page, IDC_PROXY_NTLM);
        EXPECT_FALSE(Enabled(page, IDC_PROXY_USERNAME));
        Click(page, IDC_PROXY_CUSTOM_AUTH);
        EXPECT_TRUE(Enabled(page, IDC_PROXY_PASSWORD));
        // Selecting detection disables the authentication box and everything under it. The click
        // after this goes back to a custom address, so the fields below can be typed into.
        Click(page, IDC_PROXY_AUTODETECT);
        EXPECT_FALSE(Enabled(page, IDC_PROXY_AUTH));
        EXPECT_FALSE(Enabled(page, IDC_PROXY_USERNAME));
        Click(page, IDC_PROXY_CUSTOM_ADDR);

        // The '&' must come out escaped as &amp; in the saved XML.
        SetText(page, IDC_PROXY_ADDRESS, "proxy.lan & co");
        // An empty port is saved as 0.
        SetText(page, IDC_PROXY_PORT, "");
        SetText(page, IDC_PROXY_USERNAME, "pu");
        SetText(page, IDC_PROXY_PASSWORD, "pp");
        Click(page, IDC_PROXY_PASSIVE);
        PressOk(sheet);
    });
    std::string text = ReadBytes(xml);
    EXPECT_NE(std::string::npos, text.find("<UseProxy>1</UseProxy>"));
    EXPECT_NE(std::string::npos, text.find("<ProxyRequiresAuthorization>1</ProxyRequiresAuthorization>"));
    EXPECT_NE(std::string::npos, text.find("<NtlmAuthorization>0</NtlmAuthorization>"));
    EXPECT_NE(std::string::npos, text.find("<AutomaticallyDetectProxyServerAddress>0</AutomaticallyDetectProxyServerAddress>"));
    EXPECT_NE(std::string::npos, text.find("<ProxyUrl>proxy.lan &amp; co</ProxyUrl>"));
    EXPECT_NE(std::string::npos, text.find("<ProxyPort>0</ProxyPort>"));
    EXPECT_NE(std::string::npos, text.find("<ProxyLogin>pu</ProxyLogin>"));
    EXPECT_NE(std::string::npos, text.find("<ProxyPassword>pp</ProxyPassword>"));
    EXPECT_NE(std::string::npos, text.find("<UsePassiveFtpMode>1</UsePassiveFtpMode>"));
    // Proxy settings are written only to the XML file, so the INI file is never created.
    EXPECT_FALSE(FileExists(ini));
}

// Trace of the third case: UseProxy 1 and the authentication box 1, with both radio elements
// missing. Each radio group takes the box above it as its preset, so detection and NTLM are
// selected. Detection then disables the authentication box, so NTLM and the credentials are
// disabled too.
TEST_F(SheetTest, ProxyPageShowsStoredSettings) {
    // The two radio groups take the box above them as their preset when their
    // element is missing.
    struct Case {
        const char* useProxy;
        const char* auth;
        const char* autoDetect;   // nullptr: element missing
        const char* ntlm;         // nullptr: element missing
        bool autoSelected, ntlmSelected;
        bool authOn, ntlmOn, credentialsOn;   // enabled after the page is up
    } cases[] = {
        {"1", "1", "0", "0", false, false, true, true, true},
        {"1", "1", "0", "1", false, true, true, true, false},
        {"1", "1", nullptr, nullptr, true, true, false, false, false},
        {"1", "0", "0", nullptr, false, false, true, false, false},
        {"0", "1", "0", "0", false, false, false, false, false},
        {"0", "0", nullptr, nullptr, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.useProxy) + c.auth + (c.autoDetect ? c.autoDetect : "-") + (c.ntlm ? c.ntlm : "-"));
        std::string text = SampleXml();
        // Replaces the sample's exact element text, or deletes it when value is nullptr. The
        // ASSERT_NE here returns only from the lambda when the element is not found.
        auto set = [&](const std::string& name, const char* value) {
            std::string element = name == "UseProxy" ? "<UseProxy>0</UseProxy>"
                                  : name == "ProxyRequiresAuthorization"
                                      ? "<ProxyRequiresAuthorization>0</ProxyRequiresAuthorization>"
                                  : name == "NtlmAuthorization" ? "<NtlmAuthorization>0</NtlmAuthorization>"
                                                                : "<AutomaticallyDetectProxyServerAddress>1</AutomaticallyDetectProxyServerAddress>";
            size_t at = text.find(element);
            ASSERT_NE(std::string::npos, at);
            text.replace(at, element.size(), value ? "<" + name + ">" + value + "</" + name + ">" : std::string());
        };
        set("UseProxy", c.useProxy);
        set("ProxyRequiresAuthorization", c.auth);
        set("AutomaticallyDetectProxyServerAddress", c.autoDetect);
        set("NtlmAuthorization", c.ntlm);
        // 24 is the length of "<ProxyPort>0</ProxyPort>". The port becomes 8080, so the port field
        // shows text whether it is enabled or not.
        size_t port = text.find("<ProxyPort>0</ProxyPort>");
        text.replace(port, 24, "<ProxyPort>8080</ProxyPort>");
        ASSERT_TRUE(WriteBytes(xml, text));
        // A new object for each case, because settings are read when the object is made.
        auto cfg = NewCfg();
        RunSheet(cfg.get(), [&](HWND sheet) {
            HWND page = Select(sheet, 2);
            EXPECT_EQ(c.useProxy[0] == '1', Checked(page, IDC_PROXY_USE));
            EXPECT_EQ(c.auth[0] == '1', Checked(page, IDC_PROXY_AUTH));
            EXPECT_EQ(c.autoSelected, Checked(page, IDC_PROXY_AUTODETECT));
            EXPECT_EQ(!c.autoSelected, Checked(page, IDC_PROXY_CUSTOM_ADDR));
            EXPECT_EQ(c.ntlmSelected, Checked(page, IDC_PROXY_NTLM));
            EXPECT_EQ(!c.ntlmSelected, Checked(page, IDC_PROXY_CUSTOM_AUTH));
            EXPECT_EQ("8080", Text(page, IDC_PROXY_PORT));
            // Detection is enabled exactly when the proxy box is ticked. The address and port
            // follow the same rule as the authentication box.
            EXPECT_EQ(c.useProxy[0] == '1', Enabled(page, IDC_PROXY_AUTODETECT));
            EXPECT_EQ(c.authOn, Enabled(page, IDC_PROXY_AUTH));
            EXPECT_EQ(c.authOn, Enabled(page, IDC_PROXY_ADDRESS));
            EXPECT_EQ(c.authOn, Enabled(page, IDC_PROXY_PORT));
            EXPECT_EQ(c.ntlmOn, Enabled(page, IDC_PROXY_NTLM));
            EXPECT_EQ(c.ntlmOn, Enabled(page, IDC_PROXY_CUSTOM_AUTH));
            EXPECT_EQ(c.credentialsOn, Enabled(page, IDC_PROXY_USERNAME));
            EXPECT_EQ(c.credentialsOn, Enabled(page, IDC_PROXY_PASSWORD));
            EXPECT_TRUE(Enabled(page, IDC_PROXY_PASSIVE));
            PressCancel(sheet);
        });
    }
}

// Without the XML file the URL list is empty, the switch is ticked, and every proxy box is off.
// Even after Use is ticked and OK is pressed, no XML file is created.
TEST_F(SheetTest, ProxyPageWithoutSettingsFile) {
    auto cfg = NewCfg();   // no pelvaror.xml
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND urls = Page(sheet);
        EXPECT_TRUE(ListItems(urls, IDC_URL_LIST).empty());
        EXPECT_TRUE(Checked(urls, IDC_URL_KASPERSKY_FIRST));
        HWND page = Select(sheet, 2);
        EXPECT_FALSE(Checked(page, IDC_PROXY_USE));
        EXPECT_FALSE(Checked(page, IDC_PROXY_AUTH));
        EXPECT_FALSE(Checked(page, IDC_PROXY_PASSIVE));
        EXPECT_TRUE(Checked(page, IDC_PROXY_CUSTOM_ADDR));
        EXPECT_TRUE(Checked(page, IDC_PROXY_CUSTOM_AUTH));
        EXPECT_EQ("", Text(page, IDC_PROXY_ADDRESS));
        EXPECT_EQ("", Text(page, IDC_PROXY_PORT));
        Click(page, IDC_PROXY_USE);
        PressOk(sheet);
    });
    EXPECT_FALSE(FileExists(xml));
}

// With UseLogFile set to "No" the box is unticked and the size field is disabled. Ticking the box
// enables the field. An emptied size is saved as "0".
TEST_F(SheetTest, MiscPage) {
    auto cfg = WithSample();
    ::WritePrivateProfileStringA("LogFile", "UseLogFile", "No", ini.c_str());
    ::WritePrivateProfileStringA("LogFile", "MaxLogFileSize", "512", ini.c_str());
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND page = Select(sheet, 3);
        EXPECT_FALSE(Checked(page, IDC_LOG_USE));
        EXPECT_EQ("512", Text(page, IDC_LOG_MAXSIZE));
        EXPECT_FALSE(Enabled(page, IDC_LOG_MAXSIZE));
        Click(page, IDC_LOG_USE);
        EXPECT_TRUE(Enabled(page, IDC_LOG_MAXSIZE));
        SetText(page, IDC_LOG_MAXSIZE, "");
        PressOk(sheet);
    });
    EXPECT_EQ("Yes", IniRaw(ini, "LogFile", "UseLogFile"));
    EXPECT_EQ("0", IniRaw(ini, "LogFile", "MaxLogFileSize"));
}

// The INI file is created beforehand so that its bytes, like the XML's, can be compared after
// Cancel. Every one of the four pages is changed before Cancel.
TEST_F(SheetTest, CancelAfterChangesOnEveryPageWritesNothing) {
    auto cfg = WithSample();
    ::WritePrivateProfileStringA("LogFile", "MaxLogFileSize", "64", ini.c_str());
    const std::string xmlBefore = ReadBytes(xml), iniBefore = ReadBytes(ini);
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND urls = Page(sheet);
        SetText(urls, IDC_URL_NEW, "http://added/");
        Click(urls, IDC_URL_ADD);
        Click(urls, IDC_URL_KASPERSKY_FIRST);
        HWND conn = Select(sheet, 1);
        Click(conn, IDC_CONN_MANUAL);
        SetText(conn, IDC_CONN_USERNAME, "changed");
        HWND proxy = Select(sheet, 2);
        Click(proxy, IDC_PROXY_USE);
        Click(proxy, IDC_PROXY_PASSIVE);
        HWND misc = Select(sheet, 3);
        SetText(misc, IDC_LOG_MAXSIZE, "999");
        PressCancel(sheet);
    });
    EXPECT_EQ(xmlBefore, ReadBytes(xml));
    EXPECT_EQ(iniBefore, ReadBytes(ini));
}

// PSM_APPLY returns nonzero after the opened pages have saved, and the sheet stays open. The
// Cancel that follows does not undo the write: the 2048 remains.
TEST_F(SheetTest, ApplyWritesAndTheSheetStaysOpen) {
    auto cfg = WithSample();
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND misc = Select(sheet, 3);
        SetText(misc, IDC_LOG_MAXSIZE, "2048");
        EXPECT_TRUE(::SendMessageA(sheet, PSM_APPLY, 0, 0) != 0);
        EXPECT_TRUE(::IsWindow(sheet));
        EXPECT_EQ("2048", IniRaw(ini, "LogFile", "MaxLogFileSize"));
        // Every page that was opened wrote its settings, the URLs page included.
        EXPECT_EQ("Yes", IniRaw(ini, "LogFile", "UseLogFile"));
        EXPECT_EQ("<none>", IniRaw(ini, "Connection", "Type"));   // never opened
        SetText(misc, IDC_LOG_MAXSIZE, "1");
        PressCancel(sheet);
    });
    EXPECT_EQ("2048", IniRaw(ini, "LogFile", "MaxLogFileSize"));
}

// The same object is shown again after each INI change, so the stored name is read anew each time.
// The match is whole and case-sensitive: "Offic", "office" and the empty name leave nothing
// selected.
TEST_F(SheetTest, StoredConnectionIsSelectedOnlyByItsWholeName) {
    auto cfg = WithSample();
    // Sorted in the list: "Home", "Office", "Office Backup".
    struct { const char* stored; const char* selected; } table[] = {
        {"Office", "Office"}, {"Office Backup", "Office Backup"}, {"Home", "Home"},
        {"Offic", ""}, {"office", ""}, {"", ""}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.stored);
        ::WritePrivateProfileStringA("Connection", "DialupConnection", t.stored, ini.c_str());
        RunSheet(cfg.get(), [&](HWND sheet) {
            HWND page = Select(sheet, 1);
            EXPECT_EQ(t.selected, Text(page, IDC_CONN_NAME));
            PressCancel(sheet);
        });
    }
}

// Values beyond the ANSI code page: opened and closed with OK and no edit they
// reach the object unchanged; an edited one keeps every character typed.
TEST_F(SheetTest, TextBeyondTheAnsiPageIsKept) {
    auto cfg = WithSample();
    // Pairs of interface members, put and get, called through member pointers, so one loop sets
    // and checks every value.
    struct Value {
        HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*put)(BSTR);
        HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*get)(BSTR*);
        const wchar_t* text;
    };
    const Value values[] = {
        {&IOrvaneAVCfg::put_FTPProxyUsername, &IOrvaneAVCfg::get_FTPProxyUsername, L"\x0418\x0432\x0430\x043D"},
        {&IOrvaneAVCfg::put_FTPProxyPassword, &IOrvaneAVCfg::get_FTPProxyPassword, L"p\xE4ss\x2713\x20AC\x6F22"},
        {&IOrvaneAVCfg::put_FTPProxyAddress, &IOrvaneAVCfg::get_FTPProxyAddress, L"\x043F\x0440\x043E\x043A\x0441\x0438.example"},
        {&IOrvaneAVCfg::put_DialupPassword, &IOrvaneAVCfg::get_DialupPassword, L"\x043F\x0430\x0440\x043E\x043B\x044C\xD83D\xDE00"},
    };
    for (const Value& v : values) {
        raii::Bstr in(v.text);
        ASSERT_EQ(S_OK, (cfg.get()->*v.put)(in.get()));
    }
    const std::vector<std::wstring> urls = {L"http://\x043F\x0440\x0438\x043C\x0435\x0440.example/upd",
                                            L"http://plain.example/", L"http://\x4F8B\x3048.example/"};
    raii::Variant list;
    MakeBstrArray(urls, list.get());
    ASSERT_EQ(S_OK, cfg->put_UpdateURLs(*list.get()));

    // Reads each value back with its full length and compares it with what was set. It also
    // compares the URL list, entry for entry.
    auto checkAll = [&](const std::vector<std::wstring>& wantUrls) {
        for (const Value& v : values) {
            raii::Bstr out;
            EXPECT_EQ(S_OK, (cfg.get()->*v.get)(out.put()));
            EXPECT_EQ(std::wstring(v.text), std::wstring(out.get(), out.length()));
        }
        raii::Variant back;
        cfg->get_UpdateURLs(back.get());
        EXPECT_EQ(wantUrls, ArrayStrings(*back.get()));
    };

    RunSheet(cfg.get(), [&](HWND sheet) {
        // Selecting every page makes each of them save on OK. If a page's save passed through the
        // ANSI code page, these values would not come back unchanged.
        for (int i = 3; i >= 0; --i) Select(sheet, i);   // every page takes part in OK
        HWND proxy = Select(sheet, 2);
        // The edit control is a Unicode window, so what it shows is compared as wide text.
        EXPECT_TRUE(::IsWindowUnicode(::GetDlgItem(proxy, IDC_PROXY_USERNAME)));
        wchar_t shown[64] = {};
        ::GetDlgItemTextW(proxy, IDC_PROXY_USERNAME, shown, 64);
        EXPECT_STREQ(values[0].text, shown);
        PressOk(sheet);
    });
    checkAll(urls);

    // Edited texts: a new user name, and a source added and moved up.
    const wchar_t* edited = L"\x041F\x0451\x0442\x0440 \x00D8\x0179";
    const std::wstring added = L"ftp://\x0441\x0435\x0440\x0432\x0435\x0440.example/";
    RunSheet(cfg.get(), [&](HWND sheet) {
        HWND page = Select(sheet, 0);
        ::SetDlgItemTextW(page, IDC_URL_NEW, (added + L"   ").c_str());
        Click(page, IDC_URL_ADD);
        Click(page, IDC_URL_UP);
        HWND proxy = Select(sheet, 2);
        ::SetDlgItemTextW(proxy, IDC_PROXY_USERNAME, edited);
        PressOk(sheet);
    });
    raii::Bstr user;
    cfg->get_FTPProxyUsername(user.put());
    EXPECT_STREQ(edited, user.get());
    raii::Variant back;
    cfg->get_UpdateURLs(back.get());
    EXPECT_EQ((std::vector<std::wstring>{urls[0], urls[1], added, urls[2]}), ArrayStrings(*back.get()));
}

// The house rule for a dialog: settings that could not be read are not
// written, and a save that failed keeps the sheet open with the reason. The
// settings file is held by another program past the read's wait while the
// object is made (its members then fail), or while OK saves.
TEST_F(SheetTest, OkWithSettingsNotReadOrNotSavedKeepsTheSheetOpenWithTheReason) {
    // heldAtCreation true: the file is held only while NewCfg runs, so the object's members fail.
    // False: the file is held only during the OK press, so the save fails.
    struct Case {
        const char* name;
        bool heldAtCreation;   // else held while OK saves
        const char* text;
        const char* error;   // the members' failure, as the box names it
    };
    const Case cases[] = {
        {"file not read", true, "The settings on this page could not be read, so none of them were saved.", "0x80070020"},
        // A file held open cannot be replaced.
        {"file not saved", false, "The settings could not be saved.", "0x80070005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(xml, SampleXml()));
        raii::ComPtr<IOrvaneAVCfg> cfg;
        if (c.heldAtCreation) {
            // Share mode 0 opens the file exclusively. The handle closes at the end of this block,
            // before the sheet is shown.
            raii::FileHandle f(::CreateFileA(xml.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(f);
            cfg = NewCfg();
        } else {
            cfg = NewCfg();
        }
        ASSERT_TRUE(cfg);
        // Taken after the object is made. Whichever way the file was held, OK must leave these
        // bytes unchanged.
        const std::string before = ReadBytes(xml);
        RunSheet(cfg.get(), [&](HWND sheet) {
            HWND urls = Page(sheet);
            SetText(urls, IDC_URL_NEW, "http://added.example/");
            Click(urls, IDC_URL_ADD);
            // Changes on two pages, the URL list and the proxy box, so that there is something to
            // write to the XML file.
            HWND proxy = Select(sheet, 2);
            Click(proxy, IDC_PROXY_USE);
            std::vector<std::string> boxes;
            {
                // Held only during PressOkAnsweringBoxes, and released before the Cancel below.
                raii::FileHandle f;
                if (!c.heldAtCreation)
                    f.reset(::CreateFileA(xml.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                boxes = PressOkAnsweringBoxes(sheet);
            }
            EXPECT_TRUE(::IsWindow(sheet)) << "the sheet closed";
            // Exactly one box is raised per failed OK, and it must name both the reason and the
            // members' failure code.
            ASSERT_EQ(1u, boxes.size());
            EXPECT_NE(std::string::npos, boxes[0].find(c.text)) << boxes[0];
            EXPECT_NE(std::string::npos, boxes[0].find(c.error)) << boxes[0];
            PressCancel(sheet);
        });
        // Nothing reached the file in either case.
        EXPECT_EQ(before, ReadBytes(xml));
    }
}
