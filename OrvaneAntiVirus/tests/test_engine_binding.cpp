// The engine library's binding: fallbacks, counted loading, all-or-nothing
// resolution, and freeing.
#include "AvTestSupport.h"

#include "EngineBinding.h"

using namespace avt;

namespace {

// True only if every entry of the table answers KAV_E_NOTIMPL. The arguments only have to fit each
// signature.
bool AllFallbacks() {
    EngineEntryPoints& t = EngineApi();
    KavBasesInfo info{};
    return t.kavef01() == KAV_E_NOTIMPL && t.kavef03() == KAV_E_NOTIMPL &&
           t.kavef30() == KAV_E_NOTIMPL && t.kavef207() == KAV_E_NOTIMPL &&
           t.kavef38(1) == KAV_E_NOTIMPL && t.kavef14(&info) == KAV_E_NOTIMPL &&
           t.kavef05("x", 4, 0, 4, 1, 1, 0, 0) == KAV_E_NOTIMPL &&
           t.kavef07("x", 1, 4, 0, 4, 1, 1, 0, 0) == KAV_E_NOTIMPL &&
           t.kavef53("a", "b", 4, 0, 0, 0, nullptr, "c", 1) == KAV_E_NOTIMPL;
}

class EngineBinding : public AvFixture {};

}  // namespace

TEST_F(EngineBinding, UnloadedTableAnswersNotImplemented) {
    // Nothing is bound at the start, so an unload reports false and never calls the engine's
    // kavef03.
    ASSERT_EQ(EngineApi().refCount, 0);
    EXPECT_TRUE(AllFallbacks());
    EXPECT_FALSE(UnloadEngineLibrary());
    EXPECT_EQ(kave_.CallCount("kavef03"), 0);
}

TEST_F(EngineBinding, SecondLoadOnlyCountsAndLastUnloadFrees) {
    // Drops the test's own reference first, so the module handle shows only what the binding
    // holds.
    ReleaseEngine();
    ASSERT_EQ(GetModuleHandleW(L"kave8.dll"), nullptr);
    ASSERT_TRUE(LoadEngineLibraryA(BinDir().c_str()));
    HMODULE loaded = GetModuleHandleW(L"kave8.dll");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(EngineApi().module.get(), loaded);
    // A second load only raises refCount to 2. The first unload then keeps both the module and the
    // real entries.
    ASSERT_TRUE(LoadEngineLibraryA(BinDir().c_str()));
    EXPECT_EQ(EngineApi().refCount, 2);

    EXPECT_TRUE(UnloadEngineLibrary());
    EXPECT_EQ(EngineApi().refCount, 1);
    EXPECT_EQ(GetModuleHandleW(L"kave8.dll"), loaded);
    EXPECT_NE(EngineApi().kavef01(), KAV_E_NOTIMPL);

    EXPECT_TRUE(UnloadEngineLibrary());
    EXPECT_EQ(EngineApi().refCount, 0);
    EXPECT_EQ(GetModuleHandleW(L"kave8.dll"), nullptr);
    EXPECT_EQ(EngineApi().module.get(), nullptr);
    EXPECT_TRUE(AllFallbacks());
}

TEST_F(EngineBinding, UnloadCallsEngineUntilItAnswersNegative) {
    // kavef03 answers positive three times, so the unload calls it four times and stops at the
    // first negative answer. After Reset it takes one call.
    kave_.SetUnloadPositives(3);
    ASSERT_TRUE(LoadEngineLibraryA(BinDir().c_str()));
    ASSERT_TRUE(UnloadEngineLibrary());
    EXPECT_EQ(kave_.CallCount("kavef03"), 4);

    kave_.Reset();
    ASSERT_TRUE(LoadEngineLibraryA(BinDir().c_str()));
    ASSERT_TRUE(UnloadEngineLibrary());
    EXPECT_EQ(kave_.CallCount("kavef03"), 1);
}

TEST_F(EngineBinding, WithoutFolderLoadsFromTheProgramsFolder) {
    // A null and an empty folder both load the library from the program's folder, the same module
    // the fixture holds. The wide form with null does the same.
    for (const char* folder : {static_cast<const char*>(nullptr), ""}) {
        ASSERT_TRUE(LoadEngineLibraryA(folder));
        EXPECT_EQ(EngineApi().module.get(), kave_.module);
        ASSERT_TRUE(UnloadEngineLibrary());
    }
    ASSERT_TRUE(LoadEngineLibrary(nullptr));
    EXPECT_EQ(EngineApi().module.get(), kave_.module);
    ASSERT_TRUE(UnloadEngineLibrary());
}

// This library lacks kavef207, so loading is refused and the library freed. Resolving it directly
// keeps none of the names, not even kavef206, which is there.
TEST_F(EngineBinding, LibraryLackingOneEntryIsRefusedAndFreed) {
    ReleaseEngine();
    std::string variant = BinDir() + "variants\\nokavef207\\";
    EXPECT_FALSE(LoadEngineLibraryA(variant.c_str()));
    EXPECT_EQ(EngineApi().refCount, 0);
    EXPECT_EQ(GetModuleHandleW(L"kave8.dll"), nullptr);
    EXPECT_TRUE(AllFallbacks());

    // Resolution on its own: none of the names is kept.
    HMODULE m = LoadLibraryA((variant + "kave8.dll").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "kavef206"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "kavef207"), nullptr);
    EXPECT_FALSE(ResolveEngineEntryPoints(m));
    EXPECT_TRUE(AllFallbacks());
    FreeLibrary(m);
}

TEST_F(EngineBinding, MissingLibraryAndOverlongFolderFail) {
    EXPECT_FALSE(LoadEngineLibraryA(root_.c_str()));  // no kave8.dll there
    // A 251-character folder is refused in both the narrow and the wide form.
    EXPECT_FALSE(LoadEngineLibraryA(std::string(251, 'a').c_str()));
    EXPECT_FALSE(LoadEngineLibrary(std::wstring(251, L'a').c_str()));
    EXPECT_EQ(EngineApi().refCount, 0);
    EXPECT_TRUE(AllFallbacks());
}

TEST_F(EngineBinding, CommonFolderPresence) {
    EXPECT_TRUE(IsCommonFolderPresent());
    // Each case writes CommonFilesPath and checks the answer: only an existing folder, with or
    // without a final backslash, counts as present.
    struct Case { const char* what; std::string value; bool present; };
    std::string file = root_ + "afile.txt";
    WriteFileText(file, "x");
    const Case cases[] = {
        {"a folder", common_, true},
        {"a folder with a final backslash", common_ + "\\", true},
        {"empty", "", false},
        {"a file", file, false},
        {"a missing folder", root_ + "nothere", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RegSetString("", "CommonFilesPath", c.value.c_str(), kAntiVirusKey));
        EXPECT_EQ(IsCommonFolderPresent(), c.present) << c.what;
    }
    RegRemoveValue("", "CommonFilesPath", kAntiVirusKey);
    EXPECT_FALSE(IsCommonFolderPresent()) << "absent";
}

TEST_F(EngineBinding, UnloadEndsWithAnEngineThatNeverAnswersNegative) {
    // An engine that answers positive 2^30 times: the unload gives up after 65536 calls, still
    // reports true and falls back.
    kave_.SetUnloadPositives(1 << 30);
    ASSERT_TRUE(LoadEngineLibraryA(BinDir().c_str()));
    EXPECT_TRUE(UnloadEngineLibrary());
    EXPECT_EQ(kave_.CallCount("kavef03"), 65536);
    EXPECT_EQ(EngineApi().refCount, 0);
    EXPECT_TRUE(AllFallbacks());
}
