// The address lists as classification uses them: per-domain switches, the
// exclusion switch, the spam-trap file by host version, and the watcher.
#include "PluginFixture.h"

#include "DoubleProcess.h"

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

TEST_F(PluginTest, ATouchedListFileReloadsAllListsWithinTheWatchPeriod)
{
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    MessageSpec m;
    m.recipients = {"late@rcpt.example"};
    m.sender = m.envelopeSender = "late@sender.example";
    ASSERT_TRUE(Classified(this, host_, plugin_, sdk_, WriteMessage(install_.queue, m)));
    // The exclusion file changes: the next period reloads every list.
    WriteFileBytes(install_.app + "CfSpamExcludes.dat", "to late@rcpt.example\r\n");
    const DWORD start = ::GetTickCount();
    bool reloaded = WaitUntil([&] { return !Classified(this, host_, plugin_, sdk_, WriteMessage(install_.queue, m)); }, 8000);
    EXPECT_TRUE(reloaded);
    EXPECT_LT(::GetTickCount() - start, 6500u);
    // A file removed counts as a change too.
    ::DeleteFileA((install_.app + "CfSpamExcludes.dat").c_str());
    EXPECT_TRUE(WaitUntil([&] { return Classified(this, host_, plugin_, sdk_, WriteMessage(install_.queue, m)); }, 8000));
    // The shut-down returns at once although the watcher waits in its 5000-ms period.
    const DWORD stopStart = ::GetTickCount();
    Stop();
    EXPECT_LT(::GetTickCount() - stopStart, 1500u);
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
