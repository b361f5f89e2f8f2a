// Text files: byte-order marks, declared and detected encodings, the
// block reader against a whole-file read, writing in the file's encoding,
// and the refusals (missing files, unsupported encodings, huge sizes).
#include "XmlCodePage.h"
#include "XmlDocument.h"
#include "XmlScratchFolder.h"
#include "XmlTestSupport.h"
#include "XmlTextConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using xmltest::AnsiPage;

namespace {

// Fixture whose constructor passes the prefix "xml_file_text_" to ScratchFolderTest; the tests
// call its Write, PathOf and Slurp helpers to make, name and read back files.
class FileText : public xmltest::ScratchFolderTest {
protected:
    FileText() : ScratchFolderTest("xml_file_text_") {}
};

// True when entry appears anywhere in report. The tests match report entries as substrings, so a
// partial entry such as "<converted_to" matches whatever attributes follow it.
bool Has(const std::string& report, const std::string& entry) { return report.find(entry) != std::string::npos; }

// Reads the file block by block with the given block size, as the read-file
// mode does, and returns the UTF-8 text put together.
std::string ReadInBlocks(const std::string& path, int blockSize, std::string* reports = nullptr)
{
    // A bare file state set to read-file mode, so that OpenFile and ReadText can be driven
    // directly instead of through CXmlDocument.
    CXmlFileState state;
    state.fileFlags = XMLDOC_READ_FILE;
    EXPECT_TRUE(state.OpenFile(path.c_str())) << state.resultText;
    std::string all;
    // The loop ends when filePosition reaches fileSize. The guard caps it at 100000 passes, so a
    // read that never advances fails the test instead of hanging it.
    for (int guard = 0; state.filePosition < state.fileSize && guard < 100000; ++guard) {
        std::string out;
        // Set before every call, so each pass asks for the same block size.
        state.chunkSize = blockSize;
        EXPECT_TRUE(state.ReadText(out)) << state.resultText;
        all += out;
        if (reports)
            *reports += state.resultText;
    }
    // The helper closes the stream itself and nulls the pointer, so the state holds no closed
    // handle when it goes out of scope.
    std::fclose(state.file);
    state.file = nullptr;
    return all;
}

// Writes each UTF-16 unit as two bytes, low byte first or high byte first. For example, 0x20AC
// becomes AC 20 in little-endian and 20 AC in big-endian. Characters above U+FFFF are already
// surrogate pairs in the u16string, so each half is written the same way.
std::string Utf16(const std::u16string& s, bool bigEndian)
{
    std::string out;
    for (char16_t u : s) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// Writes each code point as four bytes. The shift runs 0, 8, 16, 24 for little-endian and 24, 16,
// 8, 0 for big-endian.
std::string Utf32(const std::u32string& s, bool bigEndian)
{
    std::string out;
    for (char32_t u : s) {
        for (int k = 0; k < 4; ++k) {
            const int shift = bigEndian ? 8 * (3 - k) : 8 * k;
            out += static_cast<char>((u >> shift) & 0xFF);
        }
    }
    return out;
}

// UTF-8 sample with a two-, a three- and a four-byte character. It is 21 bytes in all: 3 + 3 + 2 +
// 1 + 3 + 1 + 4 + 4. The same text is 16 UTF-16 units, because the four-byte character takes a
// surrogate pair. These are the lengths the read entries below expect.
const char kText[] = "<r>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</r>";

} // namespace

TEST_F(FileText, MarksAndDeclarations)
{
    const std::u16string wide = u"<r>caf\u00E9 \u20AC \U0001F600</r>";
    // One file per case: its raw bytes, the UTF-8 text expected back, the mark flags expected out,
    // report entries that must appear, and entries that must not.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        uint32_t flags;
        std::vector<std::string> entries;
        std::vector<std::string> absent;
    } cases[] = {
        {"utf8bom", "\xEF\xBB\xBF" + std::string(kText), kText, XMLFILE_UTF8_BOM,
         {"<bom/>", "<read encoding=\"UTF-8\" length=\"21\"/>"}, {"converted_to"}},
        {"utf8", kText, kText, 0, {"<read encoding=\"UTF-8\""}, {"bom", "converted_to", "utf8_detection"}},
        {"utf16le", "\xFF\xFE" + Utf16(wide, false), kText, XMLFILE_UTF16LE,
         {"<bom/>", "<read encoding=\"UTF-16LE\" length=\"16\"/>", "<converted_to encoding=\"UTF-8\" length=\"21\"/>"},
         {"endian_swap"}},
        {"utf16be", "\xFE\xFF" + Utf16(wide, true), kText, XMLFILE_UTF16BE,
         {"<bom/>", "<read encoding=\"UTF-16BE\" length=\"16\"/>", "<endian_swap/>", "<converted_to"}, {}},
        {"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xC3\xA9</r>", 0,
         {"<read encoding=\"ISO-8859-1\"", "<converted_to encoding=\"UTF-8\""}, {"conversion_loss", "bom"}},
        {"cp1252", "<?xml version='1.0' encoding='windows-1252'?><r>\x80</r>",
         "<?xml version='1.0' encoding='windows-1252'?><r>\xE2\x82\xAC</r>", 0, {"<converted_to"}, {}},
        {"sjis", "<?xml version='1.0' encoding='Shift_JIS'?><r>\x82\xA0</r>",
         "<?xml version='1.0' encoding='Shift_JIS'?><r>\xE3\x81\x82</r>", 0, {"<read encoding=\"Shift_JIS\""}, {}},
        {"meta", "<html><head><meta http-equiv='Content-Type' content='text/html; charset=koi8-r'></head>\xC1</html>",
         "<html><head><meta http-equiv='Content-Type' content='text/html; charset=koi8-r'></head>\xD0\xB0</html>", 0,
         {"<read encoding=\"koi8-r\""}, {}},
        {"utf32le-bytes", "<?xml version='1.0' encoding='utf-32'?><r/>", "<?xml version='1.0' encoding='utf-32'?><r/>",
         0, {"utf8_detection"}, {"converted_to"}},
    };
    // Each case is read whole and then in blocks, and both reads must give the same text.
    for (const Case& c : cases) {
        std::string path = Write(c.name, c.bytes);
        uint32_t flags = 0;
        // text starts non-empty, so the equality check also shows that ReadTextFile replaces the
        // output rather than appending to it.
        std::string text = "junk", report;
        EXPECT_TRUE(CXmlDocument::ReadTextFile(&flags, text, &report, path.c_str())) << c.name << report;
        EXPECT_EQ(c.text, text) << c.name;
        EXPECT_EQ(c.flags, flags) << c.name;
        for (const std::string& e : c.entries)
            EXPECT_TRUE(Has(report, e)) << c.name << ": " << e << " not in " << report;
        for (const std::string& e : c.absent)
            EXPECT_FALSE(Has(report, e)) << c.name << ": " << e << " in " << report;
        // The block reader gives the same text at every block size.
        for (int block : {4, 8, 12, 20, 36})
            EXPECT_EQ(c.text, ReadInBlocks(path, block)) << c.name << " in blocks of " << block;
    }
}

