// Paths, searches and moving the positions.
#include "XmlDocument.h"
#include "XmlIndexCheck.h"

#include <gtest/gtest.h>

#include <string>

// An empty string from CheckIndex means no mismatch was found; any other text becomes the failure
// message.
#define EXPECT_INDEX_OK(doc) EXPECT_EQ("", xmlcheck::CheckIndex(doc))

namespace {

// At position 0 this is empty, since GetTagName(0) gives "" as shown below.
std::string CurrentName(CXmlDocument& doc) { return doc.GetTagName(doc.GetCurrentPos()); }

std::string CurrentId(CXmlDocument& doc)
{
    // Empty when the current element has no id attribute.
    return doc.GetAttributeAt(doc.GetCurrentPos(), "id");
}

} // namespace

TEST(XmlPath, Syntax)
{
    // type is pathType after parsing, -1 when refused: 0 for no path, 1 relative, 2 absolute, 3
    // for a "//" search. attrPos indexes the attribute name: in "/a/@x" the x is at index 4, just
    // past the '@'.
    struct Case {
        const char* path;
        bool ok;
        int type;
        int attrPos;
    } cases[] = {
        {nullptr, true, 0, 0},
        {"", true, 0, 0},
        {"a", true, 1, 0},
        {"a/b", true, 1, 0},
        {"/a/b", true, 2, 0},
        {"//a", true, 3, 0},
        {"/a/@x", true, 2, 4},
        {"a[2]/b[@x]/c[@y='1]']/d[@z=2]/e[f]", true, 1, 0},
        {"a[@x=\"q\"]", true, 1, 0},
        {"*", true, 1, 0},
        {"/", false, -1, 0},
        {"//", false, -1, 0},
        {"a/", false, -1, 0},
        {"a b", false, -1, 0},
        {"a=b", false, -1, 0},
        {"a[1", false, -1, 0},
        {"a[1][2]", false, -1, 0},
        {"a[1x]", false, -1, 0},
        {"a[@x='1]", false, -1, 0},
        {"//a/b", false, -1, 0},
        {"//a/@x", false, -1, 0},
        {"a/@x/b", false, -1, 0},
        {"a/@", false, -1, 0},
    };
    for (const Case& c : cases) {
        CXmlPath p(c.path);
        EXPECT_EQ(c.ok, p.ParsePath()) << (c.path ? c.path : "(null)");
        EXPECT_EQ(c.type, p.pathType) << (c.path ? c.path : "(null)");
        if (c.ok) {
            EXPECT_EQ(c.attrPos, p.attrPos) << c.path;
        }
    }
    // With noChildPredicate set, a child-name predicate such as [b] makes the parse fail.
    CXmlPath child("a[b]");
    child.noChildPredicate = true;
    EXPECT_FALSE(child.ParsePath());
    CXmlPath number("a[12]");
    ASSERT_TRUE(number.ParsePath());
    // ReadPathNumber reads digits from pos. In "a[12]", pos 2 is the '1'; it reads 12 and leaves
    // pos at 4, the ']'.
    number.pos = 2;
    EXPECT_EQ(12, number.ReadPathNumber());
    EXPECT_EQ(4, number.pos);
}

TEST(XmlNavigation, PlainNamesWalkSiblings)
{
    CXmlDocument doc("<a id='1'/><b/><a id='2'><a id='inner'/></a>");
    ASSERT_TRUE(doc.FindElement("a"));
    EXPECT_EQ("1", CurrentId(doc));
    ASSERT_TRUE(doc.FindElement("a"));
    EXPECT_EQ("2", CurrentId(doc));
    int last = doc.GetCurrentPos();
    // The inner a is never reached, because a plain name searches siblings only. A failed search
    // keeps the current position.
    EXPECT_FALSE(doc.FindElement("a"));
    EXPECT_EQ(last, doc.GetCurrentPos());
    EXPECT_EQ(XMLNODE_ELEMENT, doc.GetNodeType());
}

TEST(XmlNavigation, EmptyPathTakesTheNextElement)
{
    CXmlDocument doc("<r><x/><y/></r>");
    ASSERT_TRUE(doc.FindElement(nullptr));
    EXPECT_EQ("r", CurrentName(doc));
    ASSERT_TRUE(doc.EnterElement());
    // Entering puts the position at 0, before the first child, so an empty path then takes x.
    EXPECT_EQ(0, doc.GetCurrentPos());
    ASSERT_TRUE(doc.FindElement(""));
    EXPECT_EQ("x", CurrentName(doc));
    ASSERT_TRUE(doc.FindElement(""));
    EXPECT_EQ("y", CurrentName(doc));
    // At the last child the search fails and y stays current.
    EXPECT_FALSE(doc.FindElement(nullptr));
    EXPECT_EQ("y", CurrentName(doc));
}

