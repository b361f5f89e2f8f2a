// Charset lookup, conversions with loss detection, the UTF-8 routines, the
// unfinished-character rule and the finder of a declared encoding.
#include "XmlCodePage.h"
#include "XmlTestSupport.h"
#include "XmlTextConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using xmltest::AnsiPage;

namespace {

// Converts in two passes. The first call has no output buffer, so it only measures the result in
// the target encoding. The second call passes a null target and reuses the target stored by the
// first call; CapacityIsRespected shows that `targetEncoding` persists. For example, "a" followed
// by the euro sign, converted to ISO-8859-1, measures 2 and writes 2 bytes.
std::string ConvertBytes(const char* from, const std::string& in, const char* to, bool* loss = nullptr)
{
    CTextConversion c(from, in.data(), static_cast<int>(in.size()));
    int need = c.ConvertText(nullptr, to);
    std::string out(static_cast<size_t>(need), '\0');
    // `resultLength` is the capacity of the output. It must be set before the writing call: a
    // capacity below the need makes `ConvertText` write nothing and return 0.
    c.resultLength = need;
    // An empty result is measured as 0, and then no buffer pointer is passed at all.
    int got = c.ConvertText(need ? &out[0] : nullptr, nullptr);
    out.resize(static_cast<size_t>(got));
    if (loss)
        *loss = c.lossDetected;
    return out;
}

// Counts come in units of each encoding: the input length is in `char16_t` units, and the need is
// in UTF-32 code points. After the writing call, the vector is cut to `resultLength` as the call
// leaves it.
std::vector<uint32_t> Utf16ToCodePoints(const std::u16string& in)
{
    CTextConversion c("UTF-16", in.data(), static_cast<int>(in.size()));
    int need = c.ConvertText(nullptr, "UTF-32");
    std::vector<uint32_t> out(static_cast<size_t>(need));
    c.resultLength = need;
    c.ConvertText(out.data(), nullptr);
    out.resize(static_cast<size_t>(c.resultLength));
    return out;
}

std::vector<uint32_t> Utf8ToCodePoints(const std::string& in)
{
    CTextConversion c("UTF-8", in.data(), static_cast<int>(in.size()));
    int need = c.ConvertText(nullptr, "UTF-32");
    std::vector<uint32_t> out(static_cast<size_t>(need));
    c.resultLength = need;
    c.ConvertText(out.data(), nullptr);
    return out;
}

// Builds a conversion over the block only to ask for its unfinished tail. A false return is
// recorded as a test failure, but the tail is still returned; it stays -1 if the call never set
// it. In the UTF-16 case the length is given in units, yet one dangling high surrogate yields 2,
// which matches its byte count.
int Tail(const char* encoding, const void* data, int length)
{
    CTextConversion block(encoding, data, length);
    int tail = -1;
    EXPECT_TRUE(CTextConversion::GetIncompleteTailLength(block, tail)) << encoding;
    return tail;
}

} // namespace

TEST(EncCharset, LookupByName)
{
    // Each row pairs a name with the page the lookup must give. Spellings vary in case, in
    // separators and in a trailing space, and the table holds aliases, including a misspelt one.
    // The empty name gives 0 and an unknown name gives -1.
    struct Case {
        const char* name;
        int cp;
    } cases[] = {
        {"UTF-8", 65001}, {"utf8", 65001}, {"x-unicode-2-0-utf-8", 65001}, {"UTF-32", 65005},
        {"UTF-32BE", 65005}, {"utf-32", 12000}, {"Utf-32be", 12001}, {"", 0}, {"no-such-charset", -1},
        {"shifft_jis", 932}, {"cp1256 ", 1256}, {"cp1256", 1256}, {"ks_c_5601-1987", 949},
        {"ISO-8859-1", 28591}, {"Windows-1252", 1252}, {"us-ascii", 20127}, {"UTF-16LE", 1200},
        {"utf-16be", 1201}, {"extended_unix_code_packed_format_for_japanese", 20932},
        {"iso_646.irv:1991", 20127}, {"_iso-2022-jp$sio", 50222}, {"pc-multilingual-850+euro", 858},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cp, CTextConversion::GetCodePageOfCharset(c.name)) << c.name;
    // A null name is treated like the empty name and gives 0.
    EXPECT_EQ(0, CTextConversion::GetCodePageOfCharset(nullptr));
    // Names of 99 and 100 letters give -1 rather than matching a prefix of some charset.
    EXPECT_EQ(-1, CTextConversion::GetCodePageOfCharset(std::string(100, 'a').c_str()));
    EXPECT_EQ(-1, CTextConversion::GetCodePageOfCharset(std::string(99, 'a').c_str()));
}

