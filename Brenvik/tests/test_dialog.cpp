// The settings dialog driven by messages, as the administrator uses it.
#include "PluginFixture.h"

#include "BrenvikRes.h"
#include "ConfigDialogFinder.h"
#include "DoubleProcess.h"
#include "Raii.h"
#include "SuiteMessages.h"

#include <thread>

using namespace bt;

namespace {

const int kOptionIds[] = {1008, 1025, 1027, 1009, 1010, 1011, 1012, 1019, 1015, 1016, 1017, 1026, 1018, 1022, 1023};

std::string Setting(const HostInstall& h, const char* key)
{
    char v[64] = "";
    ::GetPrivateProfileStringA("Flarewatch Protection", key, "(none)", v, sizeof v, h.Settings().c_str());
    return v;
}

std::string ItemText(HWND d, int id)
{
    char t[512] = "";
    ::GetDlgItemTextA(d, id, t, sizeof t);
    return t;
}

bool IsChecked(HWND d, int id) { return ::IsDlgButtonChecked(d, id) == BST_CHECKED; }
void Click(HWND d, int id) { ::SendMessageA(::GetDlgItem(d, id), BM_CLICK, 0, 0); }
void Pump()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessageA(&msg);
}

BOOL CALLBACK CountDialogStep(HWND w, LPARAM lp)
{
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid == ::GetCurrentProcessId() && testsupport::WindowText(w) == "Flarewatch Protection")
                ++*reinterpret_cast<int*>(lp);
            return TRUE;
}

int CountDialogs()
{
    int n = 0;
    ::EnumWindows(&CountDialogStep, reinterpret_cast<LPARAM>(&n));
    return n;
}

class DialogTest : public PluginTest {
protected:
    void TearDown() override
    {
        // The dialog ends through the messages its buttons post: they are
        // run here, and a dialog a case leaves open is cancelled, so that no
        // later case finds it.
        Pump();
        if (HWND left = doubles::FindConfigDialog()) {
            ::SendMessageA(left, WM_COMMAND, IDCANCEL, 0);
            Pump();
            if (::IsWindow(left))
                ::DestroyWindow(left);
        }
        PluginTest::TearDown();
    }
    HWND Open()
    {
        if (!hostOpen_) {
            EXPECT_TRUE(host_.Open(records_, 1));
            hostOpen_ = true;
        }
        plugin_.Config(host_.MainWindow());
        Pump();
        return doubles::FindConfigDialog();
    }
    std::string Rules() { return install_.rules + "local.cf"; }
    std::string Trigger() { return install_.app + "QMSPAMD.SEM"; }
};

}  // namespace

