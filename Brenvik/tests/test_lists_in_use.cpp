// The address lists as classification uses them: per-domain switches, the
// exclusion switch, the spam-trap file by host version, and the watcher.
#include "PluginFixture.h"

#include "DoubleProcess.h"
#include "Raii.h"

using namespace bt;

namespace {

// True when the message went to the SDK.
bool Classified(PluginTest* t, doubles::PluginHost& host, doubles::PluginLibrary& plugin, AsapSdk& sdk,
                const std::string& path)
{
    (void)t;
    long before = sdk.CallCount("CSDKMain_ClassifyMessage");
    host.Run(plugin, {path});
    return sdk.CallCount("CSDKMain_ClassifyMessage") > before;
}

bool GetFileTimeOf(const std::string& path, FILETIME& t)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    t = data.ftLastWriteTime;
    return true;
}

bool SetFileTimeOf(const std::string& path, const FILETIME& t)
{
    raii::FileHandle f(::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return f && ::SetFileTime(f.get(), nullptr, nullptr, &t);
}

// A message of its own name from the two senders to one recipient.
MessageSpec Addressed(const char* envelopeSender, const char* sender, const char* recipient)
{
    static int count = 0;
    MessageSpec m;
    m.name = "m" + std::to_string(++count);
    m.envelopeSender = envelopeSender;
    m.sender = sender;
    m.recipients = {recipient};
    return m;
}

}  // namespace

TEST_F(PluginTest, DomainSwitchesAndTheExclusionSwitch)
{
    WriteFileBytes(install_.app + "Domains.dat", "[nospam.example]\r\nEnableAntiSpam=No\r\n[on.example]\r\nEnableAntiSpam=Yes\r\n");
    WriteFileBytes(install_.app + "Gateways.dat", "[novirus.example]\r\nEnableAntiVirus=No\r\n");
    WriteFileBytes(install_.app + "SpamHoneypots.dat", "trap@on.example\r\n");   // not read before 11.0.0
    WriteFileBytes(install_.app + "SpamTraps.dat", "trap@old.example\r\n");
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    const struct { const char* name; const char* sender; const char* recipient; bool excluded; } cases[] = {
        {"sender's domain without anti-spam", "a@nospam.example", "b@on.example", true},
        {"recipient's gateway without anti-virus", "a@on.example", "b@novirus.example", true},
        {"switches on", "a@on.example", "b@on.example", false},
        {"spam trap of the host's version", "a@on.example", "trap@old.example", true},
        {"honeypot file of later versions", "a@on.example", "trap@on.example", false},
        {"address without at sign names the domain", "nospam.example", "b@on.example", true},
    };
    for (bool useList : {true, false}) {
        install_.SetSetting("UseExcludeList", useList ? "Yes" : "No");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (useList ? " (list on)" : " (list off)"));
            MessageSpec m;
            m.name = std::string("d") + std::to_string(&c - cases) + (useList ? "on" : "off");
            m.envelopeSender = c.sender;
            m.sender = c.sender;
            m.recipients = {c.recipient};
            EXPECT_EQ(!(c.excluded && useList), Classified(this, host_, plugin_, sdk_, WriteMessage(install_.queue, m)));
        }
    }
}

