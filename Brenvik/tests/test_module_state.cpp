// What the library fixes when it is loaded: the host's version number and the
// files under the host's folder and root.
#include <gtest/gtest.h>

#include "BrenvikModule.h"
#include "BrenvikTestSupport.h"

using namespace brenvik;

TEST(ModuleState, HostVersionNumbers)
{
    // The cases fit major*100 + minor*10 + patch: "10.9.9" gives 1099. A leading 'v' and a
    // trailing letter are passed over, and text with no digits gives 0.
    const struct { const char* text; int number; } cases[] = {
        {"9.6.0", 960}, {"v9.6.0", 960}, {"9.5.2", 952}, {"11.0.0", 1100}, {"", 0},
        {"beta", 0},    {"10.9.9", 1099}, {"9.6.0a", 960}, {"9", 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.number, ParseHostVersion(c.text)) << c.text;
}

TEST(ModuleState, FoldersFilesAndVersionFromTheRegistry)
{
    const struct {
        const char* appPath;
        const char* version;
        const char* hostFolder;
        const char* rules;
        int number;
    } cases[] = {
        {"C:\\Quillmar\\App", "9.6.0", "C:\\Quillmar\\App\\", "C:\\Quillmar\\SpamAssassin\\Rules\\local.cf", 960},
        {"C:\\Quillmar\\App\\", "v9.6.0", "C:\\Quillmar\\App\\", "C:\\Quillmar\\SpamAssassin\\Rules\\local.cf", 960},
        {"C:\\Quillmar\\app\\", "9.5.2", "C:\\Quillmar\\app\\", "C:\\Quillmar\\SpamAssassin\\Rules\\local.cf", 952},
        {"D:\\Mail", "11.0.0", "D:\\Mail\\", "D:\\Mail\\SpamAssassin\\Rules\\local.cf", 1100},
        {nullptr, nullptr, "\\", "\\SpamAssassin\\Rules\\local.cf", 0},
        {"C:\\Q\\App", "9.6.0.1234", "C:\\Q\\App\\", "C:\\Q\\SpamAssassin\\Rules\\local.cf", 0},  // too long: empty
        {"C:\\Q\\App", "none", "C:\\Q\\App\\", "C:\\Q\\SpamAssassin\\Rules\\local.cf", 0},
    };
    for (const auto& c : cases) {
        bt::SetHostValue("AppPath", c.appPath);
        bt::SetHostValue("Version", c.version);
        // Both registry values are set before each attach, and DetachModule closes each round, so
        // every case is checked on an attach of its own.
        ASSERT_TRUE(AttachModule(::GetModuleHandleA(nullptr)));
        const ModuleState& m = Module();
        EXPECT_EQ(c.hostFolder, m.hostFolder) << (c.appPath ? c.appPath : "(none)");
        EXPECT_EQ(std::string(c.hostFolder) + "Plugins.dat", m.settingsFile);
        EXPECT_EQ(std::string(c.hostFolder) + "Domains.dat", m.domainsFile);
        EXPECT_EQ(std::string(c.hostFolder) + "Gateways.dat", m.gatewaysFile);
        EXPECT_EQ(c.rules, m.rulesFile);
        EXPECT_EQ(c.number, m.hostVersion) << (c.version ? c.version : "(none)");
        // The handle passed is the process's own module, and the plug-in folder is expected to be
        // the folder of the test binaries.
        EXPECT_EQ(bt::BinDir(), m.pluginFolder);
        // Missing settings: the defaults go into the block.
        EXPECT_FALSE(PluginEnabled());
        EXPECT_EQ(1, PluginLogFlag());
        EXPECT_EQ(0u, m.maxScanSize);
        DetachModule(false);
    }
}
