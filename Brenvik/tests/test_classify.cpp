// Classification of messages through the real plug-in: verdicts, refusals,
// the report lines, pass-overs, what reaches the SDK, and SDK failures.
#include "PluginFixture.h"

#include <cstring>
#include <thread>

#include "AsapSdkApi.h"
#include "DoubleProcess.h"
#include "Raii.h"
#include "SuiteMessages.h"

using namespace bt;

namespace {

// Expect keeps the text of the last refusal it records, and findings are checked in the order
// spam, virus, IWF. When several are refused, the IWF text wins over the virus text, and the virus
// text wins over the spam text.
const char* const kSpamText = "Sorry, message looks like spam or phish to me (FLW)";
const char* const kVirusText = "Sorry, message likely to contain a virus (FLW)";
const char* const kIwfText = "Sorry, message contains IWF listed content (FLW)";

// One set of the plug-in's refusal settings. Apply writes each flag as "Yes" or "No" under its
// setting name.
struct Switches {
    const char* name;
    bool refuseSpam, refuseBulk, refuseVirus, refuseIwf, closeConnection;
};

// Class 2 is Suspect, 3 is bulk and 4 is confirmed spam. Every other code, including the 0 the
// tests use, reads as Clean.
const char* SpamWord(int c) { return c == 2 ? "Suspect" : c == 3 ? "Spam (bulk)" : c == 4 ? "Spam (confirmed)" : "Clean"; }

// What the plug-in must leave for one message: keys, file, lines.
struct Expected {
    // The keys expected in the control file. A key is present only for a finding, plus
    // ErrorMessage and CloseConnection once something is refused.
    std::map<std::string, std::string> keys;
    // True when any finding is refused; the caller compares its negation with the outcome's
    // fileLeft.
    bool deleted = false;
    // The report lines in order: five common lines, then an IWF line and one summary line that
    // depend on the version.
    std::vector<std::string> lines;
};

// Example: class 3, level 2, flags 2 with the defaults set (spam, virus and IWF refused, bulk not)
// gives SpamResult=1, VirusResult=2 and IWFResult=2. The IWF text becomes ErrorMessage,
// CloseConnection is "Yes" and the message is deleted.
Expected Expect(int cls, int level, int flags, const Switches& s, int version, const std::string& ref,
                const std::string& messageId)
{
    Expected e;
    const char* lastText = nullptr;
    // Records "2" for a refused finding and "1" for one found but let through. A refused finding
    // also marks the message deleted and makes its text the latest.
    auto finding = [&](const char* key, bool refuse, const char* text) {
        e.keys[key] = refuse ? "2" : "1";
        if (refuse) {
            lastText = text;
            e.deleted = true;
        }
    };
    // Confirmed spam is refused whenever RefuseSpam is on.
    if (cls == 4)
        finding("SpamResult", s.refuseSpam, kSpamText);
    // Bulk spam is refused only when both RefuseSpam and RefuseBulkMail are on. Class 2 and class
    // 0 add no SpamResult key at all.
    if (cls == 3)
        finding("SpamResult", s.refuseSpam && s.refuseBulk, kSpamText);
    // Threat levels 1 to 3 count as infected; the tests use 0 (clean) and 2 (infected).
    if (level >= 1 && level <= 3)
        finding("VirusResult", s.refuseVirus, kVirusText);
    // Only the bit with value 2 in flags marks IWF listing, so flags 0 gives iwf 0 and flags 2
    // gives iwf 1.
    const int iwf = (flags & 2) ? 1 : 0;
    if (iwf)
        finding("IWFResult", s.refuseIwf, kIwfText);
    // ErrorMessage and CloseConnection appear only when at least one finding was refused.
    if (lastText) {
        e.keys["ErrorMessage"] = lastText;
        e.keys["CloseConnection"] = s.closeConnection ? "Yes" : "No";
    }
    const std::string w = "22001|1|";
    e.lines = {w + "Passing message through Flarewatch Protection...", w + "*  Message-ID: " + messageId,
               w + "*  Reference-ID: " + ref,
               w + "*  Virus result: " + std::to_string(level) + " - " + (level >= 1 && level <= 3 ? "Infected" : "Clean"),
               w + "*  Spam result: " + std::to_string(cls) + " - " + SpamWord(cls)};
    // Hosts at 960 or higher get a real IWF line and a 22004 summary, for example "22004|1|_st=4
    // _vt=2 _iwf=1 _ref=R5-960". Older hosts get a placeholder line and a 22002 summary with a
    // fixed 0 in the IWF slot, for example "22002|1|4/2/0/R5-959".
    if (version >= 960) {
        e.lines.push_back(w + "*  IWF result: " + std::to_string(iwf) + " - " + (iwf ? "Listed" : "Clean"));
        e.lines.push_back("22004|1|_st=" + std::to_string(cls) + " _vt=" + std::to_string(level) +
                          " _iwf=" + std::to_string(iwf) + " _ref=" + ref);
    } else {
        e.lines.push_back(w + "*  IWF result: (requires Quillmar 9.60 or higher)");
        e.lines.push_back("22002|1|" + std::to_string(cls) + "/" + std::to_string(level) + "/0/" + ref);
    }
    return e;
}

// Called before each switch set's messages are written, so every classification in that batch sees
// these settings.
void Apply(const HostInstall& h, const Switches& s)
{
    h.SetSetting("RefuseSpam", s.refuseSpam ? "Yes" : "No");
    h.SetSetting("RefuseBulkMail", s.refuseBulk ? "Yes" : "No");
    h.SetSetting("RefuseVirus", s.refuseVirus ? "Yes" : "No");
    h.SetSetting("RefuseIWF", s.refuseIwf ? "Yes" : "No");
    h.SetSetting("CloseConnection", s.closeConnection ? "Yes" : "No");
}

}  // namespace

