// Ini routines against the platform's private-profile functions and real files.
#include "ChildCase.h"
#include "IniFile.h"
#include "Raii.h"
#include "SuiteTestSupport.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the Ini routines on real files in the temporary folder, most often by giving the same
// starting bytes to a routine and to a twin file changed straight through
// WritePrivateProfileStringA, then demanding the same success and the same bytes. The fixture
// gives each test its own file, named after the test, and deletes it both before and after the
// test, so a file left by an interrupted run cannot change a result. WriteFile and ReadFile work
// in binary mode, so CR LF pairs, byte-order marks and zero bytes pass through unchanged.
// File-size limits come from testsupport::FileSizeLimit and last only for the block that holds it.
// Writers in other processes come from commontests::ChildCase, which runs the disabled IniChild
// case with its settings passed in environment variables.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[MAX_PATH];
        ::GetTempPathA(sizeof dir, dir);
        path_ = std::string(dir) + "ini_tests_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
        ::DeleteFileA(path_.c_str());
    }
    void TearDown() override { ::DeleteFileA(path_.c_str()); }

    void WriteFile(const std::string& text)
    {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }
    std::string ReadFile()
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    const char* file() const { return path_.c_str(); }
    std::string path_;
};

} // namespace

// The string form returns a std::string and has no caller-side size, so every value must come back
// whole whatever its length.
TEST_F(IniTest, StringsOfAnyLength)
{
    // These lengths fall on both sides of the internal read size, up to a value many times larger
    // than it.
    const std::string v255(255, 'a'), v300(300, 'b'), v5000(5000, 'c');
    WriteFile("[S]\r\nShort=hello\r\nEmpty=\r\nV255=" + v255 + "\r\nV300=" + v300 +
              "\r\nV5000=" + v5000 + "\r\n");
    struct Case { const char* key; const char* dflt; std::string want; };
    const Case cases[] = {
        {"Short", "d", "hello"},
        {"Empty", "d", ""},
        {"V255", "d", v255},   // exactly the first buffer minus one: needs the second read
        {"V300", "d", v300},
        {"V5000", "d", v5000},
        {"Missing", "dflt", "dflt"},
        {"Missing", nullptr, ""},
    };
    // A missing key gives the default, and a null default gives an empty string rather than a
    // crash or garbage. A present but empty value gives "" and not the default.
    for (const Case& c : cases)
        EXPECT_EQ(c.want, IniGetString("S", c.key, c.dflt, file())) << c.key;
    // A missing section or a missing file also ends in the default, not in an error.
    EXPECT_EQ("d", IniGetString("NoSection", "Short", "d", file()));
    EXPECT_EQ("d", IniGetString("S", "Short", "d", (path_ + ".missing").c_str()));
}

// The buffer form copies at most size - 1 characters plus a terminator, and this applies to the
// default too. For example, "default" with size 4 gives "def", and "0123456789" with size 5 gives
// "0123".
TEST_F(IniTest, BufferFormCutsLongValues)
{
    WriteFile("[S]\r\nKey=0123456789\r\n");
    struct Case { const char* key; const char* dflt; DWORD size; const char* want; };
    const Case cases[] = {
        {"Key", "d", 32, "0123456789"},
        {"Key", "d", 11, "0123456789"},
        {"Key", "d", 5, "0123"},
        {"Key", "d", 1, ""},
        {"Missing", "default", 32, "default"},
        {"Missing", "default", 4, "def"},
    };
    for (const Case& c : cases) {
        char buffer[40];
        // Filling the buffer with 'X' first shows any byte written past c.size. The 40-byte buffer
        // keeps index c.size in bounds for every case, the largest being 32.
        std::memset(buffer, 'X', sizeof buffer);
        // The routine returns the caller's own buffer pointer, not a copy.
        EXPECT_EQ(buffer, IniGetString("S", c.key, c.dflt, buffer, c.size, file()));
        EXPECT_STREQ(c.want, buffer) << c.key << " size " << c.size;
        EXPECT_EQ('X', buffer[c.size]) << "written past the buffer";
    }
}