// Walks the raw table, which is keyed by bucket. Each bucket is one string of entries followed by
// a terminating zero. Each entry is two decimal digits of name length, five more header bytes, and
// then the name.
TEST(EncCharset, TableShape)
{
    int names = 0, empty = 0;
    for (int b = 0; b < CHARSET_BUCKETS; ++b) {
        const char* e = CharsetTable[b];
        if (!*e)
            ++empty;
        while (*e) {
            // The length comes from two ASCII digits, so "05" gives 5.
            int len = (e[0] - '0') * 10 + (e[1] - '0');
            // The name starts after the 7-byte header, and it is not zero-terminated inside the
            // bucket string.
            std::string name(e + 7, static_cast<size_t>(len));
            unsigned sum = 0;
            for (unsigned char ch : name)
                sum += ch;
            // The bucket of a name is the sum of its bytes modulo CHARSET_BUCKETS. The lookup
            // relies on this to search only one bucket, so a misplaced entry could never be found.
            EXPECT_EQ(b, static_cast<int>(sum % CHARSET_BUCKETS)) << name;
            EXPECT_NE(-1, CTextConversion::GetCodePageOfCharset(name.c_str())) << name;
            ++names;
            // The header and name lengths together step to the next entry; the zero at the end of
            // the bucket stops the loop.
            e += 7 + len;
        }
    }
    // These counts pin the table's content, so adding or removing a name must update them.
    EXPECT_EQ(365, names);
    EXPECT_EQ(17, empty);
}

TEST(EncCharset, EncodingsDiffer)
{
    // Names that resolve to the same page do not differ. An unknown name also counts as not
    // differing from a known one.
    EXPECT_FALSE(CTextConversion::EncodingsDiffer("UTF-8", "utf8"));
    EXPECT_FALSE(CTextConversion::EncodingsDiffer("UTF-8", "no-such"));
    EXPECT_TRUE(CTextConversion::EncodingsDiffer("UTF-8", "ISO-8859-1"));
    {
        // While `page` lives in this block, the empty name compares as page 1252.
        AnsiPage page(1252);
        EXPECT_FALSE(CTextConversion::EncodingsDiffer("", "windows-1252"));
        EXPECT_TRUE(CTextConversion::EncodingsDiffer("", "shift_jis"));
    }
    {
        AnsiPage page(932);
        EXPECT_TRUE(CTextConversion::EncodingsDiffer("", "windows-1252"));
        EXPECT_FALSE(CTextConversion::EncodingsDiffer("", "sjis"));
    }
    // The loss check is skipped for 65001 and 57005 but made for 1252.
    EXPECT_TRUE(CTextConversion::SkipsLossCheck(65001));
    EXPECT_TRUE(CTextConversion::SkipsLossCheck(57005));
    EXPECT_FALSE(CTextConversion::SkipsLossCheck(1252));
}

