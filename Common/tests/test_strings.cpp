// String routines on character buffers and standard strings.
#include "StringUtil.h"
#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A buffer with a guard area behind the text so that writes past the
// caller's room show up.
struct Buf {
    // Every byte is set to '~' before the text is copied in. Each byte behind the terminator
    // therefore stays '~' until a routine writes there. strcpy does no bounds check, so each text
    // passed in must fit in 63 characters plus its terminator.
    explicit Buf(const char* text) { std::memset(data, '~', sizeof data); std::strcpy(data, text); }
    char data[64];
};

} // namespace

// The size is the room at the destination, terminator included. "hello" with size 6 fits exactly.
// Size 5 keeps four characters, "hell", plus the terminator. Size 1 leaves room only for the
// terminator. A null source yields an empty string. The return value must be the destination
// pointer itself.
TEST(BufferStrings, CopyStringAlwaysTerminates)
{
    struct Case { const char* source; std::size_t size; const char* want; };
    const Case cases[] = {
        {"hello", 16, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""}, {"", 4, ""}, {nullptr, 4, ""},
    };
    for (const Case& c : cases) {
        // The buffer is refilled with ten 'x' before each case. A copy that left out its
        // terminator would show the leftover x's and fail the string comparison.
        Buf b("xxxxxxxxxx");
        EXPECT_EQ(b.data, CopyString(b.data, c.source, c.size));
        EXPECT_STREQ(c.want, b.data) << "size " << c.size;
    }
    // With size zero the buffer must stay exactly as it was: not even a terminator may be written.
    Buf b("keep");
    CopyString(b.data, "other", 0);
    EXPECT_STREQ("keep", b.data) << "a zero size writes nothing";
}

TEST(BufferStrings, CutsAndErasesAtCharacters)
{
    {
        // The last backslash sits at index 6. The string is cut there, and the returned pointer
        // points at that position, which now holds the terminator.
        Buf b("C:\\dir\\file.txt");
        char* at = CutAtLastChar(b.data, '\\');
        EXPECT_STREQ("C:\\dir", b.data);
        EXPECT_EQ(b.data + 6, at);
        Buf none("abc");
        // When the character is absent, the result is nullptr and the buffer is not touched.
        EXPECT_EQ(nullptr, CutAtLastChar(none.data, '/'));
        EXPECT_STREQ("abc", none.data);
    }
    // cutFirst is the text before the first occurrence and eraseFirst is the text after it. In
    // "a=b=c", for example, the cut gives "a" and the erase gives "b=c". Without an occurrence,
    // both leave the string as it is.
    struct Case { const char* in; char c; const char* cutFirst; const char* eraseFirst; };
    const Case cases[] = {
        {"a=b=c", '=', "a", "b=c"},
        {"=x", '=', "", "x"},
        {"x=", '=', "x", ""},
        {"none", '=', "none", "none"},
        {"", '=', "", ""},
    };
    for (const Case& c : cases) {
        Buf cut(c.in), erase(c.in);
        CutAtFirstChar(cut.data, c.c);
        EraseThroughFirstChar(erase.data, c.c);
        EXPECT_STREQ(c.cutFirst, cut.data) << c.in;
        EXPECT_STREQ(c.eraseFirst, erase.data) << c.in;
    }
    // Both routines must accept a null buffer without faulting. The test passes simply by getting
    // past these calls.
    CutAtFirstChar(nullptr, '=');
    EraseThroughFirstChar(nullptr, '=');
}

TEST(BufferStrings, TrimWhitespaceAtBothEnds)
{
    struct Case { const char* in; const char* want; };
    // Only leading and trailing spaces, tabs, CR and LF go. Blanks and tabs between words stay,
    // and a string of nothing but whitespace ends up empty.
    const Case cases[] = {
        {"  text  ", "text"}, {"\r\n\t x y \t\r\n", "x y"}, {" \t\r\n ", ""},
        {"", ""}, {"plain", "plain"}, {"\nkeep inner\tspace\n", "keep inner\tspace"},
    };
    for (const Case& c : cases) {
        Buf b(c.in);
        TrimWhitespace(b.data);
        EXPECT_STREQ(c.want, b.data) << "[" << c.in << "]";
    }
}

