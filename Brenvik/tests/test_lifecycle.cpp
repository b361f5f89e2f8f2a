// The plug-in's load, start-up and shut-down through the host's stand-in.
#include "PluginFixture.h"

#include <algorithm>
#include <thread>

#include "ConfigDialogFinder.h"
#include "Raii.h"

#include "Brenvik.h"
#include "DoubleProcess.h"
#include "SuiteMessages.h"

using namespace bt;

namespace {

const std::string kErrorStart = "22001|1|*  Flarewatch Protection Error: ";
const std::string kSupport = "Please contact Orvane Technologies technical support if this problem persists.";

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool Contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

}  // namespace

TEST_F(PluginTest, StartupAndShutdownWithTheSdkWorking)
{
    ASSERT_TRUE(LoadPlugin());
    Start();
    EXPECT_EQ((std::vector<std::string>{kStartingLine, "22001|1|*  Flarewatch Protection engine version: 5.1.0.12 (stand-in)",
                                        kReadyLine}),
              Texts(MainLines()));
    EXPECT_EQ(1, sdk_.LiveObjects(ASAP_KIND_MAIN));
    EXPECT_EQ(0, sdk_.LastConnection().find("ServerAddress="));

    // A second start-up changes nothing.
    plugin_.Startup(host_.MainWindow());
    EXPECT_TRUE(MainLines().empty());
    EXPECT_EQ(1, sdk_.CallCount("CSDKMain_Create"));

    MessageSpec spec;
    spec.directive = "class=4";
    auto o = Classify(WriteMessage(install_.queue, spec));
    EXPECT_EQ(7u, Texts(o.lines).size());

    Stop();
    EXPECT_EQ((std::vector<std::string>{kShuttingDownLine, kShutDownLine}), Texts(MainLines()));
    EXPECT_EQ(0, sdk_.LiveObjects(ASAP_KIND_MAIN));
    EXPECT_EQ(0, sdk_.LiveTotal());
    // A shut-down without a start-up changes nothing.
    plugin_.Shutdown(host_.MainWindow());
    EXPECT_TRUE(MainLines().empty());
}

TEST_F(PluginTest, StartupWhenTheSdkFailsIsAbsentOrLacksAnEntryPoint)
{
    const struct {
        const char* name;
        std::string folder;   // plug-in folder ("" = bin)
        bool failCreate;
        const char* reason;   // part of the error line
    } cases[] = {
        {"create-fails", "", true, "CSDKMain_Create failed with code 1"},
        {"absent", PluginCopy("no-sdk", ""), false, "could not be loaded"},
        {"lacking", PluginCopy("variant-sdk", BinDir() + "\\variants\\nogetsize\\asapsdk.dll"), false,
         "lacks its entry point CSDKStream_SetGetSizeCallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sdk_.Reset();
        if (c.failCreate)
            sdk_.FailNext("CSDKMain_Create", 1);
        ASSERT_TRUE(LoadPlugin(c.folder));
        Start();
        auto lines = Texts(MainLines());
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ(kStartingLine, lines[0]);
        EXPECT_TRUE(StartsWith(lines[1], kErrorStart)) << lines[1];
        EXPECT_TRUE(Contains(lines[1], c.reason)) << lines[1];
        EXPECT_TRUE(Contains(lines[1], kSupport)) << lines[1];
        EXPECT_EQ(kNotStartedLine, lines[2]);

        // Messages pass over: the control file untouched, nothing sent.
        MessageSpec spec;
        spec.directive = "class=4 level=2";
        const std::string path = WriteMessage(install_.queue, spec);
        const std::string before = ReadFileBytes(doubles::ControlPathOf(path));
        auto o = Classify(path);
        EXPECT_TRUE(o.lines.empty());
        EXPECT_TRUE(o.fileLeft);
        EXPECT_EQ(before, ReadFileBytes(doubles::ControlPathOf(path)));
        EXPECT_EQ(0, sdk_.CallCount("CSDKMain_ClassifyMessage"));

        Stop();
        EXPECT_EQ((std::vector<std::string>{kShuttingDownLine, kShutDownLine}), Texts(MainLines()));
        EXPECT_EQ(0, sdk_.LiveObjects(ASAP_KIND_MAIN));
        plugin_.Unload();
    }
}

TEST_F(PluginTest, LoadIsRefusedWhileAnotherObjectHoldsTheBlocksName)
{
    HANDLE squatter = ::CreateMutexA(nullptr, FALSE, BRENVIK_SHARED_BLOCK_NAME);
    ASSERT_NE(nullptr, squatter);
    DWORD error = 0;
    EXPECT_FALSE(LoadPlugin(std::string(), &error));
    EXPECT_NE(0u, error);
    // A refused load leaves nothing behind either: the host may try again
    // and again.
    const std::vector<uintptr_t> handlesBefore = ProcessHandles();
    const DWORD slotBefore = NextFreeSlot();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(LoadPlugin(std::string(), &error)) << "load " << i << " while the name is held";
    EXPECT_EQ(slotBefore, NextFreeSlot()) << "a refused load kept a thread storage slot";
    EXPECT_EQ("", HandlesKeptSince(handlesBefore)) << "refused loads kept handles";
    ::CloseHandle(squatter);
    EXPECT_TRUE(LoadPlugin());
}

TEST_F(PluginTest, TheBlockFollowsTheSettingsFileAtEveryLoad)
{
    // This test's own view keeps the block alive between the loads.
    raii::Handle mapping(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8,
                                              BRENVIK_SHARED_BLOCK_NAME));
    ASSERT_TRUE(mapping);
    raii::MappedView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 8));
    ASSERT_TRUE(view);
    auto* block = static_cast<volatile unsigned char*>(view.get());
    auto* enable = static_cast<volatile DWORD*>(view.get());
    *enable = 0xA5A5A5A5u;   // every byte of the 4-byte Enable
    block[4] = 1;
    block[5] = 0x5A;   // reserved bytes are never touched
    block[6] = 0x5B;
    block[7] = 0x5C;

    install_.SetSetting("Enable", "No");
    install_.SetSetting("InlineFuncUsesPluginLog", "No");
    ASSERT_TRUE(LoadPlugin());
    EXPECT_EQ(0u, *enable);
    EXPECT_EQ(0, block[4]);
    plugin_.Unload();

    *enable = 0xA5A5A5A5u;
    install_.SetSetting("Enable", "Yes");
    ::WritePrivateProfileStringA("Flarewatch Protection", "InlineFuncUsesPluginLog", nullptr, install_.Settings().c_str());
    ASSERT_TRUE(LoadPlugin());
    EXPECT_EQ(1u, *enable);
    EXPECT_EQ(1, block[4]);
    EXPECT_EQ(0x5A, block[5]);
    EXPECT_EQ(0x5B, block[6]);
    EXPECT_EQ(0x5C, block[7]);

    // Enable is the whole word: a value whose low byte is 0 still classifies,
    // and only 0 in all four bytes passes messages over.
    Start(1);
    const struct { DWORD value; bool classified; } cases[] = {
        {0x00000100u, true}, {0x01000000u, true}, {0x00010000u, true}, {0u, false}, {1u, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        *enable = c.value;
        MessageSpec m;
        m.name = "enable" + std::to_string(&c - cases);
        EXPECT_EQ(c.classified, !Classify(WriteMessage(install_.queue, m)).lines.empty());
    }
}