TEST_F(DialogTest, OpensWithTheSettingsGreysTheOptionsAndOkWritesEverything)
{
    install_.SetSetting("RefuseSpam", "No");
    install_.SetSetting("RefuseBulkMail", "Yes");
    install_.SetSetting("CloseConnection", "No");
    install_.SetSetting("NonAuthOnly", "No");
    install_.SetSetting("RefuseVirus", "No");
    WriteFileBytes(Rules(), "# local rules\r\n  score QUILLMAR_FLW_SPAM_HIGH   4.0 \r\n");
    ASSERT_TRUE(LoadPlugin());
    HWND d = Open();
    ASSERT_NE(nullptr, d);
    // FlarewatchConfig again: the same dialog, shown again.
    plugin_.Config(host_.MainWindow());
    EXPECT_EQ(1, CountDialogs());
    EXPECT_EQ(d, doubles::FindConfigDialog());

    EXPECT_EQ("Enable Flarewatch Protection", ItemText(d, 1002));
    EXPECT_EQ("When blocking spam, block messages which classify as \"bulk\" spam also", ItemText(d, 1025));
    EXPECT_EQ("Log processing activity to Quillmar's plugin log file", ItemText(d, 1015));
    EXPECT_TRUE(IsChecked(d, 1002));
    EXPECT_FALSE(IsChecked(d, 1008));
    EXPECT_TRUE(IsChecked(d, 1009));
    EXPECT_TRUE(IsChecked(d, 1012));
    EXPECT_FALSE(IsChecked(d, 1019));
    EXPECT_FALSE(IsChecked(d, 1010));
    EXPECT_TRUE(IsChecked(d, 1011));
    EXPECT_TRUE(IsChecked(d, 1025));
    EXPECT_FALSE(IsChecked(d, 1027));
    EXPECT_TRUE(IsChecked(d, 1015));
    EXPECT_FALSE(IsChecked(d, 1016));
    EXPECT_TRUE(IsChecked(d, 1017));
    EXPECT_TRUE(IsChecked(d, 1026));
    EXPECT_TRUE(IsChecked(d, 1018));
    EXPECT_EQ("4.0", ItemText(d, 1022));
    EXPECT_EQ("2.5", ItemText(d, 1023));
    for (int id : kOptionIds)
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(d, id))) << id;

    Click(d, 1002);
    EXPECT_FALSE(IsChecked(d, 1002));
    for (int id : kOptionIds)
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(d, id))) << id;
    Click(d, 1002);
    for (int id : kOptionIds)
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(d, id))) << id;

    Click(d, 1008);
    Click(d, 1015);
    Click(d, 1016);
    ::SetDlgItemTextA(d, 1022, "5.5");
    host_.Main().TakeNewLines();
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    Pump();
    EXPECT_EQ(nullptr, doubles::FindConfigDialog());

    const struct { const char* key; const char* value; } keys[] = {
        {"Enable", "Yes"}, {"RefuseSpam", "Yes"}, {"RefuseIWF", "Yes"}, {"RefuseBulkMail", "Yes"},
        {"CloseConnection", "No"}, {"RefuseVirus", "No"}, {"InlineFuncUsesPluginLog", "No"},
        {"NonAuthOnly", "Yes"}, {"SkipTrustedIPs", "Yes"}, {"UseExcludeList", "Yes"},
        {"SkipPathOrCryptoApproved", "Yes"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(k.value, Setting(install_, k.key)) << k.key;
    EXPECT_EQ("# local rules\r\nscore QUILLMAR_FLW_SPAM_HIGH 5.5\r\nscore QUILLMAR_FLW_IWF 2.5\r\n", ReadFileBytes(Rules()));
    EXPECT_EQ((std::vector<std::string>{"22003|0|Flarewatch Protection"}), Texts(host_.Main().TakeNewLines()));
    EXPECT_EQ("1", ReadFileBytes(Trigger()));

    // The block took both boxes: a message now passes with wParam 0 on its lines.
    Start(1);
    MainLines();
    MessageSpec m;
    m.directive = "class=0";
    auto lines = Texts(Classify(WriteMessage(install_.queue, m)).lines);
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("22001|0|Passing message through Flarewatch Protection...", lines[0]);
}

TEST_F(DialogTest, TheTriggerFileOnlyAfterAScoreChangeWithCaseIgnored)
{
    WriteFileBytes(Rules(), "score QUILLMAR_FLW_SPAM_HIGH 1.5e1\r\nscore QUILLMAR_FLW_IWF 3\r\n");
    ASSERT_TRUE(LoadPlugin());
    HWND d = Open();
    ASSERT_NE(nullptr, d);
    ::SetDlgItemTextA(d, 1022, "1.5E1");
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(FileExists(Trigger()));
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 1.5E1\r\nscore QUILLMAR_FLW_IWF 3\r\n", ReadFileBytes(Rules()));

    // Without a rules file the scores stay unwritten, but a changed text still drops the trigger.
    ::DeleteFileA(Rules().c_str());
    d = Open();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ("2.5", ItemText(d, 1022));
    ::SetDlgItemTextA(d, 1023, "x");
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(FileExists(Rules()));
    EXPECT_EQ("1", ReadFileBytes(Trigger()));

    // A rules file that cannot be replaced (held without delete sharing):
    // it stays as it was, and the changed text still drops the trigger.
    const std::string rules = "score QUILLMAR_FLW_SPAM_HIGH 1\r\n";
    WriteFileBytes(Rules(), rules);
    ::DeleteFileA(Trigger().c_str());
    d = Open();
    ASSERT_NE(nullptr, d);
    {
        raii::FileHandle holder(::CreateFileA(Rules().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        ::SetDlgItemTextA(d, 1022, "6");
        ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    }
    EXPECT_EQ(rules, ReadFileBytes(Rules()));
    EXPECT_FALSE(FileExists(Rules() + ".wrk"));
    EXPECT_EQ("1", ReadFileBytes(Trigger()));
}

TEST_F(DialogTest, ALineBreakInAScoreWritesNoFurtherRule)
{
    WriteFileBytes(Rules(), "score QUILLMAR_FLW_SPAM_HIGH 1\r\nscore QUILLMAR_FLW_IWF 3\r\n");
    ASSERT_TRUE(LoadPlugin());
    HWND d = Open();
    ASSERT_NE(nullptr, d);
    // Pasted or sent text keeps its line breaks in the edit control.
    ::SendMessageA(::GetDlgItem(d, 1022), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("2\r\nscore EVIL 100"));
    ::SendMessageA(::GetDlgItem(d, 1023), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("3\nscore EVIL 100"));
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 2\r\nscore QUILLMAR_FLW_IWF 3\r\n", ReadFileBytes(Rules()));
    // The IWF score is unchanged up to its line break, the spam score changed.
    EXPECT_EQ("1", ReadFileBytes(Trigger()));
}

TEST_F(DialogTest, CancelChangesNoByte)
{
    WriteFileBytes(Rules(), "score QUILLMAR_FLW_SPAM_HIGH 4\r\n");
    ASSERT_TRUE(LoadPlugin());
    const std::string settings = ReadFileBytes(install_.Settings());
    const std::string rules = ReadFileBytes(Rules());
    HWND d = Open();
    ASSERT_NE(nullptr, d);
    host_.Main().TakeNewLines();
    Click(d, 1002);
    Click(d, 1009);
    ::SetDlgItemTextA(d, 1022, "9");
    ::SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
    Pump();
    EXPECT_EQ(nullptr, doubles::FindConfigDialog());
    EXPECT_EQ(settings, ReadFileBytes(install_.Settings()));
    EXPECT_EQ(rules, ReadFileBytes(Rules()));
    EXPECT_FALSE(FileExists(Trigger()));
    EXPECT_TRUE(host_.Main().TakeNewLines().empty());
    // The block kept Enable: a message is still classified.
    Start(1);
    MessageSpec m;
    EXPECT_EQ(7u, Texts(Classify(WriteMessage(install_.queue, m)).lines).size());
    // A new dialog after the cancel.
    EXPECT_NE(nullptr, Open());
}

TEST_F(DialogTest, OkWithTheBoxOffMakesAnotherProcessPassMessagesOver)
{
    MessageSpec m;
    m.name = "other-process";
    m.directive = "class=4 level=2";
    const std::string path = WriteMessage(install_.queue, m);
    const std::string control = ReadFileBytes(doubles::ControlPathOf(path));
    ASSERT_TRUE(LoadPlugin());

    // The control: a child like the one below, with Enable on, classifies
    // such a message (and refuses it).
    {
        const std::string queue = doubles::ScratchFolder("control-queue");
        MessageSpec c = m;
        c.name = "control";
        const std::string controlPath = WriteMessage(queue + "\\", c);
        doubles::ChildProcess first;
        ASSERT_TRUE(first.Start("PluginHost.exe", {"/queue", queue, "/threads", "1", "/records",
                                                   doubles::ScratchFolder("control-records")}));
        ASSERT_TRUE(first.Wait(60000));
        EXPECT_EQ(0u, first.ExitCode());
        EXPECT_FALSE(FileExists(controlPath)) << "a child with Enable on did not classify";
        EXPECT_EQ("2", doubles::ReadResultKeys(doubles::ControlPathOf(controlPath))["VirusResult"]);
    }

    const std::string event = "BrenvikDialogTest" + std::to_string(::GetCurrentProcessId());
    doubles::ChildProcess child;
    ASSERT_TRUE(child.Start("PluginHost.exe", {"/queue", install_.queue.substr(0, install_.queue.size() - 1),
                                               "/threads", "1", "/wait", event,
                                               "/records", doubles::ScratchFolder("child-records")}));
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, (event + ".ready").c_str());
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready, 60000));

    HWND d = Open();
    ASSERT_NE(nullptr, d);
    Click(d, 1002);
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    Pump();
    EXPECT_EQ(nullptr, doubles::FindConfigDialog()) << "OK closed the dialog";
    EXPECT_EQ("No", Setting(install_, "Enable"));
    ::SetEvent(go);
    EXPECT_TRUE(child.Wait(60000));
    EXPECT_EQ(0u, child.ExitCode());
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(control, ReadFileBytes(doubles::ControlPathOf(path)));
    ::CloseHandle(ready);
    ::CloseHandle(go);
}

