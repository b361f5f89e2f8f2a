// The settings document's own operations: the plain reader and writer with
// their byte-order marks, the UTF-16/UTF-8 conversions, visiting, reading,
// setting and removing children.
#include <gtest/gtest.h>
#include "CfgTestSupport.h"
#include "SettingsDocument.h"

using namespace cfgtest;

namespace {

class SettingsDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = UseFreshCommonFolder("doc");
        path = folder + "\\doc.xml";
    }
    std::string folder, path;
};

std::string Utf16Le(const std::u16string& s, bool mark = true) {
    std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

} // namespace

TEST_F(SettingsDocumentTest, Utf16FileLoadsAsUtf8AndIsWrittenBackTheSame) {
    const std::string file = Utf16Le(u"<a>\u00e9\u20ac\U0001F600</a>");
    ASSERT_TRUE(WriteBytes(path, file));
    CSettingsDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    EXPECT_EQ(XMLFILE_UTF16LE, doc.GetDocFlags() & (XMLFILE_UTF16LE | XMLFILE_UTF8_BOM));
    EXPECT_EQ("<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>", doc.GetText());
    std::string out = path + ".out";
    ASSERT_TRUE(doc.SaveFile(out.c_str()));
    EXPECT_EQ(file, ReadBytes(out));

    // Saved with the server's flags (8 alone): UTF-8 without a mark.
    doc.SetDocFlags(XMLDOC_IGNORE_CASE);
    ASSERT_TRUE(doc.SaveFile(out.c_str()));
    EXPECT_EQ(doc.GetText(), ReadBytes(out));
}