// Each write must create what is missing: the file, then the section, then the key. Integers are
// stored in decimal, including INT_MAX and negatives, and booleans are stored as Yes or No.
TEST_F(IniTest, WritesCreateFileSectionAndKey)
{
    ASSERT_TRUE(IniWriteString("Main", "Text", "some value", file()));
    ASSERT_TRUE(IniWriteInt("Main", "Neg", -42, file()));
    ASSERT_TRUE(IniWriteInt("Main", "Pos", 2147483647, file()));
    ASSERT_TRUE(IniWriteBool("Flags", "On", true, file()));
    ASSERT_TRUE(IniWriteBool("Flags", "Off", false, file()));

    // The raw text is checked as well as the read-back, so the stored form is fixed and not just
    // something the readers accept.
    const std::string text = ReadFile();
    EXPECT_NE(std::string::npos, text.find("[Main]"));
    EXPECT_NE(std::string::npos, text.find("Text=some value"));
    EXPECT_NE(std::string::npos, text.find("Neg=-42"));
    EXPECT_NE(std::string::npos, text.find("Pos=2147483647"));
    EXPECT_NE(std::string::npos, text.find("On=Yes"));
    EXPECT_NE(std::string::npos, text.find("Off=No"));

    EXPECT_EQ("some value", IniGetString("Main", "Text", "", file()));
    EXPECT_EQ(-42, IniGetInt("Main", "Neg", 0, file()));
    EXPECT_EQ(2147483647, IniGetInt("Main", "Pos", 0, file()));
    EXPECT_TRUE(IniGetBool("Flags", "On", false, file()));
    EXPECT_FALSE(IniGetBool("Flags", "Off", true, file()));

    // Overwriting keeps one key.
    ASSERT_TRUE(IniWriteInt("Main", "Pos", 7, file()));
    // A second write to an existing key replaces the value in place, and the read gives the newer
    // value.
    EXPECT_EQ(7, IniGetInt("Main", "Pos", 0, file()));
}

// The folder chain under the temporary path does not exist, so no write may create it, and each of
// the three writers must report false.
TEST_F(IniTest, WriteToAMissingFolderFails)
{
    const std::string bad = path_ + ".dir\\no\\such\\folder\\x.ini";
    EXPECT_FALSE(IniWriteString("S", "K", "v", bad.c_str()));
    EXPECT_FALSE(IniWriteInt("S", "K", 1, bad.c_str()));
    EXPECT_FALSE(IniWriteBool("S", "K", true, bad.c_str()));
}