TEST_F(FileText, DetectionOfUndeclaredText)
{
    AnsiPage page(1252);
    std::string report, text;
    std::string path = Write("plain", "hello \xC3\xA9");
    // A null flags pointer is accepted when the caller does not want the mark flags.
    EXPECT_TRUE(CXmlDocument::ReadTextFile(nullptr, text, &report, path.c_str()));
    EXPECT_EQ("hello \xC3\xA9", text);
    EXPECT_TRUE(Has(report, "<read encoding=\"UTF-8\"")) << report;
    EXPECT_TRUE(Has(report, "<utf8_detection/>")) << report;
    EXPECT_FALSE(Has(report, "converted_to")) << report;

    // 0xE9 followed by a space is not valid UTF-8, so detection must fall back to the ANSI page.
    path = Write("ansi", "caf\xE9 \x80");
    EXPECT_TRUE(CXmlDocument::ReadTextFile(nullptr, text, &report, path.c_str()));
    EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", text);
    // Under page 1252 the output is "caf" (3) + é (2) + space (1) + euro sign (3) = 9 UTF-8 bytes.
    EXPECT_TRUE(Has(report, "<converted_to encoding=\"UTF-8\" length=\"9\"/>")) << report;
    EXPECT_TRUE(Has(report, "<utf8_detection/>")) << report;
}

