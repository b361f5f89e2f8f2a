// Adding elements, offset upkeep, element data and attributes.
#include "XmlDocument.h"
#include "XmlIndexCheck.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// Passes when CheckIndex finds the index sound and equal to a fresh parse of the text; otherwise
// the difference becomes the failure message.
#define EXPECT_INDEX_OK(doc) EXPECT_EQ("", xmlcheck::CheckIndex(doc))

using xmltest::R;

namespace {

// Gives the record index of the element at an absolute path, or 0 when the path does not parse;
// the tests treat 0 as not found.
int Find(CXmlDocument& doc, const char* path)
{
    CXmlPath p(path);
    if (!p.ParsePath())
        return 0;
    return doc.FindByPath(0, 0, p);
}

} // namespace

// ---------------------------------------------------------------------------
// AddElement

TEST(XmlAddElement, AsChildOpensAnEmptyElement)
{
    // bStart is where the new b starts; aStartTag and aEndTag are a's tag lengths after the edit.
    // For <a/> the tag opens to <a> (3) and gains </a> (4), and b starts after <a> plus a line
    // break at 5, or at 3 with XMLADD_NO_LINE_BREAK. A space before the slash stays, so <a x='1' >
    // is 10 long. Only the slashes right before the '>' go: <a / //> becomes <a / >.
    struct Case {
        const char* text;
        uint32_t flags;
        const char* expected;
        int bStart, aStartTag, aEndTag;
    } cases[] = {
        {"<a/>", 0, "<a>\r\n<b/>\r\n</a>", 5, 3, 4},
        {"<a></a>", 0, "<a>\r\n<b/>\r\n</a>", 5, 3, 4},
        {"<a></a>", XMLADD_NO_LINE_BREAK, "<a><b/></a>", 3, 3, 4},
        {"<a/>", XMLADD_NO_LINE_BREAK, "<a><b/></a>", 3, 3, 4},
        {"<a x='1' />", XMLADD_NO_LINE_BREAK, "<a x='1' ><b/></a>", 10, 10, 4},
        {"<a>t</a>", XMLADD_NO_LINE_BREAK, "<a>t<b/></a>", 4, 3, 4},
        {"<a//>", 0, "<a>\r\n<b/>\r\n</a>", 5, 3, 4},
        {"<a / //>", XMLADD_NO_LINE_BREAK, "<a / ><b/></a>", 6, 6, 4},
    };
    for (const Case& c : cases) {
        CXmlDocument doc(c.text);
        ASSERT_TRUE(doc.FindElement("/a")) << c.text;
        int a = doc.GetCurrentPos();
        ASSERT_TRUE(doc.AddElement(XMLADD_AS_CHILD | c.flags, nullptr, "b")) << c.text;
        EXPECT_EQ(c.expected, doc.GetText()) << c.text;
        // Adding as a child leaves the parent element current; the new element becomes the child
        // position.
        EXPECT_EQ(a, doc.GetCurrentPos());
        int b = doc.GetChildPos();
        EXPECT_EQ(c.bStart, R(doc, b).start) << c.text;
        EXPECT_EQ(c.aStartTag, R(doc, a).startTagLength) << c.text;
        EXPECT_EQ(c.aEndTag, R(doc, a).endTagLength) << c.text;
        EXPECT_INDEX_OK(doc);
    }
}

TEST(XmlAddElement, AsChildOfAnElementWithoutEndTag)
{
    CXmlDocument doc("<r><a><c/></r>");
    int a = Find(doc, "/r/a");
    ASSERT_NE(0, a);
    // a starts without an end tag, since </r> closes it first, so c was read as a's sibling.
    // Adding a child writes </a> in front of c and clears the flag.
    ASSERT_NE(0u, R(doc, a).flags & XMLELEM_NO_END_TAG);
    ASSERT_TRUE(doc.FindElement("/r/a"));
    ASSERT_TRUE(doc.AddElement(XMLADD_AS_CHILD, nullptr, "b"));
    EXPECT_EQ("<r><a>\r\n<b/>\r\n</a><c/></r>", doc.GetText());
    EXPECT_EQ(0u, R(doc, a).flags & XMLELEM_NO_END_TAG);
    EXPECT_EQ(4, R(doc, a).endTagLength);
    EXPECT_EQ("", xmlcheck::CheckLinks(doc));
    // The fresh parse of the edited text is well formed now.
    CXmlDocument fresh(doc.GetText());
    EXPECT_TRUE(fresh.IsWellFormed());
}