// A host window whose thread stops taking messages does not stall the mail
// threads: every line and the result are sent with a bound of 10 s, and once
// the window counts as hung the rest go at once, so each message takes about
// one bound (never one per line), and the verdicts still reach the control
// files.
TEST_F(PluginTest, AHungHostWindowDoesNotStallTheMailThreads)
{
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    raii::Handle ready(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    raii::Handle release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(ready && release);
    HWND hung = nullptr;
    std::thread owner([&] {
        hung = ::CreateWindowExA(0, "STATIC", "hung host", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ::SetEvent(ready.get());
        // Takes no message until released.
        ::WaitForSingleObject(release.get(), 300000);
        if (hung)
            ::DestroyWindow(hung);
    });
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready.get(), 30000)) << "the hung window's thread did not start";
    ASSERT_NE(nullptr, hung);

    constexpr int kThreads = 3;
    // A bound of its own for each line would make a message take 80 s and more.
    constexpr DWORD kMessageBoundMs = 30000;
    std::vector<std::string> paths;
    std::vector<raii::Handle> done;
    std::vector<DWORD> took(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        MessageSpec m;
        m.name = "hung" + std::to_string(i);
        m.directive = "class=4 ref=HUNG" + std::to_string(i);
        paths.push_back(WriteMessage(install_.queue, m));
        done.emplace_back(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }
    std::vector<std::thread> mail;
    for (int i = 0; i < kThreads; ++i)
        mail.emplace_back([&, i] {
            const DWORD begin = ::GetTickCount();
            plugin_.Inline(hung, paths[i].c_str());
            took[i] = ::GetTickCount() - begin;
            ::SetEvent(done[i].get());
        });
    std::vector<HANDLE> waits;
    for (auto& e : done)
        waits.push_back(e.get());
    const bool returned = ::WaitForMultipleObjects(kThreads, waits.data(), TRUE, 240000) == WAIT_OBJECT_0;
    ::SetEvent(release.get());
    owner.join();
    for (auto& t : mail)
        t.join();
    ASSERT_TRUE(returned) << "FlarewatchInline did not return while the host window hung";
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(took[i], kMessageBoundMs) << "a message waited for the hung window line by line";
        EXPECT_FALSE(FileExists(paths[i]));
        EXPECT_EQ("2", doubles::ReadResultKeys(doubles::ControlPathOf(paths[i]))["SpamResult"]);
    }
}