TEST(XmlNavigation, PathSearches)
{
    const char* text =
        "<r><a id='1'/><a id='2' x='1'><b id='b1'/></a><c><a id='3' x='&#49;'/><d><a id='4'/></d></c>"
        "<e x='q&quot;'/><f x='A'/></r>";
    struct Case {
        const char* path;
        const char* id;   // nullptr: not found
    } cases[] = {
        {"/r/a", "1"},
        {"/r/a/b", nullptr},          // the first a has no b; no going back
        {"/r/a[2]/b", "b1"},
        {"/r/a[3]", nullptr},
        {"/r/a[@x]", "2"},
        {"/r/a[@x='1']", "2"},
        {"/r/a[@x=1]", "2"},
        {"/r/a[@x=\"1\"]/b", "b1"},
        {"/r/a[@x='2']", nullptr},
        {"/r/a[b]", "2"},
        {"/r/*[d]/a", "3"},
        {"/r/c/a[@x='1']", "3"},       // &#49; unescapes to 1
        {"/r/c/d/a", "4"},
        {"/r/*[2]", "2"},
        {"/r/e[@x='q\"']", nullptr},  // no id attribute: found, but empty id
        {"/r/f[@x='a']", nullptr},    // values compare with case
        {"/x", nullptr},
        {"/r/a/", nullptr},           // refused path
    };
    // Each case gets a fresh document, because a found position would change where the next search
    // starts.
    for (const Case& c : cases) {
        CXmlDocument doc(text);
        bool found = doc.FindElement(c.path);
        // e has no id, so this case is checked by tag name instead.
        if (std::string(c.path) == "/r/e[@x='q\"']") {
            EXPECT_TRUE(found) << c.path;
            EXPECT_EQ("e", CurrentName(doc));
            continue;
        }
        EXPECT_EQ(c.id != nullptr, found) << c.path;
        if (c.id && found) {
            EXPECT_EQ(c.id, CurrentId(doc)) << c.path;
        }
        if (!found) {
            // A failed search keeps the starting position, which is 0 on a fresh document.
            EXPECT_EQ(0, doc.GetCurrentPos()) << c.path;
        }
    }
}

TEST(XmlNavigation, AnywherePathsWalkInDocumentOrder)
{
    CXmlDocument doc("<r><a id='1'><a id='2'/></a><b><a id='3'/></b></r>");
    std::string seen;
    // Each "//a" search goes on from the current element in document order, into children: a 1,
    // its child a 2, then the a 3 inside b.
    while (doc.FindElement("//a"))
        seen += CurrentId(doc);
    EXPECT_EQ("123", seen);
    // After the final miss the last match stays current.
    EXPECT_EQ("3", CurrentId(doc));

    CXmlDocument star("<r><x/><y/></r>");
    ASSERT_TRUE(star.FindElement("//*"));
    EXPECT_EQ("r", CurrentName(star));
    ASSERT_TRUE(star.FindElement("//*"));
    EXPECT_EQ("x", CurrentName(star));
}

TEST(XmlNavigation, IgnoreCaseAppliesToNamesNotValues)
{
    CXmlDocument doc;
    // The flag makes element and attribute names match without case; attribute values still
    // compare exactly.
    doc.SetDocFlags(XMLDOC_IGNORE_CASE);
    doc.SetDocumentText("<Settings><Item Key='V'/></Settings>");
    EXPECT_TRUE(doc.FindElement("/settings/ITEM[@key='V']"));
    EXPECT_FALSE(doc.FindElement("/settings/ITEM[@key='v']"));
    // Once the flag is cleared, names compare with case again.
    doc.SetDocFlags(0);
    EXPECT_FALSE(doc.FindElement("/settings"));
}

