// The string class: string table, formatting, comparison and conversions.
#include <gtest/gtest.h>
#include "WinString.h"
#include "test_resource.h"

TEST(CString, LoadsStringTableEntriesWholeAndReportsMissingOnes)
{
    CString s;
    EXPECT_TRUE(s.LoadString(IDS_GREETING));
    EXPECT_EQ(std::string("Castrel for Quillmar Updater"), s.str());

    CString longText;
    ASSERT_TRUE(longText.LoadString(IDS_LONG));
    // The long entry has to come back whole: all 280 characters.
    EXPECT_EQ(280, longText.GetLength());

    CString missing("old");
    // An unknown id returns false and also empties the old content.
    EXPECT_FALSE(missing.LoadString(4242));
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_EQ(std::string("Castrel for Quillmar Updater"), CString::Load(IDS_GREETING).str());
}

TEST(CString, FormatsWithAFormatFromTheStringTable)
{
    CString fmt = CString::Load(IDS_FORMAT);
    CString s;
    // The format comes from the string table and takes two integers.
    s.Format(fmt, 3, 2);
    EXPECT_EQ(std::string("3 file(s) downloaded\n2 file(s) installed"), s.str());

    CString big;
    big.Format("%s|%s", std::string(3000, 'x').c_str(), "end");
    // The 3000 x characters plus "|end" give 3004.
    EXPECT_EQ(3004, big.GetLength());
    EXPECT_EQ(std::string("|end"), big.Right(4).str());

    CString more("52340");
    more.AppendFormat(" %s", "bytes");
    EXPECT_EQ(std::string("52340 bytes"), more.str());
}

TEST(CString, ComparesExactlyOrIgnoringCase)
{
    struct Case { const char* a; const char* b; int exact; int noCase; };
    // Compare returns only -1, 0 or 1. Lowercase letters compare greater than uppercase exactly,
    // and a string that is a prefix of another compares less.
    const Case cases[] = {
        {"SYSTEM", "SYSTEM", 0, 0},
        {"system", "SYSTEM", 1, 0},
        {"System", "SYSTEMS", 1, -1},
        {"SYSTEM", "SYSTEMS", -1, -1},
        {"", "", 0, 0},
        {"a", "", 1, 1},
    };
    for (const Case& c : cases) {
        CString s(c.a);
        EXPECT_EQ(c.exact, s.Compare(c.b)) << c.a << " vs " << c.b;
        EXPECT_EQ(c.noCase, s.CompareNoCase(c.b)) << c.a << " vs " << c.b;
        EXPECT_EQ(c.exact == 0, s == c.b);
    }
    EXPECT_TRUE(CString("abc") == CString("abc"));
    EXPECT_TRUE(CString("abc") != "abd");
}

TEST(CString, PiecesSearchAndTrimStayInsideTheText)
{
    CString s("C:\\quillmar\\app\\");
    // In this 16-character path the final backslash is at index 15.
    EXPECT_EQ(15, s.ReverseFind('\\'));
    // Find returns 11 for "\\app", so Left(11) keeps "C:\\quillmar".
    EXPECT_EQ(std::string("C:\\quillmar"), s.Left(s.Find("\\app")).str());
    // Indexes past either end give empty text or the whole text.
    EXPECT_EQ(std::string(""), s.Mid(100).str());
    EXPECT_EQ(std::string(""), s.Left(-1).str());
    EXPECT_EQ(s.str(), s.Right(1000).str());
    EXPECT_EQ(-1, s.Find("zzz"));
    EXPECT_EQ(-1, s.Find('q', 1000));

    CString t("  \t value \r\n");
    // Trim removes spaces, tabs, CR and LF at both ends. TrimRight removes them only at the end.
    EXPECT_EQ(std::string("value"), CString(t).Trim().str());
    EXPECT_EQ(std::string("  \t value"), CString(t).TrimRight().str());

    CString r("aXa");
    // Text that has just been inserted is not searched again: "aXa" yields two replacements.
    EXPECT_EQ(2, r.Replace("a", "aa"));
    EXPECT_EQ(std::string("aaXaa"), r.str());
    EXPECT_EQ(std::string("ABC"), CString("abc").MakeUpper().str());
}

TEST(CString, ConvertsToAndFromWideAndStdString)
{
    // Four bytes give four wide characters, and the conversion back returns the same string.
    CString s("caf\xe9");   // code page 1252
    std::wstring w = s.ToWide();
    ASSERT_EQ(4u, w.size());
    EXPECT_EQ(L'\u00e9', w[3]);
    EXPECT_EQ(s, CString::FromWide(w.c_str()));
    std::string plain = s.str();
    EXPECT_EQ(plain, CString(plain).str());

    CString buf;
    // The buffer is written directly. ReleaseBuffer then recomputes the length from the
    // terminator.
    char* p = buf.GetBuffer(32);
    lstrcpyA(p, "abc");
    buf.ReleaseBuffer();
    EXPECT_EQ(3, buf.GetLength());
}