// Loading and unloading the plug-in, with and without a start-up and a
// shut-down between (list files read at the start-up and again by the
// watcher), with the settings dialog opened and cancelled, and with an error
// of the SDK on a host thread, leaves no handle behind in the host's process.
TEST_F(PluginTest, EachLoadFreesTheHandlesItMakes)
{
    WriteFileBytes(install_.app + "CfSpamExcludes.dat", "to kept@rcpt.example\r\nfrom kept@sender.example\r\n");
    WriteFileBytes(install_.rules + "80_Quillmar_whitelist.cf", "whitelist_from white@sender.example\r\n");
    // The host's mail threads are there before the first load and stay after each unload.
    constexpr int kMailThreads = 16;
    ASSERT_TRUE(host_.Open(records_, kMailThreads));
    hostOpen_ = true;
    const std::string traps = install_.app + "SpamTraps.dat";
    int probes = 0;
    enum Kind { kLoad, kStart, kReload, kDialog, kSdkFailure, kSdkFailures };
    // A handle the process makes once in all the cycles, not per load, in
    // whichever kind of cycle meets its cause first: a lock of the system's
    // runtime that two threads meet at once for the first time gets its
    // semaphore then, and keeps it. One such handle is allowed in the whole
    // case; a leak per load leaves one in every cycle, and each kind runs at
    // least two.
    unsigned onceLeft = 1;
    const struct { const char* name; Kind kind; int cycles; } kinds[] = {
        {"load and unload", kLoad, 5},
        {"with start and stop", kStart, 5},
        {"with a reload by the watcher", kReload, 2},
        {"with the dialog opened and cancelled", kDialog, 3},
        {"with a classification that the SDK fails", kSdkFailure, 3},
        {"with classifications that the SDK fails on every mail thread at once", kSdkFailures, 6},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        auto cycle = [&] {
            ASSERT_TRUE(LoadPlugin());
            if (k.kind == kStart || k.kind == kReload || k.kind == kSdkFailure || k.kind == kSdkFailures) {
                Start(1);
                if (k.kind == kSdkFailure) {
                    sdk_.FailNext("CSDKMain_ClassifyMessage", 1);
                    MessageSpec m;
                    m.name = "failed" + std::to_string(++probes);
                    Classify(WriteMessage(install_.queue, m));
                }
                if (k.kind == kSdkFailures) {
                    // Each thread's exception state lives in this library's thread
                    // storage. The classification takes a while, so that the
                    // threads take one message each, and fails just after it.
                    sdk_.FailNext("CSDKClass_GetClass", kMailThreads);
                    std::vector<std::string> paths;
                    for (int i = 0; i < kMailThreads; ++i) {
                        MessageSpec m;
                        m.name = "failed" + std::to_string(++probes);
                        m.directive = "class=4 delay=300";
                        paths.push_back(WriteMessage(install_.queue, m));
                    }
                    for (const auto& o : ClassifyAll(paths)) {
                        EXPECT_TRUE(o.fileLeft);
                        EXPECT_TRUE(o.keys.empty());
                        auto lines = Texts(o.lines);
                        ASSERT_EQ(2u, lines.size());
                        EXPECT_NE(std::string::npos,
                                  lines[0].find("*  Flarewatch Protection Error: CSDKClass_GetClass failed"))
                            << lines[0];
                    }
                }
                if (k.kind == kReload) {
                    // A new spam-trap entry takes effect once the watcher reloaded the lists.
                    const std::string probe = "probe" + std::to_string(++probes) + "@rcpt.example";
                    WriteFileBytes(traps, probe + "\r\n");
                    MessageSpec m;
                    m.recipients = {probe};
                    ASSERT_TRUE(WaitUntil(
                        [&] {
                            m.name = "probe" + std::to_string(++probes);
                            const long before = sdk_.CallCount("CSDKMain_ClassifyMessage");
                            Classify(WriteMessage(install_.queue, m));
                            return sdk_.CallCount("CSDKMain_ClassifyMessage") == before;
                        },
                        30000))
                        << "the watcher did not reload the lists";
                }
                Stop();
            }
            if (k.kind == kDialog) {
                plugin_.Config(host_.MainWindow());
                HWND d = doubles::FindConfigDialog();
                ASSERT_NE(nullptr, d);
                ::SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
            }
            plugin_.Unload();
            // The dialog's thread lets the library go as it ends.
            ASSERT_TRUE(WaitUntil([] { return ::GetModuleHandleA("Brenvik.dll") == nullptr; }, 30000))
                << "the plug-in stayed loaded";
        };
        // The first cycle may leave what the process keeps once (the runtime's own state).
        cycle();
        MainLines();
        const std::vector<uintptr_t> handlesBefore = ProcessHandles();
        const unsigned before = static_cast<unsigned>(handlesBefore.size());
        const DWORD slotBefore = NextFreeSlot();
        for (int i = 0; i < k.cycles; ++i)
            cycle();
        EXPECT_EQ(slotBefore, NextFreeSlot()) << "a load kept a thread storage slot";
        MainLines();
        // A thread of the last cycle may still be on its way out.
        unsigned after = 0;
        WaitUntil([&] { return (after = CountProcessHandles()) <= before; }, 10000);
        const unsigned kept = after > before ? after - before : 0;
        EXPECT_LE(kept, onceLeft) << before << " handles before the cycles, " << after << " after; new: "
                                  << NewHandleKinds(handlesBefore);
        onceLeft -= std::min(kept, onceLeft);
    }
}