TEST_F(PluginTest, VerdictsRefusalsAndReportLines)
{
    // The defaults refuse spam, viruses and IWF content but not bulk mail; the third set adds bulk
    // and keeps the connection open.
    const Switches switchSets[] = {
        {"defaults", true, false, true, true, true},
        {"nothing refused", false, false, false, false, true},
        {"bulk refused, connection kept", true, true, true, true, false},
    };
    // Each version gets its own install, named after the version, and the plug-in is loaded and
    // unloaded once per version. Expect compares the version number with 960 to pick the expected
    // IWF and summary lines.
    for (int version : {959, 960}) {
        install_.Create(std::string("verdicts") + std::to_string(version), version == 960 ? "9.6.0" : "9.5.9");
        install_.SetSetting("Enable", "Yes");
        ASSERT_TRUE(LoadPlugin());
        Start();
        // The returned lines are discarded, so lines written at start are not compared with the
        // verdict lines.
        MainLines();
        for (const Switches& s : switchSets) {
            Apply(install_, s);
            std::vector<std::string> paths;
            struct Row { int cls, level, flags; std::string ref, id; };
            std::vector<Row> rows;
            // Four classes, two levels and two flag values make 16 messages per switch set. The
            // row index makes each reference, Message-ID and file name unique.
            for (int cls : {0, 2, 3, 4})
                for (int level : {0, 2})
                    for (int flags : {0, 2}) {
                        MessageSpec m;
                        // The reference embeds the row index and version, for example "R5-960", so
                        // a line can be matched to its message.
                        Row r{cls, level, flags, "R" + std::to_string(rows.size()) + "-" + std::to_string(version),
                              "<m" + std::to_string(rows.size()) + "@x.example>"};
                        m.name = std::string(s.name) + std::to_string(rows.size());
                        m.directive = "class=" + std::to_string(cls) + " level=" + std::to_string(level) +
                                      " flags=" + std::to_string(flags) + " ref=" + r.ref;
                        m.messageId = r.id;
                        paths.push_back(WriteMessage(install_.queue, m));
                        rows.push_back(r);
                    }
            // Outcomes are indexed like paths, so rows[i] and outcomes[i] describe the same
            // message.
            auto outcomes = ClassifyAll(paths);
            for (size_t i = 0; i < rows.size(); ++i) {
                const Row& r = rows[i];
                SCOPED_TRACE(std::string(s.name) + " version " + std::to_string(version) + " class " +
                             std::to_string(r.cls) + " level " + std::to_string(r.level) + " flags " +
                             std::to_string(r.flags));
                Expected e = Expect(r.cls, r.level, r.flags, s, version, r.ref, r.id);
                EXPECT_EQ(e.keys, outcomes[i].keys);
                // The message file must remain exactly when no finding was refused.
                EXPECT_EQ(!e.deleted, outcomes[i].fileLeft);
                EXPECT_EQ(e.lines, Texts(outcomes[i].lines));
            }
        }
        Stop();
        // After Stop, no SDK object may still be alive.
        EXPECT_EQ(0, sdk_.LiveTotal());
        plugin_.Unload();
    }
}

