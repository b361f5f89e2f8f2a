// The real "OrvaneAntiVirus.dll" as a host loads it: from any folder, with its
// undecorated exports, the host's user-API library bound at first use and
// freed with the wrapper.
#include "AvTestSupport.h"

#include <cstring>

using namespace avt;

namespace {

// Puts the built library in a folder outside the program's own. The host's user-API library is
// copied under a second name, and UserDllType in host.ini points the wrapper at that name.
class WrapperDll : public AvFixture {
protected:
    void SetUp() override {
        AvFixture::SetUp();
        folder_ = root_ + "elsewhere\\";
        CreateDirectoryA(folder_.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((BinDir() + "OrvaneAntiVirus.dll").c_str(),
                              (folder_ + "OrvaneAntiVirus.dll").c_str(), FALSE));
        // The host's user-API library, under a name of its own.
        ASSERT_TRUE(CopyFileA((BinDir() + "DORodo.dll").c_str(), (host_ + "\\DORodoE2E.dll").c_str(), FALSE));
        WritePrivateProfileStringA("Advanced", "UserDllType", "E2E", (host_ + "\\host.ini").c_str());
    }
    // Copies the FARPROC bits into the typed pointer rather than casting it. A missing export
    // gives a null Fn, which the test asserts against.
    template <typename Fn>
    Fn Export(HMODULE m, const char* name) {
        FARPROC p = GetProcAddress(m, name);
        Fn fn;
        std::memcpy(&fn, &p, sizeof fn);
        return fn;
    }
    std::string folder_;
};

}  // namespace

TEST_F(WrapperDll, HostRoadThroughTheRealLibrary) {
    HMODULE dll = LoadLibraryA((folder_ + "OrvaneAntiVirus.dll").c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    // Attaching the library must not yet load the host's user-API library.
    EXPECT_EQ(GetModuleHandleA("DORodoE2E.dll"), nullptr) << "nothing is loaded while the library attaches";

    auto init = Export<PFN_AV_Init>(dll, "AV_Init");
    auto uninit = Export<PFN_AV_Uninit>(dll, "AV_Uninit");
    auto isValid = Export<PFN_AV_IsValid>(dll, "AV_IsValid");
    auto scanFile = Export<PFN_AV_ScanFile>(dll, "AV_ScanFile");
    auto scanMemory = Export<PFN_AV_ScanMemory>(dll, "AV_ScanMemory");
    auto versions = Export<PFN_AV_GetVersionInfo>(dll, "AV_GetVersionInfo");
    ASSERT_TRUE(init && uninit && isValid && scanFile && scanMemory && versions);

    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    // Before init, a scan answers 0 and the scanner is not valid.
    EXPECT_EQ(scanMemory("x", result, true), 0);
    EXPECT_FALSE(isValid());
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(isValid());
    EXPECT_NE(GetModuleHandleA("DORodoE2E.dll"), nullptr) << "host library bound at first use";

    std::string infected = std::string("header ") + KAVE8_TEST_SIGNATURE;
    EXPECT_EQ(scanMemory(infected.c_str(), result, true), 7751);
    EXPECT_STREQ(result, KAVE8_TEST_SIGNATURE_NAME);
    std::string path = root_ + "mail.eml";
    WriteFileText(path, "clean mail");
    EXPECT_EQ(scanFile(path.c_str(), result, false), 7750);
    EXPECT_STREQ(result, "");
    char v[256], d[256], c[256], dd[256];
    EXPECT_TRUE(versions(v, d, c, dd));
    EXPECT_STREQ(v, "8.3.4.4");

    EXPECT_EQ(uninit(), 0);
    EXPECT_FALSE(isValid());
    EXPECT_EQ(kave_.CallCount("kavef30"), 1);
    // Freeing the wrapper must also unload the host library it bound during init.
    EXPECT_TRUE(FreeLibrary(dll));
    EXPECT_EQ(GetModuleHandleA("DORodoE2E.dll"), nullptr) << "host library freed with the wrapper";
}

// Three load and free cycles with no call in between: neither the host library nor the engine's
// kavef53 may be touched.
TEST_F(WrapperDll, LoadAndFreeWithoutUse) {
    for (int i = 0; i < 3; ++i) {
        HMODULE dll = LoadLibraryA((folder_ + "OrvaneAntiVirus.dll").c_str());
        ASSERT_NE(dll, nullptr);
        EXPECT_TRUE(FreeLibrary(dll));
    }
    EXPECT_EQ(GetModuleHandleA("DORodoE2E.dll"), nullptr);
    EXPECT_EQ(kave_.CallCount("kavef53"), 0);
}