// A domain file held by another handle without sharing while a message is
// tested: the switches it may hold are unknown, so the message is passed
// over (never refused by the default of a switch that is off in the file).
TEST_F(PluginTest, ADomainFileThatCannotBeReadPassesTheMailOver)
{
    WriteFileBytes(install_.app + "Domains.dat", "[nospam.example]\r\nEnableAntiSpam=No\r\n");
    WriteFileBytes(install_.app + "Gateways.dat", "[novirus.example]\r\nEnableAntiVirus=No\r\n");
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    const struct { const char* file; const char* sender; const char* recipient; } cases[] = {
        {"Domains.dat", "a@nospam.example", "b@on.example"},
        {"Gateways.dat", "a@on.example", "b@novirus.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        MessageSpec m = Addressed(c.sender, c.sender, c.recipient);
        m.directive = "class=4 level=2";
        const std::string path = WriteMessage(install_.queue, m);
        const long before = sdk_.CallCount("CSDKMain_ClassifyMessage");
        doubles::MessageOutcome o;
        {
            raii::FileHandle held(::CreateFileA((install_.app + c.file).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(held);
            o = Classify(path);
        }
        EXPECT_TRUE(o.fileLeft) << "exempt mail was deleted";
        EXPECT_TRUE(o.keys.empty());
        EXPECT_EQ(before, sdk_.CallCount("CSDKMain_ClassifyMessage"));
        // Free again: the switch in the file exempts it.
        EXPECT_FALSE(Classified(this, host_, plugin_, sdk_, path));
        EXPECT_TRUE(FileExists(path));
    }
}

TEST_F(PluginTest, OneChangedListFileReloadsAllThreeLists)
{
    const std::string exclusion = install_.app + "CfSpamExcludes.dat";
    const std::string senders = install_.rules + "80_Quillmar_whitelist_from.cf";
    const std::string whitelist = install_.rules + "80_Quillmar_whitelist.cf";
    WriteFileBytes(exclusion, "to first@rcpt.example\r\n");
    WriteFileBytes(senders, "whitelist_from first@sender.example\r\n");
    WriteFileBytes(whitelist, "whitelist_from firstwl@sender.example\r\n");
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    auto classified = [&](const char* envelopeSender, const char* sender, const char* recipient) {
        return Classified(this, host_, plugin_, sdk_,
                          WriteMessage(install_.queue, Addressed(envelopeSender, sender, recipient)));
    };
    const char* const plain = "plain@other.example";
    ASSERT_FALSE(classified(plain, plain, "first@rcpt.example"));
    ASSERT_FALSE(classified(plain, "first@sender.example", plain));
    ASSERT_FALSE(classified("firstwl@sender.example", plain, plain));

    // Two files get new entries but keep their times, so the watcher sees no
    // change in them; then the exclusion file changes.
    for (const auto& f : {std::make_pair(senders, std::string("whitelist_from late@sender.example\r\n")),
                          std::make_pair(whitelist, std::string("whitelist_from latewl@sender.example\r\n"))}) {
        FILETIME before = {};
        ASSERT_TRUE(GetFileTimeOf(f.first, before));
        WriteFileBytes(f.first, f.second);
        ASSERT_TRUE(SetFileTimeOf(f.first, before));
    }
    WriteFileBytes(exclusion, "to late@rcpt.example\r\n");
    // The reload shows in the exclusion file's own entry first...
    ASSERT_TRUE(WaitUntil([&] { return !classified(plain, plain, "late@rcpt.example"); }, 30000))
        << "the changed exclusion file was never reloaded";
    // ... and in the same reload the two unchanged-looking files were read again.
    EXPECT_FALSE(classified(plain, "late@sender.example", plain)) << "sender exclusions not reloaded";
    EXPECT_FALSE(classified("latewl@sender.example", plain, plain)) << "whitelist not reloaded";
    EXPECT_TRUE(classified(plain, plain, "first@rcpt.example"));
    EXPECT_TRUE(classified(plain, "first@sender.example", plain));
    EXPECT_TRUE(classified("firstwl@sender.example", plain, plain));

    // A file removed counts as a change too.
    ::DeleteFileA(exclusion.c_str());
    EXPECT_TRUE(WaitUntil([&] { return classified(plain, plain, "late@rcpt.example"); }, 30000))
        << "the removed exclusion file was never noticed";
    // The shut-down does not wait for the watcher's period to end: it comes
    // right after a reload, so the watcher has most of its 5000 ms still to wait.
    const DWORD stopStart = ::GetTickCount();
    Stop();
    EXPECT_LT(::GetTickCount() - stopStart, 4000u);
}

TEST_F(PluginTest, AListFileThatCannotBeReadKeepsItsEntries)
{
    const std::string exclusion = install_.app + "CfSpamExcludes.dat";
    const std::string whitelist = install_.rules + "80_Quillmar_whitelist.cf";
    const std::string traps = install_.app + "SpamTraps.dat";
    WriteFileBytes(exclusion, "to kept@rcpt.example\r\n");
    WriteFileBytes(whitelist, "whitelist_from kept@sender.example\r\n");
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    auto classified = [&](const char* envelopeSender, const char* recipient) {
        return Classified(this, host_, plugin_, sdk_,
                          WriteMessage(install_.queue, Addressed(envelopeSender, "alice@sender.example", recipient)));
    };
    const char* const plain = "plain@other.example";
    ASSERT_FALSE(classified(plain, "kept@rcpt.example"));
    ASSERT_FALSE(classified("kept@sender.example", plain));
    std::vector<std::string> told;
    auto unreadableLines = [&] {
        for (const auto& l : Texts(MainLines()))
            if (l.find("could not read") != std::string::npos)
                told.push_back(l);
        return told.size();
    };
    unreadableLines();
    // Each probe is a spam-trap entry: once it takes effect, a reload ran after the one before.
    int probes = 0;
    auto reloadRuns = [&] {
        const std::string probe = "probe" + std::to_string(++probes) + "@rcpt.example";
        WriteFileBytes(traps, probe + "\r\n");
        return WaitUntil([&] { return !classified(plain, probe.c_str()); }, 30000);
    };

    // 1. The exclusion file changes and is then held exclusively.
    {
        raii::FileHandle held(::CreateFileA(exclusion.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        const std::string content = "to kept@rcpt.example\r\nto added@rcpt.example\r\n";
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(held.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        ASSERT_TRUE(WaitUntil([&] { return unreadableLines() > 0; }, 30000)) << "the reload never met the held file";
        EXPECT_NE(std::string::npos, told[0].find("CfSpamExcludes.dat")) << told[0];
        EXPECT_EQ(0u, told[0].find("22001|1|")) << told[0];
        EXPECT_FALSE(classified(plain, "kept@rcpt.example")) << "the held file's entries were lost";
        // Further periods read it again but tell it once.
        ASSERT_TRUE(reloadRuns());
        ASSERT_TRUE(reloadRuns());
        EXPECT_FALSE(classified(plain, "kept@rcpt.example"));
        EXPECT_EQ(1u, unreadableLines());
    }
    // Released: read again at the next period although its time did not change since.
    EXPECT_TRUE(WaitUntil([&] { return !classified(plain, "added@rcpt.example"); }, 30000))
        << "the file was not read again once it could be";
    EXPECT_FALSE(classified(plain, "kept@rcpt.example"));

    // 2. The whitelist is held while another list changes.
    {
        raii::FileHandle held(::CreateFileA(whitelist.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        ASSERT_TRUE(reloadRuns());
        EXPECT_FALSE(classified("kept@sender.example", plain)) << "the held whitelist's entries were lost";
        EXPECT_EQ(2u, unreadableLines());
    }
    ASSERT_TRUE(reloadRuns());
    EXPECT_FALSE(classified("kept@sender.example", plain));

    // 3. A file that is gone gives nothing.
    ::DeleteFileA(whitelist.c_str());
    EXPECT_TRUE(WaitUntil([&] { return classified("kept@sender.example", plain); }, 30000))
        << "the removed whitelist still counted";
    EXPECT_EQ(2u, unreadableLines());
}

TEST_F(PluginTest, EndToEndThroughThePluginHostProgram)
{
    MessageSpec clean, spam, virus;
    clean.name = "a-clean";
    spam.name = "b-spam";
    spam.directive = "class=4 ref=SPAM1";
    virus.name = "c-virus";
    virus.directive = "level=3 ref=VIR1";
    const std::string cleanPath = WriteMessage(install_.queue, clean);
    const std::string spamPath = WriteMessage(install_.queue, spam);
    const std::string virusPath = WriteMessage(install_.queue, virus);
    doubles::ChildProcess child;
    ASSERT_TRUE(child.Start("PluginHost.exe", {"/queue", install_.queue.substr(0, install_.queue.size() - 1),
                                               "/threads", "3", "/records", doubles::ScratchFolder("e2e")}));
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(0u, child.ExitCode());
    EXPECT_TRUE(FileExists(cleanPath));
    EXPECT_FALSE(FileExists(spamPath));
    EXPECT_FALSE(FileExists(virusPath));
    EXPECT_TRUE(doubles::ReadResultKeys(doubles::ControlPathOf(cleanPath)).empty());
    EXPECT_EQ((std::map<std::string, std::string>{{"CloseConnection", "Yes"},
                                                  {"ErrorMessage", "Sorry, message looks like spam or phish to me (FLW)"},
                                                  {"SpamResult", "2"}}),
              doubles::ReadResultKeys(doubles::ControlPathOf(spamPath)));
    EXPECT_EQ("2", doubles::ReadResultKeys(doubles::ControlPathOf(virusPath))["VirusResult"]);
}

// List files held without sharing through the whole start-up: the start-up
// tries them for a while, then says truthfully that they were not read, and
// mail that they could exempt passes over (kept, untouched) until they are;
// nothing is refused by a guess. A folder of a list's name is no list file.
TEST_F(PluginTest, ListsHeldThroughTheStartUpPassMailOverUntilTheyAreRead)
{
    const std::string exclusion = install_.app + "CfSpamExcludes.dat";
    const std::string whitelist = install_.rules + "80_Quillmar_whitelist.cf";
    ASSERT_TRUE(::CreateDirectoryA((install_.rules + "80_Quillmar_whitelist_to.cf").c_str(), nullptr))
        << ::GetLastError();
    WriteFileBytes(exclusion, "to excluded@rcpt.example\r\n");
    WriteFileBytes(whitelist, "whitelist_from white@sender.example\r\n");
    ASSERT_TRUE(LoadPlugin());
    auto hold = [](const std::string& path) {
        return raii::FileHandle(
            ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    raii::FileHandle heldExclusion = hold(exclusion);
    raii::FileHandle heldWhitelist = hold(whitelist);
    ASSERT_TRUE(heldExclusion && heldWhitelist);
    Start(1);
    const std::string notRead = "; it has not been read since the start-up, so mail it could exempt is passed over "
                                "until it is read.";
    auto lines = Texts(MainLines());
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("22001|1|*  Flarewatch Protection could not read " + exclusion + notRead, lines[2]);
    EXPECT_EQ("22001|1|*  Flarewatch Protection could not read " + whitelist + notRead, lines[3]);
    EXPECT_EQ("22001|1|*  Flarewatch Protection engine is ready for use.", lines[4]);

    int count = 0;
    // The outcome of a spam message: "refused", "exempt" (not classified,
    // no line) or "held back" (not classified, the pass-over line).
    auto outcome = [&](const char* envelopeSender, const char* recipient) {
        MessageSpec m = Addressed(envelopeSender, envelopeSender, recipient);
        m.name = "held" + std::to_string(++count);
        m.directive = "class=4";
        const std::string path = WriteMessage(install_.queue, m);
        const std::string control = ReadFileBytes(doubles::ControlPathOf(path));
        const long before = sdk_.CallCount("CSDKMain_ClassifyMessage");
        auto o = Classify(path);
        const bool classified = sdk_.CallCount("CSDKMain_ClassifyMessage") > before;
        if (classified)
            return std::string(o.fileLeft ? "classified, kept" : "refused");
        if (!o.fileLeft || control != ReadFileBytes(doubles::ControlPathOf(path)))
            return std::string("touched without a classification");
        const auto texts = Texts(o.lines);
        if (texts.empty())
            return std::string("exempt");
        if (texts == std::vector<std::string>{"22001|1|*  Flarewatch Protection: an address list has not been read "
                                              "yet; the message is passed over."})
            return std::string("held back");
        return "lines: " + texts[0];
    };
    const char* const plain = "plain@other.example";
    EXPECT_EQ("held back", outcome("white@sender.example", plain));
    EXPECT_EQ("held back", outcome(plain, "excluded@rcpt.example"));
    EXPECT_EQ("held back", outcome(plain, plain));
    // With the exclusion lists off only the whitelist could exempt mail.
    install_.SetSetting("UseExcludeList", "No");
    EXPECT_EQ("held back", outcome(plain, plain));

    heldWhitelist.reset();
    EXPECT_TRUE(WaitUntil([&] { return outcome(plain, plain) == "refused"; }, 30000))
        << "the released whitelist was never read";
    EXPECT_EQ("exempt", outcome("white@sender.example", plain));
    // The exclusion file is still unread: with the lists on, mail is held back again.
    install_.SetSetting("UseExcludeList", "Yes");
    EXPECT_EQ("held back", outcome(plain, plain));

    heldExclusion.reset();
    EXPECT_TRUE(WaitUntil([&] { return outcome(plain, plain) == "refused"; }, 30000))
        << "the released exclusion file was never read";
    EXPECT_EQ("exempt", outcome(plain, "excluded@rcpt.example"));
    EXPECT_EQ("exempt", outcome("white@sender.example", plain));
    for (const auto& l : Texts(MainLines()))
        EXPECT_EQ(std::string::npos, l.find("previous entries")) << l;
}
