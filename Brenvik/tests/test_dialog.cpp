// The settings dialog driven by messages, as the administrator uses it.
#include "PluginFixture.h"

#include "BrenvikRes.h"
#include "ConfigDialogFinder.h"
#include "DialogWatch.h"
#include "DoubleProcess.h"
#include "Raii.h"
#include "SuiteMessages.h"

#include <algorithm>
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

// The caption of the boxes the dialog shows, and the last paragraph of the
// one a failed save shows.
const char kBoxCaption[] = "Program Error";
const std::string kStaysOpen = "\r\n\r\nThe dialog stays open: press OK to try again, or Cancel to close it.";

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

    // Without a rules file an unchanged score is not written and OK closes;
    // a typed one cannot be saved: the dialog stays open, saying so, and
    // drops no trigger.
    ::DeleteFileA(Rules().c_str());
    d = Open();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ("2.5", ItemText(d, 1022));
    ::SetDlgItemTextA(d, 1023, "x");
    host_.Main().TakeNewLines();
    {
        doubles::DialogAnswerer boxes(kBoxCaption, IDOK, IDOK);
        ::SendMessageA(d, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(1, boxes.Stop());
        EXPECT_EQ("Flarewatch Protection could not save these scores to " + Rules() +
                      " (the file does not exist):\r\nscore QUILLMAR_FLW_IWF" + kStaysOpen,
                  boxes.Text());
    }
    EXPECT_TRUE(::IsWindow(d)) << "OK closed the dialog though the score was not saved";
    EXPECT_FALSE(FileExists(Rules()));
    EXPECT_FALSE(FileExists(Trigger()));
    EXPECT_EQ((std::vector<std::string>{"22003|0|Flarewatch Protection",
                                        "22001|1|*  Flarewatch Protection Error: the settings dialog could not save "
                                        "score QUILLMAR_FLW_IWF to " + Rules() + ", which does not exist."}),
              Texts(host_.Main().TakeNewLines()));
    ::SetDlgItemTextA(d, 1023, "2.5");
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(::IsWindow(d)) << "the untouched default was not left unwritten";
    EXPECT_FALSE(FileExists(Rules()));
    EXPECT_FALSE(FileExists(Trigger()));

    // A rules file that cannot be replaced (held without delete sharing): it
    // stays as it was, the dialog stays open saying which scores it could
    // not save, and no trigger comes; with the file let go, OK again saves
    // the typed score and drops the trigger.
    const std::string rules = "score QUILLMAR_FLW_SPAM_HIGH 1\r\n";
    WriteFileBytes(Rules(), rules);
    d = Open();
    ASSERT_NE(nullptr, d);
    host_.Main().TakeNewLines();
    {
        raii::FileHandle holder(::CreateFileA(Rules().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        ::SetDlgItemTextA(d, 1022, "6");
        doubles::DialogAnswerer boxes(kBoxCaption, IDOK, IDOK);
        ::SendMessageA(d, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(1, boxes.Stop());
        EXPECT_EQ("Flarewatch Protection could not save these scores to " + Rules() +
                      ":\r\nscore QUILLMAR_FLW_SPAM_HIGH\r\nscore QUILLMAR_FLW_IWF" + kStaysOpen,
                  boxes.Text());
    }
    EXPECT_TRUE(::IsWindow(d)) << "OK closed the dialog though the scores were not saved";
    EXPECT_EQ(rules, ReadFileBytes(Rules()));
    EXPECT_FALSE(FileExists(Rules() + ".wrk"));
    EXPECT_FALSE(FileExists(Trigger()));
    EXPECT_EQ((std::vector<std::string>{"22003|0|Flarewatch Protection",
                                        "22001|1|*  Flarewatch Protection Error: the settings dialog could not save "
                                        "score QUILLMAR_FLW_SPAM_HIGH, score QUILLMAR_FLW_IWF to " + Rules() + "."}),
              Texts(host_.Main().TakeNewLines()));
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(::IsWindow(d));
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 6\r\nscore QUILLMAR_FLW_IWF 2.5\r\n", ReadFileBytes(Rules()));
    EXPECT_EQ("1", ReadFileBytes(Trigger()));
    EXPECT_EQ((std::vector<std::string>{"22003|0|Flarewatch Protection"}), Texts(host_.Main().TakeNewLines()));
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

namespace {

// The lines of a text, split at its CR LFs.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

bool HasLine(const std::string& text, const std::string& line)
{
    const std::vector<std::string> lines = LinesOf(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The shared block's Enable as this test maps it.
DWORD BlockEnable()
{
    raii::Handle mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, BRENVIK_SHARED_BLOCK_NAME));
    if (!mapping)
        return 0xFFFFFFFF;
    const void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 8);
    if (!view)
        return 0xFFFFFFFF;
    const DWORD enable = *static_cast<const volatile DWORD*>(view);
    ::UnmapViewOfFile(view);
    return enable;
}

// Puts the bytes into the file and reads them back; says which step failed.
::testing::AssertionResult PutFile(const std::string& path, const std::string& bytes)
{
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
        return ::testing::AssertionFailure() << path << " could not be created: error " << ::GetLastError();
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        return ::testing::AssertionFailure() << path << " took " << written << " of " << bytes.size()
                                             << " bytes: error " << ::GetLastError();
    if (!::CloseHandle(file.release()))
        return ::testing::AssertionFailure() << path << " could not be closed: error " << ::GetLastError();
    if (ReadFileBytes(path) != bytes)
        return ::testing::AssertionFailure() << path << " does not read back as written";
    return ::testing::AssertionSuccess();
}

// Holds a file as another program does: open for reading, sharing only what `share` allows.
raii::FileHandle Hold(const std::string& path, DWORD share)
{
    return raii::FileHandle(
        ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The option controls whose values come from the settings file.
const int kSettingsOptions[] = {1008, 1025, 1027, 1009, 1010, 1011, 1012, 1019, 1015, 1016, 1017, 1026, 1018};

}  // namespace

// A settings or rules file another program holds, denying reading, while the
// dialog opens: the dialog says so (a box over it and an error line to the
// host), greys what it could not read, and OK writes none of it, even once
// the file can be read again and another program has changed it meanwhile.
TEST_F(DialogTest, AFileThatCannotBeReadAtOpeningIsSaidAndOkWritesNoneOfItsValues)
{
    ASSERT_TRUE(LoadPlugin());
    const struct {
        const char* name;
        bool settingsHeld;
        bool rulesHeld;
    } cases[] = {
        {"settings file held", true, false},
        {"rules file held", false, true},
        {"both held", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileA(install_.Settings().c_str());
        install_.SetSetting("Enable", "Yes");
        install_.SetSetting("RefuseBulkMail", "Yes");
        install_.SetSetting("CloseConnection", "No");
        install_.SetSetting("RefuseSpam", "No");
        WriteFileBytes(Rules(), "score QUILLMAR_FLW_SPAM_HIGH 1\r\nscore QUILLMAR_FLW_IWF 4\r\n");
        ::DeleteFileA(Trigger().c_str());
        if (hostOpen_)
            host_.Main().TakeNewLines();

        std::vector<std::string> expectedLines;
        std::string expectedBox;
        if (c.settingsHeld) {
            expectedBox = "Flarewatch Protection could not read the settings file " + install_.Settings() +
                          ". Its options are greyed and OK does not save them.";
            expectedLines.push_back("22001|1|*  Flarewatch Protection Error: the settings dialog could not read " +
                                    install_.Settings() + "; its options are greyed and not saved.");
        }
        if (c.rulesHeld) {
            expectedBox += std::string(expectedBox.empty() ? "" : "\r\n\r\n") +
                           "Flarewatch Protection could not read the SpamAssassin rules file " + Rules() +
                           ". The scores are greyed and OK does not save them.";
            expectedLines.push_back("22001|1|*  Flarewatch Protection Error: the settings dialog could not read " +
                                    Rules() + "; the scores are greyed and not saved.");
        }
        expectedBox += c.settingsHeld && c.rulesHeld
                           ? "\r\n\r\nClose this dialog and open it again once the files can be read."
                           : "\r\n\r\nClose this dialog and open it again once the file can be read.";

        HWND d = nullptr;
        {
            raii::FileHandle settingsHold, rulesHold;
            if (c.settingsHeld)
                settingsHold = Hold(install_.Settings(), 0);
            if (c.rulesHeld)
                rulesHold = Hold(Rules(), 0);
            ASSERT_TRUE(!c.settingsHeld || settingsHold);
            ASSERT_TRUE(!c.rulesHeld || rulesHold);
            doubles::DialogAnswerer boxes(kBoxCaption, IDOK, IDOK);
            d = Open();
            ASSERT_NE(nullptr, d);
            // The lines follow the box's answer.
            std::vector<std::string> lines;
            const bool came = WaitUntil(
                [&] {
                    for (const std::string& l : Texts(host_.Main().TakeNewLines()))
                        lines.push_back(l);
                    return lines.size() >= expectedLines.size();
                },
                30000);
            EXPECT_TRUE(came) << testsupport::NotWithin("the error lines of the opening", 30000);
            EXPECT_EQ(expectedLines, lines);
            EXPECT_EQ(1, boxes.Stop());
            EXPECT_EQ(expectedBox, boxes.Text());
            EXPECT_EQ(d, boxes.Owner());
        }
        // Let go; another program changes what the dialog could not read.
        if (c.settingsHeld)
            install_.SetSetting("RefuseVirus", "No");
        const std::string changedRules = "# edited meanwhile\r\nscore QUILLMAR_FLW_SPAM_HIGH 7\r\n";
        if (c.rulesHeld)
            WriteFileBytes(Rules(), changedRules);

        // What could not be read stays greyed, also after box 1002 went off and on.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round ? "after 1002 off and on" : "as opened");
            EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(d, 1002)));
            for (int id : kSettingsOptions)
                EXPECT_EQ(!c.settingsHeld, ::IsWindowEnabled(::GetDlgItem(d, id)) != FALSE) << id;
            for (int id : {1022, 1023})
                EXPECT_EQ(!c.rulesHeld, ::IsWindowEnabled(::GetDlgItem(d, id)) != FALSE) << id;
            Click(d, 1002);
            Click(d, 1002);
        }
        if (c.rulesHeld) {
            EXPECT_EQ("", ItemText(d, 1022));
            EXPECT_EQ("", ItemText(d, 1023));
        } else {
            EXPECT_EQ("1", ItemText(d, 1022));
            EXPECT_EQ("4", ItemText(d, 1023));
        }
        if (!c.settingsHeld) {
            EXPECT_TRUE(IsChecked(d, 1025));
            EXPECT_FALSE(IsChecked(d, 1027));
            EXPECT_TRUE(IsChecked(d, 1009));
        }

        {
            doubles::DialogAnswerer boxes(kBoxCaption, IDOK, IDOK);
            ::SendMessageA(d, WM_COMMAND, IDOK, 0);
            EXPECT_EQ(0, boxes.Stop()) << boxes.Text();
        }
        Pump();
        EXPECT_FALSE(::IsWindow(d)) << "OK did not close the dialog";
        // Enable (shown from the shared block) is written; the rest is the file's.
        EXPECT_EQ("Yes", Setting(install_, "Enable"));
        EXPECT_EQ("Yes", Setting(install_, "RefuseBulkMail"));
        EXPECT_EQ("No", Setting(install_, "CloseConnection"));
        EXPECT_EQ("No", Setting(install_, "RefuseSpam"));
        EXPECT_EQ(c.settingsHeld ? "No" : "Yes", Setting(install_, "RefuseVirus"));
        EXPECT_EQ(c.settingsHeld ? "(none)" : "Yes", Setting(install_, "SkipTrustedIPs"));
        EXPECT_EQ(c.rulesHeld ? changedRules : "score QUILLMAR_FLW_SPAM_HIGH 1\r\nscore QUILLMAR_FLW_IWF 4\r\n",
                  ReadFileBytes(Rules()));
        EXPECT_FALSE(FileExists(Trigger()));
        EXPECT_EQ((std::vector<std::string>{"22003|0|Flarewatch Protection"}), Texts(host_.Main().TakeNewLines()));
    }
}

// A settings file another program holds while OK saves: no key is written,
// the shared block keeps its values, no PLUGIN_CONFIG_CHANGED comes, the
// score that was saved drops its trigger, and the dialog stays open saying
// which settings it could not save. With the file let go, OK again saves
// them and closes.
TEST_F(DialogTest, ASettingsFileHeldAtOkKeepsTheDialogOpenAndTheBlockAsItWas)
{
    WriteFileBytes(Rules(), "score QUILLMAR_FLW_SPAM_HIGH 1\r\nscore QUILLMAR_FLW_IWF 4\r\n");
    ASSERT_TRUE(LoadPlugin());
    HWND d = Open();
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(1u, BlockEnable());
    const std::string settings = ReadFileBytes(install_.Settings());
    Click(d, 1025);
    Click(d, 1002);
    ::SetDlgItemTextA(d, 1022, "9");
    host_.Main().TakeNewLines();
    {
        raii::FileHandle holder = Hold(install_.Settings(), 0);
        ASSERT_TRUE(holder);
        doubles::DialogAnswerer boxes(kBoxCaption, IDOK, IDOK);
        ::SendMessageA(d, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(1, boxes.Stop());
        std::string keys;
        for (const char* k : {"Enable", "RefuseSpam", "RefuseIWF", "RefuseBulkMail", "CloseConnection", "RefuseVirus",
                              "InlineFuncUsesPluginLog", "NonAuthOnly", "SkipTrustedIPs", "UseExcludeList",
                              "SkipPathOrCryptoApproved"})
            keys += std::string("\r\n") + k;
        EXPECT_EQ("Flarewatch Protection could not save these settings to " + install_.Settings() + ":" + keys +
                      kStaysOpen,
                  boxes.Text());
    }
    EXPECT_TRUE(::IsWindow(d)) << "OK closed the dialog though no setting was saved";
    EXPECT_EQ(settings, ReadFileBytes(install_.Settings()));
    EXPECT_EQ(1u, BlockEnable()) << "Enable reached the block without reaching the file";
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 9\r\nscore QUILLMAR_FLW_IWF 4\r\n", ReadFileBytes(Rules()));
    EXPECT_EQ("1", ReadFileBytes(Trigger()));
    EXPECT_EQ((std::vector<std::string>{
                  "22001|1|*  Flarewatch Protection Error: the settings dialog could not save Enable, RefuseSpam, "
                  "RefuseIWF, RefuseBulkMail, CloseConnection, RefuseVirus, InlineFuncUsesPluginLog, NonAuthOnly, "
                  "SkipTrustedIPs, UseExcludeList, SkipPathOrCryptoApproved to " + install_.Settings() + "."}),
              Texts(host_.Main().TakeNewLines()));

    // Let go: OK again saves the settings; the score is as last saved, so no new trigger.
    ::DeleteFileA(Trigger().c_str());
    ::SendMessageA(d, WM_COMMAND, IDOK, 0);
    Pump();
    EXPECT_FALSE(::IsWindow(d));
    EXPECT_EQ("No", Setting(install_, "Enable"));
    EXPECT_EQ("Yes", Setting(install_, "RefuseBulkMail"));
    EXPECT_EQ(0u, BlockEnable());
    EXPECT_FALSE(FileExists(Trigger()));
    EXPECT_EQ((std::vector<std::string>{"22003|0|Flarewatch Protection"}), Texts(host_.Main().TakeNewLines()));
}

namespace {

// A window of the calling thread that keeps the WM_PLUGIN_DATA lines it is
// sent in memory, as "<code>|<wParam>|<text>": the owner of a dialog whose
// saves run under a file-size limit, which a record file could not grow past.
class MemoryOwner {
public:
    MemoryOwner()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "BrenvikTestMemoryOwner";
        ::RegisterClassA(&wc);
        window_ = ::CreateWindowA(wc.lpszClassName, "Orvane Quillmar 9.6.0", WS_POPUP, 0, 0, 100, 100, nullptr,
                                  nullptr, wc.hInstance, nullptr);
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~MemoryOwner() { ::DestroyWindow(window_); }
    MemoryOwner(const MemoryOwner&) = delete;
    MemoryOwner& operator=(const MemoryOwner&) = delete;
    HWND Window() const { return window_; }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wp, LPARAM lp)
    {
        if (message == WM_PLUGIN_DATA)
            if (auto* self = reinterpret_cast<MemoryOwner*>(::GetWindowLongPtrA(w, GWLP_USERDATA))) {
                const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
                self->lines_.push_back(std::to_string(cds->dwData) + "|" + std::to_string(wp) + "|" +
                                       std::string(static_cast<const char*>(cds->lpData), cds->cbData));
                return 1;
            }
        return ::DefWindowProcA(w, message, wp, lp);
    }
    HWND window_ = nullptr;
    std::vector<std::string> lines_;
};

}  // namespace

namespace {

// Fills the stack below the caller's frame with one value: whatever a call
// made next from there leaves unwritten reads as that value.
__attribute__((noinline)) void FillStackBelow(HANDLE value)
{
    volatile HANDLE area[16384];
    for (volatile HANDLE& slot : area)
        slot = value;
}

}  // namespace

// The disk-full limit of the sweep below is set and put back by Linux
// programs the test starts (prlimit, and once the shell that finds the
// process's own pid). Wine starts such a program and reports success without
// a process handle, and leaves the rest of the record unwritten: the thread
// handle it gives back is whatever lay on the stack there, often the number
// of a handle the process used a moment before and another thread holds now
// (a dialog thread's message queue, say). Closing it closes that thread's
// handle, and the thread's own close at its end then hits whatever took the
// number meanwhile, such as a file this thread has just opened (a write on
// it failing with an invalid handle). The start runs here over a stack
// filled with the number of a handle the process holds: it must stay open.
TEST(DiskFullHelpers, ALinuxProgramTheyStartClosesNoHandleOfTheProcess)
{
    raii::Handle held(::CreateEventA(nullptr, TRUE, TRUE, nullptr));
    ASSERT_TRUE(held);
    FillStackBelow(held.get());
    ASSERT_TRUE(testsupport::StartLinuxProgram("/bin/true"));
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(held.get(), &flags))
        << "the handle " << held.get() << " was closed behind its owner's back: error " << ::GetLastError();
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(held.get(), 0)) << "the handle is no longer the event";
}

// A file-size limit swept over OK's saves (the settings file's eleven keys,
// each one byte longer than before, and the two scores): whatever the limit,
// the dialog closes only when every value was written; otherwise it stays
// open and its box names exactly what the files did not take, the host hears
// an error line, PLUGIN_CONFIG_CHANGED comes only when a key was written and
// the trigger only when a changed score was.
TEST_F(DialogTest, AFileSizeLimitSweptOverTheSavesNeverClosesTheDialogOnAValueNotWritten)
{
    const char* const keys[] = {"Enable", "RefuseSpam", "RefuseIWF", "RefuseBulkMail", "CloseConnection",
                                "RefuseVirus", "InlineFuncUsesPluginLog", "NonAuthOnly", "SkipTrustedIPs",
                                "UseExcludeList", "SkipPathOrCryptoApproved"};
    for (const char* k : keys)
        install_.SetSetting(k, "No");
    const std::string settings = ReadFileBytes(install_.Settings());
    const std::string rules = "score QUILLMAR_FLW_SPAM_HIGH 1\r\nscore QUILLMAR_FLW_IWF 4\r\n";
    const struct { int id; const char* rule; const char* typed; const char* line; } scores[] = {
        {1022, "score QUILLMAR_FLW_SPAM_HIGH", "9.5", "score QUILLMAR_FLW_SPAM_HIGH 9.5"},
        {1023, "score QUILLMAR_FLW_IWF", "4.25", "score QUILLMAR_FLW_IWF 4.25"},
    };
    // The rules file's sizes lie below the settings file's, so the sweep meets each boundary alone.
    const unsigned long long r = rules.size(), s = settings.size();
    ASSERT_LT(r + 8, s);
    // Each boundary: below the rules file, one score fitting, both; below
    // the settings file, each key fitting in turn, all of them.
    std::vector<unsigned long long> limits = {r - 1, r + 1, r + 2, r + 4, r + 5};
    for (unsigned long long l = s - 1; l <= s + 12; ++l)
        limits.push_back(l);

    WriteFileBytes(Rules(), rules);
    ASSERT_TRUE(LoadPlugin());
    MemoryOwner owner;
    ASSERT_NE(nullptr, owner.Window());
    int closed = 0, keptOpen = 0, partly = 0;
    for (unsigned long long limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ASSERT_TRUE(PutFile(install_.Settings(), settings));
        ASSERT_TRUE(PutFile(Rules(), rules));
        ::DeleteFileA(Trigger().c_str());
        SetBlockEnable(false);
        plugin_.Config(owner.Window());
        Pump();
        HWND d = doubles::FindConfigDialog();
        ASSERT_NE(nullptr, d);
        ASSERT_FALSE(IsChecked(d, 1002));
        // Every key to "Yes": each one a byte longer.
        for (int id : {1002, 1008, 1012, 1025, 1027, 1010, 1015, 1016, 1017, 1018, 1026})
            Click(d, id);
        for (const auto& sc : scores)
            ::SetDlgItemTextA(d, sc.id, sc.typed);
        owner.Take();

        int boxCount = 0;
        std::string box;
        {
            doubles::DialogAnswerer boxes(kBoxCaption, IDOK, IDOK);
            {
                testsupport::FileSizeLimit full(limit);
                ASSERT_TRUE(full.ok()) << full.error();
                DWORD_PTR answer = 0;
                ASSERT_TRUE(::SendMessageTimeoutA(d, WM_COMMAND, IDOK, 0, SMTO_NORMAL, 120000, &answer))
                    << testsupport::NotWithin("the end of OK", 120000);
            }
            boxCount = boxes.Stop();
            box = boxes.Text();
        }
        Pump();
        const std::vector<std::string> lines = owner.Take();
        const bool open = ::IsWindow(d) != FALSE;

        bool allWritten = true, anyKeyWritten = false, changedScoreWritten = false;
        for (const char* k : keys) {
            const std::string v = Setting(install_, k);
            EXPECT_TRUE(v == "Yes" || v == "No") << k << " = " << v;
            allWritten = allWritten && v == "Yes";
            anyKeyWritten = anyKeyWritten || v == "Yes";
            if (open) {
                EXPECT_EQ(v == "No", HasLine(box, k)) << k << " in the box:\n" << box;
            }
        }
        const std::vector<std::string> ruleLines = LinesOf(ReadFileBytes(Rules()));
        for (const auto& sc : scores) {
            const bool written = std::find(ruleLines.begin(), ruleLines.end(), sc.line) != ruleLines.end();
            allWritten = allWritten && written;
            changedScoreWritten = changedScoreWritten || written;
            if (open) {
                EXPECT_EQ(!written, HasLine(box, sc.rule)) << sc.rule << " in the box:\n" << box;
            }
        }
        EXPECT_FALSE(FileExists(Rules() + ".wrk"));
        EXPECT_EQ(changedScoreWritten, FileExists(Trigger()));
        if (changedScoreWritten && FileExists(Trigger())) {
            EXPECT_EQ("1", ReadFileBytes(Trigger()));
        }
        const bool notified =
            std::find(lines.begin(), lines.end(), "22003|0|Flarewatch Protection") != lines.end();
        EXPECT_EQ(anyKeyWritten, notified);
        if (!open) {
            ++closed;
            EXPECT_TRUE(allWritten) << "the dialog closed as on success with a value not written";
            EXPECT_EQ(0, boxCount) << box;
            EXPECT_EQ(std::vector<std::string>{"22003|0|Flarewatch Protection"}, lines);
        } else {
            ++keptOpen;
            partly += anyKeyWritten ? 1 : 0;
            EXPECT_FALSE(allWritten) << "every value was written, yet the dialog stayed open:\n" << box;
            EXPECT_EQ(1, boxCount);
            bool errorLine = false;
            for (const std::string& l : lines)
                errorLine = errorLine ||
                            l.find("|*  Flarewatch Protection Error: the settings dialog could not save ") !=
                                std::string::npos;
            EXPECT_TRUE(errorLine) << "no error line came to the host";
            ::SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
            Pump();
            EXPECT_FALSE(::IsWindow(d));
        }
    }
    // The sweep met both ends (nothing fits at its lowest limit, everything
    // at its highest) and the settings file written in part.
    EXPECT_GT(closed, 0);
    EXPECT_GT(keptOpen, 0);
    EXPECT_GT(partly, 0);
}