TEST(XmlNavigation, EnterAndLeave)
{
    CXmlDocument doc("<r><a><b/></a><c/></r>");
    EXPECT_FALSE(doc.EnterElement());   // no current element
    EXPECT_FALSE(doc.LeaveElement());   // at the document level
    ASSERT_TRUE(doc.FindElement("/r/a"));
    int a = doc.GetCurrentPos();
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_EQ(a, doc.GetParentPos());
    EXPECT_EQ(0, doc.GetCurrentPos());
    // Node type 0: inside an element nothing is current until a search finds a child.
    EXPECT_EQ(0, doc.GetNodeType());
    ASSERT_TRUE(doc.FindElement("b"));
    int b = doc.GetCurrentPos();
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(a, doc.GetCurrentPos());
    // Leaving keeps b as the child position, which EnterElement uses next.
    EXPECT_EQ(b, doc.GetChildPos());
    // Entering again enters the remembered child.
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_EQ(b, doc.GetCurrentPos());
    EXPECT_EQ(XMLNODE_ELEMENT, doc.GetNodeType());
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.FindElement("c"));
    EXPECT_EQ("c", CurrentName(doc));
}

TEST(XmlNavigation, TagNamesAndSubDocuments)
{
    CXmlDocument doc("<r>\r\n  <a x='1'>t</a>\r\n  <b/>  text<c\t/></r>");
    ASSERT_TRUE(doc.FindElement("/r/a"));
    EXPECT_EQ("a", doc.GetTagName(doc.GetCurrentPos()));
    EXPECT_EQ("", doc.GetTagName(0));
    // a's subdocument takes the white space after it up to b. b's stops at "/>" because the text
    // that follows holds more than white space.
    EXPECT_EQ("<a x='1'>t</a>\r\n  ", doc.GetSubDocument());
    ASSERT_TRUE(doc.FindElement("b"));
    EXPECT_EQ("<b/>", doc.GetSubDocument());
    ASSERT_TRUE(doc.FindElement("c"));
    EXPECT_EQ("c", CurrentName(doc));
    EXPECT_EQ("<c\t/>", doc.GetSubDocument());
    // Position 0 and a position past the text both give an empty subdocument.
    EXPECT_EQ("", doc.GetSubDocument(0));
    EXPECT_EQ("", doc.GetSubDocument(12345));
}

TEST(XmlNavigation, TagNamesAreReadAsTheParserReadsThem)
{
    // A name ends only at white space, "/" or ">"; a step names it whole, or
    // up to a name delimiter that the name goes on with.
    CXmlDocument doc("<r><a;b x='1'/><a<c/><a=d/><a>t</a></r>");
    struct Case {
        const char* path;
        const char* found;   // tag name of the element found, "" for none
    } cases[] = {
        {"/r/a;b", "a;b"}, {"/r/a<c", "a<c"}, {"/r/a", "a=d"}, {"/r/a[2]", "a"},
        {"/r/a;", ""},     {"/r/a;b;", ""},   {"/r[a<c]", "r"}, {"/r[a;]", ""},
    };
    for (const Case& c : cases) {
        CXmlPath p(c.path);
        ASSERT_TRUE(p.ParsePath()) << c.path;
        // FindByPath(0, 0, p) searches from the document start; when nothing matches, the tag name
        // read at the result is empty.
        EXPECT_EQ(c.found, doc.GetTagName(doc.FindByPath(0, 0, p))) << c.path;
    }
    // Quotes inside a predicate's name or unquoted value are plain bytes:
    // the steps after the predicate are still matched.
    CXmlDocument quotes("<r><a x=\"a'b\"><b'c/><d/></a><e/></r>");
    for (const char* path : {"/r/a[@x=a'b]/d", "/r/a[b'c]/d", "/r/a[@x=\"a'b\"]/d"}) {
        CXmlPath p(path);
        ASSERT_TRUE(p.ParsePath()) << path;
        EXPECT_EQ("d", quotes.GetTagName(quotes.FindByPath(0, 0, p))) << path;
    }
    // An element that a path creates is found again by the same path.
    CXmlDocument made("<r/>");
    // Names holding ';' and '?' are created by the path and must be found again by it.
    ASSERT_TRUE(made.SetValueAt("/r/x;y/z?", "1"));
    std::string once = made.GetText();
    ASSERT_TRUE(made.SetValueAt("/r/x;y/z?", "2"));
    EXPECT_EQ("2", made.GetValueAt("/r/x;y/z?"));
    // "1" and "2" have the same length, so an equal size shows no second x;y or z? was created.
    EXPECT_EQ(once.size(), made.GetText().size());
    EXPECT_EQ("z?", CurrentName(made));
    EXPECT_INDEX_OK(made);
}