TEST(BufferStrings, ReplaceRemoveAndCountCharacters)
{
    struct Case { const char* in; char c; const char* replaced; const char* removed; int count; };
    const Case cases[] = {
        {"a,b,,c", ',', "a;b;;c", "abc", 3},
        {",,,", ',', ";;;", "", 3},
        {"abc", ',', "abc", "abc", 0},
        {"", ',', "", "", 0},
    };
    for (const Case& c : cases) {
        Buf r(c.in), m(c.in);
        ReplaceChar(r.data, c.c, ';');
        RemoveChar(m.data, c.c);
        EXPECT_STREQ(c.replaced, r.data);
        EXPECT_STREQ(c.removed, m.data);
        EXPECT_EQ(c.count, CountChar(c.in, c.c));
    }
    // A null buffer must be ignored by ReplaceChar and counted as zero occurrences by CountChar.
    ReplaceChar(nullptr, 'a', 'b');
    EXPECT_EQ(0, CountChar(nullptr, 'a'));
}

TEST(BufferStrings, DuplicateStringMakesAnOwnedCopy)
{
    const char text[] = "copy me";
    // The copy is released with std::free, so DuplicateString must allocate in a way std::free can
    // release. A different address proves the copy is new memory, not an alias of the input.
    char* copy = DuplicateString(text);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(text, copy);
    EXPECT_STREQ(text, copy);
    std::free(copy);
    EXPECT_EQ(nullptr, DuplicateString(nullptr));
    // An empty input still gets its own allocated, non-null empty string, unlike a null input.
    char* empty = DuplicateString("");
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    std::free(empty);
}

TEST(BufferStrings, FindNoCase)
{
    const char text[] = "Hello World";
    struct Case { const char* part; int at; };   // -1: no match
    // The offsets index into "Hello World": "o w" starts at 4 and "d" at 10, the last character.
    // An empty part matches at the start. Parts that run past the end of the text never match.
    const Case cases[] = {
        {"world", 6}, {"HELLO", 0}, {"o w", 4}, {"", 0}, {"d", 10},
        {"worlds", -1}, {"Hello World!", -1}, {"xyz", -1},
    };
    for (const Case& c : cases) {
        const char* r = FindNoCase(text, c.part);
        // The sign of the expected offset decides between expecting no match and expecting a
        // pointer into text.
        if (c.at < 0)
            EXPECT_EQ(nullptr, r) << c.part;
        else
            EXPECT_EQ(text + c.at, r) << c.part;
    }
    // A null on either side gives nullptr instead of a fault.
    EXPECT_EQ(nullptr, FindNoCase("abc", nullptr));
    EXPECT_EQ(nullptr, FindNoCase(static_cast<const char*>(nullptr), "a"));
    // Only the ASCII letters fold: 0xC4 and 0xE4 (A and a with diaeresis) differ.
    EXPECT_EQ(nullptr, FindNoCase("x\xC4y", "\xE4"));
}

TEST(BufferStrings, CutAtTextNoCaseOutsideQuotes)
{
    // The comma inside the quotes comes before the comma outside them. With skipping, the cut
    // lands after the closing quote, giving "x \"a,b\" ". Without skipping, it lands inside the
    // quotes, giving "x \"a".
    const char* list = "x \"a,b\" ,rest";
    struct Case { const char* in; const char* text; bool skip; const char* want; };
    // The buffer is cut at the first case-insensitive match of the text. When skip is true,
    // matches inside a closed pair of double quotes do not count. When nothing matches, the buffer
    // stays whole.
    const Case cases[] = {
        {list, ",", true, "x \"a,b\" "},
        {list, ",", false, "x \"a"},
        {"one AND two", "and", false, "one "},
        {"\"a AND b\" and c", "AND", true, "\"a AND b\" "},
        {"an \"unmatched, quote", ",", true, "an \"unmatched"},   // no closing quote: no quoted part
        {"\"q\"x", "\"x", true, "\"q"},   // a match may begin on the closing quote
        {"a\"b\"", "\"b", true, "a\"b\""}, // not on an opening one
        {"no match", ",", true, "no match"},
        {"no match", ",", false, "no match"},
    };
    for (const Case& c : cases) {
        Buf b(c.in);
        CutAtTextNoCase(b.data, c.text, c.skip);
        EXPECT_STREQ(c.want, b.data) << c.in << " / " << c.text << " / " << c.skip;
    }
}