TEST(XmlAddElement, PlacesAndLinks)
{
    // The current path is made current by FindElement; enter then calls EnterElement, so that
    // element becomes the parent with nothing current. In the first case b goes after the white
    // space that followed a, then adds its own line break, so c keeps its line break but loses its
    // indent.
    struct Case {
        const char* text;
        const char* current;   // path made current first, or nullptr
        bool enter;
        uint32_t flags;
        const char* expected;
    } cases[] = {
        // after the current element, passing the white space before the next tag
        {"<r>\r\n  <a/>\r\n  <c/>\r\n</r>", "/r/a", false, 0, "<r>\r\n  <a/>\r\n  <b/>\r\n<c/>\r\n</r>"},
        // before the current element
        {"<r><a/><c/></r>", "/r/c", false, XMLADD_BEFORE | XMLADD_NO_LINE_BREAK, "<r><a/><b/><c/></r>"},
        {"<r><a/><c/></r>", "/r/a", false, XMLADD_BEFORE | XMLADD_NO_LINE_BREAK, "<r><b/><a/><c/></r>"},
        // inside, no current element: last, or first with BEFORE
        {"<r><a/></r>", "/r", true, XMLADD_NO_LINE_BREAK, "<r><a/><b/></r>"},
        {"<r>\r\n<a/>\r\n</r>", "/r", true, 0, "<r>\r\n<a/>\r\n<b/>\r\n</r>"},
        {"<r>\r\n<a/>\r\n</r>", "/r", true, XMLADD_BEFORE, "<r>\r\n<b/>\r\n<a/>\r\n</r>"},
        // the document level: at the end of the text
        {"<r/>", nullptr, false, 0, "<r/><b/>\r\n"},
        // the other forms of markup
        {"<r/>", "/r", false, XMLADD_AS_CHILD | XMLADD_SPACE_SLASH | XMLADD_NO_LINE_BREAK, "<r><b /></r>"},
        {"<r/>", "/r", false, XMLADD_AS_CHILD | XMLADD_NO_END_TAG | XMLADD_NO_LINE_BREAK, "<r><b></r>"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc(c.text);
        if (c.current) {
            ASSERT_TRUE(doc.FindElement(c.current)) << c.text;
            if (c.enter) {
                ASSERT_TRUE(doc.EnterElement());
            }
        }
        ASSERT_TRUE(doc.AddElement(c.flags, nullptr, "b")) << c.text;
        EXPECT_EQ(c.expected, doc.GetText()) << c.text;
        // Without XMLADD_AS_CHILD the new element becomes the current one.
        int b = (c.flags & XMLADD_AS_CHILD) ? doc.GetChildPos() : doc.GetCurrentPos();
        EXPECT_EQ("b", doc.GetTagName(b)) << c.text;
        if (c.flags & XMLADD_NO_END_TAG) {
            EXPECT_NE(0u, R(doc, b).flags & XMLELEM_NO_END_TAG);
            EXPECT_EQ("", xmlcheck::CheckLinks(doc));
        } else {
            EXPECT_INDEX_OK(doc);
        }
    }
}

TEST(XmlAddElement, ValuesAreEscapedOrCData)
{
    CXmlDocument doc("<r/>");
    ASSERT_TRUE(doc.FindElement("/r"));
    // Element content escapes '<' and '&' but leaves quotes alone. With XMLADD_CDATA, a ]]> in the
    // value is split across sections, so the data still reads back as given.
    ASSERT_TRUE(doc.AddElement(XMLADD_AS_CHILD | XMLADD_NO_LINE_BREAK, "a<b & \"c\"", "v"));
    EXPECT_EQ("<r><v>a&lt;b &amp; \"c\"</v></r>", doc.GetText());
    ASSERT_TRUE(doc.AddElement(XMLADD_AS_CHILD | XMLADD_NO_LINE_BREAK | XMLADD_CDATA, "x]]>y<z", "w"));
    int w = doc.GetChildPos();
    EXPECT_EQ("x]]>y<z", doc.GetDataAt(w));
    // GetValueAt addresses by path and decodes the references again.
    EXPECT_EQ("a<b & \"c\"", doc.GetValueAt("/r/v"));
    EXPECT_INDEX_OK(doc);
}

TEST(XmlAddElement, Refusals)
{
    CXmlDocument doc("<r><a/></r>");
    std::string text = doc.GetText();
    // Every refusal below leaves the text and the XMLDOC_CHANGED flag untouched.
    EXPECT_FALSE(doc.AddElement(XMLADD_AS_CHILD, nullptr, "b"));   // no current element
    ASSERT_TRUE(doc.FindElement("/r"));
    // A value together with XMLADD_NO_END_TAG is refused, as are a missing or empty name and names
    // with a space, a '>' or a leading digit.
    EXPECT_FALSE(doc.AddElement(XMLADD_NO_END_TAG, "v", "b"));
    EXPECT_FALSE(doc.AddElement(0, nullptr, nullptr));
    EXPECT_FALSE(doc.AddElement(0, nullptr, ""));
    EXPECT_FALSE(doc.AddElement(0, nullptr, "a b"));
    EXPECT_FALSE(doc.AddElement(0, nullptr, "a>"));
    EXPECT_FALSE(doc.AddElement(0, nullptr, "1a"));
    // Positions that do not belong together are refused, not linked.
    int r = Find(doc, "/r"), a = Find(doc, "/r/a");
    // SetPosition takes parent, current and child. a's parent is r, not the document record, and r
    // cannot be its own child position; both mixes are refused.
    doc.SetPosition(0, a, 0);
    EXPECT_FALSE(doc.AddElement(0, nullptr, "b"));
    doc.SetPosition(0, r, r);
    EXPECT_FALSE(doc.AddElement(XMLADD_AS_CHILD, nullptr, "b"));
    EXPECT_EQ(text, doc.GetText());
    EXPECT_EQ(0u, doc.GetDocFlags() & XMLDOC_CHANGED);
}

TEST(XmlAddElement, FollowingElementsMoveAndAncestorsGrow)
{
    // Adding in the middle moves every later element, including the top-level t, and lengthens r
    // and a; the index check covers both.
    CXmlDocument doc("<r><x><y/></x><a><m/><n/></a><z><q/></z></r><t/>");
    ASSERT_TRUE(doc.FindElement("/r/a/m"));
    ASSERT_TRUE(doc.AddElement(0, "value", "new"));
    EXPECT_INDEX_OK(doc);
    ASSERT_TRUE(doc.FindElement("/r/x"));
    // XMLADD_AS_CHILD with XMLADD_BEFORE puts the new element in front of y, as x's first child
    // carrying the first-child flag.
    ASSERT_TRUE(doc.AddElement(XMLADD_AS_CHILD | XMLADD_BEFORE, nullptr, "first"));
    EXPECT_INDEX_OK(doc);
    int x = Find(doc, "/r/x");
    EXPECT_EQ(doc.GetChildPos(), R(doc, x).firstChild);
    EXPECT_NE(0u, R(doc, doc.GetChildPos()).flags & XMLELEM_FIRST_CHILD);
}

TEST(XmlAddElement, AppendingStaysCheap)
{
    // The time of a few appends to an element that already has n children:
    // about the same whatever n, where a walk of the children (or of the text
    // after them) at each append would make it grow with n. A window of a
    // millisecond or two fits in one time slice, and the best of many rounds
    // is kept, so that other load on the machine (which only ever adds time)
    // does not decide the result.
    const int kWindow = 500;
    // Builds a document with n children, then times only kWindow more appends.
    auto appendTime = [&](int n) {
        CXmlDocument doc("<r></r>");
        doc.FindElement("/r");
        for (int i = 0; i < n; ++i)
            doc.AddElement(XMLADD_AS_CHILD, "v", "item");
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kWindow; ++i)
            doc.AddElement(XMLADD_AS_CHILD, "v", "item");
        auto t1 = std::chrono::steady_clock::now();
        // Each append adds <item>v</item> and a line break, 16 bytes. <r></r> together with the
        // line break after its start tag is 9, so one append gives 25 bytes.
        EXPECT_EQ((size_t)(9 + (n + kWindow) * 16), doc.GetText().size());
        return std::chrono::duration<double>(t1 - t0).count();
    };
    // A warm-up run whose time is dropped.
    appendTime(2000);
    double small = 1e9, large = 1e9;
    // Each size keeps its fastest round.
    for (int round = 0; round < 12; ++round) {
        small = std::min(small, appendTime(20000));
        large = std::min(large, appendTime(80000));
    }
    // Four times the children: a cost per append that grows with them is
    // four times as large; one that does not stays near one.
    EXPECT_LT(large, small * 2.5 + 0.0005) << "appends to 80000 children took " << large << " s, to 20000 " << small
                                           << " s";
}