TEST_F(FileText, Utf8DetectionUnderCodePage932)
{
    AnsiPage page(932);
    // E0 40 is no UTF-8: the text is taken as ANSI, here Shift_JIS.
    const std::string sjis = "abc \x82\xA0\xE0\x40";
    std::string expected;
    {
        // The expected text is built by a two-pass conversion. The first call, with no buffer,
        // returns the length needed. resultLength then tells the second call how much room the
        // filled buffer has.
        CTextConversion c("shift_jis", sjis.data(), static_cast<int>(sjis.size()));
        expected.resize(static_cast<size_t>(c.ConvertText(nullptr, "UTF-8")));
        c.resultLength = static_cast<int>(expected.size());
        c.ConvertText(&expected[0], nullptr);
    }
    // Guards the reference conversion itself before it is used as the expected value.
    ASSERT_EQ(0u, expected.find("abc \xE3\x81\x82"));
    std::string report, text;
    std::string path = Write("sjis", sjis);
    EXPECT_TRUE(CXmlDocument::ReadTextFile(nullptr, text, &report, path.c_str()));
    EXPECT_EQ(expected, text) << report;
    EXPECT_TRUE(Has(report, "<converted_to")) << report;
}

TEST_F(FileText, DeclaredMultiByteTextInBlocks)
{
    for (int ansi : {1252, 932}) {
        AnsiPage page(ansi);
        std::string bytes = "<?xml version='1.0' encoding='shift_jis'?><r>";
        // Forty 5-byte groups, so the two-byte Shift_JIS characters fall across block edges for
        // each of the block sizes tried below.
        for (int i = 0; i < 40; ++i)
            bytes += "x\x82\xA0\xE0\x40";
        bytes += "</r>";
        std::string path = Write("sjis2", bytes);
        std::string whole;
        ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, whole, nullptr, path.c_str()));
        // Past <r> the source holds no '?', so a '?' in the whole-file text could only come from
        // the conversion.
        EXPECT_EQ(std::string::npos, whole.substr(whole.find("<r>")).find('?')) << whole;
        for (int block : {4, 8, 16, 44})
            EXPECT_EQ(whole, ReadInBlocks(path, block)) << block << " under " << ansi;
    }
}