TEST(XmlNavigation, GetValueAt)
{
    CXmlDocument doc("<r><a x='1 &amp; 2'>v &lt; w</a><b><c>deep</c></b></r>");
    EXPECT_EQ("v < w", doc.GetValueAt("/r/a"));
    EXPECT_EQ("1 & 2", doc.GetValueAt("/r/a/@x"));
    EXPECT_EQ("deep", doc.GetValueAt("/r/b/c"));
    EXPECT_EQ("", doc.GetValueAt("/r/b"));   // has a child element
    int c = doc.GetCurrentPos();
    EXPECT_EQ("", doc.GetValueAt("/r/zz"));
    // A failed lookup keeps the position that the last successful lookup left.
    EXPECT_EQ(c, doc.GetCurrentPos());
    // A refused path reads as empty.
    EXPECT_EQ("", doc.GetValueAt("/r/"));
}

TEST(XmlNavigation, SetValueAtCreatesMissingSteps)
{
    CXmlDocument doc("<Settings>\r\n<Old>1</Old>\r\n</Settings>");
    ASSERT_TRUE(doc.SetValueAt("/Settings/New/Item", "v1"));
    // Each created step gets its own line, ended by CRLF and placed after Old, before the end tag.
    EXPECT_EQ("<Settings>\r\n<Old>1</Old>\r\n<New>\r\n<Item>v1</Item>\r\n</New>\r\n</Settings>", doc.GetText());
    EXPECT_EQ("Item", CurrentName(doc));
    EXPECT_INDEX_OK(doc);
    std::string before = doc.GetText();
    ASSERT_TRUE(doc.SetValueAt("/Settings/New/Item", "v2"));
    EXPECT_EQ("v2", doc.GetValueAt("/Settings/New/Item"));
    // The new value is the same length as the old, so an equal size rules out a duplicate Item.
    EXPECT_EQ(before.size(), doc.GetText().size());
    EXPECT_INDEX_OK(doc);
    EXPECT_NE(0u, doc.GetDocFlags() & XMLDOC_CHANGED);
}

TEST(XmlNavigation, SetValueAtRefusals)
{
    const char* text = "<r><a x='2'/></r>";
    struct Case {
        const char* path;
    } cases[] = {
        {"/r/a[@x='1']/b"},   // a predicate on a missing step creates nothing
        {"/r/b[2]"},
        {"/s/a"},             // would be a second root element
        {"/r/a/*"},           // a step named "*" is never created
        {"/r/"},
        {""},
        {"/r/x y"},
    };
    // A fresh document for each case; a refusal must leave the text byte for byte.
    for (const Case& c : cases) {
        CXmlDocument doc(text);
        EXPECT_FALSE(doc.SetValueAt(c.path, "v")) << c.path;
        EXPECT_EQ(text, doc.GetText()) << c.path;
    }
    CXmlDocument empty("");
    EXPECT_TRUE(empty.SetValueAt("/r/a", "v"));
    // In an empty document the root is created as well, and it is followed by CRLF.
    EXPECT_EQ("<r>\r\n<a>v</a>\r\n</r>\r\n", empty.GetText());
    EXPECT_INDEX_OK(empty);
}

TEST(XmlNavigation, SetValueAtAttributes)
{
    CXmlDocument doc("<r/>");
    ASSERT_TRUE(doc.SetValueAt("/r/a/@x", "1"));
    // Setting an attribute creates the missing element and writes the value in double quotes.
    EXPECT_EQ("<r>\r\n<a x=\"1\"/>\r\n</r>", doc.GetText());
    EXPECT_INDEX_OK(doc);
    ASSERT_TRUE(doc.SetValueAt("/r/a/@x", "\"2\""));
    // The inner quotes are escaped as &quot; and are decoded again on reading.
    EXPECT_EQ("<r>\r\n<a x=\"&quot;2&quot;\"/>\r\n</r>", doc.GetText());
    EXPECT_EQ("\"2\"", doc.GetValueAt("/r/a/@x"));
    ASSERT_TRUE(doc.SetValueAt("/r/@y", "3"));
    EXPECT_EQ("3", doc.GetValueAt("/r/@y"));
    EXPECT_INDEX_OK(doc);
    // Relative paths need an existing element.
    CXmlDocument rel("<r><a/></r>");
    ASSERT_TRUE(rel.FindElement("/r"));
    ASSERT_TRUE(rel.EnterElement());
    // The relative path is searched at the entered level. a exists and is set; b does not, and
    // nothing is created for it.
    EXPECT_TRUE(rel.SetValueAt("a", "x"));
    EXPECT_EQ("<r><a>x</a></r>", rel.GetText());
    EXPECT_FALSE(rel.SetValueAt("b", "x"));
    // Without a path the next element is set, as FindElement would find it.
    CXmlDocument next("<r><a/><b/></r>");
    ASSERT_TRUE(next.FindElement("/r/a"));
    // An empty path moves to the next sibling, here b, and sets it.
    EXPECT_TRUE(next.SetValueAt("", "v"));
    EXPECT_EQ("<r><a/><b>v</b></r>", next.GetText());
    EXPECT_EQ("b", CurrentName(next));
    EXPECT_FALSE(next.SetValueAt(nullptr, "w"));   // b is the last: nothing follows
    EXPECT_EQ("<r><a/><b>v</b></r>", next.GetText());
    EXPECT_INDEX_OK(next);
}