TEST_F(SettingsDocumentTest, MarksAndPlainBytes) {
    struct Case { std::string file; uint32_t flags; std::string text; int wellFormed; };   // -1: the parser's matter
    const Case cases[] = {
        {std::string("\xFF\xFE", 2), XMLFILE_UTF16LE, "", 0},
        {Utf16Le(u"<x/>") + "\x41", XMLFILE_UTF16LE, "<x/>", 1},   // odd last byte dropped
        {"\xEF\xBB\xBF<a>1</a>", XMLFILE_UTF8_BOM, "<a>1</a>", 1},
        {"<a>caf\xE9</a>", 0, "<a>caf\xE9</a>", 1},                  // a single-byte code page, byte for byte
        {std::string("\xFF<a/>"), 0, "\xFF<a/>", -1},   // FF without FE is no mark
        {"<", 0, "<", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(WriteBytes(path, c.file));
        CSettingsDocument doc;
        doc.SetDocFlags(XMLFILE_UTF16LE | XMLFILE_UTF8_BOM);   // both replaced by what the file has
        bool loaded = doc.LoadFile(path.c_str());
        if (c.wellFormed >= 0) {
            EXPECT_EQ(c.wellFormed == 1, loaded);
        }
        EXPECT_EQ(c.flags, doc.GetDocFlags() & (XMLFILE_UTF16LE | XMLFILE_UTF8_BOM));
        EXPECT_EQ(c.text, doc.GetText());
    }
    // A UTF-8 file with its mark is saved with the mark again while 0x04 is set.
    ASSERT_TRUE(WriteBytes(path, "\xEF\xBB\xBF<a>1</a>"));
    CSettingsDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    ASSERT_TRUE(doc.SaveFile(path.c_str()));
    EXPECT_EQ("\xEF\xBB\xBF<a>1</a>", ReadBytes(path));
}

TEST_F(SettingsDocumentTest, FileThatCannotBeOpened) {
    std::string text = "kept";
    std::string result;
    uint32_t flags = XMLFILE_UTF8_BOM;
    EXPECT_FALSE(CSettingsDocument::ReadPlainTextFile((folder + "\\missing.xml").c_str(), text, &result, &flags));
    EXPECT_EQ("kept", text);
    EXPECT_EQ(XMLFILE_UTF8_BOM, flags);
    EXPECT_FALSE(result.empty());
    EXPECT_FALSE(CSettingsDocument::WriteTextFile((folder + "\\no\\such\\folder.xml").c_str(), "x", &result, &flags));
    EXPECT_FALSE(result.empty());
    CSettingsDocument doc;
    EXPECT_FALSE(doc.LoadFile((folder + "\\missing.xml").c_str()));
    EXPECT_FALSE(doc.GetResultReport().empty());
}

TEST_F(SettingsDocumentTest, Utf16AndUtf8Conversions) {
    // A lone first half at the end is dropped.
    const uint16_t lone[] = {'A', 0xD83D, 0};
    char out[16] = {};
    EXPECT_EQ(1, CSettingsDocument::Utf16ToUtf8(out, lone, sizeof out));
    EXPECT_STREQ("A", out);
    EXPECT_EQ(1, CSettingsDocument::Utf16ToUtf8(nullptr, lone, 0));
    // A pair is four bytes; a sequence that does not fit is not begun.
    const uint16_t pair[] = {'x', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(5, CSettingsDocument::Utf16ToUtf8(nullptr, pair, 0));
    char small[4] = {};
    EXPECT_EQ(1, CSettingsDocument::Utf16ToUtf8(small, pair, 4));
    EXPECT_STREQ("x", small);

    uint16_t wide[16] = {};
    EXPECT_EQ(3, CSettingsDocument::Utf8ToUtf16(nullptr, "A\xC3" "B", 3));
    EXPECT_EQ(3, CSettingsDocument::Utf8ToUtf16(wide, "A\xC3" "B", 3));
    EXPECT_EQ((std::u16string{u'A', u'?', u'B'}), std::u16string(reinterpret_cast<char16_t*>(wide), 3));
    EXPECT_EQ(2, CSettingsDocument::Utf8ToUtf16(nullptr, "\xF0\x9F\x98\x80", 4));
    CSettingsDocument::Utf8ToUtf16(wide, "\xF0\x9F\x98\x80", 4);
    EXPECT_EQ(0xD83D, wide[0]);
    EXPECT_EQ(0xDE00, wide[1]);
    // The count bounds the walk; a zero byte ends it.
    EXPECT_EQ(1, CSettingsDocument::Utf8ToUtf16(nullptr, "ab", 1));
    EXPECT_EQ(1, CSettingsDocument::Utf8ToUtf16(nullptr, "a\0b", 3));
}

TEST_F(SettingsDocumentTest, VisitingAndRemovingChildren) {
    ASSERT_TRUE(WriteBytes(path, "<r>\n  <list>\n    <Url>1</Url>\n    <URL>2</URL>\n    <Note>n</Note>\n"
                                 "    <Url>3</Url>\n  </list>\n</r>\n"));
    CSettingsDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    doc.SetDocFlags(XMLDOC_IGNORE_CASE);
    ASSERT_TRUE(doc.FindElement("/r/list"));
    int32_t list = doc.GetCurrentPos();
    std::vector<std::string> seen;
    while (doc.FindChildElement("Url")) seen.push_back(doc.GetChildData());
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), seen);

    ASSERT_TRUE(doc.FindElement("/r/list"));
    while (doc.FindChildElement("Url")) ASSERT_TRUE(doc.RemoveChildElement());
    EXPECT_EQ("<r>\n  <list>\n    <Note>n</Note>\n    </list>\n</r>\n", doc.GetText());
    EXPECT_EQ("Note", doc.Document().GetTagName(doc.GetChildPos()));
    EXPECT_EQ("list", doc.Document().GetTagName(doc.GetCurrentPos()));
    EXPECT_EQ(list, doc.GetCurrentPos());
}