TEST_F(PluginTest, EachPassOverLeavesEverythingAsItWas)
{
    // The whitelist rule and the exclusion file, with one "from" entry and one "to" entry, are
    // written before the plug-in loads.
    bt::WriteFileBytes(install_.rules + "80_Quillmar_whitelist.cf", "whitelist_from trusted@white.example\r\n");
    bt::WriteFileBytes(install_.app + "CfSpamExcludes.dat",
                       "from excluded@sender.example\r\nto excluded@rcpt.example\r\n");
    // With a limit of 400, the 401-byte body below is one byte over.
    install_.SetSetting("MaxScanSize", "400");
    ASSERT_TRUE(LoadPlugin());
    Start();
    MainLines();

    struct Case {
        const char* name;
        std::function<void(MessageSpec&)> shape;
        const char* setting;
        const char* value;
    };
    // Each case shapes a message that the plug-in must leave untouched even though its directive
    // reports spam, a virus and IWF content.
    const Case cases[] = {
        {"trusted remote address", [](MessageSpec& m) { m.extraParameters = "RemoteIPTrusted=Yes\r\n"; }, nullptr, nullptr},
        {"path or crypto approved", [](MessageSpec& m) { m.extraParameters = "PathOrCryptoApproved=1\r\n"; }, nullptr, nullptr},
        {"whitelisted envelope sender", [](MessageSpec& m) { m.envelopeSender = "TRUSTED@white.example"; }, nullptr, nullptr},
        {"excluded envelope sender", [](MessageSpec& m) { m.envelopeSender = "excluded@sender.example"; }, nullptr, nullptr},
        {"excluded sender", [](MessageSpec& m) { m.sender = "excluded@sender.example"; }, nullptr, nullptr},
        {"one excluded recipient",
         [](MessageSpec& m) { m.recipients = {"a@rcpt.example", "<x>|1 excluded@rcpt.example", "c@rcpt.example"}; },
         nullptr, nullptr},
        {"message above the size limit", [](MessageSpec& m) { m.body = std::string(401, 'x'); }, nullptr, nullptr},
        {"disabled in the block", [](MessageSpec&) {}, "block", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSpec m;
        // The case's index, taken by pointer difference, keeps the file names distinct.
        m.name = std::string("pass") + std::to_string(&c - cases);
        m.directive = "class=4 level=3 flags=2";
        c.shape(m);
        const std::string path = WriteMessage(install_.queue, m);
        const std::string ctl = doubles::ControlPathOf(path);
        const std::string before = ReadFileBytes(ctl);
        // Only the presence of setting matters here: it switches the block off around the one
        // call. The value field is not read.
        if (c.setting)
            SetBlockEnable(false);
        // Counting before and after shows that the SDK was never asked to classify the message.
        const long classified = sdk_.CallCount("CSDKMain_ClassifyMessage");
        auto o = Classify(path);
        if (c.setting)
            SetBlockEnable(true);
        EXPECT_TRUE(o.fileLeft);
        EXPECT_TRUE(o.lines.empty());
        // The control file must be byte-for-byte as it was written.
        EXPECT_EQ(before, ReadFileBytes(ctl));
        EXPECT_EQ(classified, sdk_.CallCount("CSDKMain_ClassifyMessage"));
    }

    // A missing control file, a null path and an over-long path.
    MessageSpec m;
    m.name = "nocontrol";
    const std::string path = WriteMessage(install_.queue, m);
    ::DeleteFileA(doubles::ControlPathOf(path).c_str());
    EXPECT_TRUE(Classify(path).lines.empty());
    // A null path and a path with 300 extra characters go straight to Inline. The two checks after
    // this show neither writes a line nor reaches the SDK.
    plugin_.Inline(host_.MainWindow(), nullptr);
    const std::string longPath = install_.queue + std::string(300, 'q') + ".msg";
    plugin_.Inline(host_.MainWindow(), longPath.c_str());
    EXPECT_TRUE(MainLines().empty());
    // Zero over the whole test, since every message so far was passed over.
    EXPECT_EQ(0, sdk_.CallCount("CSDKMain_ClassifyMessage"));

    // The same message is classified with the trust switches off, at the size limit.
    install_.SetSetting("SkipTrustedIPs", "No");
    MessageSpec trusted;
    trusted.name = "trusted-classified";
    trusted.extraParameters = "RemoteIPTrusted=Yes\r\n";
    // Exactly 400 bytes: at the size limit, not above it.
    trusted.body = std::string(400 - 0, 'y');
    auto o = Classify(WriteMessage(install_.queue, trusted));
    // Seven lines, as Expect builds them: five common lines, an IWF line and a summary line.
    EXPECT_EQ(7u, Texts(o.lines).size());
}

TEST_F(PluginTest, WhatReachesTheSdk)
{
    ASSERT_TRUE(LoadPlugin());
    Start();
    MessageSpec m;
    m.name = "envelope";
    // A body of 200000 bytes, whose size the SDK must report and read in full.
    m.body = std::string(200000, 'b') + "\r\nend\r\n";
    m.envelopeSender = "env@sender.example";
    m.sender = "hdr@sender.example";
    m.remoteIp = "198.51.100.7";
    m.recipients = {"plain@r.example", "<one>|two@r.example", "x y@r.example", "a|b c@r.example",
                    std::string(240, 'l') + "@r.example", "n\xE9@r.example"};
    const std::string path = WriteMessage(install_.queue, m);
    MessageSpec fallback;
    fallback.name = "fallback";
    // With an empty envelope sender, the header sender is what the SDK receives.
    fallback.envelopeSender = "";
    fallback.sender = "hdr@sender.example";
    MessageSpec missing;
    missing.name = "missingfile";
    // The message file is written and then deleted, so only the file itself is missing.
    const std::string missingPath = WriteMessage(install_.queue, missing);
    ::DeleteFileA(missingPath.c_str());
    // Three separate batches fix the order of sdk_.Messages(): the envelope message, then the
    // fallback, then the missing file.
    ClassifyAll({path});
    ClassifyAll({WriteMessage(install_.queue, fallback)});
    ClassifyAll({missingPath});

    auto msgs = sdk_.Messages();
    ASSERT_EQ(3u, msgs.size());
    EXPECT_STREQ("env@sender.example", msgs[0].mailfrom);
    EXPECT_STREQ("198.51.100.7", msgs[0].senderIp);
    EXPECT_EQ("plain@r.example\ntwo@r.example\ny@r.example\nc@r.example\n" + std::string(240, 'l') +
                  "@r.example\nn\xE9@r.example\n",
              std::string(msgs[0].recipients));
    EXPECT_EQ(1, msgs[0].classifyFlag);
    const unsigned long long size = ReadFileBytes(path).size();
    // The size reported, the bytes read and the file's length must all agree.
    EXPECT_EQ(size, msgs[0].sizeReported);
    EXPECT_EQ(size, msgs[0].bytesRead);
    EXPECT_STREQ("hdr@sender.example", msgs[1].mailfrom);
    // A message file that cannot be opened is an empty stream.
    EXPECT_EQ(0u, msgs[2].sizeReported);
    EXPECT_EQ(0u, msgs[2].bytesRead);
    EXPECT_EQ(ASAP_OK, msgs[2].result);
    EXPECT_EQ(0, sdk_.LiveTotal());
}

TEST_F(PluginTest, AnSdkFailureAtEachStep)
{
    // Logging off in the block: the error line follows it, the separator does not.
    install_.SetSetting("InlineFuncUsesPluginLog", "No");
    ASSERT_TRUE(LoadPlugin());
    Start();
    MainLines();
    // The sixteen SDK calls on the classification path. Each one is made to fail once for its own
    // message.
    const char* const steps[] = {
        "CSDKMain_CreateMessage",     "CSDKMessage_GetEnvelope",     "CSDKEnvelope_SetMailfrom",
        "CSDKEnvelope_SetSenderIP",   "CSDKEnvelope_GetRecipients",  "CSDKRecipients_Add",
        "CSDKStream_Create",          "CSDKStream_SetSeekCallback",  "CSDKStream_SetGetSizeCallback",
        "CSDKStream_SetReadCallback", "CSDKMessage_SetStream",       "CSDKMain_ClassifyMessage",
        "CSDKClass_GetClass",         "CSDKClass_GetVirusThreatLevel", "CSDKClass_GetFlags",
        "CSDKClass_GetRefId",
    };
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        MessageSpec m;
        m.name = step;
        m.directive = "class=4 level=2 flags=2";
        const std::string path = WriteMessage(install_.queue, m);
        const std::string before = ReadFileBytes(doubles::ControlPathOf(path));
        sdk_.FailNext(step, 1);
        auto o = Classify(path);
        auto lines = Texts(o.lines);
        // Exactly two lines: the error naming the failed call, then the separator.
        ASSERT_EQ(2u, lines.size());
        // The error line carries "0" where verdict lines carry "1".
        EXPECT_EQ(0u, lines[0].find("22001|0|*  Flarewatch Protection Error: ")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(step)) << lines[0];
        EXPECT_EQ("22001|1|----------", lines[1]);
        EXPECT_TRUE(o.fileLeft);
        EXPECT_EQ(before, ReadFileBytes(doubles::ControlPathOf(path)));
        EXPECT_EQ(0, sdk_.LiveTotal());
        // Every object made for the message is released, while the one main object stays alive
        // across messages.
        EXPECT_EQ(1, sdk_.LiveObjects(ASAP_KIND_MAIN));
    }
    // A classification that times out.
    MessageSpec slow;
    slow.name = "timeout";
    // A 50 ms timeout makes the classification fail with code 3, which the error line must name.
    slow.directive = "class=4 timeout=50";
    auto o = Classify(WriteMessage(install_.queue, slow));
    auto lines = Texts(o.lines);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("22001|0|*  Flarewatch Protection Error: CSDKMain_ClassifyMessage failed with code 3"))
        << lines[0];
    EXPECT_TRUE(o.fileLeft);
    // The connection string never shows in a line.
    for (const auto& l : lines)
        EXPECT_EQ(std::string::npos, l.find("ServerAddress="));
}