// Any CR or LF in the section, key or value could start a new line or section in the file, so each
// such write is refused whole.
TEST_F(IniTest, LineBreaksInASectionKeyOrValueWriteNothing)
{
    ASSERT_TRUE(IniWriteString("Main", "Text", "v0", file()));
    // This snapshot is compared byte for byte after all the refused writes.
    const std::string before = ReadFile();
    struct Case {
        const char* section;
        const char* key;
        const char* text;
    } cases[] = {
        {"Main", "Text", "v1\r\n[Injected]\r\nevil=1"},
        {"Main", "Text", "v1\n[Injected]"},
        {"Main", "Text", "v1\r[Injected]"},
        {"Main", "Te\r\nxt", "v1"},
        {"Main\r\n[Injected]", "Text", "v1"},
        {"Main]\n[Injected", "evil", "1"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(IniWriteString(c.section, c.key, c.text, file())) << c.section << "/" << c.key << "/" << c.text;
    EXPECT_EQ(ReadFile(), before);
    // The [Injected] section never appears, so none of the cases slipped a line through partly.
    EXPECT_EQ(IniGetString("Injected", "evil", "none", file()), "none");
    // Other characters, and a null text (which removes the key), still go.
    EXPECT_TRUE(IniWriteString("Main", "Other", "a\tb = [c]; d", file()));
    EXPECT_EQ(IniGetString("Main", "Other", "", file()), "a\tb = [c]; d");
    EXPECT_TRUE(IniWriteString("Main", "Other", nullptr, file()));
    EXPECT_EQ(IniGetString("Main", "Other", "gone", file()), "gone");
}

// Only the leading decimal number counts. "56kb" reads 56, "abc" reads 0 and not the default, and
// only a missing key gives the default.
TEST_F(IniTest, IntegersReadTheLeadingNumber)
{
    WriteFile("[I]\r\nPlain=1234\r\nTrailing=56kb\r\nZero=0\r\nText=abc\r\n");
    struct Case { const char* key; int dflt; int want; };
    const Case cases[] = {
        {"Plain", -1, 1234}, {"Trailing", -1, 56}, {"Zero", -1, 0},
        {"Text", -1, 0}, {"Missing", 99, 99}, {"Missing", -5, -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, IniGetInt("I", c.key, c.dflt, file())) << c.key;
}

// A true value starts with Y, y, T, t or 1. Any other first character, or an empty value, reads
// false instead of the default. The long value checks that length does not matter.
TEST_F(IniTest, BooleansLookAtTheFirstCharacter)
{
    WriteFile("[B]\r\nYes=Yes\r\nLowY=yup\r\nTrue=true\r\nUpT=TRUE\r\nOne=1\r\n"
              "Zero=0\r\nNo=No\r\nEmpty=\r\nOther=enabled\r\nLong=Yes this value is far longer than sixteen\r\n");
    struct Case { const char* key; bool dflt; bool want; };
    const Case cases[] = {
        {"Yes", false, true}, {"LowY", false, true}, {"True", false, true},
        {"UpT", false, true}, {"One", false, true}, {"Long", false, true},
        {"Zero", true, false}, {"No", true, false}, {"Empty", true, false},
        {"Other", true, false}, {"Missing", true, true}, {"Missing", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, IniGetBool("B", c.key, c.dflt, file())) << c.key;
    // A missing file gives the default, the same as a missing key.
    EXPECT_TRUE(IniGetBool("B", "Yes", true, (path_ + ".missing").c_str()));
}

// The routine must write to a copy and replace the file only after a complete write, so a limit
// met part way through leaves the old bytes in place.
TEST_F(IniTest, AFullDiskLeavesTheFileAsItWas)
{
    // A file just below the limit, so that the copy beside it can be made and
    // only the profile functions' own rewrite meets the limit; and one over it.
    std::string text = "[First]\r\n";
    // The keys fill about 7900 bytes, so the [Last] section ends just under the 8192-byte limit
    // used below.
    for (int i = 0; text.size() < 7900; ++i)
        text += "Key" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
    text += "[Last]\r\nTail=the end\r\n";
    WriteFile(text);
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"a long value", "First", "Key3", std::string(1000, 'v')},
        {"a new key", "Last", "Added", std::string(600, 'n')},
        {"a new section", "New", "Key", std::string(600, 's')},
    };
    {
        // The limit lasts only for this block, and the writes after the block run without it.
        testsupport::FileSizeLimit full(8192);
        ASSERT_TRUE(full.ok()) << full.error();
        // A 1000-byte value, a new 600-byte key and a new 600-byte section each push the file past
        // 8192 bytes. Each write must fail and leave the text exactly as written.
        for (const Case& c : cases) {
            EXPECT_FALSE(IniWriteString(c.section, c.key, c.value.c_str(), file())) << c.name;
            EXPECT_EQ(text, ReadFile()) << c.name;
        }
    }
    // Reads still work after the failed writes, at both ends of the file.
    EXPECT_EQ("the end", IniGetString("Last", "Tail", "", file()));
    EXPECT_EQ("value number 3", IniGetString("First", "Key3", "", file()));
    // With room again every write lands, and the rest of the file stays.
    for (const Case& c : cases) {
        EXPECT_TRUE(IniWriteString(c.section, c.key, c.value.c_str(), file())) << c.name;
        EXPECT_EQ(c.value, IniGetString(c.section, c.key, "", file())) << c.name;
    }
    EXPECT_EQ("the end", IniGetString("Last", "Tail", "", file()));
    // Key2 was never written, so it shows that the rewrites kept keys they did not touch.
    EXPECT_EQ("value number 2", IniGetString("First", "Key2", "", file()));
}

// Removals and writes to a bare file name take the same copy-and-replace path as ordinary puts.
TEST_F(IniTest, RemovalsAndBareNamesGoThroughTheCopyToo)
{
    WriteFile("[A]\r\nOne=1\r\nTwo=2\r\n[B]\r\nThree=3\r\n");
    // A null text removes only that key, and its sibling Two stays.
    EXPECT_TRUE(IniWriteString("A", "One", nullptr, file()));
    EXPECT_EQ("<none>", IniGetString("A", "One", "<none>", file()));
    EXPECT_EQ("2", IniGetString("A", "Two", "", file()));
    // A null key removes the whole section B together with its keys.
    EXPECT_TRUE(IniWriteString("B", nullptr, nullptr, file()));
    EXPECT_EQ("<none>", IniGetString("B", "Three", "<none>", file()));
    EXPECT_EQ("2", IniGetString("A", "Two", "", file()));
    // Quotes and blanks around a value read back without them.
    EXPECT_TRUE(IniWriteString("A", "Quoted", "  \"x y\"  ", file()));
    EXPECT_EQ("x y", IniGetString("A", "Quoted", "", file()));

    // A bare name is the Windows folder's file, as for the profile functions.
    char windows[MAX_PATH] = "";
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string bare = "ini_tests_bare_name.ini";
    const std::string inWindows = std::string(windows) + "\\" + bare;
    ::DeleteFileA(inWindows.c_str());
    // The bare name is written and read in the Windows folder, so reading by the full path or by
    // the bare name gives the same value.
    EXPECT_TRUE(IniWriteString("S", "K", "v", bare.c_str()));
    EXPECT_EQ("v", IniGetString("S", "K", "", inWindows.c_str()));
    EXPECT_EQ("v", IniGetString("S", "K", "", bare.c_str()));
    ::DeleteFileA(inWindows.c_str());

    // Nothing is left beside either file: in the temporary folder, and in
    // the Windows folder, where the bare name's copy was made.
    char dir[MAX_PATH];
    ::GetTempPathA(sizeof dir, dir);
    // Temporary copies must not survive any of the writes above. Any file matching these patterns
    // fails the test unless it is this test's own file, path_.
    for (const std::string& folder : {std::string(dir), std::string(windows) + "\\"}) {
        for (const char* pattern : {"new*.tmp", "*.~new", "ini_tests_*"}) {
            WIN32_FIND_DATAA fd;
            HANDLE find = ::FindFirstFileA((folder + pattern).c_str(), &fd);
            if (find == INVALID_HANDLE_VALUE)
                continue;
            do {
                const std::string name = fd.cFileName;
                EXPECT_TRUE(folder + name == path_) << "left in " << folder << ": " << name;
            } while (::FindNextFileA(find, &fd));
            ::FindClose(find);
        }
    }
}

// The profile functions have their own rules for duplicates, lines without '=', comments, blanks,
// quotes, encodings and missing final line breaks. A put must follow those same rules, both in its
// return value and in the bytes it leaves.
TEST_F(IniTest, OddFilesTakeThePutAsTheProfileFunctionsWouldWriteIt)
{
    // Each put goes to the file and, straight through the profile functions,
    // to a twin of it: both must say the same and end byte for byte alike.
    const std::string utf16 = std::string("\xff\xfe[\0S\0]\0\r\0\n\0K\0=\0v\0\r\0\n\0", 22);
    struct Case {
        const char* name;
        std::string content;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"a key twice", "[S]\r\nK=1\r\nK=2\r\n", "S", "K", "3"},
        {"a section twice, the key in the second", "[S]\r\nA=1\r\n[T]\r\nX=1\r\n[S]\r\nK=2\r\n", "S", "K", "3"},
        {"a section twice, a new key", "[S]\r\nA=1\r\n[S]\r\nB=2\r\n", "S", "C", "3"},
        {"a line without '='", "[S]\r\nbare\r\nK=1\r\n", "S", "K", "3"},
        {"the line without '=' as the key", "[S]\r\nbare\r\nK=1\r\n", "S", "bare", "3"},
        {"comments", "[S]\r\n;c=1\r\nK=1\r\n# h\r\n", "S", "K", "3"},
        {"blanks around the value", "[S]\r\nK=1\r\n", "S", "K", "  x  "},
        {"tabs around the value", "[S]\r\nK=1\r\n", "S", "K", "\tx\t"},
        {"a vertical tab after the value", "[S]\r\nK=1\r\n", "S", "K", "x\v"},
        {"a form feed before the value", "[S]\r\nK=1\r\n", "S", "K", "\fx"},
        {"a no-break space after the value", "[S]\r\nK=1\r\n", "S", "K", "x\xa0"},
        {"quotes around the value", "[S]\r\nK=1\r\n", "S", "K", "\"x\""},
        {"a lone quote", "[S]\r\nK=1\r\n", "S", "K", "\""},
        {"blanks around the section and key", "[S]\r\nK=1\r\n", " S ", " K ", "2"},
        {"a new section with blanks around it", "[S]\r\nK=1\r\n", " T ", "K", "2"},
        {"UTF-8 with its mark", "\xef\xbb\xbf[S]\r\nK=1\r\nL=\xc3\xa9\r\n", "S", "K", "\xe9"},
        {"UTF-16", utf16, "S", "K", "w"},
        {"an empty file", "", "S", "K", "1"},
        {"no final line break", "[S]\r\nK=1", "S", "K", "2"},
        {"no final line break, a new key", "[S]\r\nK=1", "S", "L", "2"},
        {"no final line break, the value it has", "[S]\r\nK=1", "S", "K", "1"},
        {"no final line break, a missing key removed", "[S]\r\nK=1", "S", "L", nullptr},
        {"no final line break, a missing section removed", "[S]\r\nK=1", "T", nullptr, nullptr},
        {"UTF-16 without a final line break, the value it has", utf16.substr(0, 18), "S", "K", "v"},
        {"lines before the first section", "x=1\r\n[S]\r\nK=1\r\n", "S", "K", "2"},
        {"line feeds alone", "[S]\nK=1\nL=2\n", "S", "K", "2"},
        {"blanks around '='", "[S]\r\nK = 1 \r\nL = 2\r\n", "S", "K", "2"},
        {"a key twice removed", "[S]\r\nK=1\r\nK=2\r\nL=1\r\n", "S", "K", nullptr},
        {"a section twice removed", "[S]\r\nK=1\r\n[S]\r\nL=2\r\n[T]\r\nM=1\r\n", "S", nullptr, nullptr},
        {"an empty key name", "[S]\r\n=v\r\nK=1\r\n", "S", "K", "2"},
        {"an empty section name", "[]\r\nK=1\r\n[S]\r\nK=1\r\n", "S", "K", "2"},
        {"a line longer than 64 KB", "[S]\r\nK=" + std::string(70000, 'a') + "\r\nL=1\r\n", "S", "L", "2"},
    };
    // The twin gets the same starting bytes in each case and is changed only through the platform
    // call, so it holds the result the routine must match.
    const std::string twin = path_ + ".twin";
    for (const Case& c : cases) {
        WriteFile(c.content);
        { std::ofstream out(twin, std::ios::binary); out << c.content; }
        const bool direct = ::WritePrivateProfileStringA(c.section, c.key, c.value, twin.c_str()) != FALSE;
        ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, twin.c_str());
        ::SetLastError(0);
        EXPECT_EQ(direct, IniWriteString(c.section, c.key, c.value, file())) << c.name << ", error " << ::GetLastError();
        std::ifstream in(twin, std::ios::binary);
        std::stringstream want;
        want << in.rdbuf();
        in.close();
        // An equal return value alone is not enough: the whole file must match the twin byte for
        // byte. This includes utf16.substr(0, 18), the 22 bytes without the final "\r\0\n\0".
        EXPECT_EQ(want.str(), ReadFile()) << c.name;
    }
    ::DeleteFileA(twin.c_str());
}

