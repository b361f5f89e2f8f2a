// GetRASConnections over the remote access double (loaded from the bin
// folder in place of Wine's own library).
#include <gtest/gtest.h>
#include "CfgTestSupport.h"
#include <cstdio>
#include <io.h>
#include <fcntl.h>
#include <ras.h>
#include <raserror.h>

using namespace cfgtest;

namespace {

class RasTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseFreshCommonFolder("ras");
        RasReset();
        cfg = NewCfg();
        ASSERT_TRUE(cfg);
    }
    void TearDown() override { RasReset(); }
    std::vector<std::wstring> Entries() {
        raii::Variant v;
        EXPECT_EQ(S_OK, cfg->GetRASConnections(v.get()));
        return ArrayStrings(*v.get());
    }
    raii::ComPtr<IOrvaneAVCfg> cfg;
};

} // namespace

TEST_F(RasTest, TheDoubleIsTheLibraryLoaded) {
    raii::Library ras(::LoadLibraryA("RASAPI32.dll"));
    ASSERT_TRUE(ras);
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(ras.get(), path, MAX_PATH);
    EXPECT_EQ(0, _stricmp(path, (BinDir() + "\\RASAPI32.dll").c_str())) << path;
    // The path alone does not tell: Wine names its own library after the file
    // it found. The double records its calls; Wine's own does not.
    typedef DWORD(WINAPI * EnumFn)(LPCSTR, LPCSTR, LPRASENTRYNAMEA, LPDWORD, LPDWORD);
    FARPROC proc = ::GetProcAddress(ras.get(), "RasEnumEntriesA");
    ASSERT_NE(nullptr, proc);
    EnumFn enumEntries = reinterpret_cast<EnumFn>(reinterpret_cast<void*>(proc));
    RASENTRYNAMEA entry = {};
    entry.dwSize = sizeof entry;
    DWORD bytes = sizeof entry, count = 0;
    EXPECT_EQ(0u, enumEntries(nullptr, nullptr, &entry, &bytes, &count));
    EXPECT_EQ(1u, RasCounter("Calls")) << "Wine's own remote access library answered, not the double "
                                          "(is the override rasapi32=n,b of scripts/wine-env.sh in effect?)";
}

TEST_F(RasTest, NamesInTheOrderReturnedAfterTheRetry) {
    RasSetEntries({"Office ISDN", "Home \xE9 dial", "Backup"});
    auto names = Entries();
    EXPECT_EQ((std::vector<std::wstring>{L"Office ISDN", L"Home \x00E9 dial", L"Backup"}), names);
    // The first call with one record was too small; the second got the size asked for.
    EXPECT_EQ(2u, RasCounter("Calls"));
    EXPECT_EQ(1u, RasCounter("TooSmall"));
    EXPECT_EQ(3u * 532u, RasCounter("LastBytes"));
}

TEST_F(RasTest, OneEntryFitsTheFirstBuffer) {
    RasSetEntries({"Only"});
    EXPECT_EQ((std::vector<std::wstring>{L"Only"}), Entries());
    EXPECT_EQ(0u, RasCounter("TooSmall"));
    EXPECT_EQ(532u, RasCounter("LastBytes"));
}

TEST_F(RasTest, NoEntriesGiveAnEmptyArrayOfStrings) {
    RasSetEntries({});
    raii::Variant v;
    ASSERT_EQ(S_OK, cfg->GetRASConnections(v.get()));
    EXPECT_EQ(VT_ARRAY | VT_BSTR, v->vt);
    EXPECT_TRUE(ArrayStrings(*v.get()).empty());
}

TEST_F(RasTest, AnErrorGivesNoNamesAndItsLine) {
    RasSetEntries({"Never"});
    RasSetError(ERROR_CANNOT_OPEN_PHONEBOOK);
    // The server writes its line to the process's standard output.
    char tmp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, tmp);
    std::string capture = std::string(tmp) + "ras_stdout.txt";
    fflush(stdout);
    int saved = _dup(_fileno(stdout));
    FILE* f = std::freopen(capture.c_str(), "w", stdout);
    ASSERT_NE(nullptr, f);
    raii::Variant v;
    HRESULT hr = cfg->GetRASConnections(v.get());
    fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(ArrayStrings(*v.get()).empty());
    std::string text = ReadBytes(capture);
    char expected[64];
    std::snprintf(expected, sizeof expected, "RasEnumEntries failed: Error %d", ERROR_CANNOT_OPEN_PHONEBOOK);
    EXPECT_NE(std::string::npos, text.find(expected)) << text;
}

TEST_F(RasTest, ThroughDispatchAsAMethod) {
    RasSetEntries({"A", "B"});
    raii::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IDispatch, disp.put_void()));
    raii::Variant v;
    ASSERT_EQ(S_OK, DispCall(disp.get(), L"GetRASConnections", nullptr, 0, v.get()));
    // The same list form as through the vtable: an array of strings.
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), ArrayStrings(*v.get()));
}

// Runs in a copy of this program beside a remote access library that lacks
// the enumeration (see below).
TEST(RasWithoutEntryPoint, DISABLED_InTheChild) {
    raii::Library ras(::LoadLibraryA("RASAPI32.dll"));
    ASSERT_TRUE(ras);
    ASSERT_EQ(nullptr, ::GetProcAddress(ras.get(), "RasEnumEntriesA")) << "not the library without the entry point";
    UseFreshCommonFolder("ras_child");
    auto cfg = NewCfg();
    ASSERT_TRUE(cfg);
    raii::Variant v;
    ASSERT_EQ(S_OK, cfg->GetRASConnections(v.get()));
    ASSERT_EQ(VT_ARRAY | VT_BSTR, v->vt);   // an empty array, not an empty variant
    EXPECT_TRUE(ArrayStrings(*v.get()).empty());
}

TEST(RasWithoutEntryPoint, GivesAnEmptyArrayOfStrings) {
    std::string folder = BinDir() + "\\rasapi-noenum";
    std::string copy = folder + "\\corvastel_tests.exe";
    char own[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, own, MAX_PATH);
    ASSERT_TRUE(::CopyFileA(own, copy.c_str(), FALSE));
    std::string out;
    int rc = cfgtest::Run("\"" + copy + "\" --gtest_also_run_disabled_tests --gtest_filter=RasWithoutEntryPoint.DISABLED_InTheChild",
                          120000, &out);
    ::DeleteFileA(copy.c_str());
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}