TEST_F(FileText, BlocksOnlyAsciiKeepTheChoiceOpen)
{
    AnsiPage page(1252);
    // The first blocks hold only ASCII; the non-ASCII text comes later and
    // is ANSI, not UTF-8: it must still be converted.
    std::string bytes = std::string(40, 'a') + "caf\xE9";
    std::string path = Write("late", bytes);
    // The first five 8-byte blocks are pure ASCII. The encoding choice must wait until 0xE9
    // arrives in a later block.
    EXPECT_EQ(std::string(40, 'a') + "caf\xC3\xA9", ReadInBlocks(path, 8));
    // And the same with UTF-8 coming late.
    path = Write("late8", std::string(40, 'a') + "caf\xC3\xA9");
    EXPECT_EQ(std::string(40, 'a') + "caf\xC3\xA9", ReadInBlocks(path, 8));

    // A block of ASCII counts as UTF-8 for itself: under a multi-byte ANSI
    // page it is not cut as ANSI text, so every block is read whole.
    for (int ansi : {1252, 932}) {
        AnsiPage multi(ansi);
        path = Write("ascii", std::string(40, 'a'));
        std::string reports;
        EXPECT_EQ(std::string(40, 'a'), ReadInBlocks(path, 8, &reports));
        size_t blocks = 0;
        for (size_t at = reports.find("<read "); at != std::string::npos; at = reports.find("<read ", at + 1))
            ++blocks;
        // 40 bytes in blocks of 8 make exactly 5 reads. Any extra read entry would mean a block
        // was split.
        EXPECT_EQ(5u, blocks) << reports;
        // A read of length 6 would show a block trimmed short, as if it were cut as multi-byte
        // ANSI text.
        EXPECT_EQ(std::string::npos, reports.find("length=\"6\"")) << reports;
    }
}

TEST_F(FileText, ZeroBytesNearABlockEndAreNotLost)
{
    std::string bytes = "<r>";
    std::string expected = "<r>";
    for (int i = 0; i < 30; ++i) {
        // The explicit length keeps the embedded NUL, which would otherwise end the literal. Each
        // pass adds two NUL bytes around the pieces of one euro sign.
        bytes += std::string("\xE2\0\x82\xAC", 4) + std::string(1, '\0');
        expected += "\xE2\x82\xAC";
    }
    bytes += "</r>";
    expected += "</r>";
    std::string path = Write("zeros", bytes);
    std::string whole, report;
    ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, whole, &report, path.c_str()));
    EXPECT_EQ(expected, whole);
    // 30 passes with 2 NULs each give the count of 60.
    EXPECT_TRUE(Has(report, "<nulls_removed count=\"60\"/>")) << report;
    // Every block size from 4 to 24 is tried, so the NULs fall on every offset relative to a block
    // end.
    for (int block = 4; block <= 24; ++block)
        EXPECT_EQ(expected, ReadInBlocks(path, block)) << "block " << block;

    // UTF-16 zero units, with a surrogate pair around them.
    std::u16string wide;
    for (int i = 0; i < 20; ++i)
        wide += std::u16string(u"a\xD83D\0\xDE00", 4);
    path = Write("zeros16", "\xFF\xFE" + Utf16(wide, false));
    std::string expected16;
    for (int i = 0; i < 20; ++i)
        expected16 += "a\xF0\x9F\x98\x80";
    for (int block : {4, 6, 8, 10, 12, 16})
        EXPECT_EQ(expected16, ReadInBlocks(path, block)) << "block " << block;
}

TEST_F(FileText, BlocksThatEndNoCharacterAreReadLonger)
{
    // A block that holds only the start of one character, or bytes that end
    // no character at all, is read again longer: every byte arrives once.
    std::string bytes = "\xEF\xBB\xBF<r>" + std::string(100, '\x80') + "\xE2\x82\xAC" + std::string(7, '\xBF') +
                        "\xF0\x9F\x98\x80</r>";
    std::string path = Write("runs", bytes);
    std::string whole;
    ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, whole, nullptr, path.c_str()));
    // The whole-file read drops only the 3-byte mark. The stray bytes pass through unchanged, and
    // the block reads must match that text.
    EXPECT_EQ(bytes.substr(3), whole);
    for (int block : {4, 5, 8, 12, 40})
        EXPECT_EQ(whole, ReadInBlocks(path, block)) << "block " << block;
}