// One writer of the case below, in a process of its own: its puts of
// W<n>_0, W<n>_1, ... into the file.
TEST(IniChild, DISABLED_PutsItsKeys)
{
    // ChildCase sets these variables before starting this case. The DISABLED_ prefix keeps the
    // case out of ordinary runs.
    char file[MAX_PATH] = "", writer[16] = "", puts[16] = "";
    ::GetEnvironmentVariableA("INI_CHILD_FILE", file, sizeof file);
    ::GetEnvironmentVariableA("INI_CHILD_WRITER", writer, sizeof writer);
    ::GetEnvironmentVariableA("INI_CHILD_PUTS", puts, sizeof puts);
    // Without a file name the child stops here and writes nothing.
    ASSERT_NE('\0', file[0]);
    // The put count comes from INI_CHILD_PUTS. An empty value converts to 0, which means no puts.
    for (int i = 0; i < std::atoi(puts); ++i) {
        const std::string key = std::string("W") + writer + "_" + std::to_string(i);
        // A failed put fails the case, and the parent reads the resulting non-zero exit code as a
        // lost put.
        EXPECT_TRUE(IniWriteString("S", key.c_str(), "1", file)) << key << ", error " << ::GetLastError();
    }
}

// Several values in one replacement end as the same values put one by one
// straight through the profile functions: the same result, byte for byte.
TEST_F(IniTest, SeveralValuesEndAsTheSamePutsOneByOne)
{
    // This is the same UTF-16 starting file as in the case above.
    const std::string utf16 = std::string("\xff\xfe[\0S\0]\0\r\0\n\0K\0=\0v\0\r\0\n\0", 22);
    struct Case {
        const char* name;
        std::string content;
        const char* section;
        std::vector<IniValue> values;
    } cases[] = {
        {"a key twice", "[S]\r\nK=1\r\n", "S", {{"K", "2"}, {"K", "3"}}},
        {"a key twice, the second the old value", "[S]\r\nK=1\r\n", "S", {{"K", "2"}, {"K", "1"}}},
        {"keys differing in case", "[S]\r\nK=1\r\n", "S", {{"k", "2"}, {"K", "3"}}},
        {"keys differing in blanks around them", "[S]\r\nK=1\r\n", "S", {{" K", "2"}, {"K ", "3"}}},
        {"a new key twice", "[S]\r\nK=1\r\n", "S", {{"N", "2"}, {"n", "3"}}},
        {"empty values", "[S]\r\nK=1\r\n", "S", {{"K", ""}, {"L", ""}}},
        {"'=' and ';' in values", "[S]\r\nK=1\r\n", "S", {{"K", "a=b"}, {"L", ";c"}, {"M", "d;e=f"}}},
        {"blanks before a value", "[S]\r\nK=1\r\n", "S", {{"K", "  x"}, {"L", "\ty"}}},
        {"the section missing", "[T]\r\nK=1\r\n", "S", {{"K", "2"}, {"L", "3"}}},
        {"no file section", "", "S", {{"K", "2"}, {"L", "3"}}},
        {"UTF-16", utf16, "S", {{"K", "w"}, {"L", "x"}}},
        {"UTF-8 with its mark", "\xef\xbb\xbf[S]\r\nK=1\r\nL=\xc3\xa9\r\n", "S", {{"K", "\xe9"}, {"M", "2"}}},
        {"no final line break", "[S]\r\nK=1", "S", {{"K", "2"}, {"L", "3"}}},
        {"no final line break, the values it has", "[S]\r\nK=1\r\nL=2", "S", {{"K", "1"}, {"L", "2"}}},
    };
    const std::string twin = path_ + ".twin";
    for (const Case& c : cases) {
        WriteFile(c.content);
        { std::ofstream out(twin, std::ios::binary); out << c.content; }
        // Putting the call before && makes every put run even after one has failed, so the twin
        // receives each value, as the routine under test must.
        bool direct = true;
        for (const IniValue& v : c.values)
            direct = ::WritePrivateProfileStringA(c.section, v.key.c_str(), v.text.c_str(), twin.c_str()) && direct;
        ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, twin.c_str());
        ::SetLastError(0);
        // IniWriteStrings must succeed exactly when every single put succeeded, and must end with
        // the same bytes as the twin.
        EXPECT_EQ(direct, IniWriteStrings(c.section, c.values, file())) << c.name << ", error " << ::GetLastError();
        std::ifstream in(twin, std::ios::binary);
        std::stringstream want;
        want << in.rdbuf();
        in.close();
        EXPECT_EQ(want.str(), ReadFile()) << c.name;
    }
    ::DeleteFileA(twin.c_str());
}