TEST(EncUtf8, CodePointsAndLengths)
{
    const int points[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
    const int lengths[] = {1, 2, 2, 3, 3, 4, 4};
    // The points sit on each side of every boundary between UTF-8 lengths, so each length from 1
    // to 4 bytes is met twice.
    for (size_t i = 0; i < sizeof points / sizeof *points; ++i) {
        int len = 0;
        char buf[8] = {};
        // `len` is both the write offset and the result: the call writes at `buf + len` and adds
        // the encoded length to it.
        CTextConversion::CodePointToUtf8(len, points[i], buf);
        EXPECT_EQ(lengths[i], len) << std::hex << points[i];
        // `measured` starts at 5 to show that a null buffer only adds the length: 5 plus 2 gives 7
        // for U+0080.
        int measured = 5;
        CTextConversion::CodePointToUtf8(measured, points[i], nullptr);
        EXPECT_EQ(5 + lengths[i], measured);
        const char* cur = buf;
        // The first argument is the end of the input. The cursor is passed by reference and is
        // moved past the decoded character.
        EXPECT_EQ(points[i], CTextConversion::Utf8ToCodePoint(buf + len, cur));
        EXPECT_EQ(buf + len, cur);
    }
    // Appends at the offset the length gives.
    char two[8] = {};
    int len = 0;
    CTextConversion::CodePointToUtf8(len, 'a', two);
    // U+00E9 is written at offset 1, right after 'a', as C3 A9, which leaves `len` at 3.
    CTextConversion::CodePointToUtf8(len, 0xE9, two);
    EXPECT_EQ(std::string("a\xC3\xA9"), std::string(two, static_cast<size_t>(len)));
}

TEST(EncUtf8, DecodeFailuresLeaveCursor)
{
    // Each failure returns -1, but the cursor ends in a different place. With a wrong continuation
    // byte it stops on that byte, so the 'A' can still be decoded next. With a cut sequence it
    // reaches the end. A byte that cannot start a character also fails.
    const char bad[] = "\xC3\x41";
    const char* cur = bad;
    EXPECT_EQ(-1, CTextConversion::Utf8ToCodePoint(bad + 2, cur));
    EXPECT_EQ(bad + 1, cur) << "the cursor stays on the wrong continuation byte";
    const char cut[] = "\xE2\x82";
    cur = cut;
    EXPECT_EQ(-1, CTextConversion::Utf8ToCodePoint(cut + 2, cur));
    EXPECT_EQ(cut + 2, cur);
    const char f8[] = "\xF8";
    cur = f8;
    EXPECT_EQ(-1, CTextConversion::Utf8ToCodePoint(f8 + 1, cur));
}

TEST(EncUtf8, Measure)
{
    struct Case {
        std::string data;
        bool ok;
        int nonAscii;
        bool truncated;
    } cases[] = {
        {"abc", true, 0, false},
        {"a\xC3\xA9", true, 1, false},
        {"a\xC3", false, 1, true},
        {"a\xC3\x41", false, 1, false},
        {std::string("a\0\xC3", 3), true, 0, false},
        {"\xF8", false, 1, false},
        {"\xF0\x9F\x98\x80z", true, 1, false},
    };
    for (const Case& c : cases) {
        // Both outputs are seeded with values the cases do not expect, which shows that every call
        // writes both of them.
        int count = -1;
        bool truncated = true;
        EXPECT_EQ(c.ok, CTextConversion::MeasureUtf8(static_cast<int>(c.data.size()), c.data.data(), count,
                                                     truncated))
            << c.data;
        EXPECT_EQ(c.nonAscii, count) << c.data;
        EXPECT_EQ(c.truncated, truncated) << c.data;
    }
}

TEST(EncConvert, Utf16ToCodePoints)
{
    // A surrogate pair becomes one code point. An unpaired surrogate of either kind becomes '?',
    // and the unit after it, even a zero unit or the end of input, is handled on its own.
    EXPECT_EQ(std::vector<uint32_t>({0x1F600}), Utf16ToCodePoints(u"\xD83D\xDE00"));
    EXPECT_EQ(std::vector<uint32_t>({'?', 0}), Utf16ToCodePoints(std::u16string(u"\xD83D\0", 2)));
    EXPECT_EQ(std::vector<uint32_t>({'a', '?'}), Utf16ToCodePoints(u"a\xD83D"));
    // A lone surrogate does not swallow the character after it.
    EXPECT_EQ(std::vector<uint32_t>({'?', 'A'}), Utf16ToCodePoints(u"\xD83D" u"A"));
    EXPECT_EQ(std::vector<uint32_t>({'?', 'B'}), Utf16ToCodePoints(u"\xDE00" u"B"));
}

TEST(EncConvert, Utf8ToCodePoints)
{
    EXPECT_EQ(std::vector<uint32_t>({0x1F600}), Utf8ToCodePoints("\xF0\x9F\x98\x80"));
    // The bad byte becomes one '?' and the 'A' after it stays.
    EXPECT_EQ(std::vector<uint32_t>({'?', 'A'}), Utf8ToCodePoints("\xC3\x41"));
    EXPECT_EQ(std::vector<uint32_t>({'?'}), Utf8ToCodePoints("\xF8"));
}

TEST(EncConvert, CodePointsOut)
{
    // The input length is 3 code points. The results count units of the target: 1+2+4 = 7 bytes in
    // UTF-8, and 4 units in UTF-16, because U+1F600 becomes the pair D83D DE00 after 'a' and
    // U+00E9.
    const uint32_t cps[] = {'a', 0xE9, 0x1F600};
    CTextConversion toUtf8("UTF-32", cps, 3);
    char out[16] = {};
    // `resultLength` is the output capacity in target units: 16 bytes here, and 8 `char16_t` units
    // for UTF-16 below.
    toUtf8.resultLength = sizeof out;
    EXPECT_EQ(7, toUtf8.ConvertText(out, "UTF-8"));
    EXPECT_EQ(std::string("a\xC3\xA9\xF0\x9F\x98\x80"), std::string(out, 7));

    CTextConversion toUtf16("UTF-32", cps, 3);
    char16_t units[8] = {};
    toUtf16.resultLength = 8;
    EXPECT_EQ(4, toUtf16.ConvertText(units, "UTF-16"));
    EXPECT_EQ(0xD83D, units[2]);
    EXPECT_EQ(0xDE00, units[3]);

    CTextConversion other("UTF-32", cps, 3);
    // From UTF-32 only UTF-8 and UTF-16 are shown as targets; ISO-8859-1 measures 0.
    EXPECT_EQ(0, other.ConvertText(nullptr, "ISO-8859-1"));
}

TEST(EncConvert, ByteEncodingsRoundTrip)
{
    struct Case {
        const char* encoding;
        std::string bytes;  // "é€ü" or as much as the page holds
        std::string utf8;
    } cases[] = {
        {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"windows-1252", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
        {"UTF-16BE", std::string("\0a\0\xE9", 4), "a\xC3\xA9"},
        {"utf-32", std::string("a\0\0\0\xE9\0\0\0\x00\xF6\x01\x00", 12), "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"utf-32be", std::string("\0\0\0a\0\x01\xF6\x00", 8), "a\xF0\x9F\x98\x80"},
        {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"koi8-r", "\xC1", "\xD0\xB0"},
    };
    // Every case is converted to UTF-8 and back. Both directions must match byte for byte with no
    // loss reported. For example, windows-1252 byte 80 is the euro sign, E2 82 AC in UTF-8. The
    // utf-32 case shows that plain "utf-32" takes the bytes in little-endian order.
    for (const Case& c : cases) {
        // `loss` starts true, so a conversion that fails to clear it is caught.
        bool loss = true;
        EXPECT_EQ(c.utf8, ConvertBytes(c.encoding, c.bytes, "UTF-8", &loss)) << c.encoding;
        EXPECT_FALSE(loss) << c.encoding;
        EXPECT_EQ(c.bytes, ConvertBytes("UTF-8", c.utf8, c.encoding, &loss)) << c.encoding;
        EXPECT_FALSE(loss) << c.encoding;
    }
}

TEST(EncConvert, LossAndNoBestFit)
{
    bool loss = false;
    // Two characters go in and two bytes come out. The euro sign has no Latin-1 byte, so something
    // takes its place, and the loss flag is set.
    std::string out = ConvertBytes("UTF-8", "a\xE2\x82\xAC", "ISO-8859-1", &loss);
    EXPECT_TRUE(loss);
    EXPECT_EQ(2u, out.size());
    EXPECT_EQ('a', out[0]);
    // A fullwidth "<" must never turn into markup.
    out = ConvertBytes("UTF-8", "\xEF\xBC\x9C" "b", "windows-1252", &loss);
    EXPECT_TRUE(loss);
    // The lost character is not mapped to a look-alike ASCII character.
    EXPECT_EQ(std::string::npos, out.find('<')) << out;
    // No loss is ever reported for UTF-8 targets.
    out = ConvertBytes("UTF-16", std::string("\x3D\xD8", 2), "UTF-8", &loss);
    EXPECT_FALSE(loss);
    // Pages that tell nothing about defaults still report a character lost
    // on the way.
    if (xmlcp::IsCodePageSupported(50220)) {
        ConvertBytes("UTF-8", "a\xE3\x81\x82", "iso-2022-jp", &loss);
        EXPECT_FALSE(loss);
        out = ConvertBytes("UTF-8", "a\xD8\xA8", "iso-2022-jp", &loss);
        EXPECT_TRUE(loss) << out;
    }
    // Conversions to UTF-8 report no loss.
    ConvertBytes("windows-1252", "\x81\x8D\xE9", "UTF-8", &loss);
    EXPECT_FALSE(loss);
}

TEST(EncConvert, CapacityIsRespected)
{
    // The conversion needs 6 bytes, while the capacity first given is 3.
    const std::string in = "abcdef";
    CTextConversion c("UTF-8", in.data(), 6);
    char out[8];
    std::memset(out, '#', sizeof out);
    c.resultLength = 3;
    EXPECT_EQ(0, c.ConvertText(out, "ISO-8859-1"));
    EXPECT_EQ('#', out[0]) << "nothing is written into a buffer that is too small";
    c.resultLength = 6;
    // The retry passes a null target, which reuses ISO-8859-1 from the failed call; with the
    // capacity raised to 6, all 6 bytes are written.
    EXPECT_EQ(6, c.ConvertText(out, nullptr));
    EXPECT_EQ("ISO-8859-1", c.targetEncoding);
}

TEST(EncConvert, AnsiCodePageFollowsTheSystem)
{
    {
        AnsiPage page(1252);
        // An empty source name, and also an unknown one, falls back to the system ANSI page. Under
        // 1252 the byte E9 becomes C3 A9.
        EXPECT_EQ("\xC3\xA9", ConvertBytes("", "\xE9", "UTF-8"));
        EXPECT_EQ("\xC3\xA9", ConvertBytes("no-such-name", "\xE9", "UTF-8"));
    }
    {
        AnsiPage page(932);
        EXPECT_EQ("\xE3\x81\x82", ConvertBytes("", "\x82\xA0", "UTF-8"));
        bool loss = false;
        // The empty name works as a target too: under 932 the UTF-8 hiragana goes back to its two
        // Shift_JIS bytes without loss.
        EXPECT_EQ("\x82\xA0", ConvertBytes("UTF-8", "\xE3\x81\x82", "", &loss));
        EXPECT_FALSE(loss);
    }
}

TEST(EncTail, Utf16)
{
    // The block ends on a high surrogate whose low half has not arrived, so it is the whole tail.
    // With the pair complete, nothing is held back.
    const char16_t cut[] = {u'a', 0xD83D};
    const char16_t whole[] = {u'a', 0xD83D, 0xDE00};
    EXPECT_EQ(2, Tail("UTF-16", cut, 2));
    EXPECT_EQ(0, Tail("UTF-16LE", whole, 3));
}

TEST(EncTail, Utf8)
{
    // The tail is the bytes of the last unfinished sequence, e.g. E2 82 waits for a third byte and
    // gives 2. A byte that can start no character, such as FF after a complete é, counts as a tail
    // of 1.
    struct Case {
        std::string block;
        int tail;
    } cases[] = {
        {"ab\xE2\x82", 2},
        {"ab\xF0\x9F\x98", 3},
        {"ab\xC3\xA9", 0},
        {"abc", 0},
        {"ab\xC3", 1},
        {"a\xC3\xA9\xFF", 1},
        // No character ends inside the block: all of it is the tail.
        {"\xE2\x82", 2},
        {std::string(8, '\x80'), 8},
        {"\xC3", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.tail, Tail("UTF-8", c.block.data(), static_cast<int>(c.block.size()))) << c.block;
}

TEST(EncTail, MultiByteAndOthers)
{
    EXPECT_EQ(2, Tail("shift_jis", "abcdefgh", 8)) << "third matching suffix split after its first byte";
    // A lead byte at the end is never kept apart from its trail byte.
    std::string sjis = "ab\x82\xA0\x82\xA0\x82";
    int tail = Tail("shift_jis", sjis.data(), static_cast<int>(sjis.size()));
    EXPECT_GE(tail, 1);
    // Whatever the tail, the part between "ab" and the tail must be whole pairs. With 7 bytes, a
    // tail of 1 leaves 4 and a tail of 3 leaves 2, and both are even.
    EXPECT_EQ(0, (static_cast<int>(sjis.size()) - tail - 2) % 2) << tail;
    // Single-byte pages and unknown names hold nothing back.
    EXPECT_EQ(0, Tail("ISO-8859-1", "abc\xE9", 4));
    EXPECT_EQ(0, Tail("no-such", "abc\xE9", 4));
    {
        AnsiPage page(932);
        // The empty name follows the ANSI page: 932 behaves like shift_jis, and 1252 like a
        // single-byte page.
        EXPECT_EQ(2, Tail("", "abcdefgh", 8));
    }
    {
        AnsiPage page(1252);
        EXPECT_EQ(0, Tail("", "abcdefgh", 8));
    }
}

TEST(EncDeclared, Cases)
{
    // The XML declaration counts only at the very start of the text, and it is matched regardless
    // of case; a leading space, or a processing instruction with a longer name, gives nothing. In
    // HTML the charset is taken from a meta element inside head whose http-equiv is Content-Type.
    // It is found past a doctype and comments, with quotes or without. A meta in the body, after
    // head has closed, or without both attributes gives nothing.
    struct Case {
        const char* text;
        const char* encoding;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", "ISO-8859-1"},
        {" <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", ""},
        {"<?XML VERSION='1.0' ENCODING='windows-1252'?><r/>", "windows-1252"},
        {"<?xml version=\"1.0\"?><r/>", ""},
        {"<?xml-stylesheet href='a' encoding='x'?><r/>", ""},
        {"<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head></html>",
         "utf-8"},
        {"<!DOCTYPE html><!-- x --><HTML><HEAD><META HTTP-EQUIV=Content-Type CONTENT='text/html;charset=koi8-r'>",
         "koi8-r"},
        {"<html><head><meta name='x' content='charset=a'><meta http-equiv='Content-Type'></head>", ""},
        {"<body><meta http-equiv='Content-Type' content='text/html; charset=utf-8'></body>", ""},
        {"<html><head></head><meta http-equiv='Content-Type' content='text/html; charset=utf-8'></html>", ""},
        {"plain text", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoding, CTextConversion::GetDeclaredEncoding(c.text)) << c.text;
    // Only the given length is read.
    const char* decl = "<?xml version='1.0' encoding='koi8-r'?>";
    // The length 20 ends the input before the encoding attribute, so none is found.
    EXPECT_EQ("", CTextConversion::GetDeclaredEncoding(decl, 20));
}
