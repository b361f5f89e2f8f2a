// Registry routines against the real registry of the test prefix.
#include "Registry.h"
#include "Raii.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// Checks the registry routines against real keys under this base path in HKEY_LOCAL_MACHINE.
// Values are stored through RawSet with the platform's own calls, in forms the routines do not
// write themselves, such as missing terminators, embedded NULs and odd sizes. The fixture removes
// the whole test tree before and after each test in both registry views. The join tests need no
// registry access and run without the fixture.
const char kBase[] = "SOFTWARE\\Orvane Technologies\\RegistryTests";

// Every test that uses this fixture starts from a missing tree and leaves none behind.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    // Both registry views: one case writes through the 32-bit view.
    static void Clean()
    {
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kBase);
        // The 32-bit view is reached through its own parent key, opened with KEY_WOW64_32KEY, so
        // values written through that view are removed too.
        raii::RegKey parent;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies", 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, parent.put()) == ERROR_SUCCESS)
            ::RegDeleteTreeA(parent.get(), "RegistryTests");
    }

    // Stores a value with the platform's own call, bypassing the routines under test.
    static void RawSet(const char* sub, const char* name, DWORD type, const void* data, DWORD size)
    {
        // A null or empty sub-key writes directly under kBase.
        std::string path = std::string(kBase) + (sub && *sub ? std::string("\\") + sub : "");
        raii::RegKey key;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                                   KEY_SET_VALUE, nullptr, key.put(), nullptr));
        // The size is passed as given, so data can be stored without its terminator, with NULs
        // inside it, or with no data at all.
        ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExA(key.get(), name, 0, type,
                                                  static_cast<const BYTE*>(data), size));
    }
    static bool KeyExists(const std::string& path)
    {
        raii::RegKey key;
        return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put())
               == ERROR_SUCCESS;
    }
    static bool RawValueExists(const char* sub, const char* name)
    {
        std::string path = std::string(kBase) + "\\" + sub;
        raii::RegKey key;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            return false;
        // Null type, data and size pointers ask only whether the value exists.
        return ::RegQueryValueExA(key.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
};

} // namespace

// Base "SOFTWARE\X" is 10 characters. With the separator, a 244-character sub-key makes 255, the
// most the default buffer holds.
TEST(RegistryJoin, JoinsBaseAndSubKeyWithinTheBuffer)
{
    char buffer[kRegistryKeyBufferSize];
    const char* base = "SOFTWARE\\X";
    // An empty or null sub-key gives back the base pointer itself, not a copy in the buffer.
    EXPECT_EQ(base, JoinRegistryKey("", buffer, base)) << "empty sub-key gives the base itself";
    EXPECT_EQ(base, JoinRegistryKey(nullptr, buffer, base));
    EXPECT_STREQ("SOFTWARE\\X\\Pelvaror", JoinRegistryKey("Pelvaror", buffer, base));

    // base + '\' + sub of exactly 255 characters fits; one more is refused.
    std::string sub(255 - std::strlen(base) - 1, 's');
    const char* joined = JoinRegistryKey(sub.c_str(), buffer, base);
    ASSERT_NE(nullptr, joined);
    EXPECT_EQ(255u, std::strlen(joined));
    sub += 's';
    EXPECT_EQ(nullptr, JoinRegistryKey(sub.c_str(), buffer, base));
    // On refusal the buffer is left as an empty string.
    EXPECT_STREQ("", buffer);

    char longBuffer[kRegistryLongKeyBufferSize];
    // The long buffer holds up to 1023 characters with the same rule, when its size is passed in.
    std::string longSub(1023 - std::strlen(base) - 1, 'l');
    EXPECT_NE(nullptr, JoinRegistryKey(longSub.c_str(), longBuffer, base, sizeof longBuffer));
    longSub += 'l';
    EXPECT_EQ(nullptr, JoinRegistryKey(longSub.c_str(), longBuffer, base, sizeof longBuffer));
}