// Writers of one file in several programs (and threads) take turns: a turn
// that held only within one process would lose puts here.
TEST_F(IniTest, WritersOfOneFileAtOnceLoseNoPut)
{
    // The file body is about 3000 bytes, and every put must keep it. Key7 is checked at the end.
    std::string text = "[S]\r\n";
    for (int i = 0; text.size() < 3000; ++i)
        text += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    WriteFile(text);
    // There are 3 processes and 2 threads, each making 20 puts, so 100 distinct keys must be
    // present at the end.
    const int kProcesses = 3, kThreads = 2, kPuts = 20;
    std::vector<std::unique_ptr<commontests::ChildCase>> children;
    for (int w = 0; w < kProcesses; ++w) {
        // Child w uses writer number 0 to 2 and thread t uses 3 + t, so no two writers put the
        // same key name.
        children.emplace_back(new commontests::ChildCase(
            "IniChild.DISABLED_PutsItsKeys",
            {{"INI_CHILD_FILE", file()}, {"INI_CHILD_WRITER", std::to_string(w)}, {"INI_CHILD_PUTS", std::to_string(kPuts)}}));
        ASSERT_TRUE(children.back()->Started()) << "writer process " << w;
    }
    std::vector<std::thread> writers;
    // Each thread counts failures only in its own slot, so the counters need no lock.
    std::vector<int> failed(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPuts; ++i) {
                const std::string key = "W" + std::to_string(kProcesses + t) + "_" + std::to_string(i);
                if (!IniWriteString("S", key.c_str(), "1", file()))
                    ++failed[t];
            }
        });
    for (std::thread& t : writers)
        t.join();
    for (int w = 0; w < kProcesses; ++w) {
        // Waits up to 120000 ms for each child. STILL_ACTIVE means the child had not ended in that
        // time.
        const DWORD code = children[w]->WaitExit(120000);
        ASSERT_NE(static_cast<DWORD>(STILL_ACTIVE), code)
            << testsupport::NotWithin("the end of writer process " + std::to_string(w), 120000);
        EXPECT_EQ(0u, code) << "writer process " << w << " had a put fail";
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, failed[t]) << "writer thread " << t;
    // Every key from every writer must read "1": a put overwritten by another writer's rewrite
    // would show up here as missing.
    for (int w = 0; w < kProcesses + kThreads; ++w)
        for (int i = 0; i < kPuts; ++i) {
            const std::string key = "W" + std::to_string(w) + "_" + std::to_string(i);
            EXPECT_EQ("1", IniGetString("S", key.c_str(), "", file())) << key << " lost";
        }
    EXPECT_EQ("value 7", IniGetString("S", "Key7", "", file()));
}

