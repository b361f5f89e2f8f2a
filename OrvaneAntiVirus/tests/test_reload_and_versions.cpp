// Version values and the engine's automatic reload: IsReloading, the process
// priority, and the definition values published to "siftix.ini" and the registry.
#include "AvTestSupport.h"

#include "AVScanner.h"
#include "ScanSessions.h"

using namespace avt;

namespace {

class Reload : public AvFixture {
protected:
    // Writes the four values the engine reads from its bases file. As the tests show, Records
    // becomes the count and the date comes out as month/day/year without leading zeros, e.g. 12,
    // 14, 2026 gives "12/14/2026".
    void WriteBases(int records, int year, int month, int day) {
        const std::string ini = bases_ + "\\" KAVE8_BASES_FILE;
        WritePrivateProfileStringA("Bases", "Records", std::to_string(records).c_str(), ini.c_str());
        WritePrivateProfileStringA("Bases", "Year", std::to_string(year).c_str(), ini.c_str());
        WritePrivateProfileStringA("Bases", "Month", std::to_string(month).c_str(), ini.c_str());
        WritePrivateProfileStringA("Bases", "Day", std::to_string(day).c_str(), ini.c_str());
    }
    std::string Siftix(const char* key) {
        char buf[256];
        GetPrivateProfileStringA("VirusScanner", key, "<none>", buf, sizeof buf,
                                 (host_ + "\\siftix.ini").c_str());
        return buf;
    }
    static std::string Published(const char* value) {
        return RegGetStdString("VirusScanner", value, "<none>", kSiftcoreKey);
    }
    // The default of 99 tells a missing value apart from 0 and 1.
    static DWORD Reloading() { return RegGetDword("VirusScanner", "IsReloading", 99, kSiftcoreKey); }
};

}  // namespace

TEST_F(Reload, VersionInfoOfAValidScanner) {
    WriteBases(123456, 2026, 12, 14);
    ASSERT_EQ(AV_Init(), 0);
    char version[256] = "", date[256] = "", count[256] = "", defDate[256] = "";
    ASSERT_TRUE(AV_GetVersionInfo(version, date, count, defDate));
    EXPECT_STREQ(version, "8.3.4.4");
    EXPECT_STREQ(date, "N/A");
    EXPECT_STREQ(count, "123456");
    EXPECT_STREQ(defDate, "12/14/2026");
    // The three values come in a single debugger text, joined by line feeds.
    EXPECT_EQ(CountTexts("Engine ver: 8.3.4.4\nDef count: 123456\nDef date: 12/14/2026"), 1);
}

TEST_F(Reload, NoVersionsWithoutAnInitialisedEngine) {
    // An engine that fails to initialise yields no version info, and the buffers stay untouched.
    kave_.SetInitResults(std::vector<LONG>{KAV_E_LOADER_NOT_FOUND}.data(), 1);
    EXPECT_EQ(AV_Init(), -1);
    char version[256] = "untouched", date[256] = "", count[256] = "", defDate[256] = "";
    EXPECT_FALSE(AV_GetVersionInfo(version, date, count, defDate));
    EXPECT_STREQ(version, "untouched");
}

TEST_F(Reload, VersionSummary) {
    WriteBases(7, 2025, 3, 9);
    KAVScanner scanner(EngineEventCallback);
    char text[512];
    // Without a loaded and initialised engine the summary fails.
    EXPECT_FALSE(scanner.GetVersionSummary(text, sizeof text));
    ASSERT_TRUE(scanner.LoadEngine());
    ASSERT_TRUE(scanner.InitEngine());
    ASSERT_TRUE(scanner.GetVersionSummary(text, sizeof text));
    EXPECT_STREQ(text, "Engine Version: 8.3.4.4 - Engine Date: N/A\nViruses Database: 7 - Last Update: 3/9/2025\n");
    scanner.DeinitEngine();
    scanner.UnloadEngine();
}

TEST_F(Reload, BasesChangeRaisesIsReloadingAndPublishesTheValues) {
    WriteBases(100, 2026, 1, 2);
    ASSERT_EQ(AV_Init(), 0);
    // A 600 ms reload leaves time to watch the in-between state: IsReloading at 1, lowered
    // priority, and no values published yet.
    kave_.SetReloadDelayMs(600);
    WriteBases(2500, 2026, 12, 15);

    ASSERT_TRUE(WaitUntil([] { return Reloading() == 1; }, 5000)) << "IsReloading raised";
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(Siftix("DBCount"), "<none>") << "values come only at the end of the reload";

    ASSERT_TRUE(WaitUntil([] { return Reloading() == 0; }, 5000)) << "IsReloading lowered";
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(Siftix("EngineVersion"), "8.3.4.4");
    EXPECT_EQ(Siftix("EngineDate"), "N/A");
    EXPECT_EQ(Siftix("DBCount"), "2500");
    EXPECT_EQ(Siftix("DBLastUpdate"), "12/15/2026");
    EXPECT_EQ(Published("EngineVersion"), "8.3.4.4");
    EXPECT_EQ(Published("EngineDate"), "N/A");
    EXPECT_EQ(Published("DBCount"), "2500");
    EXPECT_EQ(Published("DBLastUpdate"), "12/15/2026");
    EXPECT_EQ(CountTexts("Castrel is starting database reload..."), 1);
    EXPECT_EQ(CountTexts("*** wrote definition info ****"), 1);
    EXPECT_EQ(CountTexts("Castrel database reload finished."), 1);

    // In the ini file the four keys come in their order.
    std::string ini = ReadFileText(host_ + "\\siftix.ini");
    size_t a = ini.find("EngineVersion"), b = ini.find("EngineDate"), c = ini.find("DBCount"),
           d = ini.find("DBLastUpdate");
    EXPECT_TRUE(a < b && b < c && c < d) << ini;
}

TEST_F(Reload, EveryReloadPublishes) {
    ASSERT_EQ(AV_Init(), 0);
    kave_.SetReloadDelayMs(10);
    for (int i = 1; i <= 3; ++i) {
        // Each round waits for its own count, then for IsReloading to fall, so that reloads don't
        // overlap. The last round's date is 6/3/2026.
        WriteBases(i * 10, 2026, 6, i);
        ASSERT_TRUE(WaitUntil([&] { return Siftix("DBCount") == std::to_string(i * 10); }, 5000)) << i;
        ASSERT_TRUE(WaitUntil([] { return Reloading() == 0; }, 5000));
    }
    EXPECT_EQ(Published("DBLastUpdate"), "6/3/2026");
}

TEST_F(Reload, EventsOutsideTheTableDoNothing) {
    ASSERT_EQ(AV_Init(), 0);
    // Unknown events and notices other than a full queue change nothing.
    EXPECT_EQ(EngineEventCallback(2, 0, 0, "x", "y", 0, 0, 1), 0);
    EXPECT_EQ(EngineEventCallback(KAV_EVENT_NOTICE, 0x1234, 0, "x", "y", 0, 0, 1), 0);
    EXPECT_EQ(EngineEventCallback(KAV_EVENT_DETAIL, 0, 0, nullptr, nullptr, 0, 0, 77), 0);
    EXPECT_EQ(EngineEventCallback(KAV_EVENT_SCAN_COMPLETE, 1, 0, nullptr, nullptr, 0, 0, 77), 0);
    EXPECT_EQ(CountTexts("The queue is full******"), 0);
    EXPECT_TRUE(HasTextStartingWith("ERROR: could not find 77"));
    EXPECT_EQ(Reloading(), 99u);
    int code = 0;
    ResultOfMemoryScan("fine", &code);
    EXPECT_EQ(code, 7750);
}