TEST(BufferStrings, AppendCharAndInsertText)
{
    struct Case { const char* in; const char* want; };
    // The character is added only when the string does not already end with it. An empty string
    // gets it as its only character.
    const Case appends[] = {{"C:\\dir", "C:\\dir\\"}, {"C:\\dir\\", "C:\\dir\\"}, {"", "\\"}};
    for (const Case& c : appends) {
        Buf b(c.in);
        AppendCharIfMissing(b.data, '\\');
        EXPECT_STREQ(c.want, b.data);
        // This index is the first byte past the new terminator. Finding '~' there shows the
        // routine wrote nothing beyond the result.
        EXPECT_EQ('~', b.data[std::strlen(c.want) + 1]);
    }

    struct Ins { const char* in; const char* text; std::size_t pos; const char* want; };
    // pos counts characters from the start: 0 puts the text in front and 2 puts it between "ab"
    // and "cd". Inserting an empty text changes nothing.
    const Ins inserts[] = {
        {"abcd", "XY", 0, "XYabcd"}, {"abcd", "XY", 2, "abXYcd"},
        {"abcd", "XY", 4, "abcdXY"},          // at the length: appends
        {"abcd", "XY", 5, "abcd"},            // beyond it: unchanged
        {"", "XY", 0, "XY"}, {"abcd", "", 2, "abcd"},
    };
    for (const Ins& c : inserts) {
        Buf b(c.in);
        InsertText(b.data, c.text, c.pos);
        EXPECT_STREQ(c.want, b.data) << c.in << " at " << c.pos;
        EXPECT_EQ('~', b.data[std::strlen(c.want) + 1]);
    }
}