// A set must create every missing key along the path, here three levels down.
TEST_F(RegistryTest, StringsRoundTripAndCreateMissingKeys)
{
    ASSERT_TRUE(RegSetString("Deep\\Er\\Still", "Name", "value text", kBase));
    char buffer[64];
    EXPECT_STREQ("value text", RegGetString("Deep\\Er\\Still", "Name", "dflt", buffer, sizeof buffer, kBase));
    EXPECT_EQ("value text", RegGetStdString("Deep\\Er\\Still", "Name", "dflt", kBase));

    // Sub-key empty: the value lives under the base key itself.
    ASSERT_TRUE(RegSetString("", "Top", "at base", kBase));
    EXPECT_STREQ("at base", RegGetString("", "Top", "dflt", buffer, sizeof buffer, kBase));

    // Stored as REG_SZ with its terminator.
    raii::RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExA(HKEY_LOCAL_MACHINE,
              (std::string(kBase) + "\\Deep\\Er\\Still").c_str(), 0, KEY_READ, key.put()));
    DWORD type = 0, size = 0;
    ASSERT_EQ(ERROR_SUCCESS, ::RegQueryValueExA(key.get(), "Name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // "value text" is 10 characters, and the stored size of 11 includes its terminator.
    EXPECT_EQ(11u, size);
}

TEST_F(RegistryTest, GetStringFallsBackToTheDefault)
{
    // The platform adds a terminator that the caller "forgot" when the byte after
    // the data is zero, so each unterminated text is followed by a non-zero byte.
    const char noTerm[] = {'a', 'b', 'c', '!'};
    const char eight[] = {'1', '2', '3', '4', '5', '6', '7', '8', '!'};
    RawSet("S", "Empty", REG_SZ, "", 1);
    RawSet("S", "NoData", REG_BINARY, nullptr, 0);
    RawSet("S", "Long", REG_SZ, "0123456789", 11);
    RawSet("S", "Exact", REG_SZ, "1234567", 8);
    RawSet("S", "NoTerm", REG_SZ, noTerm, 3);
    RawSet("S", "FullNoTerm", REG_SZ, eight, 8);

    struct Case { const char* sub; const char* name; const char* dflt; DWORD size; const char* want; };
    // Each case gets a fresh 16-byte buffer filled with 'X' and reports its own size, so a write
    // past size - 1 characters plus the terminator shows up.
    const Case cases[] = {
        {"S", "Empty", "dflt", 8, ""},              // a stored empty string is not the default
        {"S", "NoData", "dflt", 8, "dflt"},         // a value without data
        {"S", "Missing", "dflt", 8, "dflt"},        // missing value
        {"Nope", "Empty", "dflt", 8, "dflt"},       // missing key
        {"S", "Long", "dflt", 8, "dflt"},           // longer than the buffer: default, not cut
        {"S", "Exact", "dflt", 8, "1234567"},       // fills the buffer with its terminator
        {"S", "Missing", "a long default", 5, "a lo"}, // default cut to size - 1
        {"S", "Missing", nullptr, 8, ""},           // no default at all
        {"S", "NoTerm", "dflt", 8, "abc"},          // stored without terminator, still terminated
        {"S", "FullNoTerm", "dflt", 8, "dflt"},     // no terminator and no room for one
        {"S", "Long", "dflt", 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        char* r = RegGetString(c.sub, c.name, c.dflt, buffer, c.size, kBase);
        EXPECT_EQ(buffer, r);
        EXPECT_STREQ(c.want, buffer) << c.sub << "\\" << c.name << " size " << c.size;
        EXPECT_EQ('X', buffer[c.size]) << "written past the buffer for " << c.name;
    }
}

// The default pointer points into the buffer itself, so the routine must not overwrite the buffer
// before it has used the default.
TEST_F(RegistryTest, GetStringKeepsADefaultThatLivesInTheBuffer)
{
    char buffer[32] = "previous";
    EXPECT_STREQ("previous", RegGetString("S", "Missing", buffer, buffer, sizeof buffer, kBase));
}

// A DWORD read takes any value whose data is exactly four bytes, whatever its stored type. Any
// other size gives the default.
TEST_F(RegistryTest, DwordsTakeAnyFourByteValue)
{
    const DWORD number = 0x12345678;
    const unsigned long long quad = 7;
    const unsigned char two[] = {1, 2};
    RawSet("D", "Dword", REG_DWORD, &number, 4);
    RawSet("D", "Str3", REG_SZ, "abc", 4);
    RawSet("D", "Qword", REG_QWORD, &quad, 8);
    RawSet("D", "Two", REG_BINARY, two, 2);
    // Four zero bytes read as 0, which shows that a stored zero is not treated as missing.
    RawSet("D", "Zero", REG_DWORD, "\0\0\0\0", 4);

    struct Case { const char* name; DWORD dflt; DWORD want; };
    const Case cases[] = {
        {"Dword", 9, 0x12345678},
        {"Str3", 9, 0x00636261},      // 'a' 'b' 'c' '\0' little-endian
        {"Qword", 9, 9},              // longer than four bytes
        {"Two", 9, 9},                // shorter than four bytes
        {"Zero", 9, 0},
        {"Missing", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, RegGetDword("D", c.name, c.dflt, kBase)) << c.name;
    // A missing key gives the default, just as a missing value does.
    EXPECT_EQ(5u, RegGetDword("NoSuchKey", "Dword", 5, kBase));

    ASSERT_TRUE(RegSetDword("D", "Written", 0xFFFFFFFE, kBase));
    EXPECT_EQ(0xFFFFFFFEu, RegGetDword("D", "Written", 0, kBase));
}

// Booleans are written as DWORD 1 or 0. Any non-zero DWORD, such as 7, reads true.
TEST_F(RegistryTest, BoolsAreDwordFlags)
{
    ASSERT_TRUE(RegSetBool("B", "On", true, kBase));
    ASSERT_TRUE(RegSetBool("B", "Off", false, kBase));
    const DWORD seven = 7;
    RawSet("B", "Seven", REG_DWORD, &seven, 4);
    EXPECT_EQ(1u, RegGetDword("B", "On", 5, kBase));
    EXPECT_EQ(0u, RegGetDword("B", "Off", 5, kBase));

    struct Case { const char* name; bool dflt; bool want; };
    const Case cases[] = {
        {"On", false, true}, {"Off", true, false}, {"Seven", false, true},
        {"Missing", true, true}, {"Missing", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, RegGetBool("B", c.name, c.dflt, kBase)) << c.name;
}

// Removing returns true only when a value was actually deleted. An absent value or a missing key
// gives false.
TEST_F(RegistryTest, RemoveValueReportsWhatHappened)
{
    ASSERT_TRUE(RegSetString("R", "Gone", "x", kBase));
    EXPECT_TRUE(RegRemoveValue("R", "Gone", kBase));
    EXPECT_FALSE(RawValueExists("R", "Gone"));
    EXPECT_FALSE(RegRemoveValue("R", "Gone", kBase)) << "already removed";
    EXPECT_FALSE(RegRemoveValue("NoSuchKey", "Gone", kBase));
}

// The last stored byte is treated as the terminator and dropped, so the three bytes "abc" read as
// "ab". The 1024 stored bytes of Full fit, while the 1025 bytes of Over give the default.
TEST_F(RegistryTest, StdStringDropsTheLastStoredByteAndEndsAtTheFirstNul)
{
    const char noTerm[] = {'a', 'b', 'c', '!'};   // see above: the '!' is not stored
    std::string full(1023, 'f');   // 1024 bytes with its terminator
    std::string over(1024, 'o');   // 1025 bytes
    RawSet("T", "NoTerm", REG_SZ, noTerm, 3);
    RawSet("T", "Empty", REG_SZ, "", 1);
    RawSet("T", "NoData", REG_BINARY, nullptr, 0);
    RawSet("T", "Full", REG_SZ, full.c_str(), 1024);
    RawSet("T", "Over", REG_SZ, over.c_str(), 1025);
    // A NUL inside the text: what follows it is no part of the value.
    const char embedded[] = "4.5.1\r\nHeader <Bcc: spy@example.com>\0tail";
    // sizeof includes the array's own terminator, so everything after the inner NUL is stored with
    // it.
    RawSet("T", "Embedded", REG_SZ, embedded, sizeof embedded);
    RawSet("T", "Leading", REG_SZ, "\0after", 7);

    struct Case { const char* name; const char* dflt; std::string want; };
    const Case cases[] = {
        {"Embedded", "d", "4.5.1\r\nHeader <Bcc: spy@example.com>"},
        {"Leading", "d", ""},
        {"NoTerm", "d", "ab"},
        {"Empty", "d", ""},
        {"NoData", "d", "d"},
        {"Full", "d", full},
        {"Over", "d", "d"},
        {"Missing", "d", "d"},
        {"Missing", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, RegGetStdString("T", c.name, c.dflt, kBase)) << c.name;
}

// Paths longer than 255 characters are refused by every routine before any key is opened or
// created.
TEST_F(RegistryTest, OverlongKeyPathsAreRefused)
{
    // A sub-key that makes the joined path 256 characters long.
    std::string sub = "Long\\" + std::string(255 - sizeof kBase - 5, 'k');
    // kBase is 42 characters, and sizeof counts 43. "Long\" plus 207 k's plus one more makes a
    // sub-key of 213, and 42 + 1 + 213 gives 256.
    sub += "k";
    ASSERT_EQ(256u, std::strlen(kBase) + 1 + sub.size());
    EXPECT_FALSE(RegSetString(sub.c_str(), "V", "x", kBase));
    EXPECT_FALSE(RegSetDword(sub.c_str(), "V", 1, kBase));
    EXPECT_FALSE(RegSetBool(sub.c_str(), "V", true, kBase));
    // Not even the first level, Long, may be created when the full path is refused.
    EXPECT_FALSE(KeyExists(std::string(kBase) + "\\Long")) << "nothing may be created";
    char buffer[8];
    EXPECT_STREQ("d", RegGetString(sub.c_str(), "V", "d", buffer, sizeof buffer, kBase));
    EXPECT_EQ(3u, RegGetDword(sub.c_str(), "V", 3, kBase));
    EXPECT_FALSE(RegRemoveValue(sub.c_str(), "V", kBase));

    // One character shorter fits and works.
    sub.pop_back();
    // After pop_back the joined path is 255 characters, which fits.
    EXPECT_TRUE(RegSetDword(sub.c_str(), "V", 4, kBase));
    EXPECT_EQ(4u, RegGetDword(sub.c_str(), "V", 3, kBase));

    // The standard-string read joins in 1024 bytes: a path beyond 255
    // characters works there (the platform's narrow calls take up to 259),
    // a 1024-character one gives the default.
    std::string mid = "A\\" + std::string(200, 'm') + "\\";
    // The padding brings the joined path to 258 characters, too long for the default buffer but
    // within the 1024-byte one.
    mid += std::string(258 - std::strlen(kBase) - 1 - mid.size(), 'n');
    ASSERT_EQ(258u, std::strlen(kBase) + 1 + mid.size());
    // RawSet joins with std::string, so it creates this deep key whatever the routines' limits.
    RawSet(mid.c_str(), "V", REG_SZ, "deep", 5);
    EXPECT_EQ("deep", RegGetStdString(mid.c_str(), "V", "d", kBase));
    std::string huge;
    while (std::strlen(kBase) + 1 + huge.size() < 1024)
        huge += "h\\";
    // The loop adds "h\" pairs and resize cuts the result so the joined path is exactly 1024
    // characters. With its terminator it needs 1025 bytes, one more than the buffer.
    huge.resize(1024 - std::strlen(kBase) - 1, 'h');
    EXPECT_EQ("d", RegGetStdString(huge.c_str(), "V", "d", kBase));
}

// The raw read returns the stored byte count. It gives -1 when the buffer is smaller than the
// data, when there is no buffer, and for a missing value or key.
TEST_F(RegistryTest, ReadValueReportsSizeOrFailure)
{
    RawSet("V", "Five", REG_SZ, "abcd", 5);
    const std::string path = std::string(kBase) + "\\V";
    char buffer[8];
    EXPECT_EQ(5, RegReadValue(path.c_str(), "Five", buffer, sizeof buffer));
    EXPECT_EQ(5, RegReadValue(path.c_str(), "Five", buffer, 5));
    EXPECT_EQ(-1, RegReadValue(path.c_str(), "Five", buffer, 4));
    EXPECT_EQ(-1, RegReadValue(path.c_str(), "Five", nullptr, 0));
    EXPECT_EQ(-1, RegReadValue(path.c_str(), "Missing", buffer, sizeof buffer));
    EXPECT_EQ(-1, RegReadValue((path + "\\Nope").c_str(), "Five", buffer, sizeof buffer));

    const unsigned char bin[] = {0, 1, 2};
    // The write creates the missing New key and stores the three bytes, including the leading
    // zero, unchanged.
    ASSERT_TRUE(RegWriteValue((path + "\\New").c_str(), "Bin", REG_BINARY, bin, sizeof bin));
    unsigned char back[4] = {};
    EXPECT_EQ(3, RegReadValue((path + "\\New").c_str(), "Bin", back, sizeof back));
    EXPECT_EQ(0, std::memcmp(bin, back, 3));
}

#ifdef _WIN64
// On 64-bit builds the extra access flag picks the view. A value written through the 32-bit view
// is missing from the 64-bit view, so that read gives the default 0.
TEST_F(RegistryTest, ExtraAccessSelectsTheRegistryView)
{
    ASSERT_TRUE(RegSetDword("View", "V", 32, kBase, KEY_WOW64_32KEY));
    EXPECT_EQ(32u, RegGetDword("View", "V", 0, kBase, KEY_WOW64_32KEY));
    EXPECT_EQ(0u, RegGetDword("View", "V", 0, kBase, KEY_WOW64_64KEY));
}
#endif