// The dialog across the plug-in's unload. The shut-down ends it (as Cancel);
// a host that frees the library without a shut-down leaves it mapped until
// the dialog has ended, and OK then still works.
TEST_F(DialogTest, TheDialogAcrossAnUnload)
{
    WriteFileBytes(Rules(), "score QUILLMAR_FLW_SPAM_HIGH 1\r\n");
    const std::string rules = ReadFileBytes(Rules());
    auto loaded = [] { return ::GetModuleHandleA("Brenvik.dll") != nullptr; };

    // 1. Shut down with the dialog open, then unloaded.
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    HWND d = Open();
    ASSERT_NE(nullptr, d);
    ::SetDlgItemTextA(d, 1022, "9");
    Stop();
    EXPECT_FALSE(::IsWindow(d)) << "the shut-down left the dialog open";
    EXPECT_EQ(rules, ReadFileBytes(Rules()));
    plugin_.Unload();
    EXPECT_TRUE(WaitUntil([&] { return !loaded(); }, 30000)) << "the library stayed loaded";

    // 2. Unloaded without a shut-down while the dialog is open: the library
    // stays until the dialog ends, and OK writes as it should.
    ASSERT_TRUE(LoadPlugin());
    d = Open();
    ASSERT_NE(nullptr, d);
    plugin_.Unload();
    EXPECT_TRUE(loaded()) << "the library went while its dialog was open";
    EXPECT_TRUE(::IsWindow(d));
    Click(d, 1016);
    ::SetDlgItemTextA(d, 1022, "7");
    host_.Main().TakeNewLines();
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    Pump();
    EXPECT_FALSE(::IsWindow(d));
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 7\r\nscore QUILLMAR_FLW_IWF 2.5\r\n", ReadFileBytes(Rules()));
    EXPECT_EQ("No", Setting(install_, "NonAuthOnly"));
    EXPECT_EQ((std::vector<std::string>{"22003|0|Flarewatch Protection"}), Texts(host_.Main().TakeNewLines()));
    EXPECT_TRUE(WaitUntil([&] { return !loaded(); }, 30000)) << "the library stayed loaded after its dialog ended";
    // The host lives on: a new load works, and its dialog ends with its Cancel.
    ASSERT_TRUE(LoadPlugin());
    d = Open();
    ASSERT_NE(nullptr, d);
    ::SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
    plugin_.Unload();
    EXPECT_TRUE(WaitUntil([&] { return !loaded(); }, 30000)) << "the library stayed loaded after its dialog ended";
}

