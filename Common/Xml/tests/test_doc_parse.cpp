// The document model, the tokenizer and the parser.
#include "XmlDocument.h"
#include "XmlIndexCheck.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// Passes when CheckIndex returns an empty string; any nonempty string it returns is printed as the
// failure message.
#define EXPECT_INDEX_OK(doc) EXPECT_EQ("", xmlcheck::CheckIndex(doc))

using xmltest::R;

namespace {

// One tokenized node, kept as its type and its length in bytes; operator== compares both fields so
// whole vectors of nodes can be checked with a single EXPECT_EQ.
struct NodeSeen {
    int type;
    int length;
    bool operator==(const NodeSeen& o) const { return type == o.type && length == o.length; }
};

// Tokenizes text from offset 0 by calling ParseNode until it returns XMLNODE_END, recording each
// node's type and length. The guard stops after 1000 nodes, so a tokenizer that never reports the
// end fails the comparison instead of hanging the test. When report is given, it receives the node
// info's report as it stands after the last call.
std::vector<NodeSeen> Nodes(const std::string& text, std::string* report = nullptr)
{
    CXmlToken token(text, 0);
    XmlNodeInfo node;
    std::vector<NodeSeen> seen;
    for (int guard = 0; guard < 1000; ++guard) {
        int t = token.ParseNode(node);
        if (t == XMLNODE_END)
            break;
        seen.push_back({t, node.length});
    }
    if (report)
        *report = node.report;
    return seen;
}

// Shorthand for the tag name of record i, used to keep the assertions short.
std::string NameOf(const CXmlDocument& d, int i) { return d.GetTagName(i); }

} // namespace

// ---------------------------------------------------------------------------
// Model

TEST(XmlDocModel, EmptyAndNullTextsGiveAnEmptyIndex)
{
    // A null pointer and an empty string behave alike: not well formed, an empty report (unlike
    // whitespace-only text, which reports no_root_element), and an index of just record 0 with no
    // child and length 0.
    for (const char* t : {(const char*)nullptr, ""}) {
        CXmlDocument doc(t);
        EXPECT_FALSE(doc.IsWellFormed());
        EXPECT_EQ("", doc.GetResultReport());
        EXPECT_EQ(1, doc.GetRecordCount());
        EXPECT_EQ(0, R(doc, 0).firstChild);
        EXPECT_EQ(0, R(doc, 0).length);
    }
}

TEST(XmlDocModel, TextWithoutElementReportsNoRoot)
{
    // Whitespace, a lone comment, a lone DOCTYPE and plain text all report no_root_element, yet
    // none of them sets XMLELEM_ILL_FORMED on record 0: a missing root is reported without the
    // ill-formed flag.
    for (const char* t : {"   \r\n", "<!-- only a comment -->", "<!DOCTYPE d>", "plain text"}) {
        CXmlDocument doc(t);
        EXPECT_FALSE(doc.IsWellFormed()) << t;
        EXPECT_EQ("<no_root_element/>", doc.GetResultReport()) << t;
        EXPECT_EQ(0, R(doc, 0).flags & XMLELEM_ILL_FORMED) << t;
    }
}

TEST(XmlDocModel, TwoTopLevelElementsAreIndexedButNotWellFormed)
{
    // Both top-level elements hang from record 0 and are linked through next. "<a/>" fills offsets
    // 0 to 3, so b starts at 4, and "<b>x</b>" is 8 bytes long.
    CXmlDocument doc("<a/><b>x</b>");
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ("<root_has_sibling/>", doc.GetResultReport());
    int a = R(doc, 0).firstChild;
    ASSERT_NE(0, a);
    int b = R(doc, a).next;
    ASSERT_NE(0, b);
    EXPECT_EQ("b", NameOf(doc, b));
    EXPECT_EQ(4, R(doc, b).start);
    EXPECT_EQ(8, R(doc, b).length);
    EXPECT_INDEX_OK(doc);
}

// After a successful FindElement, SetDocumentText puts the current position, parent position and
// node type back to 0. Ill-formed text makes it return false but still replaces the text, so its
// report shows the new error. A later well-formed text clears the report, so old events do not
// carry over.
TEST(XmlDocModel, SetDocumentTextReplacesIndexAndPositions)
{
    CXmlDocument doc("<r><a/></r>");
    ASSERT_TRUE(doc.FindElement("/r/a"));
    EXPECT_TRUE(doc.SetDocumentText("<s><t/><u/></s>"));
    EXPECT_EQ(0, doc.GetCurrentPos());
    EXPECT_EQ(0, doc.GetParentPos());
    EXPECT_EQ(0, doc.GetNodeType());
    EXPECT_TRUE(doc.FindElement("/s/u"));
    EXPECT_FALSE(doc.SetDocumentText("<x><y></x>"));
    EXPECT_NE(std::string::npos, doc.GetResultReport().find("unended_start_tag"));
    EXPECT_TRUE(doc.SetDocumentText("<z/>"));
    EXPECT_EQ("", doc.GetResultReport());
}

