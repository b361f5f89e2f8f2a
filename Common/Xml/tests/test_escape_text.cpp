// Escaping, reference decoding with white-space options, and Base64.
#include "XmlDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Unescape(const char* text, uint32_t flags = 0)
{
    // A length of -1 reads up to the terminating zero; LengthLimitsTheInput shows what a positive
    // length does.
    return CXmlDocument::UnescapeText(flags, text, -1);
}

// The buffer is `size` plus 8 bytes, all preset to 0xEE, so a decoder that wrote past `size` would
// leave visible bytes. A negative result gives an empty vector.
std::vector<unsigned char> Base64(const char* text, int size = 64, int* result = nullptr)
{
    std::vector<unsigned char> out(static_cast<size_t>(size) + 8, 0xEE);
    int n = CXmlDocument::DecodeBase64(text, out.data(), size);
    if (result)
        *result = n;
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
}

std::vector<unsigned char> Bytes(const char* s) { return std::vector<unsigned char>(s, s + std::strlen(s)); }

} // namespace

TEST(EscapeText, MarkupCharacters)
{
    struct Case {
        const char* in;
        uint32_t flags;
        const char* out;
    } cases[] = {
        {"a<b & c>d", 0, "a&lt;b &amp; c&gt;d"},
        {"say \"hi\" 'x'", 0, "say \"hi\" 'x'"},
        {"say \"hi\" 'x'", XMLESC_QUOTES, "say &quot;hi&quot; &apos;x&apos;"},
        {"&amp; &#x41; & x &;", XMLESC_KEEP_REFERENCES, "&amp; &#x41; &amp; x &amp;;"},
        {"&amp;", 0, "&amp;amp;"},
        {"&a-b.c:d_\xC3\xA9;", XMLESC_KEEP_REFERENCES, "&a-b.c:d_\xC3\xA9;"},
        {"&1x;", XMLESC_KEEP_REFERENCES, "&amp;1x;"},
        {"&ab", XMLESC_KEEP_REFERENCES, "&amp;ab"},
        {"x\"&amp;\"", XMLESC_KEEP_REFERENCES | XMLESC_QUOTES | 0x4000, "x&quot;&amp;&quot;"},
        {"", XMLESC_QUOTES, ""},
        {"caf\xC3\xA9", XMLESC_QUOTES, "caf\xC3\xA9"},
    };
    // `<`, `>` and `&` are always escaped; quotes are escaped only under XMLESC_QUOTES.
    // XMLESC_KEEP_REFERENCES leaves a well-formed reference alone, including names with `-`, `.`,
    // `:`, `_` and non-ASCII letters, and numeric ones. A bare `&`, `&;`, a name starting with a
    // digit, or one with no `;` is still escaped. The unknown bit 0x4000 changes nothing.
    for (const Case& c : cases)
        EXPECT_EQ(c.out, CXmlDocument::EscapeText(c.in, c.flags)) << c.in;
    // A null text gives an empty string.
    EXPECT_EQ("", CXmlDocument::EscapeText(nullptr, 0));
}

TEST(EscapeText, EscapedTextUnescapesBack)
{
    const char* texts[] = {"a<b&c>d\"e'f", "&amp;&lt;", "x &#65; y", "\xE2\x82\xAC & \xF0\x9F\x98\x80"};
    // These texts already hold references and non-ASCII characters. Escaping them once and
    // unescaping once must give back the same bytes, with or without escaped quotes.
    for (const char* t : texts) {
        EXPECT_EQ(t, Unescape(CXmlDocument::EscapeText(t, 0).c_str())) << t;
        EXPECT_EQ(t, Unescape(CXmlDocument::EscapeText(t, XMLESC_QUOTES).c_str())) << t;
    }
}

TEST(UnescapeText, References)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;&#65;&#x42;&amp;", "<AB&"},
        {"&LT;", "<"},
        {"&eacute;", "\xC3\xA9"},
        {"&Eacute;", "\xC3\x89"},
        {"&EACUTE;", "\xC3\x89"},
        {"&eAcute;", "\xC3\x89"},
        {"&apos;&quot;", "'\""},
        {"&nosuch;", "&nosuch;"},
        {"&#0;", "&#0;"},
        {"&abcdefghij;", "&abcdefghij;"},
        {"&thetasym;", "\xCF\x91"},
        {"&#12ab;", "\x0C"},
        {"&#X20AC;&euro;", "\xE2\x82\xAC\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#  65;", "A"},
        {"&#;", "&#;"},
        {"&;", "&;"},
        {"a & b", "a & b"},
        {"&amp", "&amp"},
        {"&\xC3\xA9;", "&\xC3\xA9;"},
        {"&dArr;&darr;&DARR;", "\xE2\x87\x93\xE2\x86\x93\xE2\x87\x93"},
        {"&Dagger;&dagger;", "\xE2\x80\xA1\xE2\x80\xA0"},
        {"&amp;lt;", "&lt;"},
    };
    // Entity names are matched in more than one case: `&LT;` works, and `&eacute;` differs from
    // `&Eacute;`, while all-capital or mixed spellings give the capital letter, as `&DARR;` does.
    // Unknown names, names that are too long, `&#0;`, and references with no `;` stay as text. A
    // decimal reference stops at its first non-digit, so `&#12ab;` gives U+000C, and spaces after
    // `#` are skipped. Each reference is decoded once, so `&amp;lt;` gives `&lt;`.
    for (const Case& c : cases)
        EXPECT_EQ(c.out, Unescape(c.in)) << c.in;
}