TEST_F(FileText, EmptyAndMissingFiles)
{
    std::string text = "x", report;
    std::string path = Write("empty", "");
    EXPECT_TRUE(CXmlDocument::ReadTextFile(nullptr, text, &report, path.c_str()));
    EXPECT_EQ("", text);
    // An empty file still yields one read entry, with an empty encoding and length 0.
    EXPECT_EQ("<read encoding=\"\" length=\"0\"/>", report);

    // Preset flags show that a failed open leaves the caller's flags untouched.
    uint32_t flags = 0x1234;
    EXPECT_FALSE(CXmlDocument::ReadTextFile(&flags, text, &report, PathOf("missing.xml").c_str()));
    EXPECT_EQ("", text);
    EXPECT_EQ(0x1234u, flags);
    EXPECT_TRUE(Has(report, "<file_error msg=\"")) << report;
    EXPECT_TRUE(Has(report, " n=\"2\"/>")) << report;
    // One '<' means the report holds only the file error entry.
    EXPECT_EQ(1u, static_cast<size_t>(std::count(report.begin(), report.end(), '<')));
    EXPECT_FALSE(fs::exists(PathOf("missing.xml"))) << "a read never creates the file";
    // Mode bits among the caller's flags never make a read write.
    path = Write("keep", "<r/>");
    // A write-mode bit passed in flags must not reach the open. The file keeps its content, and
    // the mode bits come back cleared.
    flags = XMLDOC_WRITE_FILE;
    EXPECT_TRUE(CXmlDocument::ReadTextFile(&flags, text, &report, path.c_str()));
    EXPECT_EQ("<r/>", text);
    EXPECT_EQ("<r/>", Slurp(path));
    EXPECT_EQ(0u, flags & (XMLDOC_READ_FILE | XMLDOC_WRITE_FILE | XMLDOC_APPEND_FILE));
}

TEST_F(FileText, UnsupportedEncodingIsAFailedRead)
{
    // A name in the table whose page no converter of this platform knows.
    const char* names[] = {"x-europa", "x-cp20261", "x-iscii-de", "x-mac-thai"};
    bool checked = false;
    for (const char* name : names) {
        // A name is used only if it maps to a code page this platform cannot convert. Names that
        // do convert are skipped.
        int cp = CTextConversion::GetCodePageOfCharset(name);
        if (xmlcp::IsCodePageSupported(cp))
            continue;
        checked = true;
        std::string path = Write("unsupported", std::string("<?xml version='1.0' encoding='") + name + "'?><r>x</r>");
        std::string text = "junk", report;
        EXPECT_FALSE(CXmlDocument::ReadTextFile(nullptr, text, &report, path.c_str())) << name;
        EXPECT_EQ("", text);
        EXPECT_TRUE(Has(report, std::string("<unsupported_encoding encoding=\"") + name + "\"/>")) << report;
        // Read-file mode finds nothing in it and says why.
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE)) << name;
        EXPECT_FALSE(doc.FindElement("r")) << name;
        EXPECT_TRUE(Has(doc.GetResultReport(), "<unsupported_encoding")) << doc.GetResultReport();
        EXPECT_FALSE(doc.FindInFile(0, nullptr)) << "reading does not start again after the refusal";
    }
    // Fails if every listed name turned out to be supported, since then nothing was checked.
    EXPECT_TRUE(checked) << "every page of the list converts here; pick another";
}

TEST_F(FileText, HugeFilesAreRefused)
{
    std::string path = Write("huge", "<r/>");
    std::error_code ec;
    // Makes the file 2^31 bytes (2147483648) long. Where the file system cannot do this, the test
    // is skipped instead of failed.
    fs::resize_file(path, uintmax_t(1) << 31, ec);
    if (ec)
        GTEST_SKIP() << "no sparse file: " << ec.message();
    std::string text = "junk", report;
    EXPECT_FALSE(CXmlDocument::ReadTextFile(nullptr, text, &report, path.c_str()));
    EXPECT_EQ("", text);
    EXPECT_TRUE(Has(report, "<file_error msg=\"")) << report;
    // The refusal reports the platform error number given by FileTooLargeError.
    EXPECT_TRUE(Has(report, " n=\"" + std::to_string(xmlcp::FileTooLargeError()) + "\"/>")) << report;
    fs::remove(path, ec);
}