// Each of the 500 lone end tags would add one lone_end_tag event. Events are appended only while
// the report is shorter than 1000 characters, so it stops between 1000 and 1100 characters and
// never ends inside an event.
TEST(XmlDocModel, ReportTakesNoEventsOnceItHolds1000Characters)
{
    std::string text = "<r>";
    for (int i = 0; i < 500; ++i)
        text += "</x>";
    text += "</r>";
    CXmlDocument doc(text);
    const std::string& report = doc.GetResultReport();
    EXPECT_GE(report.size(), 1000u);
    EXPECT_LT(report.size(), 1100u);
    // The report is whole events only.
    EXPECT_EQ("/>", report.substr(report.size() - 2));

    // A report that already holds 1000 characters takes no further event, so its size stays at
    // exactly 1000.
    std::string full(1000, 'x');
    CXmlDocument::AddResult(full, "lone_end_tag", "b", 0, 12);
    EXPECT_EQ(1000u, full.size());
}

TEST(XmlDocModel, AddResultWritesItsAttributes)
{
    // Each row gives the value, the flags, number and number2, and the exact event text expected.
    // With flags 0 the value becomes tagname and number becomes offset; a number of -1 is left out
    // unless RESULT_N asks for n; number2 adds offset2 only when it is not -1. Quotes and '<' in
    // the value are escaped. In the last row RESULT_TYPE wins over RESULT_ENCODING for the value,
    // and RESULT_N wins over RESULT_COUNT for the number.
    struct Case {
        const char* value;
        uint32_t flags;
        int number, number2;
        const char* expected;
    } cases[] = {
        {"b", 0, 12, -1, "<ev tagname=\"b\" offset=\"12\"/>"},
        {nullptr, 0, -1, -1, "<ev/>"},
        {"start_tag", RESULT_TYPE, 3, -1, "<ev type=\"start_tag\" offset=\"3\"/>"},
        {"UTF-8", RESULT_ENCODING | RESULT_LENGTH, 40, -1, "<ev encoding=\"UTF-8\" length=\"40\"/>"},
        {"x\"<y", RESULT_MSG | RESULT_N, -1, -1, "<ev msg=\"x&quot;&lt;y\" n=\"-1\"/>"},
        {nullptr, RESULT_COUNT, 7, -1, "<ev count=\"7\"/>"},
        {"b", 0, 3, 7, "<ev tagname=\"b\" offset=\"3\" offset2=\"7\"/>"},
        {"v", RESULT_TYPE | RESULT_ENCODING | RESULT_N | RESULT_COUNT, 1, -1, "<ev type=\"v\" n=\"1\"/>"},
    };
    for (const Case& c : cases) {
        std::string report;
        CXmlDocument::AddResult(report, "ev", c.value, c.flags, c.number, c.number2);
        EXPECT_EQ(c.expected, report);
    }
}

TEST(XmlDocModel, AddResultAmendsTheFirstEventOfThatName)
{
    // Two events share the name read. RESULT_AMEND edits only the first one: an attribute it
    // already has gets its value replaced in place, and a missing one (count) is added before its
    // "/>".
    std::string report = "<read encoding=\"UTF-16LE\" length=\"10\"/><read length=\"3\"/>";
    CXmlDocument::AddResult(report, "read", nullptr, RESULT_LENGTH | RESULT_AMEND, 8);
    EXPECT_EQ("<read encoding=\"UTF-16LE\" length=\"8\"/><read length=\"3\"/>", report);
    CXmlDocument::AddResult(report, "read", "UTF-8", RESULT_ENCODING | RESULT_AMEND, -1);
    EXPECT_EQ("<read encoding=\"UTF-8\" length=\"8\"/><read length=\"3\"/>", report);
    CXmlDocument::AddResult(report, "read", nullptr, RESULT_COUNT | RESULT_AMEND, 2);
    EXPECT_EQ("<read encoding=\"UTF-8\" length=\"8\" count=\"2\"/><read length=\"3\"/>", report);

    std::string before = report;
    // Amending an event name that does not occur in the report changes nothing.
    CXmlDocument::AddResult(report, "bom", nullptr, RESULT_AMEND, 5);
    EXPECT_EQ(before, report);
}

// Records are stored in segments of 65536. Grow(100000) adds a second segment of 100000 - 65536 =
// 34464 records, and the record at 65535 keeps its value.
TEST(XmlDocModel, ElementArrayGrowsOneSegmentAtATime)
{
    CElementArray a;
    a.Grow(65536);
    EXPECT_EQ(65536, a.Size());
    EXPECT_EQ(65536, a.SegmentRecords(0));
    a[65535].start = 77;
    a.Grow(100000);
    EXPECT_EQ(100000, a.Size());
    EXPECT_EQ(65536, a.SegmentRecords(0));
    EXPECT_EQ(34464, a.SegmentRecords(1));
    EXPECT_EQ(77, a[65535].start);
    a[99999].start = 5;
    // A request that would skip a segment stops at the end of the next one.
    a.Grow(300000);
    EXPECT_EQ(3 * 65536, a.Size());
    EXPECT_EQ(65536, a.SegmentRecords(1));
    EXPECT_EQ(65536, a.SegmentRecords(2));
    EXPECT_EQ(5, a[99999].start);
    // Growing inside the last segment keeps its records.
    CElementArray b;
    // A single segment is sized to the request (10, then 15), not rounded up to 65536. Clear
    // brings both the size and the capacity back to 0.
    b.Grow(10);
    b[9].length = 9;
    b.Grow(15);
    EXPECT_EQ(9, b[9].length);
    EXPECT_EQ(15, b.SegmentRecords(0));
    b.Clear();
    EXPECT_EQ(0, b.Size());
    EXPECT_EQ(0, b.Capacity());
}