TEST(StdStrings, CutsAndErasesAtCharacters)
{
    // cutLast and cutFirst keep the text before the last or first backslash. eraseLast and
    // eraseFirst keep the text after it. For "a\\b\\c" the four results are "a\\b", "a", "c" and
    // "b\\c".
    struct Case { std::string in; std::string cutLast, cutFirst, eraseLast, eraseFirst; };
    const Case cases[] = {
        {"a\\b\\c", "a\\b", "a", "c", "b\\c"},
        {"\\x", "", "", "x", "x"},
        {"x\\", "x", "x", "", ""},
        {"none", "none", "none", "none", "none"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string a = c.in, b = c.in, d = c.in, e = c.in;
        EXPECT_EQ(c.cutLast, CutAtLastChar(a, '\\')) << c.in;
        EXPECT_EQ(c.cutFirst, CutAtFirstChar(b, '\\')) << c.in;
        EXPECT_EQ(c.eraseLast, EraseThroughLastChar(d, '\\')) << c.in;
        EXPECT_EQ(c.eraseFirst, EraseThroughFirstChar(e, '\\')) << c.in;
        // Besides returning the result, the overload must also leave it in the string passed in.
        // This is checked on a as a sample.
        EXPECT_EQ(c.cutLast, a) << "changed in place";
    }
}

TEST(StdStrings, TrailingCharactersAndRemoval)
{
    struct Case { std::string in; std::string removedTrailing, appended, removedAll; };
    // RemoveChar drops every backslash: "\\a\\b" becomes "ab". AppendCharIfMissing adds one only
    // when the string does not already end with it.
    const Case cases[] = {
        {"dir\\\\", "dir\\", "dir\\\\", "dir"},   // one character at most
        {"dir", "dir", "dir\\", "dir"},
        {"", "", "\\", ""},
        {"\\a\\b", "\\a\\b", "\\a\\b\\", "ab"},
    };
    for (const Case& c : cases) {
        std::string a = c.in, b = c.in, d = c.in;
        EXPECT_EQ(c.removedTrailing, RemoveTrailingChar(a, '\\')) << c.in;
        EXPECT_EQ(c.appended, AppendCharIfMissing(b, '\\')) << c.in;
        EXPECT_EQ(c.removedAll, RemoveChar(d, '\\')) << c.in;
    }
}

TEST(StdStrings, TrimStringKeepsLeadingLineBreaks)
{
    struct Case { std::string in, want; };
    // Trailing spaces, tabs, CR and LF always go. Leading blanks go as well, unless the string
    // begins with a line break: then the start is left untouched, as "\r\nx\r\n" giving "\r\nx"
    // shows.
    const Case cases[] = {
        {"  text \t\r\n", "text"},
        {"\n  text  ", "\n  text"},       // the line break at the start and the blanks after it stay
        {"\t x", "x"},
        {" \r\n", ""},
        {"", ""},
        {"\r\nx\r\n", "\r\nx"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(c.want, TrimString(s));
    }
}

TEST(StdStrings, CaseInsensitiveComparisons)
{
    struct Case { std::string text, other; bool equals, contains, starts, ends; };
    // An empty other string is contained in, starts and ends any text, but it equals only an empty
    // text. For "abc" and "B", only containment holds.
    const Case cases[] = {
        {"README.TXT", "readme.txt", true, true, true, true},
        {"README.TXT", ".txt", false, true, false, true},
        {"README.TXT", "read", false, true, true, false},
        {"README.TXT", "", false, true, true, true},
        {"ab", "abc", false, false, false, false},   // suffix longer than the text
        {"", "", true, true, true, true},
        {"abc", "B", false, true, false, false},
        {"x\xC4", "X\xE4", false, false, false, false},   // only ASCII folds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equals, EqualsNoCase(c.text, c.other)) << c.text << "/" << c.other;
        EXPECT_EQ(c.contains, ContainsNoCase(c.text, c.other)) << c.text << "/" << c.other;
        EXPECT_EQ(c.starts, StartsWithNoCase(c.text, c.other)) << c.text << "/" << c.other;
        EXPECT_EQ(c.ends, EndsWithNoCase(c.text, c.other)) << c.text << "/" << c.other;
    }
}

TEST(StdStrings, ReplaceAllNeverRescansInsertedText)
{
    struct Case { std::string in, search, repl; bool sensitive; std::string want; };
    const Case cases[] = {
        {"aXa", "a", "aa", true, "aaXaa"},
        {"aaa", "a", "", true, ""},
        {"Foo foo FOO", "foo", "bar", true, "Foo bar FOO"},
        {"Foo foo FOO", "foo", "bar", false, "bar bar bar"},
        {"AxA", "a", "aA", false, "aAxaA"},
        {"abc", "", "x", true, "abc"},
        {"abc", "", "x", false, "abc"},
        {"%s\\%s", "%s", "%s%s", true, "%s%s\\%s%s"},
        {"short", "much longer", "x", false, "short"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(c.want, ReplaceAll(s, c.search, c.repl, c.sensitive)) << c.in << " " << c.search;
    }
}

TEST(StdStrings, IntToString)
{
    EXPECT_EQ("0", IntToString(0));
    EXPECT_EQ("-17", IntToString(-17));
    EXPECT_EQ("2147483647", IntToString(INT_MAX));
    // INT_MIN's magnitude exceeds INT_MAX, so this checks that the most negative value is rendered
    // in full.
    EXPECT_EQ("-2147483648", IntToString(INT_MIN));
}