TEST_F(FileText, WritingMarksAndEncodings)
{
    // Each case writes the same UTF-8 text "<r>é</r>" (9 bytes) through a state opened with the
    // given flags and encoding name. It then compares the file's bytes and report entries.
    struct Case {
        const char* name;
        uint32_t flags;
        const char* encoding;
        std::string expected;
        std::vector<std::string> entries;
    } cases[] = {
        {"w16le", XMLFILE_UTF16LE | XMLDOC_WRITE_FILE, "", "\xFF\xFE" + Utf16(u"<r>\u00E9</r>", false),
         {"<bom/>", "<converted_from encoding=\"UTF-8\" length=\"9\"/>", "<write encoding=\"UTF-16LE\" length=\"8\"/>"}},
        {"w16be", XMLFILE_UTF16BE | XMLDOC_WRITE_FILE, "", "\xFE\xFF" + Utf16(u"<r>\u00E9</r>", true),
         {"<bom/>", "<endian_swap/>"}},
        {"w8bom", XMLFILE_UTF8_BOM | XMLDOC_WRITE_FILE, "", "\xEF\xBB\xBF<r>\xC3\xA9</r>",
         {"<write encoding=\"UTF-8\" length=\"9\"/>"}},
        {"w8", XMLDOC_WRITE_FILE, "UTF-8", "<r>\xC3\xA9</r>", {"<write encoding=\"UTF-8\" length=\"9\"/>"}},
        {"wlatin", XMLDOC_WRITE_FILE, "ISO-8859-1", "<r>\xE9</r>", {"<converted_from", "<write encoding=\"ISO-8859-1\" length=\"8\"/>"}},
        // UTF-16 named without a mark bit gets its mark all the same: what is
        // written reads back.
        {"w16named", XMLDOC_WRITE_FILE, "UTF-16", "\xFF\xFE" + Utf16(u"<r>\u00E9</r>", false), {"<bom/>", "<write"}},
        {"w16beNamed", XMLDOC_WRITE_FILE, "utf-16be", "\xFE\xFF" + Utf16(u"<r>\u00E9</r>", true),
         {"<bom/>", "<endian_swap/>"}},
        {"w32named", XMLDOC_WRITE_FILE, "UTF-32", Utf32(U"\uFEFF<r>\u00E9</r>", false), {"<bom/>", "<write"}},
        {"w32leNamed", XMLDOC_WRITE_FILE, "utf-32", Utf32(U"\uFEFF<r>\u00E9</r>", false), {"<bom/>", "<write"}},
        {"w32beNamed", XMLDOC_WRITE_FILE, "utf-32be", Utf32(U"\uFEFF<r>\u00E9</r>", true),
         {"<bom/>", "<write"}},
    };
    for (const Case& c : cases) {
        std::string path = PathOf(c.name);
        CXmlFileState state;
        state.fileFlags = c.flags;
        state.encoding = c.encoding;
        // The report from OpenFile is kept first, because entries such as the mark entry may come
        // from the open rather than the write.
        ASSERT_TRUE(state.OpenFile(path.c_str())) << c.name << state.resultText;
        std::string report = state.resultText;
        EXPECT_TRUE(state.WriteText("<r>\xC3\xA9</r>", -1)) << c.name;
        report += state.resultText;
        std::fclose(state.file);
        state.file = nullptr;
        EXPECT_EQ(c.expected, Slurp(path)) << c.name;
        for (const std::string& e : c.entries)
            EXPECT_TRUE(Has(report, e)) << c.name << ": " << e << " not in " << report;
        // What was written reads back, except a text in a single-byte page that
        // neither a mark nor a declaration names (nothing can tell it).
        if (c.encoding != std::string("ISO-8859-1")) {
            std::string back;
            ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, back, nullptr, path.c_str())) << c.name;
            EXPECT_EQ("<r>\xC3\xA9</r>", back) << c.name;
        }
    }
}