TEST(XmlNavigation, SetValueAtWithPredicateSetsTheMatch)
{
    CXmlDocument doc("<r><a n='1'/><a n='2'><b/></a></r>");
    // The predicate picks the second a, and b is set inside it.
    ASSERT_TRUE(doc.SetValueAt("/r/a[@n='2']/b", "x"));
    EXPECT_EQ("<r><a n='1'/><a n='2'><b>x</b></a></r>", doc.GetText());
    // [2] picks the same a by index; the new attribute goes after the existing n.
    ASSERT_TRUE(doc.SetValueAt("/r/a[2]/@m", "y"));
    EXPECT_EQ("<r><a n='1'/><a n='2' m=\"y\"><b>x</b></a></r>", doc.GetText());
    EXPECT_INDEX_OK(doc);
}

// The road of the configuration server: load the settings, find by absolute
// path and by child, read and write data, add children, and keep the index.
TEST(XmlNavigation, SettingsDocumentRoad)
{
    const char* text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Settings>\r\n"
        "  <Required>\r\n"
        "    <ProductSettings>\r\n"
        "      <Folder>C:\\Data &amp; More</Folder>\r\n"
        "      <Retries>3</Retries>\r\n"
        "      <Empty/>\r\n"
        "    </ProductSettings>\r\n"
        "    <Sources>\r\n"
        "      <Url>http://a/</Url>\r\n"
        "      <Note>x</Note>\r\n"
        "      <Url>http://b/?q=1&amp;r=&#167;</Url>\r\n"
        "    </Sources>\r\n"
        "  </Required>\r\n"
        "</Settings>\r\n";
    CXmlDocument doc(text);
    ASSERT_TRUE(doc.IsWellFormed());
    doc.SetDocFlags(XMLDOC_IGNORE_CASE);
    // With Basic decoding the numeric reference in the second Url reads back as the two UTF-8
    // bytes expected below.
    doc.SetReferenceDecoding(XmlReferenceDecoding::Basic);

    // The lowercase path matches only because of the ignore-case flag set above.
    ASSERT_TRUE(doc.FindElement("/settings/required/productsettings"));
    EXPECT_EQ("C:\\Data & More", doc.GetValueAt("/Settings/Required/ProductSettings/Folder"));
    EXPECT_EQ("3", doc.GetValueAt("/Settings/Required/ProductSettings/Retries"));
    ASSERT_TRUE(doc.SetValueAt("/Settings/Required/ProductSettings/Retries", "10"));
    // The '<' is escaped as &lt;, and the empty element is rewritten as a start and end tag pair
    // holding the data.
    ASSERT_TRUE(doc.SetValueAt("/Settings/Required/ProductSettings/Empty", "a<b"));
    EXPECT_NE(std::string::npos, doc.GetText().find("<Empty>a&lt;b</Empty>"));
    EXPECT_INDEX_OK(doc);

    ASSERT_TRUE(doc.FindElement("/Settings/Required/Sources"));
    int sources = doc.GetCurrentPos();
    std::string urls;
    ASSERT_TRUE(doc.EnterElement());
    // The Url search skips Note, since a plain name walks siblings.
    while (doc.FindElement("Url"))
        urls += doc.GetDataAt(doc.GetCurrentPos()) + "|";
    EXPECT_EQ("http://a/|http://b/?q=1&r=\xC2\xA7|", urls);
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(sources, doc.GetCurrentPos());
    // XMLADD_AS_CHILD appends after the last child of the current element and leaves Sources
    // current.
    ASSERT_TRUE(doc.AddElement(XMLADD_AS_CHILD, "http://c/", "Url"));
    EXPECT_EQ(sources, doc.GetCurrentPos());
    EXPECT_NE(std::string::npos,
              doc.GetText().find("<Url>http://b/?q=1&amp;r=&#167;</Url>\r\n    <Url>http://c/</Url>\r\n</Sources>"));
    EXPECT_INDEX_OK(doc);
    // The document must still be well-formed after all the edits.
    EXPECT_TRUE(doc.IsWellFormed());
}
