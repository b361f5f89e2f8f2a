// The counted start and end of the scanner: engine loading and initialisation
// with its settings, retries and refusals, use counts, and unloading.
#include "AvTestSupport.h"

#include "AVScanner.h"
#include "EngineBinding.h"
#include "ScanSessions.h"

#include <cstring>

using namespace avt;

namespace {

class Lifecycle : public AvFixture {};

// Makes a folder (and its parents) even beyond the usual path length.
void MakeLongFolder(const std::string& path) {
    // The "\\?\" prefix lifts the usual path length limit. Characters are widened byte by byte, so
    // only ASCII paths come through right.
    std::wstring w = L"\\\\?\\";
    for (char c : path) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
    // Index 7 skips the 4-character prefix and "C:\". For "\\?\C:\a\b", this creates "\\?\C:\a",
    // and the line below creates the full path.
    for (size_t i = 7; i < w.size(); ++i)
        if (w[i] == L'\\') CreateDirectoryW(w.substr(0, i).c_str(), nullptr);
    CreateDirectoryW(w.c_str(), nullptr);
}

bool CopyLong(const std::string& from, const std::string& to) {
    // Only the target needs the prefix, because the source lies in the short program folder.
    std::wstring wf(from.begin(), from.end()), wt = L"\\\\?\\";
    wt.append(to.begin(), to.end());
    return CopyFileW(wf.c_str(), wt.c_str(), FALSE) != 0;
}

// A program folder text of exactly `length` characters, final "\" included.
std::string ProgramFolderOfLength(const std::string& root, size_t length) {
    // Adds parts of 100 'd' while more than 101 characters remain, then one part that fills the
    // rest. With a 50-character root and length 250, "…p" is 51 characters, a 'd' part brings it
    // to 152, a part of 96 'e' brings it to 249, and the final "\" makes 250. The 'f' step covers
    // a gap of exactly one character.
    std::string folder = root + "p";
    while (folder.size() + 1 < length) {
        size_t room = length - 1 - folder.size();
        if (room > 101) folder += "\\" + std::string(100, 'd');
        else if (room >= 2) folder += "\\" + std::string(room - 1, 'e');
        else folder += "f";
    }
    return folder + "\\";
}

}  // namespace

TEST_F(Lifecycle, BeforeInitNothingAnswers) {
    // Before init, each call answers 0 or false and leaves the result text untouched.
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    char a[256] = "", b[256] = "", c[256] = "", d[256] = "";
    EXPECT_FALSE(AV_IsValid());
    EXPECT_EQ(AV_ScanFile("C:\\x.txt", result, true), 0);
    EXPECT_EQ(AV_ScanMemory("text", result, true), 0);
    EXPECT_FALSE(AV_GetVersionInfo(a, b, c, d));
    EXPECT_STREQ(result, "untouched");
    EXPECT_EQ(kave_.CallCount("kavef53"), 0);
}

