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

// The other first uses a host makes while another of its threads starts
// COM: the first sheet shown on a thread other than the main one, the
// first class factory from CoGetClassObject, and one from the export called
// directly. Each run is a new process; none may wait on the other thread.
TEST_F(FirstObjectTest, OtherFirstUsesWhileAnotherThreadStartsCom) {
    struct Case {
        const char* mode;
        const char* line;
    };
    const Case cases[] = {
        {"sheetrace", "sheet thread: sheet: created: 00000000; comctl32 at creation: no; DoModal 00000000; sheet seen: yes"},
        {"classobject", "factory: init 00000000; class object: 00000000; created: 00000000"},
        {"directclassobject", "direct: init 00000000; loaded: yes; class object: 00000000; created: 00000000"},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(std::string(c.mode) + " run " + std::to_string(run + 1));
            std::string out;
            const int rc = RunFirstObjectClient(c.mode, &out);
            ASSERT_EQ(0, rc) << out;
            EXPECT_TRUE(OutputHas(out, c.line)) << out;
            EXPECT_TRUE(OutputHas(out, "starter: init 00000000")) << out;
        }
    }
}

// A host where the sheet's libraries cannot be bound (here comctl32 is
// disabled for the client): DoModal fails with the load's error and shows
// nothing; the host is not ended by the failed bind.
TEST_F(FirstObjectTest, SheetWhoseLibrariesCannotBeLoadedFailsWithoutEndingTheHost) {
    // Wine's per-program library overrides, in this program's own prefix:
    // an empty value disables the library for that program.
    const char kKey[] = "Software\\Wine\\AppDefaults\\FirstObjectClient.exe\\DllOverrides";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                               nullptr));
    ::RegSetValueExA(key, "comctl32", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    ::RegCloseKey(key);
    std::string out;
    const int rc = RunFirstObjectClient("nosheet", &out);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\FirstObjectClient.exe");
    ASSERT_EQ(0, rc) << out;
    EXPECT_TRUE(OutputHas(out, "sheet: created: 00000000; comctl32 at creation: no; DoModal 8007007e; sheet seen: no"))
        << out;
}