// FlarewatchConfig called again while the first call is still bringing the
// dialog up (from two host threads at once, or again from the messages the
// first call dispatches): one dialog only, and the shut-down ends it.
TEST_F(DialogTest, TwoCallsAtOnceOpenOneDialog)
{
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    const HWND parent = host_.MainWindow();
    raii::Handle go(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    volatile LONG done = 0;
    auto call = [&] {
        ::WaitForSingleObject(go.get(), 30000);
        plugin_.Config(parent);
        ::InterlockedIncrement(&done);
    };
    std::thread first(call), second(call);
    ::SetEvent(go.get());
    // The owner's thread takes what creating an owned window sends it.
    const bool returned = WaitUntil(
        [&] {
            Pump();
            return done == 2;
        },
        60000);
    first.join();
    second.join();
    ASSERT_TRUE(returned) << "the two FlarewatchConfig calls did not return";
    Pump();
    EXPECT_EQ(1, CountDialogs());
    Stop();
    Pump();
    EXPECT_EQ(0, CountDialogs()) << "the shut-down left a dialog open";
    // Whatever was left goes before the next case.
    for (int i = 0; i < 4; ++i)
        if (HWND left = doubles::FindConfigDialog()) {
            ::SendMessageA(left, WM_COMMAND, IDCANCEL, 0);
            Pump();
        }
}

namespace {

// A window of the calling thread that runs a call when a message posted to
// it is dispatched (as a host's command handler runs in its message loop).
class PostedCall {
public:
    explicit PostedCall(std::function<void()> call) : call_(std::move(call))
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "BrenvikTestPostedCall";
        ::RegisterClassA(&wc);
        window_ = ::CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~PostedCall() { ::DestroyWindow(window_); }
    bool Post() { return window_ && ::PostMessageA(window_, WM_APP, 0, 0); }
    bool Ran() const { return ran_; }

private:
    static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wp, LPARAM lp)
    {
        if (message == WM_APP)
            if (auto* self = reinterpret_cast<PostedCall*>(::GetWindowLongPtrA(w, GWLP_USERDATA))) {
                self->ran_ = true;
                self->call_();
                return 0;
            }
        return ::DefWindowProcA(w, message, wp, lp);
    }
    std::function<void()> call_;
    HWND window_ = nullptr;
    bool ran_ = false;
};

}  // namespace

