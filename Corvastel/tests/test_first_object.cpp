// A host's first settings objects, each run in a fresh process of its own
// (FirstObjectClient): the process's first object made while another thread
// starts COM, two threads making objects and putting values, and the
// settings sheet shown through the DLL. Loading the server and making an
// object never wait on another thread's start of COM, and never load the
// libraries that only the sheet needs.
#include <gtest/gtest.h>
#include "CfgTestSupport.h"

using namespace cfgtest;

namespace {

int RegisterServerDll(bool unregister) {
    return cfgtest::Run(std::string("regsvr32.exe /s ") + (unregister ? "/u " : "") + "\"" + BinDir() +
                            "\\Corvastel.dll\"",
                        60000);
}

// Runs the client in one mode; its own bound ends a hung run (exit code 3)
// well inside this one.
int RunFirstObjectClient(const char* mode, std::string* out) {
    out->clear();
    return cfgtest::Run("\"" + BinDir() + "\\FirstObjectClient.exe\" " + mode, 120000, out);
}

bool OutputHas(const std::string& out, const std::string& what) { return out.find(what) != std::string::npos; }

class FirstObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = UseFreshCommonFolder(std::string("first_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(0, RegisterServerDll(false)) << "regsvr32 Corvastel.dll";
    }
    void TearDown() override { RegisterServerDll(true); }
    std::string folder;
};

} // namespace

TEST_F(FirstObjectTest, FirstObjectWhileAnotherThreadStartsCom) {
    // The two threads meet in a few runs out of ten when the server's load
    // waits on the other thread; every run is a new process.
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        std::string out;
        const int rc = RunFirstObjectClient("race", &out);
        ASSERT_EQ(0, rc) << out;
        EXPECT_TRUE(OutputHas(out, "creator: init 00000000; created: 00000000; comctl32 at creation: no; put 00000000, get 00000000 = 8080"))
            << out;
        EXPECT_TRUE(OutputHas(out, "starter: init 00000000")) << out;
    }
    EXPECT_EQ("8080", IniRaw(folder + "\\AntiVirus.ini", "HTTP", "ProxyPort"));
}

TEST_F(FirstObjectTest, TwoThreadsEachMakeAnObjectAndPut200Values) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        std::string out;
        const int rc = RunFirstObjectClient("puts", &out);
        ASSERT_EQ(0, rc) << out;
        EXPECT_TRUE(OutputHas(out, "first: init 00000000; created: 00000000; puts read back: 200")) << out;
        EXPECT_TRUE(OutputHas(out, "second: init 00000000; created: 00000000; puts read back: 200")) << out;
    }
    const std::string ini = folder + "\\AntiVirus.ini";
    EXPECT_EQ("199", IniRaw(ini, "LogFile", "MaxLogFileSize"));
    EXPECT_EQ("1199", IniRaw(ini, "Updater", "AutoUpdateTime"));
}

TEST_F(FirstObjectTest, TheSheetLoadsItsLibrariesWhenShown) {
    std::string out;
    const int rc = RunFirstObjectClient("sheet", &out);
    ASSERT_EQ(0, rc) << out;
    EXPECT_TRUE(OutputHas(out, "sheet: created: 00000000; comctl32 at creation: no; DoModal 00000000; sheet seen: yes")) << out;
}