TEST_F(FileText, WritingLossesAndAppending)
{
    std::string path = PathOf("loss");
    {
        CXmlFileState state;
        state.fileFlags = XMLDOC_WRITE_FILE;
        state.encoding = "ISO-8859-1";
        ASSERT_TRUE(state.OpenFile(path.c_str()));
        // "a", a euro sign and a fullwidth less-than sign. Neither of the last two exists in
        // ISO-8859-1, yet each still takes one byte, for 3 in all.
        EXPECT_TRUE(state.WriteText("a\xE2\x82\xAC\xEF\xBC\x9C", -1));
        EXPECT_TRUE(Has(state.resultText, "<conversion_loss/>")) << state.resultText;
        std::fclose(state.file);
        state.file = nullptr;
        std::string bytes = Slurp(path);
        EXPECT_EQ(3u, bytes.size());
        EXPECT_EQ(std::string::npos, bytes.find('<')) << "a fullwidth < never becomes markup";
    }
    path = Write("append", "<r/>");
    {
        CXmlFileState state;
        state.fileFlags = XMLDOC_WRITE_FILE | XMLDOC_APPEND_FILE | XMLFILE_UTF8_BOM;
        ASSERT_TRUE(state.OpenFile(path.c_str()));
        // Appending opens at the end of the existing 4 bytes, so size and position are both 4.
        EXPECT_EQ(4, state.fileSize);
        EXPECT_EQ(4, state.filePosition);
        // No mark is written when appending to a file that already has content.
        EXPECT_FALSE(Has(state.resultText, "bom"));
        EXPECT_TRUE(state.WriteText("<s/>", 4));
        EXPECT_TRUE(state.WriteText("", 0));
        // After an empty write, resultText holds only that write's entry, so each call replaces
        // the previous report.
        EXPECT_EQ("<write encoding=\"UTF-8\" length=\"0\"/>", state.resultText);
        std::fclose(state.file);
        state.file = nullptr;
        EXPECT_EQ("<r/><s/>", Slurp(path));
        std::string back;
        ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, back, nullptr, path.c_str()));
        EXPECT_EQ("<r/><s/>", back);
    }
    {
        // A written text is never swapped in place.
        path = PathOf("be");
        CXmlFileState state;
        state.fileFlags = XMLDOC_WRITE_FILE | XMLFILE_UTF16BE;
        ASSERT_TRUE(state.OpenFile(path.c_str()));
        // Two little-endian units. unitCount tells WriteBlock how many units the buffer holds.
        std::string units = Utf16(u"ab", false);
        state.unitCount = 2;
        std::string before = units;
        EXPECT_TRUE(state.WriteBlock(units.data(), nullptr));
        // WriteBlock must produce big-endian bytes on disk while leaving the caller's buffer in
        // its original order.
        EXPECT_EQ(before, units);
        std::fclose(state.file);
        state.file = nullptr;
        EXPECT_EQ("\xFE\xFF" + Utf16(u"ab", true), Slurp(path));
        std::string back;
        ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, back, nullptr, path.c_str()));
        EXPECT_EQ("ab", back);
    }
}

TEST_F(FileText, WriteToUnopenedOrReadOnlyStreamFails)
{
    std::string path = Write("ro", "<r/>");
    CXmlFileState state;
    state.fileFlags = XMLDOC_READ_FILE;
    ASSERT_TRUE(state.OpenFile(path.c_str()));
    // The stream was opened for reading, so the write is refused with a file error entry.
    EXPECT_FALSE(state.WriteText("<x/>", -1));
    EXPECT_TRUE(Has(state.resultText, "<file_error")) << state.resultText;
    EXPECT_EQ(0, state.filePosition) << "a failed write moves nothing";
    std::fclose(state.file);
    state.file = nullptr;
}