// The shut-down comes while FlarewatchConfig is still bringing the dialog
// up (the host's loop runs while it waits): no dialog is left after it.
TEST_F(DialogTest, AShutDownWhileTheDialogComesUpEndsIt)
{
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    const HWND parent = host_.MainWindow();
    PostedCall shutDown([&] { Stop(); });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i)
            Start(1);
        ASSERT_TRUE(shutDown.Post());
        plugin_.Config(parent);
        Pump();
        EXPECT_FALSE(started_) << "the posted shut-down did not run";
        // The dialog's thread ends it as soon as it is there.
        EXPECT_TRUE(WaitUntil(
            [&] {
                Pump();
                return CountDialogs() == 0;
            },
            10000))
            << "the dialog outlived the shut-down";
    }
}

// The host's window goes (its thread ends) while the dialog is open: the
// dialog goes on, its OK writes the settings without an owner to tell, and
// the shut-down and the unload that follow work.
TEST_F(DialogTest, TheHostsWindowGoesWhileTheDialogIsOpen)
{
    WriteFileBytes(Rules(), "score QUILLMAR_FLW_SPAM_HIGH 1\r\n");
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    HWND d = Open();
    ASSERT_NE(nullptr, d);
    const HWND owner = host_.MainWindow();
    host_.Close();
    hostOpen_ = false;
    ASSERT_FALSE(::IsWindow(owner));
    // An owned window of another thread loses its owner (the platform may
    // destroy it instead, which leaves nothing to press).
    if (::IsWindow(d)) {
        ::SetDlgItemTextA(d, 1022, "4");
        ::SendMessageA(d, WM_COMMAND, IDOK, 0);
        Pump();
        EXPECT_FALSE(::IsWindow(d));
        EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 4\r\nscore QUILLMAR_FLW_IWF 2.5\r\n", ReadFileBytes(Rules()));
    }
    Stop();
    EXPECT_EQ(0, CountDialogs());
    plugin_.Unload();
    EXPECT_TRUE(WaitUntil([] { return ::GetModuleHandleA("Brenvik.dll") == nullptr; }, 30000))
        << "the library stayed loaded";
}