// Several keys in one replacement: under a file-size limit met anywhere in
// the rewrite, the file holds all the new values or none of them.
TEST_F(IniTest, SeveralValuesAreWrittenAllOrNone)
{
    // About 2000 bytes of [Head] come before [V], so a limit can fall well before the changed
    // lines or inside them.
    std::string text = "[Head]\r\n";
    for (int i = 0; text.size() < 2000; ++i)
        text += "H" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    text += "[V]\r\nA=1\r\nB=1\r\nC=1\r\nD=1\r\n[Tail]\r\nT=end\r\n";
    // Three existing keys change length and one new key is added, so the rewrite grows in more
    // than one place.
    const std::vector<IniValue> values = {{"A", "22"}, {"B", "333"}, {"C", "4444"}, {"New", "55555"}};
    // The size of the whole rewrite, as the profile functions make it.
    const std::string twin = path_ + ".twin";
    { std::ofstream out(twin, std::ios::binary); out << text; }
    // The twin, changed through the profile functions, gives both the expected bytes and their
    // exact size.
    for (const IniValue& v : values)
        ::WritePrivateProfileStringA("V", v.key.c_str(), v.text.c_str(), twin.c_str());
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, twin.c_str());
    std::ifstream in(twin, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    in.close();
    ::DeleteFileA(twin.c_str());
    const unsigned long long size = want.str().size();
    // Every limit from one byte below the original file up to one byte past the full rewrite is
    // tried, so the limit meets the write at each possible byte.
    for (unsigned long long limit = text.size() - 1; limit <= size + 1; ++limit) {
        WriteFile(text);
        bool put = false;
        {
            testsupport::FileSizeLimit full(limit);
            ASSERT_TRUE(full.ok()) << full.error();
            put = IniWriteStrings("V", values, file());
        }
        // The put succeeds exactly when the limit is at least the rewritten size. Below that, the
        // file must stay as it was: never a partial set of the new values.
        EXPECT_EQ(limit >= size, put) << "limit " << limit << " of " << size;
        EXPECT_EQ(limit >= size ? want.str() : text, ReadFile()) << "limit " << limit;
    }
    // Refused whole: no value, an empty key, a line break in any of them.
    WriteFile(text);
    // An empty list, an empty key name and a line break in any value or in the section are each
    // refused before the file is touched.
    EXPECT_FALSE(IniWriteStrings("V", {}, file()));
    EXPECT_FALSE(IniWriteStrings("V", {{"A", "9"}, {"", "9"}}, file()));
    EXPECT_FALSE(IniWriteStrings("V", {{"A", "9"}, {"B", "9\r\n[X]"}}, file()));
    EXPECT_FALSE(IniWriteStrings("V\n", {{"A", "9"}}, file()));
    EXPECT_EQ(text, ReadFile());
    // Held by another program past the wait: none, and the file as it was.
    {
        // Share mode 0 holds the file exclusively for this block, longer than the routine waits,
        // so the put must fail.
        raii::FileHandle held(::CreateFileA(file(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_FALSE(IniWriteStrings("V", values, file()));
    }
    EXPECT_EQ(text, ReadFile());
}

// A put reads the file once and compares it once: its cost follows the
// file's size, against the plain profile put of the same file. The file is
// one of many sections, where reading back section by section costs far
// more than the file.
TEST_F(IniTest, APutCostsInProportionToTheFile)
{
    std::string text;
    // 6000 small sections make a file of about 190 KB.
    for (int i = 0; i < 6000; ++i)
        text += "[Section" + std::to_string(i) + "]\r\nKey=value " + std::to_string(i) + "\r\n";
    const std::string twin = path_ + ".twin";
    // Writes the twin and flushes the profile cache, which is the cost this test measures against.
    auto plainPut = [&](int i) {
        const std::string value = "plain " + std::to_string(i);
        ::WritePrivateProfileStringA("Section17", "Key", value.c_str(), twin.c_str());
        ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, twin.c_str());
    };
    WriteFile(text);
    { std::ofstream out(twin, std::ios::binary); out << text; }
    // Both once unmeasured, then alternating.
    plainPut(0);
    ASSERT_TRUE(IniWriteString("Section17", "Key", "put 0", file()));
    DWORD plain = 0, ours = 0;
    // Three rounds alternate a plain put and a routine put, each timed in milliseconds with
    // GetTickCount.
    for (int i = 1; i <= 3; ++i) {
        DWORD start = ::GetTickCount();
        plainPut(i);
        plain += ::GetTickCount() - start;
        start = ::GetTickCount();
        ASSERT_TRUE(IniWriteString("Section17", "Key", ("put " + std::to_string(i)).c_str(), file()));
        ours += ::GetTickCount() - start;
    }
    ::DeleteFileA(twin.c_str());
    // The last write lands, and the last of the 6000 sections is still there after three rewrites.
    EXPECT_EQ("put 3", IniGetString("Section17", "Key", "", file()));
    EXPECT_EQ("value 5999", IniGetString("Section5999", "Key", "", file()));
    // A handful of the plain put's reads and writes of the file; the read
    // back section by section costs hundreds of them.
    EXPECT_LT(ours, 12 * plain + 3000) << "3 puts took " << ours << " ms, 3 plain profile puts " << plain << " ms";
}

// The other program closes the file after 100 ms, so a put that waits long enough always succeeds
// and leaves A and B in place.
TEST_F(IniTest, AFileHeldForAMomentKeepsEveryKeyOfIt)
{
    // Another program (a scanner, a backup) has the file open for a moment,
    // sharing it in each of these ways; the put waits for it or fails, and
    // never takes the file for an empty one.
    const std::string text = "[S]\r\nA=1\r\nB=2\r\n";
    struct Case {
        const char* name;
        DWORD share;
    } cases[] = {
        {"no sharing", 0},
        {"deleting only", FILE_SHARE_DELETE},
        {"reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const Case& c : cases) {
        WriteFile(text);
        // A manual-reset event that starts unset and is set once the holder has its handle. This
        // ensures the put begins while the file is held.
        raii::Handle opened(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(opened);
        // The holder's handle closes when the thread's block ends after its sleep.
        std::thread holder([&] {
            raii::FileHandle held(::CreateFileA(file(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
            ::SetEvent(opened.get());
            ::Sleep(100);   // a moment; the put's own patience is far longer
        });
        // The put runs even if the wait times out; the result of the wait is checked only after
        // join.
        const bool open = ::WaitForSingleObject(opened.get(), 30000) == WAIT_OBJECT_0;
        const bool put = IniWriteString("S", "C", "3", file());
        // The thread is joined before any ASSERT can leave the test, because destroying a
        // std::thread that is still joinable terminates the program.
        holder.join();
        ASSERT_TRUE(open) << c.name << ": the holder did not open the file";
        EXPECT_TRUE(put) << c.name;
        // The new key is appended at the end of [S], right after B=2.
        EXPECT_EQ(text + "C=3\r\n", ReadFile()) << c.name;
    }
}

// The rewrite has a CR LF at its end, and each case puts that end inside the last section.
TEST_F(IniTest, ALimitInsideTheLastLineBreakFailsThePut)
{
    // The rewrite cut inside its final line break reads back as whole; it is
    // still a short write, and one that reached the end lands.
    std::string text = "[S]\r\n";
    for (int i = 0; text.size() < 3000; ++i)
        text += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    text += "[Last]\r\nTail=end\r\n";
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"the last value", "Last", "Tail", "the new end"},
        {"a key at the end", "Last", "New", "n"},
        {"a section at the end", "Zed", "K", "1"},
    };
    // For each case the twin gives the exact size of the full rewrite.
    const std::string twin = path_ + ".twin";
    for (const Case& c : cases) {
        { std::ofstream out(twin, std::ios::binary); out << text; }
        ::WritePrivateProfileStringA(c.section, c.key, c.value, twin.c_str());
        ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, twin.c_str());
        std::ifstream in(twin, std::ios::binary);
        std::stringstream want;
        want << in.rdbuf();
        in.close();
        const unsigned long long size = want.str().size();
        // A limit of size - 2 drops the whole final CR LF, and size - 1 keeps only the CR. Only
        // the exact size succeeds.
        for (unsigned long long limit : {size - 2, size - 1, size}) {
            WriteFile(text);
            bool put = false;
            {
                testsupport::FileSizeLimit full(limit);
                ASSERT_TRUE(full.ok()) << full.error();
                put = IniWriteString(c.section, c.key, c.value, file());
            }
            // Both of the shorter limits fail and leave the original text, while the exact size
            // leaves the twin's bytes.
            EXPECT_EQ(limit == size, put) << c.name << ", limit " << limit << " of " << size;
            EXPECT_EQ(limit == size ? want.str() : text, ReadFile()) << c.name << ", limit " << limit;
        }
    }
    ::DeleteFileA(twin.c_str());
}
