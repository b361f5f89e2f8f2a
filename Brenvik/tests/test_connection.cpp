// The SDK's connection string and the control file's path.
#include <gtest/gtest.h>

#include "BrenvikTestSupport.h"
#include "Classify.h"
#include "DoubleProcess.h"

using namespace brenvik;

// The expected strings show how the settings file is used: with no file, the defaults
// VODCacheMaxEntries=10000 and ClassCacheMaxEntries=1000 apply and there is no ManualCaching part.
TEST(ConnectionString, CachingPairsAndProxyPart)
{
    const std::string folder = doubles::ScratchFolder("connection");
    const std::string ini = folder + "\\Plugins.dat";
    const std::string base = std::string("ServerAddress=flw%d.asap.orvanetech.example;TempDir=C:\\Plug\\Flarewatch Protection\\");
    ProxySettings none;
    EXPECT_EQ(base + ";VODCacheMaxEntries=10000;ClassCacheMaxEntries=1000",
              BuildConnectionString("C:\\Plug", ini, true, none));

    bt::WriteFileBytes(ini, "[Flarewatch Protection]\r\nManualCaching=1\r\nVODCacheMaxEntries=\r\nClassCacheMaxEntries=77\r\n");
    // ManualCaching=1 is passed on, an empty VODCacheMaxEntries falls back to 10000, and 77 is
    // taken as given.
    EXPECT_EQ(base + ";ManualCaching=1;VODCacheMaxEntries=10000;ClassCacheMaxEntries=77",
              BuildConnectionString("C:\\Plug", ini, true, none));
    // ManualCaching=2 leaves no ManualCaching part, and a missing ClassCacheMaxEntries gives 1000.
    bt::WriteFileBytes(ini, "[Flarewatch Protection]\r\nManualCaching=2\r\nVODCacheMaxEntries=5\r\n");
    const std::string tail = ";VODCacheMaxEntries=5;ClassCacheMaxEntries=1000";
    EXPECT_EQ(base + tail, BuildConnectionString("C:\\Plug", ini, true, none));

    ProxySettings p;
    p.use = true;
    p.address = "proxy.example";
    p.port = 3128;
    p.mode = "Basic";
    p.user = "u";
    p.password = "secret";
    EXPECT_EQ(base + tail + ";ProxyAccess=1;ProxyServerAddress=proxy.example;ProxyPort=3128;UseProxyAuth=Basic"
                            ";ProxyUserName=u;ProxyPassword=secret",
              BuildConnectionString("C:\\Plug", ini, true, p));
    // With NTLM the user name and password go out empty even though both are set.
    p.mode = "NTLM";
    EXPECT_EQ(base + tail + ";ProxyAccess=1;ProxyServerAddress=proxy.example;ProxyPort=3128;UseProxyAuth=NTLM"
                            ";ProxyUserName=;ProxyPassword=",
              BuildConnectionString("C:\\Plug", ini, true, p));
    // Not usable, switched off, or without an address: no proxy part.
    EXPECT_EQ(base + tail, BuildConnectionString("C:\\Plug", ini, false, p));
    p.use = false;
    EXPECT_EQ(base + tail, BuildConnectionString("C:\\Plug", ini, true, p));
    p.use = true;
    p.address.clear();
    EXPECT_EQ(base + tail, BuildConnectionString("C:\\Plug", ini, true, p));
}

TEST(ControlPath, ReplacesTheFileNamesExtension)
{
    // Only the extension of the file name itself is replaced: a dot in a folder name does not
    // count, so ".ctl" is appended there, and an empty path stays empty.
    const struct { const char* message; const char* control; } cases[] = {
        {"C:\\Q\\Inbound\\abc.msg", "C:\\Q\\Inbound\\abc.ctl"},
        {"C:\\Q\\Inbound\\abc.d.tmp", "C:\\Q\\Inbound\\abc.d.ctl"},
        {"C:\\Q\\In.bound\\abc", "C:\\Q\\In.bound\\abc.ctl"},
        {"abc", "abc.ctl"},
        {"C:\\Q\\.msg", "C:\\Q\\.ctl"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.control, ControlPathFor(c.message)) << c.message;
    EXPECT_EQ("", ControlPathFor(nullptr));
    // The path is 3 + 252 + 4 = 259 characters, the longest that still gets a control path.
    const std::string longPath = "C:\\" + std::string(252, 'q') + ".msg";   // 259 characters
    EXPECT_EQ(259u, longPath.size());
    EXPECT_EQ("C:\\" + std::string(252, 'q') + ".ctl", ControlPathFor(longPath.c_str()));
    // At 260 characters the result is empty rather than a truncated path.
    EXPECT_EQ("", ControlPathFor((longPath + "x").c_str()));
}