TEST_F(Lifecycle, InitStartsTheEngineWithItsFolders) {
    // Moving the current directory away shows, further down, that init sets it to the program
    // folder.
    SetCurrentDirectoryA(root_.c_str());
    ASSERT_EQ(AV_Init(), 0);
    EXPECT_TRUE(AV_IsValid());

    ASSERT_EQ(kave_.CallCount("kavef53"), 1);
    Kave8InitCall call{};
    ASSERT_TRUE(kave_.InitCall(0, &call));
    // No host library: the temporary folder is the host's folder cut before "\App".
    const std::string temp = root_ + "host\\Queues\\Temp\\";
    EXPECT_STREQ(call.tempFolder, temp.c_str());
    EXPECT_STREQ(call.basesFolder, bases_.c_str());
    EXPECT_STREQ(call.dataFolder, data_.c_str());
    // No InProc setting is written here, which gives mode 4.
    EXPECT_EQ(call.engineMode, 4);
    EXPECT_EQ(call.reserved4, 0);
    EXPECT_EQ(call.reserved5, 0);
    EXPECT_EQ(call.reserved6, 0);
    EXPECT_TRUE(call.callbackGiven);
    EXPECT_EQ(call.reserved9, 1);
    EXPECT_EQ(GetFileAttributesA(temp.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY)
        << "temporary folder created";

    EXPECT_EQ(kave_.CallCount("kavef38"), 1);
    // The texts are matched exactly as the wrapper spells them.
    EXPECT_EQ(CountTexts("Castrel enabled AutoReload"), 1);
    EXPECT_EQ(CountTexts("KAV intialization finished"), 1);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    EXPECT_EQ(std::string(cwd) + "\\", BinDir()) << "program folder becomes the current directory";
    EXPECT_EQ(avtest::EngineInitCount(), 1);
    EXPECT_GT(kave_.ThreadCount(), 0);

    EXPECT_EQ(AV_Uninit(), 0);
    EXPECT_FALSE(AV_IsValid());
    EXPECT_EQ(kave_.CallCount("kavef30"), 1);
    EXPECT_EQ(kave_.CallCount("kavef03"), 1);
    EXPECT_EQ(kave_.ThreadCount(), 0) << "engine threads end at deinitialisation";
    EXPECT_EQ(avtest::EngineInitCount(), 0);
    EXPECT_EQ(CountTexts("KAV unintialization finished"), 1);
}

TEST_F(Lifecycle, InProcSettingSelectsTheEngineMode) {
    struct Case { const char* value; LONG mode; };
    // A missing value and "Yes", "1" and "true" give mode 4; "No" and "0" give 5. The engine keeps
    // one init record per call, so round n reads record n.
    const Case cases[] = {{nullptr, 4}, {"Yes", 4}, {"1", 4}, {"true", 4}, {"No", 5}, {"0", 5}};
    const std::string ini = common_ + "\\antivirus.ini";
    LONG index = 0;
    for (const Case& c : cases) {
        DeleteFileA(ini.c_str());
        if (c.value) WritePrivateProfileStringA("AVEngine", "InProc", c.value, ini.c_str());
        ASSERT_EQ(AV_Init(), 0);
        AV_Uninit();
        Kave8InitCall call{};
        ASSERT_TRUE(kave_.InitCall(index++, &call));
        EXPECT_EQ(call.engineMode, c.mode) << (c.value ? c.value : "(missing)");
    }
}

TEST_F(Lifecycle, HostTempSettingIsTheTemporaryFolder) {
    // With the host library present, host.ini's Directories Temp becomes the temporary folder, and
    // init creates it even two levels deep.
    ASSERT_TRUE(CopyFileA((BinDir() + "DORodo.dll").c_str(), (host_ + "\\DORodo.dll").c_str(), FALSE));
    const std::string temp = root_ + "hosttemp\\deeper\\";
    WritePrivateProfileStringA("Directories", "Temp", temp.c_str(), (host_ + "\\host.ini").c_str());
    ASSERT_EQ(AV_Init(), 0);
    Kave8InitCall call{};
    ASSERT_TRUE(kave_.InitCall(0, &call));
    EXPECT_STREQ(call.tempFolder, temp.c_str());
    EXPECT_NE(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Lifecycle, MissingCommonFolderLoadsNothing) {
    std::string file = root_ + "file.txt";
    WriteFileText(file, "x");
    struct Case { const char* what; const char* value; };
    // An absent, empty or file-valued CommonFilesPath makes init fail before anything is loaded.
    // The scan then answers 4 without writing, and Uninit still returns 0.
    const Case cases[] = {{"absent", nullptr}, {"empty", ""}, {"a file", file.c_str()}};
    for (const Case& c : cases) {
        RegRemoveValue("", "CommonFilesPath", kAntiVirusKey);
        if (c.value) RegSetString("", "CommonFilesPath", c.value, kAntiVirusKey);
        EXPECT_EQ(AV_Init(), -1) << c.what;
        EXPECT_FALSE(AV_IsValid()) << c.what;
        EXPECT_EQ(EngineApi().refCount, 0) << c.what;
        char result[AV_RESULT_TEXT_SIZE] = "untouched";
        EXPECT_EQ(AV_ScanMemory("x", result, true), 4) << c.what;
        EXPECT_STREQ(result, "untouched");
        EXPECT_EQ(AV_Uninit(), 0);
    }
    EXPECT_EQ(kave_.CallCount("kavef53"), 0);
}

TEST_F(Lifecycle, MissingEngineLibraryGivesAnInvalidScanner) {
    // AppPath now points at a folder without kave8.dll. A scanner's own LoadEngine then fails with
    // this error text, and InitEngine after it fails too.
    RegSetString("", "AppPath", root_.c_str(), kAntiVirusKey);
    EXPECT_EQ(AV_Init(), -1);
    EXPECT_FALSE(AV_IsValid());
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    EXPECT_EQ(AV_ScanFile("C:\\x", result, false), 4);
    EXPECT_EQ(AV_Uninit(), 0);

    KAVScanner scanner(EngineEventCallback);
    EXPECT_FALSE(scanner.LoadEngine());
    EXPECT_STREQ(scanner.LastError(), "Could not load AV engine!");
    EXPECT_FALSE(scanner.InitEngine());
}

TEST_F(Lifecycle, EngineLackingOneEntryGivesAnInvalidScanner) {
    ReleaseEngine();
    RegSetString("", "AppPath", (BinDir() + "variants\\nokavef207").c_str(), kAntiVirusKey);
    EXPECT_EQ(AV_Init(), -1);
    EXPECT_EQ(GetModuleHandleW(L"kave8.dll"), nullptr) << "the library is freed again";
    EXPECT_EQ(EngineApi().kavef53("a", "b", 4, 0, 0, 0, nullptr, "c", 1), KAV_E_NOTIMPL);
    AV_Uninit();
}

TEST_F(Lifecycle, ProgramFolderLengthLimit) {
    ReleaseEngine();
    // 250 characters with the final "\" load; 251 fail before any load.
    std::string ok = ProgramFolderOfLength(root_, 250);
    ASSERT_EQ(ok.size(), 250u);
    MakeLongFolder(ok.substr(0, ok.size() - 1));
    ASSERT_TRUE(CopyLong(BinDir() + "kave8.dll", ok + "kave8.dll"));
    RegSetString("", "AppPath", ok.c_str(), kAntiVirusKey);
    ASSERT_EQ(AV_Init(), 0);
    HMODULE m = GetModuleHandleW(L"kave8.dll");
    ASSERT_NE(m, nullptr);
    char loaded[600];
    DWORD n = GetModuleFileNameA(m, loaded, sizeof loaded);
    EXPECT_EQ(std::string(loaded, n), ok + "kave8.dll") << "no second backslash";
    AV_Uninit();
    EXPECT_EQ(GetModuleHandleW(L"kave8.dll"), nullptr);

    // A separate "q" branch keeps the 251-character folder apart from the 250-character one.
    std::string tooLong = ProgramFolderOfLength(root_ + "q\\", 251);
    ASSERT_EQ(tooLong.size(), 251u);
    MakeLongFolder(tooLong.substr(0, tooLong.size() - 1));
    CopyLong(BinDir() + "kave8.dll", tooLong + "kave8.dll");
    RegSetString("", "AppPath", tooLong.c_str(), kAntiVirusKey);
    EXPECT_EQ(AV_Init(), -1);
    EXPECT_EQ(GetModuleHandleW(L"kave8.dll"), nullptr);
    AV_Uninit();
}

TEST_F(Lifecycle, AccessDeniedIsRetriedFifteenTimes) {
    // Twenty refusals are queued, but the wrapper stops after 15 calls, with 14 retry texts in
    // between and one final failure text. kavef38 is never called.
    avtest::SetInitRetryWaitMs(5);
    std::vector<LONG> denied(20, KAV_E_ACCESS_DENIED);
    kave_.SetInitResults(denied.data(), static_cast<LONG>(denied.size()));
    EXPECT_EQ(AV_Init(), -1);
    EXPECT_EQ(kave_.CallCount("kavef53"), 15);
    EXPECT_EQ(CountTexts("Access denied!"), 15);
    EXPECT_EQ(CountTexts("Retrying initialization!"), 14);
    EXPECT_EQ(CountTexts("Initialization failed. Result code 0x80040262"), 1);
    EXPECT_EQ(kave_.CallCount("kavef38"), 0);
    EXPECT_EQ(avtest::EngineInitCount(), 0);
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    EXPECT_EQ(AV_ScanMemory("x", result, true), 4) << "loaded but not initialised";
    AV_Uninit();
    EXPECT_EQ(kave_.CallCount("kavef30"), 0) << "an engine that never initialised is not deinitialised";
    EXPECT_EQ(GetModuleHandleW(L"kave8.dll"), kave_.module);
}

TEST_F(Lifecycle, AccessDeniedThenSuccess) {
    avtest::SetInitRetryWaitMs(5);
    // Three refusals then success: four init calls, three retries, a valid scanner.
    const LONG results[] = {KAV_E_ACCESS_DENIED, KAV_E_ACCESS_DENIED, KAV_E_ACCESS_DENIED, 0};
    kave_.SetInitResults(results, 4);
    EXPECT_EQ(AV_Init(), 0);
    EXPECT_EQ(kave_.CallCount("kavef53"), 4);
    EXPECT_EQ(CountTexts("Retrying initialization!"), 3);
    EXPECT_TRUE(AV_IsValid());
}

TEST_F(Lifecycle, RetriesWaitTheFixedTime) {
    // The real wait: two refusals cost two waits of 2000 ms.
    const LONG results[] = {KAV_E_ACCESS_DENIED, KAV_E_ACCESS_DENIED, 0};
    kave_.SetInitResults(results, 3);
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(AV_Init(), 0);
    ULONGLONG took = GetTickCount64() - start;
    // Two waits of 2000 ms; the lower bound of 3900 leaves room for tick granularity.
    EXPECT_GE(took, 3900u);
    EXPECT_LT(took, 15000u);
}

TEST_F(Lifecycle, OtherInitFailuresAreNotRetried) {
    struct Case { LONG code; const char* text; };
    const Case cases[] = {
        {KAV_E_LOADER_NOT_FOUND, "Loader not found!"},
        {KAV_E_BASES_NOT_FOUND, "Bases not found!"},
        {static_cast<LONG>(0x80004005L), nullptr},
    };
    for (const Case& c : cases) {
        // Reset and ClearTexts per case keep the counts per case. The failure text prints the code
        // with "%lx", e.g. 0x80004005 for the last case.
        kave_.Reset();
        ClearTexts();
        kave_.SetInitResults(&c.code, 1);
        EXPECT_EQ(AV_Init(), -1);
        EXPECT_EQ(kave_.CallCount("kavef53"), 1);
        if (c.text) {
            EXPECT_EQ(CountTexts(c.text), 1);
        }
        char expected[80];
        std::snprintf(expected, sizeof expected, "Initialization failed. Result code 0x%lx",
                      static_cast<unsigned long>(c.code));
        EXPECT_EQ(CountTexts(expected), 1);
        EXPECT_EQ(CountTexts("Retrying initialization!"), 0);
        AV_Uninit();
    }
}

TEST_F(Lifecycle, MissingBasesFolderIsReportedByTheEngine) {
    // With the bases folder removed, init reaches the engine, which reports the failure in one
    // call.
    RemoveDirectoryA(bases_.c_str());
    EXPECT_EQ(AV_Init(), -1);
    EXPECT_EQ(CountTexts("Bases not found!"), 1);
    EXPECT_EQ(kave_.CallCount("kavef53"), 1);
}

TEST_F(Lifecycle, UseCountsKeepTheEngineUntilTheLastUninit) {
    // The second init only counts and calls the engine's kavef53 no more. The engine ends only at
    // the second Uninit.
    ASSERT_EQ(AV_Init(), 0);
    ASSERT_EQ(AV_Init(), 0);
    EXPECT_EQ(kave_.CallCount("kavef53"), 1);
    AV_Uninit();
    EXPECT_TRUE(AV_IsValid());
    EXPECT_EQ(kave_.CallCount("kavef30"), 0);
    int code = 0;
    ResultOfMemoryScan("clean", &code);
    EXPECT_EQ(code, 7750);
    AV_Uninit();
    EXPECT_FALSE(AV_IsValid());
    EXPECT_EQ(kave_.CallCount("kavef30"), 1);
    EXPECT_EQ(avtest::UseCount(), 0);
}

TEST_F(Lifecycle, UninitWithoutInitHoldsOffTheNextInit) {
    // An Uninit without init drives the use count to -1. The next init only brings it back to 0
    // and answers -1 without calling the engine, and the init after that starts the engine.
    EXPECT_EQ(AV_Uninit(), 0);
    EXPECT_EQ(avtest::UseCount(), -1);
    EXPECT_EQ(AV_Init(), -1);
    EXPECT_EQ(kave_.CallCount("kavef53"), 0);
    EXPECT_EQ(avtest::UseCount(), 0);
    EXPECT_EQ(AV_Init(), 0);
    EXPECT_EQ(kave_.CallCount("kavef53"), 1);
}

TEST_F(Lifecycle, ANewInitAfterTheLastUninitStartsAgain) {
    ASSERT_EQ(AV_Init(), 0);
    AV_Uninit();
    ASSERT_EQ(AV_Init(), 0);
    EXPECT_EQ(kave_.CallCount("kavef53"), 2);
    int code = 0;
    ResultOfMemoryScan("clean", &code);
    EXPECT_EQ(code, 7750);
}

TEST_F(Lifecycle, InitCountIsLoweredOnlyByTheScannerThatRaisedIt) {
    // Loaded, then the common folder goes away: the scanner counts as
    // initialised without an engine initialisation.
    KAVScanner scanner(EngineEventCallback);
    // With CommonFilesPath emptied after the load, InitEngine succeeds without calling the engine.
    // A scan then answers 7757 without writing the result, and DeinitEngine calls no kavef30.
    ASSERT_TRUE(scanner.LoadEngine());
    RegSetString("", "CommonFilesPath", "", kAntiVirusKey);
    ASSERT_TRUE(scanner.InitEngine());
    EXPECT_EQ(kave_.CallCount("kavef53"), 0);
    char result[AV_RESULT_TEXT_SIZE] = "untouched";
    EXPECT_EQ(scanner.ScanMemory("x", result, true), 7757);
    EXPECT_STREQ(result, "untouched");
    RegSetString("", "CommonFilesPath", common_.c_str(), kAntiVirusKey);
    EXPECT_TRUE(scanner.DeinitEngine());
    EXPECT_EQ(avtest::EngineInitCount(), 0);
    EXPECT_EQ(kave_.CallCount("kavef30"), 0);
    EXPECT_TRUE(scanner.UnloadEngine());
    EXPECT_EQ(EngineApi().refCount, 0);
}

TEST_F(Lifecycle, ErrorTexts) {
    KAVScanner scanner(EngineEventCallback);
    char text[64];
    // The text for -1 differs before and after the scanner has loaded and initialised its engine.
    scanner.GetErrorText(-1, text);
    EXPECT_STREQ(text, "Could not initialize AntiVirus!");
    ASSERT_TRUE(scanner.LoadEngine());
    ASSERT_TRUE(scanner.InitEngine());
    scanner.GetErrorText(-1, text);
    EXPECT_STREQ(text, "Unexpected error");
    EXPECT_EQ(scanner.SettingsFile(), common_ + "\\antivirus.ini");
    scanner.DeinitEngine();
    scanner.UnloadEngine();
}