TEST(UnescapeText, NumericReferencesAreRangeChecked)
{
    // Zero, surrogates, negative numbers and values beyond U+10FFFF stay text:
    // no zero byte and no invalid UTF-8 ever comes out.
    const char* kept[] = {"&#0;", "&#xD800;", "&#xDFFF;", "&#-65;", "&#x110000;", "&#99999999;",
                          "&#x7FFFFFFF;", "&#xFFFFFFFF;"};
    for (const char* in : kept)
        EXPECT_EQ(in, Unescape(in)) << in;
    EXPECT_EQ("\xF4\x8F\xBF\xBF", Unescape("&#x10FFFF;"));
    // A leading plus sign is accepted before the digits.
    EXPECT_EQ("A", Unescape("&#+65;"));
}

TEST(UnescapeText, LengthLimitsTheInput)
{
    // The length counts input bytes. With 3 bytes the reference is cut off and stays as text; with
    // 5 the `;` is included and `&lt;` becomes `<`.
    EXPECT_EQ("a&l", CXmlDocument::UnescapeText(0, "a&lt;b", 3));
    EXPECT_EQ("a<", CXmlDocument::UnescapeText(0, "a&lt;b", 5));
    EXPECT_EQ("", CXmlDocument::UnescapeText(0, nullptr, -1));
}

TEST(UnescapeText, WhiteSpaceOptions)
{
    struct Case {
        const char* in;
        uint32_t flags;
        const char* out;
    } cases[] = {
        {"  a \t b  ", XMLDOC_COLLAPSE_WHITESPACE, "a b"},
        {"  a \t b  ", XMLDOC_TRIM_WHITESPACE, "a \t b"},
        {"  a \t b  ", XMLDOC_TRIM_WHITESPACE | XMLDOC_COLLAPSE_WHITESPACE, "a b"},
        {"  a \t b  ", 0, "  a \t b  "},
        {" a &amp; b ", XMLDOC_TRIM_WHITESPACE, "a & b"},
        {" a &amp; b ", XMLDOC_COLLAPSE_WHITESPACE, "a & b"},
        {" \r\n\t ", XMLDOC_TRIM_WHITESPACE, ""},
        {" \r\n\t ", XMLDOC_COLLAPSE_WHITESPACE, ""},
        {"\r\nx\r\n\r\ny\r\n", XMLDOC_COLLAPSE_WHITESPACE, "x y"},
        {"&#32;a", XMLDOC_TRIM_WHITESPACE, " a"},
        {"a & ", XMLDOC_COLLAPSE_WHITESPACE, "a &"},
    };
    // Trimming removes white space at both ends only. Collapsing also folds each inner run,
    // including CR LF and tabs, into one space and drops the ends. White space is judged before
    // references are decoded, so `&#32;` survives trimming.
    for (const Case& c : cases)
        EXPECT_EQ(c.out, Unescape(c.in, c.flags)) << c.in << " flags " << c.flags;
}

TEST(Base64, Decoding)
{
    // Line breaks inside the input are skipped. A last group of fewer than four characters is
    // dropped, so "TWF" alone gives nothing.
    EXPECT_EQ(Bytes("Man"), Base64("TWFu"));
    EXPECT_EQ(Bytes("Ma"), Base64("TWE="));
    EXPECT_EQ(Bytes("M"), Base64("TQ=="));
    EXPECT_EQ(Bytes("Man"), Base64("TW\r\nFu"));
    EXPECT_EQ(Bytes("ManMan"), Base64("TWFu\nTWFu\n"));
    EXPECT_EQ(Bytes("Man"), Base64("TWFuTWF")) << "an incomplete last group is dropped";
    EXPECT_TRUE(Base64("TWF").empty());
    std::vector<unsigned char> all = Base64("+/+/");
    EXPECT_EQ((std::vector<unsigned char>{0xFB, 0xFF, 0xBF}), all);
    // With no buffer and a size of 0, the call returns 6 for "TWFu" and 3 for the empty text; the
    // test pins only these two values.
    EXPECT_EQ(6, CXmlDocument::DecodeBase64("TWFu", nullptr, 0));
    EXPECT_EQ(3, CXmlDocument::DecodeBase64("", nullptr, 0));
    int result = -1;
    // A capacity of 2 takes the 2 bytes of "TWE=" but not the 3 of "TWFu": in that case the call
    // returns 0.
    Base64("TWFu", 2, &result);
    EXPECT_EQ(0, result) << "three bytes do not fit into two";
    Base64("TWE=", 2, &result);
    EXPECT_EQ(2, result);
}

TEST(Base64, CharactersOutsideTheAlphabetAreNotRejected)
{
    // "-" (below "0") counts 0, like "A".
    EXPECT_EQ(Base64("AAAA"), Base64("-A-A"));
    // Bytes of 0x80 and above count 0 as well.
    EXPECT_EQ(Base64("AAAA"), Base64("\xFF\xFE\x80\x81"));
}

TEST(Base64, TooMuchPaddingNeverGoesBackwards)
{
    int result = -1;
    // Runs of padding, alone or between groups, must never give a negative count or one above the
    // capacity. Groups before the padding, as in "TWFu====", still decode.
    std::vector<unsigned char> out = Base64("====", 64, &result);
    EXPECT_GE(result, 0);
    out = Base64("TWFu====TWFu====", 64, &result);
    EXPECT_GE(result, 3);
    EXPECT_EQ('M', out[0]);
    out = Base64("TQ==TQ==TQ==", 64, &result);
    EXPECT_GE(result, 0);
    EXPECT_LE(result, 64);
}