// Where it can, AddElement writes the new element straight into the text; a
// document set to always build the markup and splice it must end up the same
// in every respect, for every place, form and value.
TEST(XmlAddElement, DirectWriteMatchesTheGeneralSplice)
{
    // Two documents count as the same only when the text, the string capacity, every record byte
    // for byte, the positions, the node fields, the flags and the result report all match. The
    // first difference found is named.
    auto same = [](const CXmlDocument& a, const CXmlDocument& b) -> std::string {
        if (a.GetText() != b.GetText())
            return "text \"" + a.GetText() + "\" against \"" + b.GetText() + "\"";
        if (a.GetText().capacity() != b.GetText().capacity())
            return "capacity";
        if (a.GetRecordCount() != b.GetRecordCount())
            return "record count";
        for (int32_t i = 0; i < a.GetRecordCount(); ++i)
            if (std::memcmp(a.GetElement(i), b.GetElement(i), sizeof(ElementRecord)) != 0)
                return xmlcheck::Describe(i, *a.GetElement(i)) + " against " + xmlcheck::Describe(i, *b.GetElement(i));
        if (a.GetParentPos() != b.GetParentPos() || a.GetCurrentPos() != b.GetCurrentPos() ||
            a.GetChildPos() != b.GetChildPos() || a.GetNodeType() != b.GetNodeType() ||
            a.GetNodeOffset() != b.GetNodeOffset() || a.GetNodeLength() != b.GetNodeLength())
            return "positions";
        if (a.GetDocFlags() != b.GetDocFlags() || a.GetResultReport() != b.GetResultReport())
            return "flags or report";
        return "";
    };
    // The texts include the empty one, an element without end tag, mixed text and a tag closed by
    // two slashes.
    const char* texts[] = {
        "", "<r/>", "<r></r>", "<r>\r\n  <a/>\r\n  <c>t</c>\r\n</r>\r\n", "<r><a/><b x='1'/></r><s/>",
        "<r><o></r>", "<r>text <a/> more</r>", "<r><a//></r>",
    };
    const uint32_t flagSets[] = {
        0, XMLADD_NO_LINE_BREAK, XMLADD_SPACE_SLASH, XMLADD_NO_END_TAG, XMLADD_CDATA, XMLADD_BEFORE,
        XMLADD_BEFORE | XMLADD_NO_LINE_BREAK, XMLESC_QUOTES, XMLESC_KEEP_REFERENCES | XMLADD_NO_LINE_BREAK,
    };
    // The values cover null, empty, characters that need escaping, a ]]> for CDATA, and existing
    // references for XMLESC_KEEP_REFERENCES.
    const char* values[] = {nullptr, "", "v", "a<b&c>\"'", "x]]>y", "&amp; &#65;", "a somewhat longer value"};
    int compared = 0;
    for (const char* text : texts) {
        CXmlDocument probe(text);
        const int32_t records = probe.GetRecordCount();
        for (int32_t parent = 0; parent < records; ++parent) {
            // Every current element under this parent (0: none), and for
            // adding as a child every child position of it.
            for (int32_t current = 0; current < records; ++current) {
                // current runs over 0 and every child of parent. child runs over 0 and, only when
                // there is a current element, every child of it. So each triple given to
                // SetPosition fits together.
                if (current != 0 && probe.GetElement(current)->parent != parent)
                    continue;
                for (int32_t child = 0; child < records; ++child) {
                    if (child != 0 && (current == 0 || probe.GetElement(child)->parent != current))
                        continue;
                    for (uint32_t flags : flagSets) {
                        for (uint32_t asChild : {0u, XMLADD_AS_CHILD}) {
                            for (const char* value : values) {
                                CXmlDocument direct(text), general(text);
                                // general always builds the markup and splices it; direct may
                                // write straight into the text.
                                general.SetDirectSplice(false);
                                for (CXmlDocument* d : {&direct, &general})
                                    d->SetPosition(parent, current, child);
                                // Twice, so that the second one meets the first.
                                for (int round = 0; round < 2; ++round) {
                                    const bool a = direct.AddElement(flags | asChild, value, "n");
                                    const bool b = general.AddElement(flags | asChild, value, "n");
                                    // Both must accept or both refuse before their states are
                                    // compared.
                                    ASSERT_EQ(a, b) << text << " flags " << (flags | asChild);
                                    ASSERT_EQ("", same(direct, general))
                                        << text << " parent " << parent << " current " << current << " child "
                                        << child << " flags " << (flags | asChild) << " value "
                                        << (value ? value : "(null)") << " round " << round;
                                    // Counts accepted adds. The check after the loops makes sure
                                    // they exercise well over a thousand real edits, not only
                                    // refusals.
                                    compared += a;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);

    // A run of appends that grows the text several times keeps the same
    // capacity on both sides.
    CXmlDocument direct("<r></r>"), general("<r></r>");
    general.SetDirectSplice(false);
    for (CXmlDocument* d : {&direct, &general}) {
        d->FindElement("/r");
        d->EnterElement();
    }
    // Values of 0 to 39 x's, with a line break every third append, grow the text through many
    // reallocations.
    for (int i = 0; i < 3000; ++i) {
        const std::string value(static_cast<size_t>(i % 40), 'x');
        ASSERT_TRUE(direct.AddElement(i % 3 ? XMLADD_NO_LINE_BREAK : 0, value.c_str(), "item"));
        ASSERT_TRUE(general.AddElement(i % 3 ? XMLADD_NO_LINE_BREAK : 0, value.c_str(), "item"));
        ASSERT_EQ("", same(direct, general)) << "append " << i;
    }
    EXPECT_INDEX_OK(direct);
}

// ---------------------------------------------------------------------------
// RemoveChildElements

TEST(XmlRemoveChildElements, RemovesTheMatchingChildrenInOneEdit)
{
    // childFirst names the child made the child position before the removal, and removed is the
    // count returned. child and childStart give the child position afterwards.
    struct Case {
        const char* text;
        bool ignoreCase;
        const char* childFirst;  // the child position to start after (null: none)
        int removed;
        const char* expected;
        const char* child;       // the child position's name afterwards ("": none)
        int childStart;
    } cases[] = {
        // With the white space after each one when a tag follows.
        {"<r><l>\n  <Url>1</Url>\n  <URL>2</URL>\n  <Note>n</Note>\n  <Url>3</Url>\n</l></r>", true, nullptr, 3,
         "<r><l>\n  <Note>n</Note>\n  </l></r>", "Note", 9},
        {"<r><l>\n  <Url>1</Url>\n  <URL>2</URL>\n  <Note>n</Note>\n  <Url>3</Url>\n</l></r>", false, nullptr, 2,
         "<r><l>\n  <URL>2</URL>\n  <Note>n</Note>\n  </l></r>", "Note", 24},
        // Followed by text: only the element; descendants go with it.
        {"<r><l><Url>1</Url>text<Url><x>y</x></Url> tail<Other/>\r\n\t<Url/>  </l></r>", true, nullptr, 3,
         "<r><l>text tail<Other/>\r\n\t</l></r>", "Other", 15},
        // After the child position only.
        {"<r><l><Url>1</Url><A/><Url>2</Url><B/></l></r>", false, "Url", 1, "<r><l><Url>1</Url><A/><B/></l></r>", "A",
         18},
        // Nothing kept before the last one removed: no child position.
        {"<r><l><Url>1</Url><Url>2</Url></l></r>", false, nullptr, 2, "<r><l></l></r>", "", 0},
        // Only children of the current element.
        {"<r><l>   <Url>only</Url>   </l><Url>outside</Url></r>", false, nullptr, 1,
         "<r><l>   </l><Url>outside</Url></r>", "", 0},
        // A name that only begins like the tag name is another name.
        {"<r><l><Urls/><Url/></l></r>", false, nullptr, 1, "<r><l><Urls/></l></r>", "Urls", 6},
    };
    // In the first case Url, URL and the last Url go, each with the white space after it when a
    // tag follows, so Note then starts at 9. Case-sensitive, URL stays, and Note moves to 9 + 12 +
    // 3 = 24.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlDocument doc(c.text);
        doc.SetDocFlags(c.ignoreCase ? XMLDOC_IGNORE_CASE : 0);
        // Finding /r/l/Url and leaving it makes l current with that Url as the child position, so
        // only later children are removed.
        if (c.childFirst) {
            ASSERT_TRUE(doc.FindElement((std::string("/r/l/") + c.childFirst).c_str()));
            ASSERT_TRUE(doc.LeaveElement());
        } else {
            ASSERT_TRUE(doc.FindElement("/r/l"));
        }
        EXPECT_EQ(c.removed, doc.RemoveChildElements("Url"));
        EXPECT_EQ(c.expected, doc.GetText());
        EXPECT_INDEX_OK(doc);
        // Afterwards l is still current under r. The child position is the last kept element
        // before the last one removed, or none.
        EXPECT_EQ("l", doc.GetTagName(doc.GetCurrentPos()));
        EXPECT_EQ(Find(doc, "/r"), doc.GetParentPos());
        EXPECT_EQ(XMLNODE_ELEMENT, doc.GetNodeType());
        EXPECT_EQ(c.child, doc.GetTagName(doc.GetChildPos()));
        if (doc.GetChildPos()) {
            EXPECT_EQ(c.childStart, R(doc, doc.GetChildPos()).start);
            EXPECT_EQ(doc.GetCurrentPos(), R(doc, doc.GetChildPos()).parent);
        }
    }
}

TEST(XmlRemoveChildElements, RefusalsChangeNothing)
{
    const std::string text = "<r><l><Url/></l></r>";
    CXmlDocument doc(text);
    // No current element, a null or empty name, or a name that differs in case all remove nothing.
    // They change neither the text, the positions nor XMLDOC_CHANGED.
    EXPECT_EQ(0, doc.RemoveChildElements("Url")) << "no current element";
    ASSERT_TRUE(doc.FindElement("/r/l"));
    const int32_t l = doc.GetCurrentPos();
    EXPECT_EQ(0, doc.RemoveChildElements(nullptr));
    EXPECT_EQ(0, doc.RemoveChildElements("url")) << "case counts without XMLDOC_IGNORE_CASE";
    EXPECT_EQ(0, doc.RemoveChildElements(""));
    EXPECT_EQ(text, doc.GetText());
    EXPECT_EQ(l, doc.GetCurrentPos());
    EXPECT_EQ(0, doc.GetChildPos());
    EXPECT_EQ(0u, doc.GetDocFlags() & XMLDOC_CHANGED);
}

// ---------------------------------------------------------------------------
// Data

TEST(XmlData, GetDataAt)
{
    // Data skips comments and processing instructions and takes CDATA content as written. It
    // decodes the references it knows and keeps an unknown one as text. An element holding only a
    // child element has empty data.
    struct Case {
        const char* text;
        const char* data;
    } cases[] = {
        {"<a>x &amp; y</a>", "x & y"},
        {"<a>x<!--c-->y</a>", "xy"},
        {"<a>x<![CDATA[<b>]]>y</a>", "x<b>y"},
        {"<a>x<?pi?> <![C]]>y</a>", "xy"},
        {"<a><b/></a>", ""},
        {"<a/>", ""},
        {"<a>x > y</a>", "x > y"},
        {"<a>&#x41;&#66;&lt;&unknown;</a>", "AB<&unknown;"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc(c.text);
        EXPECT_EQ(c.data, doc.GetDataAt(R(doc, 0).firstChild)) << c.text;
    }
    // The document record and indexes outside the records give empty data.
    CXmlDocument doc("<a>x</a>");
    EXPECT_EQ("", doc.GetDataAt(0));
    EXPECT_EQ("", doc.GetDataAt(99));
    EXPECT_EQ("", doc.GetDataAt(-1));
}

TEST(XmlData, WhiteSpaceOptionsApplyToData)
{
    CXmlDocument doc("<a>  x \t y  </a>");
    int a = R(doc, 0).firstChild;
    EXPECT_EQ("  x \t y  ", doc.GetDataAt(a));
    // Collapsing trims the ends and folds each run of white space to one space. SetDocFlags
    // replaces the flags, so the next call turns collapsing off, and trimming alone keeps the
    // inner tab.
    doc.SetDocFlags(XMLDOC_COLLAPSE_WHITESPACE);
    EXPECT_EQ("x y", doc.GetDataAt(a));
    doc.SetDocFlags(XMLDOC_TRIM_WHITESPACE);
    EXPECT_EQ("x \t y", doc.GetDataAt(a));
}

// full is the default decoding's result (null: not checked). basic is the result with
// XmlReferenceDecoding::Basic, which decodes only the five XML names and the &#n; and &#xn; forms.
// Named references such as &sect;, the upper-case &AMP; and an upper-case X are kept as written.
// &#0;, a reference without ';' and any '&' not starting a reference stay in both modes.
TEST(XmlData, BasicReferenceDecoding)
{
    struct Case {
        const char* data;
        const char* full;
        const char* basic;
    } cases[] = {
        {"&amp;&lt;&gt;&apos;&quot;", "&<>'\"", "&<>'\""},
        {"&sect;", "\xC2\xA7", "&sect;"},
        {"&AMP;", "&", "&AMP;"},
        {"&#65;&#x42;", "AB", "AB"},
        {"&#X43;", "C", "&#X43;"},
        {"&#0;", "&#0;", "&#0;"},
        {"&#65", "&#65", "&#65"},
        {"&#123456789;", nullptr, "&#123456789;"},
        {"&#x1F600;", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a & b", "a & b", "a & b"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("<a>") + c.data + "</a>";
        CXmlDocument doc(text);
        int a = R(doc, 0).firstChild;
        if (c.full) {
            EXPECT_EQ(c.full, doc.GetDataAt(a)) << c.data;
        }
        doc.SetReferenceDecoding(XmlReferenceDecoding::Basic);
        EXPECT_EQ(c.basic, doc.GetDataAt(a)) << c.data;
    }
}

// Content is escaped for '<' and '&' only. Whatever content there was, comments and white space
// too, is replaced. An element with a child element is refused and left as it is.
TEST(XmlData, SetDataAt)
{
    struct Case {
        const char* text;
        const char* value;
        bool ok;
        const char* expected;
    } cases[] = {
        {"<r><a>old</a><b/></r>", "x < y", true, "<r><a>x &lt; y</a><b/></r>"},
        {"<r><a/><b/></r>", "v", true, "<r><a>v</a><b/></r>"},
        {"<r><a/><b/></r>", "", true, "<r><a></a><b/></r>"},
        {"<r><a></a><b/></r>", "\"q\"", true, "<r><a>\"q\"</a><b/></r>"},
        {"<r><a x='1'><!--c--> t </a></r>", "n", true, "<r><a x='1'>n</a></r>"},
        {"<r><a><c/></a></r>", "v", false, "<r><a><c/></a></r>"},
        // an empty-element tag closed by a run of slashes opens whole
        {"<r><a//><b/></r>", "", true, "<r><a></a><b/></r>"},
        {"<r><a x='1'///><b/></r>", "v", true, "<r><a x='1'>v</a><b/></r>"},
        // a name holding word-end characters is closed by its whole name
        {"<r><a<<x y='1'/></r>", "v", true, "<r><a<<x y='1'>v</a<<x></r>"},
        {"<r><a!;?=\"'/></r>", "v", true, "<r><a!;?=\"'>v</a!;?=\"'></r>"},
    };
    // An empty-element tag ending in several slashes opens to a plain start tag with all of them
    // gone. A tag name holding characters such as '<', '!' or quotes is repeated whole in the new
    // end tag.
    for (const Case& c : cases) {
        CXmlDocument doc(c.text);
        // a is the first child of r, the document's first element.
        int a = R(doc, R(doc, 0).firstChild).firstChild;
        ASSERT_NE(0, a);
        EXPECT_EQ(c.ok, doc.SetDataAt(a, c.value)) << c.text;
        EXPECT_EQ(c.expected, doc.GetText()) << c.text;
        EXPECT_INDEX_OK(doc);
        if (c.ok) {
            EXPECT_EQ(c.value, doc.GetDataAt(a));
        }
    }
    // The document record and an index past the records are refused.
    CXmlDocument doc("<r/>");
    EXPECT_FALSE(doc.SetDataAt(0, "v"));
    EXPECT_FALSE(doc.SetDataAt(42, "v"));
    EXPECT_EQ("<r/>", doc.GetText());
}

TEST(XmlData, SetDataAtOpensAnElementWithoutEndTag)
{
    // a ends without an end tag because </r> closes it first. Setting data writes </a> in front of
    // b and clears the flag.
    CXmlDocument doc("<r><a><b/></r>");
    int a = Find(doc, "/r/a");
    ASSERT_NE(0, a);
    ASSERT_TRUE(doc.SetDataAt(a, "v"));
    EXPECT_EQ("<r><a>v</a><b/></r>", doc.GetText());
    EXPECT_EQ(0u, R(doc, a).flags & XMLELEM_NO_END_TAG);
    EXPECT_EQ("", xmlcheck::CheckLinks(doc));
    EXPECT_EQ("v", doc.GetDataAt(a));
}

TEST(XmlData, NodeText)
{
    // MakeNodeText writes the markup for a node type into out and reports success. A CDATA text
    // holding ]]> is refused, and an unknown type such as 999 reports true; both leave out as it
    // was.
    struct Case {
        int type;
        const char* text;
        bool ok;
        const char* markup;
    } cases[] = {
        {XMLNODE_ELEMENT, "e", true, "<e/>"},
        {XMLNODE_TEXT, "a<&>", true, "a&lt;&amp;&gt;"},
        {XMLNODE_WHITESPACE, " ", true, " "},
        {XMLNODE_CDATA_SECTION, "x<y", true, "<![CDATA[x<y]]>"},
        {XMLNODE_CDATA_SECTION, "x]]>y", false, "unchanged"},
        {XMLNODE_PROCESSING_INSTRUCTION, "pi a", true, "<?pi a?>"},
        {XMLNODE_COMMENT, "c", true, "<!--c-->"},
        {XMLNODE_DOCUMENT_TYPE, "<!DOCTYPE d>", true, "<!DOCTYPE d>"},
        {XMLNODE_LONE_END_TAG, "z", true, "</z>"},
        {999, "z", true, "unchanged"},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(c.ok, CXmlDocument::MakeNodeText(out, c.text, c.type)) << c.type;
        EXPECT_EQ(c.markup, out) << c.type;
    }
    // MakeCDataText splits after each ]] so no section contains ]]>; the '>' opens the next
    // section.
    EXPECT_EQ("<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]>", CXmlDocument::MakeCDataText("a]]>b]]>"));
    EXPECT_EQ("<![CDATA[]]>", CXmlDocument::MakeCDataText(""));
    // Reading the split sections back joins them into the original text.
    CXmlDocument doc(std::string("<a>") + CXmlDocument::MakeCDataText("]]>x]]]>") + "</a>");
    EXPECT_EQ("]]>x]]]>", doc.GetDataAt(R(doc, 0).firstChild));
}

// ---------------------------------------------------------------------------
// Attributes

TEST(XmlAttributes, GetAttributeAt)
{
    // Values in single, double or no quotes, an attribute without '=' and spaces around '=' are
    // all read. d has no value and reads as its own name.
    CXmlDocument doc("<r a='1 &amp; 2' b=\"x\" c=bare d e = 'sp'><k/></r>");
    int r = R(doc, 0).firstChild;
    // Without a current element nothing is addressed.
    EXPECT_EQ("", doc.GetAttributeAt(r, "a"));
    ASSERT_TRUE(doc.FindElement("/r"));
    EXPECT_EQ("1 & 2", doc.GetAttributeAt(r, "a"));
    EXPECT_EQ("x", doc.GetAttributeAt(r, "b"));
    EXPECT_EQ("bare", doc.GetAttributeAt(r, "c"));
    EXPECT_EQ("d", doc.GetAttributeAt(r, "d"));
    EXPECT_EQ("sp", doc.GetAttributeAt(r, "e"));
    EXPECT_EQ("", doc.GetAttributeAt(r, "missing"));
    EXPECT_EQ("", doc.GetAttributeAt(r, nullptr));
    EXPECT_EQ("", doc.GetAttributeAt(0, "a"));
    // Any element may be given while an element is current.
    int k = R(doc, r).firstChild;
    EXPECT_EQ("", doc.GetAttributeAt(k, "a"));
}

TEST(XmlAttributes, SetAttributeAt)
{
    // A changed value is rewritten in double quotes. A new attribute goes at the end of the start
    // tag with one space before it, keeping a space before />. Values escape both quotes, '<' and
    // '&'. A name inside another attribute's value, as in t='y=1', is not taken for that
    // attribute.
    struct Case {
        const char* text;
        const char* name;
        const char* value;
        const char* expected;
    } cases[] = {
        {"<a x='1'/>", "x", "2", "<a x=\"2\"/>"},
        {"<a x='1'/>", "y", "2", "<a x='1' y=\"2\"/>"},
        {"<a x='1' />", "y", "2", "<a x='1' y=\"2\" />"},
        {"<a/>", "y", "q\"'<&", "<a y=\"q&quot;&apos;&lt;&amp;\"/>"},
        {"<a x=1>t</a>", "x", "22", "<a x=\"22\">t</a>"},
        {"<a x>t</a>", "x", "v", "<a x=\"v\">t</a>"},
        {"<a t='y=1'/>", "y", "v", "<a t='y=1' y=\"v\"/>"},
        {"<a>t</a>", "n", "", "<a n=\"\">t</a>"},
        // a new attribute goes in front of the "/>" that closes the tag
        {"<a x=b'/>", "y", "2", "<a x=b' y=\"2\"/>"},
        {"<a x=b'/>", "x", "2", "<a x=\"2\"/>"},
        {"<a=b/>", "y", "2", "<a=b y=\"2\"/>"},
    };
    for (const Case& c : cases) {
        // Each tag sits in r with a z after it, so the edit must also move a following sibling.
        std::string text = std::string("<r>") + c.text + "<z/></r>";
        CXmlDocument doc(text);
        ASSERT_TRUE(doc.FindElement("/r/a")) << c.text;
        int a = doc.GetCurrentPos();
        ASSERT_TRUE(doc.SetAttributeAt(a, c.name, c.value)) << c.text;
        EXPECT_EQ(std::string("<r>") + c.expected + "<z/></r>", doc.GetText()) << c.text;
        EXPECT_EQ(c.value, doc.GetAttributeAt(a, c.name)) << c.text;
        EXPECT_INDEX_OK(doc);
    }
}

// A bare "=" before the place where a new attribute would go takes the new
// attribute for its value (and a "/>" after it for more of it): the saved
// text would read back otherwise than the index says. The new attribute must
// read back with its value, every other attribute as before, and a fresh
// parse of the text must see the same elements.
TEST(XmlAttributes, NewAttributeAfterABareEqualsSignReadsBack)
{
    // others lists the attributes that must read back unchanged after the edit.
    struct Case {
        const char* tag;
        const char* name;
        const char* value;
        std::vector<const char*> others;
    } cases[] = {
        {"<a b= />", "c", " x= ", {"b"}},
        {"<a b=>", "c", "x", {"b"}},
        {"<a b =>", "c", "x", {"b"}},
        {"<a b= d= >", "c", "x", {"b", "d"}},
        {"<a b='1' d=>", "c", "v", {"b", "d"}},
        {"<a b= \t/>", "c", "v w", {"b"}},
        {"<a b= d='2'/>", "c", "v", {"b", "d"}},
        {"<a b==>", "c", "v", {"b"}},
        {"<a b=/>", "c", "v", {"b"}},
        {"<a b= c=>", "c", "v", {"b"}},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<r>") + c.tag + "<z/></r>";
        CXmlDocument doc(text);
        ASSERT_TRUE(doc.FindElement("/r/a")) << c.tag;
        const int a = doc.GetCurrentPos();
        std::vector<std::string> before;
        for (const char* o : c.others)
            before.push_back(doc.GetAttributeAt(a, o));
        const bool wasWellFormed = doc.IsWellFormed();
        const int records = doc.GetRecordCount();
        // z's markup before the edit, compared later with z in the reread text.
        const std::string z = doc.FindElement("/r/z") ? doc.GetSubDocument() : std::string();
        ASSERT_TRUE(doc.FindElement("/r/a"));

        // A refusal passes if it leaves the text as it was. An accepted edit must read back, both
        // in the document and after a fresh parse.
        const bool set = doc.SetAttributeAt(a, c.name, c.value);
        EXPECT_INDEX_OK(doc);
        if (!set) {
            EXPECT_EQ(text, doc.GetText()) << c.tag << ": a refused edit changes nothing";
            continue;
        }
        EXPECT_EQ(c.value, doc.GetAttributeAt(a, c.name)) << c.tag << " -> " << doc.GetText();
        for (size_t i = 0; i < c.others.size(); ++i)
            EXPECT_EQ(before[i], doc.GetAttributeAt(a, c.others[i])) << c.tag << " -> " << doc.GetText();

        // Saved and read again, the text holds the same document.
        CXmlDocument reread(doc.GetText());
        EXPECT_EQ(wasWellFormed, reread.IsWellFormed()) << doc.GetText();
        EXPECT_EQ(records, reread.GetRecordCount()) << doc.GetText();
        ASSERT_TRUE(reread.FindElement("/r/a")) << doc.GetText();
        EXPECT_EQ(c.value, reread.GetAttributeAt(reread.GetCurrentPos(), c.name)) << doc.GetText();
        EXPECT_EQ(z, reread.FindElement("/r/z") ? reread.GetSubDocument() : std::string()) << doc.GetText();
    }
    // The two edits as a script made them: both read back, nothing lost.
    CXmlDocument doc("<r><a b= /><z/></r>");
    ASSERT_TRUE(doc.FindElement("/r/a"));
    ASSERT_TRUE(doc.SetAttributeAt(doc.GetCurrentPos(), "c", " x= "));
    // Here the new attribute goes right after the tag name, in front of b=, so the bare '=' cannot
    // take it.
    EXPECT_EQ("<r><a c=\" x= \" b= /><z/></r>", doc.GetText());
    CXmlDocument plain("<a b=>");
    ASSERT_TRUE(plain.FindElement("/a"));
    ASSERT_TRUE(plain.SetAttributeAt(plain.GetCurrentPos(), "c", "x"));
    EXPECT_EQ("<a c=\"x\" b=>", plain.GetText());
    // b= with nothing after it reads back empty.
    EXPECT_EQ("", plain.GetAttributeAt(plain.GetCurrentPos(), "b"));
}

TEST(XmlAttributes, GrowingAStartTagMovesItsChildrenAndWhatFollows)
{
    CXmlDocument doc("<r><a><b><c/></b></a><d/></r>");
    ASSERT_TRUE(doc.FindElement("/r/a"));
    // The start tag of a grows, moving b, c, the end tag and d after it.
    ASSERT_TRUE(doc.SetAttributeAt(doc.GetCurrentPos(), "long", "0123456789"));
    EXPECT_INDEX_OK(doc);
    // The overload without an index sets an integer value on the current element.
    ASSERT_TRUE(doc.SetAttributeAt("n", -42));
    EXPECT_EQ("-42", doc.GetAttributeAt(doc.GetCurrentPos(), "n"));
    // An empty value keeps the attribute, written with empty quotes.
    ASSERT_TRUE(doc.SetAttributeAt(doc.GetCurrentPos(), "long", ""));
    EXPECT_EQ("<r><a long=\"\" n=\"-42\"><b><c/></b></a><d/></r>", doc.GetText());
    EXPECT_INDEX_OK(doc);
}

TEST(XmlAttributes, Refusals)
{
    CXmlDocument doc("<r a='1'/>");
    int r = R(doc, 0).firstChild;
    // Nothing is current yet. After that, empty and null names, names with a space, '=', '>', '/'
    // or a double quote, and the document record are all refused, leaving the text unchanged.
    EXPECT_FALSE(doc.SetAttributeAt(r, "a", "2"));   // nothing current
    ASSERT_TRUE(doc.FindElement("/r"));
    for (const char* bad : {"", "a b", "a=b", "a>", "a/", "a\"", (const char*)nullptr})
        EXPECT_FALSE(doc.SetAttributeAt(r, bad, "2")) << (bad ? bad : "(null)");
    EXPECT_FALSE(doc.SetAttributeAt(0, "a", "2"));
    EXPECT_EQ("<r a='1'/>", doc.GetText());
}

TEST(XmlAttributes, AttributeSearchStaysInTheStartTag)
{
    // The content holds text that looks like an attribute.
    CXmlDocument doc("<r><a>x y='1'</a></r>");
    // y='1' in the content is text, not an attribute: the lookup finds nothing, and the new y goes
    // into the start tag.
    ASSERT_TRUE(doc.FindElement("/r/a"));
    int a = doc.GetCurrentPos();
    EXPECT_EQ("", doc.GetAttributeAt(a, "y"));
    ASSERT_TRUE(doc.SetAttributeAt(a, "y", "2"));
    EXPECT_EQ("<r><a y=\"2\">x y='1'</a></r>", doc.GetText());
    EXPECT_INDEX_OK(doc);
}