TEST(XmlDocModel, LargeDocumentsSpanSeveralSegments)
{
    std::string text = "<r>";
    // 150000 children plus the root and record 0 give 150002 records, which spans three segments.
    for (int i = 0; i < 150000; ++i)
        text += "<e/>";
    text += "</r>";
    CXmlDocument doc(text);
    EXPECT_TRUE(doc.IsWellFormed());
    EXPECT_EQ(150002, doc.GetRecordCount());
    int r = R(doc, 0).firstChild;
    // The first child's prev names the last child. That last <e/> starts 8 bytes before the end of
    // the text, since "<e/></r>" is 8 bytes long.
    int last = R(doc, R(doc, r).firstChild).prev;
    EXPECT_EQ((int)text.size() - 8, R(doc, last).start);
    EXPECT_EQ("", xmlcheck::CheckLinks(doc));
}

// ---------------------------------------------------------------------------
// Tokenizer

TEST(XmlTokenizer, NodeTypesAndLengths)
{
    // Each row is a text and the exact node sequence expected. Quoted '>' inside a processing
    // instruction, an attribute or a DOCTYPE subset does not end the node. A '>' after other text
    // ends a text node, while a leading '>' does not. A run of only whitespace is a WHITESPACE
    // node. A quote that does not follow '=' protects nothing, and a '<' inside a start tag does
    // not end it. A tag whose name is bad becomes an ERROR node, and a quote inside that error
    // node does not protect a later '<'.
    struct Case {
        const char* text;
        std::vector<NodeSeen> nodes;
    } cases[] = {
        {"<a>", {{XMLNODE_ELEMENT, 3}}},
        {"</a >", {{XMLNODE_END_TAG, 5}}},
        {"<?pi x='>'?>", {{XMLNODE_PROCESSING_INSTRUCTION, 12}}},
        {"<!-- a > b -->", {{XMLNODE_COMMENT, 14}}},
        {"<!-->", {{XMLNODE_COMMENT, 5}}},
        {"<?>", {{XMLNODE_PROCESSING_INSTRUCTION, 3}}},
        {"<![C]]>", {{XMLNODE_CDATA_SECTION, 7}}},
        {"<![CDATA[<a>]]>x", {{XMLNODE_CDATA_SECTION, 15}, {XMLNODE_TEXT, 1}}},
        {"<!DOCTYPE d [<!ENTITY e 'x>y'>]>", {{XMLNODE_DOCUMENT_TYPE, 32}}},
        {"<!DOCTYPE d [<!-- c > -->]><r/>", {{XMLNODE_DOCUMENT_TYPE, 27}, {XMLNODE_ELEMENT, 4}}},
        {" \t\r\n<a/>", {{XMLNODE_WHITESPACE, 4}, {XMLNODE_ELEMENT, 4}}},
        {"x > y<", {{XMLNODE_TEXT, 3}, {XMLNODE_TEXT, 2}, {XMLNODE_ERROR, 1}}},
        {"> x", {{XMLNODE_TEXT, 3}}},
        {"  x  ", {{XMLNODE_TEXT, 5}}},
        {"<a b='>'>", {{XMLNODE_ELEMENT, 9}}},
        {"<a b=\">\" c = '>' d=x>", {{XMLNODE_ELEMENT, 21}}},
        {"<a \"b>\">", {{XMLNODE_ELEMENT, 6}, {XMLNODE_TEXT, 2}}},
        {"<a <b>", {{XMLNODE_ELEMENT, 6}}},
        {"<1>x", {{XMLNODE_ERROR, 3}, {XMLNODE_TEXT, 1}}},
        {"<1 <a>", {{XMLNODE_ERROR, 3}, {XMLNODE_ELEMENT, 3}}},
        {"<1 x='<a>", {{XMLNODE_ERROR, 6}, {XMLNODE_ELEMENT, 3}}},
        {"<a", {{XMLNODE_ERROR, 2}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.nodes, Nodes(c.text)) << c.text;
}

TEST(XmlTokenizer, EmptyElementTest)
{
    // A tag counts as empty only when "/>" ends it and the slash is not part of an unquoted value:
    // in "<a x=1/>" the slash joins the value "1", while "<a x=1 />" is empty. After ParseNode the
    // token holds the tag name.
    struct Case {
        const char* text;
        bool empty;
    } cases[] = {
        {"<a/>", true},   {"<a />", true},      {"<a x='1'/>", true}, {"<a x=\"1\"/>", true},
        {"<a x=1/>", false}, {"<a x=1 />", true}, {"<a x=/>", false},  {"<a/ >", false},
        {"<a>", false},   {"<a x='/'>", false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        CXmlToken token(text, 0);
        XmlNodeInfo node;
        ASSERT_EQ(XMLNODE_ELEMENT, token.ParseNode(node)) << c.text;
        EXPECT_EQ(c.empty, (node.nodeFlags & XMLNODE_EMPTY_ELEMENT) != 0) << c.text;
        EXPECT_EQ("a", token.GetTokenText()) << c.text;
    }
}

TEST(XmlTokenizer, SyntaxEventsCarryTheNodeStart)
{
    // Each syntax event records the offset where its node starts: "x<!x>" reports 1 because the
    // bad tag follows "x". Unterminated events name the kind of node in type, and a lone '<' at
    // the end is reported with type "tag".
    struct Case {
        const char* text;
        const char* report;
    } cases[] = {
        {"<1>", "<first_tag_syntax offset=\"0\"/>"},
        {"x<!x>", "<exclamation_tag_syntax offset=\"1\"/>"},
        {"<!-x>", "<comment_tag_syntax offset=\"0\"/>"},
        {"<![x>", "<cdata_section_syntax offset=\"0\"/>"},
        {"<!DOCTYPE [<!x>]>", "<doctype_tag_syntax offset=\"0\"/>"},
        {"<a b='", "<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/>"},
        {"</a", "<unterminated_tag_syntax type=\"end_tag\" offset=\"0\"/>"},
        {"<![CDATA[x", "<unterminated_tag_syntax type=\"cdata_section\" offset=\"0\"/>"},
        {"<?pi", "<unterminated_tag_syntax type=\"processing_instruction\" offset=\"0\"/>"},
        {"<!-- x", "<unterminated_tag_syntax type=\"comment\" offset=\"0\"/>"},
        {"<!DOCTYPE x", "<unterminated_tag_syntax type=\"document_type\" offset=\"0\"/>"},
        {"ab<", "<unterminated_tag_syntax type=\"tag\" offset=\"2\"/>"},
    };
    for (const Case& c : cases) {
        std::string report;
        Nodes(c.text, &report);
        EXPECT_EQ(c.report, report) << c.text;
    }
}

TEST(XmlTokenizer, WordsAndTokenComparison)
{
    // ReadWord skips whitespace and returns a run of name characters ("abc") or a single other
    // character ("=", "<"). After "x" has been read, the next call fails at the end of the text.
    std::string text = "  abc=d <x";
    CXmlToken token(text, 0);
    ASSERT_TRUE(token.ReadWord());
    EXPECT_EQ("abc", token.GetTokenText());
    // TokenEquals accepts a name that continues past the token with '[' or '/', as in "abc[2]" and
    // "abc/d". It rejects "ab", "abcd", a null name and, without XMLDOC_IGNORE_CASE, a different
    // case.
    EXPECT_TRUE(token.TokenEquals("abc"));
    EXPECT_TRUE(token.TokenEquals("abc[2]"));
    EXPECT_TRUE(token.TokenEquals("abc/d"));
    EXPECT_FALSE(token.TokenEquals("ab"));
    EXPECT_FALSE(token.TokenEquals("abcd"));
    EXPECT_FALSE(token.TokenEquals("ABC"));
    EXPECT_FALSE(token.TokenEquals(nullptr));
    ASSERT_TRUE(token.ReadWord());
    EXPECT_EQ("=", token.GetTokenText());
    ASSERT_TRUE(token.ReadWord());
    EXPECT_EQ("d", token.GetTokenText());
    ASSERT_TRUE(token.ReadWord());
    EXPECT_EQ("<", token.GetTokenText());
    ASSERT_TRUE(token.ReadWord());
    EXPECT_FALSE(token.ReadWord());

    // The same text with XMLDOC_IGNORE_CASE set compares names without regard to ASCII case.
    CXmlToken folded(text, XMLDOC_IGNORE_CASE);
    folded.ReadWord();
    EXPECT_TRUE(folded.TokenEquals("ABC"));

    // A token holding a zero byte never matches past the end of a short name.
    std::string zero("a\0b", 3);
    CXmlToken z(zero, 0);
    z.tokenStart = 0;
    z.tokenEnd = 1;
    EXPECT_FALSE(z.TokenEquals("a"));
}

TEST(XmlTokenizer, CompareAndHashNames)
{
    // CompareNames compares n bytes and folds ASCII case only when its last argument is true.
    EXPECT_EQ(0, CXmlDocument::CompareNames("abc", "abc", 3, false));
    EXPECT_LT(CXmlDocument::CompareNames("abc", "abd", 3, false), 0);
    EXPECT_NE(0, CXmlDocument::CompareNames("abc", "ABC", 3, false));
    EXPECT_EQ(0, CXmlDocument::CompareNames("abc", "ABC", 3, true));
    // After an equal byte of 0x80 or above the comparison is exact.
    EXPECT_EQ(0, CXmlDocument::CompareNames("a\xC3\xA9z", "A\xC3\xA9z", 4, true));
    EXPECT_NE(0, CXmlDocument::CompareNames("a\xC3\xA9z", "A\xC3\xA9Z", 4, true));
    // Signed characters: a byte of 0x80 or above sorts before ASCII.
    EXPECT_LT(CXmlDocument::CompareNames("\xC3", "a", 1, false), 0);

    // HashName sums the bytes as signed chars, modulo 23. For "ab", 97 + 98 = 195, and 195 % 23 =
    // 11; with case folding, "AB" hashes the same way.
    EXPECT_EQ(('a' + 'b') % 23, CXmlDocument::HashName("ab", 2, false));
    EXPECT_EQ(CXmlDocument::HashName("ab", 2, false), CXmlDocument::HashName("AB", 2, true));
    // 0xC3 counts as -61, so "\xC3a" hashes to (-61 + 97) % 23 = 36 % 23 = 13.
    EXPECT_EQ((int)((uint32_t)(-61 + 'a') % 23u), CXmlDocument::HashName("\xC3" "a", 2, false));
}

TEST(XmlTokenizer, FindAttributeStaysInsideItsTag)
{
    // Each row gives a tag, the name searched for, whether it is found, and the token and quoting
    // expected on success. On failure, pos gives where a new attribute would go: after the last
    // attribute, before any trailing space or the "/>". For example, "<a x='1' >" gives 8, just
    // past the closing quote.
    struct Case {
        const char* tag;
        const char* name;
        bool found;
        const char* value;   // the token on success
        bool quoted;
        int pos;             // pos after a failed search: where a new attribute goes
    } cases[] = {
        {"<a x='1' y=2>", "x", true, "1", true, 0},
        {"<a x='1' y=2>", "y", true, "2", false, 0},
        {"<a x = \"1\">", "x", true, "1", true, 0},
        {"<a x>", "x", true, "x", false, 0},
        {"<a x y='2'>", "x", true, "x", false, 0},
        {"<a x='1' >", "z", false, "", false, 8},
        {"<a x='1'/>", "z", false, "", false, 8},
        {"<a/>", "z", false, "", false, 2},
        {"<a  />", "z", false, "", false, 2},
        {"<a t='y=1'>", "y", false, "", false, 10},
        {"<a x='>' y='2'>", "y", true, "2", true, 0},
        {"<?pi a='1' b='2'?>", "b", true, "2", true, 0},
        {"<a x='1'>", "", false, "", false, 8},
        // the tag's name is read as the tokenizer reads it
        {"<a=b/>", "z", false, "", false, 4},
        {"<a?b x='1'/>", "x", true, "1", true, 0},
        {"<a'b x='1'/>", "x", true, "1", true, 0},
        {"<?pi?>", "z", false, "", false, 4},
        {"<?pi x='1'?>", "x", true, "1", true, 0},
        // an unquoted value stops at the "/>" that the tokenizer takes for the end
        {"<a x=b'/>", "z", false, "", false, 7},
        {"<a x=b'/>", "x", true, "b'", false, 0},
        {"<a x=/>", "x", true, "/", false, 0},
        {"<a x=b/>", "x", true, "b/", false, 0},
    };
    for (const Case& c : cases) {
        // " z='outside'>" is appended beyond the limit, so any row that finds z shows that the
        // search ran past its tag.
        std::string text = std::string(c.tag) + " z='outside'>";
        // The search starts after "<", or after "<?" for a processing instruction.
        CXmlToken token(text, 0, text[1] == '?' ? 2 : 1);
        // SetLimit at the tag's own length confines FindAttribute to the tag.
        token.SetLimit((int32_t)std::strlen(c.tag));
        bool found = token.FindAttribute(c.name);
        EXPECT_EQ(c.found, found) << c.tag << " " << c.name;
        if (found) {
            EXPECT_EQ(c.value, token.GetTokenText()) << c.tag;
            EXPECT_EQ(c.quoted, (token.flags & TOKEN_QUOTED) != 0) << c.tag;
        } else {
            EXPECT_EQ(c.pos, token.pos) << c.tag << " " << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Parser

TEST(XmlParser, UnendedStartTagLosesItsContent)
{
    // The end tag "</a>" closes a while b is still open. b keeps only its 3-byte start tag, has no
    // end tag and no children, and is flagged XMLELEM_NO_END_TAG. a spans all 10 bytes with a
    // 4-byte end tag, and record 0 is flagged ill-formed.
    CXmlDocument doc("<a><b></a>");
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ("<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"7\"/>", doc.GetResultReport());
    int a = R(doc, 0).firstChild, b = R(doc, a).firstChild;
    EXPECT_EQ(10, R(doc, a).length);
    EXPECT_EQ(4, R(doc, a).endTagLength);
    EXPECT_EQ(3, R(doc, b).length);
    EXPECT_EQ(0, R(doc, b).endTagLength);
    EXPECT_EQ(0, R(doc, b).firstChild);
    EXPECT_NE(0u, R(doc, b).flags & XMLELEM_NO_END_TAG);
    EXPECT_NE(0u, R(doc, 0).flags & XMLELEM_ILL_FORMED);
}

TEST(XmlParser, ChildrenOfAnUnendedElementMoveUp)
{
    // b is never closed, so c, the text and d become a's children after b. As a result c's prev is
    // b, c loses XMLELEM_FIRST_CHILD, and b, which is still the first child, names d through prev.
    CXmlDocument doc("<a><b><c/>t<d></d></a>");
    int a = R(doc, 0).firstChild;
    int b = R(doc, a).firstChild;
    ASSERT_EQ("b", NameOf(doc, b));
    int c = R(doc, b).next;
    ASSERT_EQ("c", NameOf(doc, c));
    int d = R(doc, c).next;
    ASSERT_EQ("d", NameOf(doc, d));
    EXPECT_EQ(0, R(doc, d).next);
    EXPECT_EQ(a, R(doc, c).parent);
    EXPECT_EQ(a, R(doc, d).parent);
    EXPECT_EQ(b, R(doc, c).prev);
    EXPECT_EQ(0u, R(doc, c).flags & XMLELEM_FIRST_CHILD);
    EXPECT_EQ(d, R(doc, b).prev);   // the first child names the last child
    EXPECT_EQ(0, R(doc, b).firstChild);
    EXPECT_INDEX_OK(doc);
}

TEST(XmlParser, ChainsOfUnendedElementsFlattenInDocumentOrder)
{
    // "</r>" closes r while p, i and b are open. Their events come innermost first: b, then i,
    // then p. All of their children flatten into r in text order. The "<q/>" after the root gives
    // root_has_sibling.
    CXmlDocument doc("<r><p>1<i>2<b>3<x/></r><q/>");
    EXPECT_EQ("<unended_start_tag tagname=\"b\" offset=\"11\" offset2=\"20\"/>"
              "<unended_start_tag tagname=\"i\" offset=\"7\" offset2=\"20\"/>"
              "<unended_start_tag tagname=\"p\" offset=\"3\" offset2=\"20\"/>"
              "<root_has_sibling/>",
              doc.GetResultReport());
    int r = R(doc, 0).firstChild;
    std::vector<std::string> names;
    for (int c = R(doc, r).firstChild; c; c = R(doc, c).next) {
        names.push_back(NameOf(doc, c));
        EXPECT_EQ(r, R(doc, c).parent);
    }
    EXPECT_EQ((std::vector<std::string>{"p", "i", "b", "x"}), names);
    EXPECT_INDEX_OK(doc);
}

TEST(XmlParser, ElementsOpenAtTheEndMoveToTheDocumentLevel)
{
    // At the end of the text a and b are still open. Both are reported, innermost first, and a, b
    // and c all become children of record 0, which is why root_has_sibling follows.
    CXmlDocument doc("<a><b><c/>");
    EXPECT_EQ("<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"10\"/>"
              "<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"10\"/>"
              "<root_has_sibling/>",
              doc.GetResultReport());
    int a = R(doc, 0).firstChild;
    int b = R(doc, a).next;
    int c = R(doc, b).next;
    EXPECT_EQ("c", NameOf(doc, c));
    EXPECT_EQ(0, R(doc, c).parent);
    EXPECT_EQ(c, R(doc, a).prev);
    EXPECT_INDEX_OK(doc);
}

TEST(XmlParser, LoneEndTagsAreSkipped)
{
    // "</b>" matches no open element, so it is reported with its offset and skipped. a still spans
    // all 15 bytes and holds c.
    CXmlDocument doc("<a></b><c/></a>");
    EXPECT_EQ("<lone_end_tag tagname=\"b\" offset=\"3\"/>", doc.GetResultReport());
    EXPECT_FALSE(doc.IsWellFormed());
    int a = R(doc, 0).firstChild;
    EXPECT_EQ(15, R(doc, a).length);
    EXPECT_EQ("c", NameOf(doc, R(doc, a).firstChild));

    // A text that is only a lone end tag gets both the lone_end_tag event and no_root_element.
    CXmlDocument empty("</x>");
    EXPECT_EQ("<lone_end_tag tagname=\"x\" offset=\"0\"/><no_root_element/>", empty.GetResultReport());
}

TEST(XmlParser, EndTagNamesMatchWhole)
{
    // "</ab>" does not close "<abc>", because end tag names must match in full. It is reported as
    // lone at offset 5, and abc still spans the whole 16 bytes.
    CXmlDocument prefix("<abc></ab></abc>");
    EXPECT_EQ("<lone_end_tag tagname=\"ab\" offset=\"5\"/>", prefix.GetResultReport());
    EXPECT_EQ(16, R(prefix, R(prefix, 0).firstChild).length);

    CXmlDocument exact("<a></A>");
    EXPECT_FALSE(exact.IsWellFormed());

    CXmlDocument folded;
    // The flag is set before SetDocumentText because it governs the parse itself. With it set,
    // "<B>" is closed by "</b>" and "<a>" by "</A>".
    folded.SetDocFlags(XMLDOC_IGNORE_CASE);
    EXPECT_TRUE(folded.SetDocumentText("<a><B></b></A>"));
    EXPECT_EQ("", folded.GetResultReport());
}

TEST(XmlParser, EndTagClosesTheInnermostOpenElementOfItsName)
{
    // The first "</a>" closes the inner a and leaves b unended. The inner a then spans
    // "<a><b></a>", 10 bytes, and the outer a spans all 17.
    CXmlDocument doc("<a><a><b></a></a>");
    int a1 = R(doc, 0).firstChild;
    int a2 = R(doc, a1).firstChild;
    int b = R(doc, a2).firstChild;
    EXPECT_EQ("b", NameOf(doc, b));
    EXPECT_EQ(17, R(doc, a1).length);
    EXPECT_EQ(10, R(doc, a2).length);
    EXPECT_EQ(3, R(doc, b).length);
    EXPECT_INDEX_OK(doc);
}

TEST(XmlParser, TwoSyntaxErrorsGiveTwoEvents)
{
    // Each bad tag gives its own event at its own offset, and neither one becomes an element, so r
    // has no children.
    CXmlDocument doc("<r><1 x><!x></r>");
    EXPECT_EQ("<first_tag_syntax offset=\"3\"/><exclamation_tag_syntax offset=\"8\"/>", doc.GetResultReport());
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ(0, R(doc, R(doc, 0).firstChild).firstChild);
}

TEST(XmlParser, DoctypeSyntaxEventWaitsForTheNextErrorNode)
{
    // A bad declaration inside the DOCTYPE subset reports nothing by itself. Its event appears
    // only once a later error node occurs, and ahead of that node's own event.
    CXmlDocument ok("<!DOCTYPE d [<!x>]><r/>");
    EXPECT_TRUE(ok.IsWellFormed());
    EXPECT_EQ("", ok.GetResultReport());
    CXmlDocument later("<!DOCTYPE d [<!x>]><r><1></r>");
    EXPECT_EQ("<doctype_tag_syntax offset=\"0\"/><first_tag_syntax offset=\"22\"/>", later.GetResultReport());
}

TEST(XmlParser, AttributeValuesDoNotEndTags)
{
    // The quoted '>' and "</r>" in r's values do not end its start tag, which is 20 bytes long.
    CXmlDocument doc("<r a='x>y' b=\"</r>\"><c d=1/></r>");
    EXPECT_EQ("<unended_start_tag tagname=\"c\" offset=\"20\" offset2=\"29\"/>", doc.GetResultReport());
    int r = R(doc, 0).firstChild;
    EXPECT_EQ(20, R(doc, r).startTagLength);
    // <c d=1/> is a start tag with content: the "/" belongs to the value.
    int c = R(doc, r).firstChild;
    EXPECT_NE(0u, R(doc, c).flags & XMLELEM_NO_END_TAG);
    EXPECT_INDEX_OK(doc);
}

TEST(XmlParser, LongTagsAreIndexedWhole)
{
    // A 1500-byte name and a 5,000,000-byte value show that tags are not cut at any length.
    std::string name(1500, 'n');
    std::string attr(5000000, 'v');
    std::string text = "<r><" + name + " a='" + attr + "'>x</" + name + "></r>";
    CXmlDocument doc(text);
    EXPECT_TRUE(doc.IsWellFormed());
    int r = R(doc, 0).firstChild;
    int e = R(doc, r).firstChild;
    // The end tag "</" + name + ">" is 1503 bytes. The start tag adds "<", " a='" and "'>" around
    // the name and the value. The element's length is the text minus "<r>" (3) and "</r>" (4).
    EXPECT_EQ(1500 + 3, R(doc, e).endTagLength);
    EXPECT_EQ((int)(1500 + 2 + 4 + attr.size() + 1), R(doc, e).startTagLength);
    EXPECT_EQ((int)text.size() - 3 - 4, R(doc, e).length);
    EXPECT_EQ("x", doc.GetDataAt(e));
}

TEST(XmlParser, TextsHoldingZeroBytes)
{
    // The explicit length of 23 keeps the zero bytes in the string.
    std::string text("<a>\0<b\0>x</b\0><c></a\0>", 23);
    CXmlDocument doc(text);
    EXPECT_EQ("", xmlcheck::CheckLinks(doc));
    // Record 0 spans all 23 bytes, the zero bytes included.
    EXPECT_EQ(23, R(doc, 0).length);
    int a = R(doc, 0).firstChild;
    ASSERT_NE(0, a);
    // The zero byte after "b" keeps that element from matching the path step "b".
    EXPECT_FALSE(doc.FindElement("/a/b"));
}

TEST(XmlParser, NamesWithDelimitersMatchTheirPrefix)
{
    // A stored name ends at a name delimiter, so </a> closes <a[1]>.
    CXmlDocument doc("<r><a[1]>x</a></r>");
    EXPECT_TRUE(doc.IsWellFormed());
    // Twenty nested "<x=i>" tags and a single "</x>".
    CXmlDocument deep;
    std::string text = "<r>";
    for (int i = 0; i < 20; ++i)
        text += "<x=" + std::to_string(i) + ">";
    text += "</x></r>";
    deep.SetDocumentText(text);
    int r = R(deep, 0).firstChild;
    int first = R(deep, r).firstChild;
    // The innermost x=19 is closed; the other nineteen are unended.
    int last = R(deep, first).prev;
    // The closed innermost element has a 4-byte end tag. Because its nineteen unended ancestors
    // hand their children up, it ends up as r's last child, reached through the first child's
    // prev.
    EXPECT_EQ(4, R(deep, last).endTagLength);
    EXPECT_EQ(r, R(deep, last).parent);
    EXPECT_INDEX_OK(deep);
}

TEST(XmlParser, RecoveryIsLinear)
{
    // Deeply nested unclosed elements and many end tags that match nothing
    // or match far down the stack.
    auto build = [](int n) {
        // n nested open div/p pairs, then n end tags that match nothing, then "</body>", then n
        // pairs of li left open with a lone "</ul>".
        std::string t = "<html><body>";
        for (int i = 0; i < n; ++i)
            t += "<div><p>x";
        for (int i = 0; i < n; ++i)
            t += "</span>";
        t += "</body>";
        for (int i = 0; i < n; ++i)
            t += "<li>a<li>b</ul>";
        t += "</html>";
        return t;
    };
    auto workOf = [&](int n) {
        CXmlDocument doc(build(n));
        EXPECT_EQ("", xmlcheck::CheckLinks(doc));
        EXPECT_GT(doc.GetRecoveryWork(), 0) << n;
        return doc.GetRecoveryWork();
    };
    // Four times the input: a linear recovery takes about four times the
    // steps, a quadratic one sixteen times. Steps are counted, not timed, so
    // that other load on the machine cannot decide it.
    const int64_t small = workOf(20000), large = workOf(80000);
    EXPECT_LT(large, small * 6) << small << " steps for 20000 rounds, " << large << " for 80000";
    EXPECT_GE(large, small * 3) << "the work counted grows with the input";
    // And the result equals the step-by-step rules on a small case.
    CXmlDocument doc(build(3));
    EXPECT_INDEX_OK(doc);
    int html = R(doc, 0).firstChild;
    int body = R(doc, html).firstChild;
    int n = 0;
    for (int c = R(doc, body).firstChild; c; c = R(doc, c).next)
        ++n;
    // With n = 3, "</body>" leaves the three div and three p elements unended. All six flatten
    // into body, so it has 2 * 3 children.
    EXPECT_EQ(6, n);
}

TEST(XmlParser, ElementsOpenWhileTheirRecordsMove)
{
    // A short text with thousands of nested elements: the records grow (and
    // the small first segment moves) many times while every one of them is
    // still open, and recovery then edits them all.
    const int n = 5000;
    std::string opens;
    for (int i = 0; i < n; ++i)
        opens += "<e>";
    std::string closes;
    for (int i = 0; i < n; ++i)
        closes += "</e>";

    CXmlDocument nested(opens + closes);
    EXPECT_TRUE(nested.IsWellFormed());
    ASSERT_EQ(n + 1, nested.GetRecordCount());
    for (int d = 0; d < n; ++d) {
        const ElementRecord& r = R(nested, d + 1);
        // With every level closed, the element at depth d is record d + 1 and starts at 3d. Each
        // deeper level adds "<e>" and "</e>", so its length is 7(n - d); at d = 0 that is 35000.
        // Its parent is record d, and its first child is record d + 2, except for the innermost
        // element.
        ASSERT_EQ(3 * d, r.start) << d;
        ASSERT_EQ(7 * (n - d), r.length) << d;
        ASSERT_EQ(4, r.endTagLength) << d;
        ASSERT_EQ(d, r.parent) << d;
        ASSERT_EQ(d + 1 < n ? d + 2 : 0, r.firstChild) << d;
    }
    EXPECT_EQ("", xmlcheck::CheckLinks(nested));

    // None of them closed: all of them end up as the root's children, in
    // text order, without end tags.
    CXmlDocument unended("<r>" + opens + "</r>");
    EXPECT_FALSE(unended.IsWellFormed());
    EXPECT_EQ("", xmlcheck::CheckLinks(unended));
    int count = 0;
    for (int c = R(unended, 1).firstChild; c; c = R(unended, c).next) {
        const ElementRecord& r = R(unended, c);
        // With none of them closed, the n elements are flat under r (record 1), 3 bytes each and 3
        // bytes apart. r's length is "<r>", the n start tags and "</r>": 3 + 3n + 4.
        ASSERT_EQ(3 + 3 * count, r.start);
        ASSERT_EQ(3, r.length);
        ASSERT_EQ(XMLELEM_NO_END_TAG, r.flags & XMLELEM_NO_END_TAG);
        ASSERT_EQ(1, r.parent);
        ++count;
    }
    EXPECT_EQ(n, count);
    EXPECT_EQ(3 + 3 * n + 4, R(unended, 1).length);
}

TEST(XmlParser, UnendingGoesOnOnceTheReportIsFull)
{
    // Each </p> leaves one <b> unended, and each </q> closes nothing: long
    // after the report has taken its last event, every one of them is
    // still read the same way.
    const int n = 300;
    std::string text = "<r>";
    for (int i = 0; i < n; ++i)
        text += "<p><b>x<i/></p></q>";
    text += "</r>";
    CXmlDocument doc(text);
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ("", xmlcheck::CheckLinks(doc));
    const std::string& report = doc.GetResultReport();
    EXPECT_LT(report.size(), 1100u);
    // The first event is from round one, where b starts at 6. Later rounds add events only until
    // the report is full.
    EXPECT_EQ(0u, report.find("<unended_start_tag tagname=\"b\" offset=\"6\" offset2=\"15\"/>"));
    int count = 0;
    for (int p = R(doc, 1).firstChild; p; p = R(doc, p).next) {
        // Round k starts at 3 + 19k. p spans "<p><b>x<i/></p>", 15 bytes, b starts 3 bytes into
        // it, and <i/> starts 7 bytes into it.
        const int at = 3 + 19 * count;
        ASSERT_EQ(at, R(doc, p).start);
        ASSERT_EQ(15, R(doc, p).length);
        // <b> keeps its start tag only; "x" and <i/> are p's now.
        const int b = R(doc, p).firstChild;
        ASSERT_NE(0, b);
        ASSERT_EQ(at + 3, R(doc, b).start);
        ASSERT_EQ(3, R(doc, b).length);
        ASSERT_EQ(XMLELEM_NO_END_TAG, R(doc, b).flags & XMLELEM_NO_END_TAG);
        const int i = R(doc, b).next;
        ASSERT_NE(0, i);
        ASSERT_EQ(p, R(doc, i).parent);
        ASSERT_EQ(at + 7, R(doc, i).start);
        ASSERT_EQ(0, R(doc, i).next);
        ASSERT_EQ(i, R(doc, b).prev);   // the first child's prev is the last child
        ++count;
    }
    EXPECT_EQ(n, count);
}