// A control file that another handle holds without sharing: while it is
// read, every message is passed over with one line (its trust marks and
// addresses are unknown, so none is refused or classified by a guess);
// while the verdict is written, the message is kept and the line says so.
TEST_F(PluginTest, AControlFileThatCannotBeReadOrWrittenKeepsTheMessage)
{
    bt::WriteFileBytes(install_.rules + "80_Quillmar_whitelist.cf", "whitelist_from trusted@white.example\r\n");
    bt::WriteFileBytes(install_.app + "CfSpamExcludes.dat", "to excluded@rcpt.example\r\n");
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    MainLines();
    // A share mode of 0 keeps every other open, read or write, out while the handle lives; the
    // handle closes when its FileHandle goes out of scope.
    auto hold = [](const std::string& path) {
        return raii::FileHandle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    };

    // 1. Held during the whole call.
    struct Case {
        const char* name;
        std::function<void(MessageSpec&)> shape;
    };
    const Case cases[] = {
        {"whitelisted sender", [](MessageSpec& m) { m.envelopeSender = "trusted@white.example"; }},
        {"excluded recipient", [](MessageSpec& m) { m.recipients = {"excluded@rcpt.example"}; }},
        {"trusted remote address", [](MessageSpec& m) { m.extraParameters = "RemoteIPTrusted=Yes\r\n"; }},
        {"no exemption", [](MessageSpec&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSpec m;
        m.name = std::string("held") + std::to_string(&c - cases);
        m.directive = "class=4 level=2 flags=2";
        c.shape(m);
        const std::string path = WriteMessage(install_.queue, m);
        const std::string ctl = doubles::ControlPathOf(path);
        const std::string before = ReadFileBytes(ctl);
        const long classified = sdk_.CallCount("CSDKMain_ClassifyMessage");
        doubles::MessageOutcome o;
        {
            raii::FileHandle held = hold(ctl);
            ASSERT_TRUE(held);
            o = Classify(path);
        }
        EXPECT_TRUE(o.fileLeft);
        EXPECT_EQ(before, ReadFileBytes(ctl));
        EXPECT_EQ(classified, sdk_.CallCount("CSDKMain_ClassifyMessage"));
        EXPECT_EQ((std::vector<std::string>{"22001|1|*  Flarewatch Protection Error: the control file " + ctl +
                                            " could not be read; the message is passed over."}),
                  Texts(o.lines));
    }

    // 2. Taken by another handle once the classification has begun, and held
    // until the call returns: the verdict cannot be written.
    MessageSpec m;
    m.name = "held-verdict";
    // The 3000 ms delay leaves the holder thread time to take the control file while the
    // classification is still running.
    m.directive = "class=4 level=2 delay=3000";
    const std::string path = WriteMessage(install_.queue, m);
    const std::string ctl = doubles::ControlPathOf(path);
    const std::string before = ReadFileBytes(ctl);
    const long classified = sdk_.CallCount("CSDKMain_ClassifyMessage");
    // A manual-reset event, unset until Classify returns. The holder uses it both to check its
    // timing and to know when to let go.
    raii::Handle returned(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    volatile bool heldInTime = false;
    std::thread holder([&] {
        // A rise in the classify count shows the classification has begun; after 60 s without one,
        // the holder gives up and heldInTime stays false.
        if (!WaitUntil([&] { return sdk_.CallCount("CSDKMain_ClassifyMessage") > classified; }, 60000))
            return;
        raii::FileHandle held = hold(ctl);
        // True only when the file was taken and Classify had not yet returned.
        heldInTime = held && ::WaitForSingleObject(returned.get(), 0) == WAIT_TIMEOUT;
        ::WaitForSingleObject(returned.get(), 120000);
    });
    auto o = Classify(path);
    ::SetEvent(returned.get());
    holder.join();
    ASSERT_TRUE(heldInTime) << "the control file was not taken while the message was classified";
    EXPECT_TRUE(o.fileLeft) << "the message was deleted without its refusal in the control file";
    EXPECT_EQ(before, ReadFileBytes(ctl));
    auto lines = Texts(o.lines);
    // The seven verdict lines plus the write error. Index 6 is the 22004 summary, where the
    // directive's missing flags give _iwf=0.
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ(0u, lines[6].find("22004|1|_st=4 _vt=2 _iwf=0 _ref=")) << lines[6];
    EXPECT_EQ("22001|1|*  Flarewatch Protection Error: the verdict could not be written to " + ctl +
                  "; the message is kept.",
              lines[7]);

    // Free again: the same message is refused and deleted.
    o = Classify(path);
    EXPECT_FALSE(o.fileLeft);
    EXPECT_EQ("2", o.keys["SpamResult"]);
    EXPECT_EQ("2", o.keys["VirusResult"]);
}

// Control files of odd forms, with a message the service calls spam: a
// folder of the control file's name is passed over with a line; a read-only
// control file takes no verdict, so the message is kept and the line says
// so (or, where the write goes through, the message goes only with its
// whole refusal written); an empty one is read as no marks and no addresses and takes the whole
// refusal.
TEST_F(PluginTest, ControlFilesOfOddForms)
{
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    MainLines();
    enum class Expect { PassedOver, Kept, Refused };
    struct Case {
        const char* name;
        std::function<void(const std::string& ctl)> shape;
        Expect expect;
    };
    const Case cases[] = {
        {"a folder",
         [](const std::string& ctl) {
             ::DeleteFileA(ctl.c_str());
             ::CreateDirectoryA(ctl.c_str(), nullptr);
         },
         Expect::PassedOver},
        {"read-only", [](const std::string& ctl) { ::SetFileAttributesA(ctl.c_str(), FILE_ATTRIBUTE_READONLY); },
         Expect::Kept},
        {"empty", [](const std::string& ctl) { bt::WriteFileBytes(ctl, ""); }, Expect::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSpec m;
        m.name = std::string("odd") + std::to_string(&c - cases);
        m.directive = "class=4 level=0";
        const std::string path = WriteMessage(install_.queue, m);
        const std::string ctl = doubles::ControlPathOf(path);
        c.shape(ctl);
        // A folder cannot be read as a file, so no bytes are kept to compare for that case.
        const std::string before = c.expect == Expect::PassedOver ? "" : ReadFileBytes(ctl);
        const long classified = sdk_.CallCount("CSDKMain_ClassifyMessage");
        auto o = Classify(path);
        auto lines = Texts(o.lines);
        switch (c.expect) {
        case Expect::PassedOver:
            EXPECT_TRUE(o.fileLeft);
            EXPECT_EQ(classified, sdk_.CallCount("CSDKMain_ClassifyMessage"));
            EXPECT_EQ((std::vector<std::string>{"22001|1|*  Flarewatch Protection Error: the control file " + ctl +
                                                " could not be read; the message is passed over."}),
                      lines);
            ::RemoveDirectoryA(ctl.c_str());
            break;
        case Expect::Kept:
            // The platform refuses the write; a root user under Wine may be
            // let through, and then the whole refusal must be in the file.
            if (o.fileLeft) {
                EXPECT_EQ(before, ReadFileBytes(ctl));
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ("22001|1|*  Flarewatch Protection Error: the verdict could not be written to " + ctl +
                              "; the message is kept.",
                          lines.back());
            } else {
                EXPECT_EQ("2", o.keys["SpamResult"]) << "the message was deleted without its refusal";
                EXPECT_EQ("Yes", o.keys["CloseConnection"]);
            }
            ::SetFileAttributesA(ctl.c_str(), FILE_ATTRIBUTE_NORMAL);
            break;
        case Expect::Refused:
            EXPECT_FALSE(o.fileLeft);
            // An empty control file still leads to exactly one classification.
            EXPECT_EQ(classified + 1, sdk_.CallCount("CSDKMain_ClassifyMessage"));
            EXPECT_EQ("2", o.keys["SpamResult"]);
            EXPECT_EQ("Yes", o.keys["CloseConnection"]);
            break;
        }
    }
}