// Removing every matching child in one edit ends exactly as the loop of
// single removals does: the same text, the same positions, and an element
// added afterwards lands in the same place.
TEST_F(SettingsDocumentTest, RemovingAllMatchingChildrenAtOnceEqualsTheLoop) {
    struct Case { const char* text; bool fromSecond; };
    const Case cases[] = {
        {"<r><l><Url>1</Url><Url>2</Url></l></r>", false},
        {"<r><l>\n  <Url>1</Url>\n  <URL>2</URL>\n  <Note>n</Note>\n  <Url>3</Url>\n</l></r>", false},
        {"<r><l><Note/><Url>1</Url></l></r>", false},
        {"<r><l><Url>1</Url><Note/></l></r>", false},
        {"<r><l><Url>1</Url>text<Url><x>y</x></Url> tail<Other/>\r\n\t<Url/>  </l></r>", false},
        {"<r><l><A/><Url>1</Url><B/><Url>2</Url><C/></l></r>", false},
        {"<r><l><Url>1</Url><A/><Url>2</Url><B/></l></r>", true},
        {"<r><l><A/><B/></l></r>", false},
        {"<r><l/></r>", false},
        {"<r><l>   <Url>only</Url>   </l><Url>outside</Url></r>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CSettingsDocument loop, once;
        for (CSettingsDocument* d : {&loop, &once}) {
            ASSERT_TRUE(WriteBytes(path, c.text));
            ASSERT_TRUE(d->LoadFile(path.c_str()));
            d->SetDocFlags(XMLDOC_IGNORE_CASE);
            ASSERT_TRUE(d->FindElement("/r/l"));
            if (c.fromSecond) {
                ASSERT_TRUE(d->FindChildElement("Url"));
            }
        }
        int removed = 0;
        while (loop.FindChildElement("Url")) {
            ASSERT_TRUE(loop.RemoveChildElement());
            ++removed;
        }
        EXPECT_EQ(removed, once.RemoveChildElements("Url"));
        EXPECT_EQ(loop.GetText(), once.GetText());
        EXPECT_EQ(loop.GetCurrentPos(), once.GetCurrentPos());
        EXPECT_EQ(loop.GetChildPos(), once.GetChildPos());
        EXPECT_TRUE(once.Document().IsWellFormed());
        for (CSettingsDocument* d : {&loop, &once}) {
            ASSERT_TRUE(d->AddElement(XMLADD_AS_CHILD, "new1", "Url"));
            ASSERT_TRUE(d->AddElement(XMLADD_AS_CHILD, "new2", "Url"));
        }
        EXPECT_EQ(loop.GetText(), once.GetText());
    }
}

TEST_F(SettingsDocumentTest, RemoveElementAtAndItsWhiteSpace) {
    CSettingsDocument doc;
    ASSERT_TRUE(WriteBytes(path, "<r><a>1</a>\n  <b/>tail<c><d/></c> x</r>"));
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    ASSERT_TRUE(doc.FindElement("/r"));
    int32_t root = doc.GetCurrentPos();
    ASSERT_TRUE(doc.FindChildElement("a"));
    int32_t a = doc.GetChildPos();
    ASSERT_TRUE(doc.FindChildElement("b"));
    // Followed by text: only the element goes; its previous sibling comes back.
    int32_t prev = doc.RemoveElementAt(doc.GetChildPos());
    EXPECT_EQ("<r><a>1</a>\n  tail<c><d/></c> x</r>", doc.GetText());
    EXPECT_EQ(a, prev);
    EXPECT_EQ(root, doc.GetCurrentPos());
    // Followed by a line break and a tag: the white space goes too.
    ASSERT_TRUE(WriteBytes(path, "<r><a>1</a>\r\n  <b/></r>"));
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    ASSERT_TRUE(doc.FindElement("/r"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    EXPECT_EQ(0, doc.RemoveElementAt(doc.GetChildPos()));   // the first child has no previous sibling
    EXPECT_EQ("<r><b/></r>", doc.GetText());
    EXPECT_EQ(0, doc.RemoveElementAt(0));
    EXPECT_EQ("<r><b/></r>", doc.GetText());
    // An element with descendants goes whole; the rest can still be found.
    ASSERT_TRUE(WriteBytes(path, "<r><c><d><e/></d></c><f>9</f></r>"));
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    ASSERT_TRUE(doc.FindElement("/r"));
    ASSERT_TRUE(doc.FindChildElement("c"));
    ASSERT_TRUE(doc.RemoveChildElement());
    EXPECT_EQ(0, doc.GetChildPos());
    ASSERT_TRUE(doc.FindChildElement("f"));
    EXPECT_EQ("9", doc.GetChildData());
    EXPECT_TRUE(doc.Document().IsWellFormed());
}

TEST_F(SettingsDocumentTest, DataOfChildren) {
    ASSERT_TRUE(WriteBytes(path, "<r><n/><v>a &amp; b &sect; &#65;&#x42; &#0; &amp</v><p><q/></p></r>"));
    CSettingsDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    ASSERT_TRUE(doc.FindElement("/r"));
    EXPECT_EQ("", doc.GetChildData());   // no child position
    ASSERT_TRUE(doc.FindChildElement("n"));
    EXPECT_EQ("", doc.GetChildData());
    EXPECT_TRUE(doc.SetDataAt(doc.GetChildPos(), -5));
    EXPECT_EQ("-5", doc.GetChildData());
    EXPECT_NE(std::string::npos, doc.GetText().find("<n>-5</n>"));
    ASSERT_TRUE(doc.FindChildElement("v"));
    EXPECT_EQ("a & b &sect; AB &#0; &amp", doc.GetChildData());
    ASSERT_TRUE(doc.FindChildElement("p"));
    EXPECT_EQ("", doc.GetChildData());
    const std::string before = doc.GetText();
    EXPECT_FALSE(doc.SetDataAt(doc.GetChildPos(), 1));   // it has children of its own
    EXPECT_FALSE(doc.SetDataAt(0, 1));
    EXPECT_EQ(before, doc.GetText());
}
