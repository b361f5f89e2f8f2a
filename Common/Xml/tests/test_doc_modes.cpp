// The document operations while a file mode is active: what they refuse and
// what they read from the current node.
#include "XmlDocument.h"
#include "XmlFileWindow.h"
#include "XmlScratchFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class DocInFileMode : public xmltest::ScratchFolderTest {
protected:
    DocInFileMode() : ScratchFolderTest("xml_doc_modes_") {}
};

} // namespace

TEST_F(DocInFileMode, SetDocumentTextIsRefused)
{
    std::string path = Write("a.xml", "<r><a>1</a></r>");
    CXmlDocument doc("<x><y/></x>");
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(doc.FindElement("r/a"));
    std::string text = doc.GetText();
    int current = doc.GetCurrentPos();
    // Both overloads, the C string and the std::string one, must refuse while a file mode is open.
    // The refusal must leave the text and the current position as they were, as the next three
    // checks show.
    EXPECT_FALSE(doc.SetDocumentText("<z/>"));
    EXPECT_FALSE(doc.SetDocumentText(std::string("<z/>")));
    EXPECT_EQ(text, doc.GetText());
    EXPECT_EQ(current, doc.GetCurrentPos());
    EXPECT_EQ("1", doc.GetDataAt(doc.GetCurrentPos()));
    EXPECT_TRUE(doc.CloseFileMode());
    // The same call succeeds once the mode is closed, so the refusal comes only from the open file
    // mode.
    EXPECT_TRUE(doc.SetDocumentText("<z/>"));
}

TEST_F(DocInFileMode, EditsAreRefusedInReadFileMode)
{
    std::string path = Write("b.xml", "<r x='1'><a/></r>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(doc.FindElement("r"));
    int r = doc.GetCurrentPos();
    EXPECT_EQ("1", doc.GetAttributeAt(r, "x"));
    EXPECT_FALSE(doc.SetAttributeAt(r, "x", "2"));
    EXPECT_FALSE(doc.SetDataAt(r, "v"));
    // Plain adds (flags 0) and child adds are both refused in read mode.
    EXPECT_FALSE(doc.AddElement(0, nullptr, "n"));
    EXPECT_FALSE(doc.AddElement(XMLADD_AS_CHILD, nullptr, "n"));
    EXPECT_FALSE(doc.SetValueAt("/r/a", "v"));
    // None of the refused edits may set the changed flag.
    EXPECT_EQ(0u, doc.GetDocFlags() & XMLDOC_CHANGED);
}

TEST_F(DocInFileMode, ShortNodesHaveEmptyInnerData)
{
    // Every node of the document level in turn, the short forms included.
    std::string path = Write("c.xml", "<!--><?><![C]]><!--x--><?p a='1'?>t &amp; u</z><r/>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    struct Seen {
        int type;
        std::string data;
    };
    std::vector<Seen> seen;
    // The cap of 20 ends the loop even if FindInFile keeps returning true.
    while (doc.FindInFile(0, nullptr) && seen.size() < 20) {
        int at = doc.GetCurrentPos();
        seen.push_back({doc.GetNodeType(), doc.GetDataAt(at)});
        // An instruction's data is its whole inner text, so the target p is not read as an
        // attribute but a is.
        if (seen.back().data == "p a='1'") {
            EXPECT_EQ("1", doc.GetAttributeAt(at, "a"));
            EXPECT_EQ("", doc.GetAttributeAt(at, "p"));
        }
    }
    // Only the first six nodes are checked: three short forms, the comment x, the instruction and
    // the text; the rest is read but ignored.
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(XMLNODE_COMMENT, seen[0].type);
    EXPECT_EQ("", seen[0].data);
    EXPECT_EQ(XMLNODE_PROCESSING_INSTRUCTION, seen[1].type);
    EXPECT_EQ("", seen[1].data);
    EXPECT_EQ(XMLNODE_CDATA_SECTION, seen[2].type);
    EXPECT_EQ("", seen[2].data);
    EXPECT_EQ("x", seen[3].data);
    EXPECT_EQ("p a='1'", seen[4].data);
    EXPECT_EQ(XMLNODE_TEXT, seen[5].type);
    // The &amp; reference is decoded in text data.
    EXPECT_EQ("t & u", seen[5].data);
}

TEST_F(DocInFileMode, WriteFileModeAddsAndSetsTheNewElement)
{
    std::string path = Write("d.xml", "");
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE));
        // Nothing has been written yet, so the search fails and the value read is empty.
        EXPECT_FALSE(doc.FindElement("r"));
        EXPECT_EQ("", doc.GetValueAt("r"));
        // Flags 0 add r at the document level and make it current, so the attribute below lands on
        // r.
        ASSERT_TRUE(doc.AddElement(0, nullptr, "r"));
        ASSERT_TRUE(doc.SetAttributeAt(doc.GetCurrentPos(), "v", "1"));
        // Entering r makes the next adds its children.
        ASSERT_TRUE(doc.EnterElement());
        // XMLADD_NO_LINE_BREAK keeps a and b on one line, and the value x&y is escaped when
        // written, as the expected text shows.
        ASSERT_TRUE(doc.AddElement(XMLADD_NO_LINE_BREAK, "x&y", "a"));
        EXPECT_FALSE(doc.SetDataAt(doc.GetCurrentPos(), "z"));   // not just a start tag
        ASSERT_TRUE(doc.AddElement(XMLADD_NO_LINE_BREAK, nullptr, "b"));
        // b was added without a value, so it is still only a start tag and can take data.
        ASSERT_TRUE(doc.SetDataAt(doc.GetCurrentPos(), "2"));
        ASSERT_TRUE(doc.CloseFileMode());
    }
    std::string written = Slurp(path);
    // Only the document-level element is followed by CRLF.
    EXPECT_EQ("<r v=\"1\"><a>x&amp;y</a><b>2</b></r>\r\n", written);
}

TEST_F(DocInFileMode, ElementDataIsReadFromTheFileAcrossRefills)
{
    // Each 3000-byte run is far longer than the 64-byte window set below, so reading a's data
    // needs many refills.
    std::string big(3000, 'd');
    std::string path = Write("e.xml", "<r><a k='1'>" + big + "&amp;<![CDATA[<x>]]><!--c-->" + big +
                                          "</a><b>short</b><c><d/></c></r>");
    struct Window {
        // The destructor resets the size to 0 even when an ASSERT leaves the test early.
        explicit Window(int n) { xmlfile::SetInitialBufferSize(n); }
        ~Window() { xmlfile::SetInitialBufferSize(0); }
    } window(64);
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(doc.FindElement("r/a"));
    // The data joins both runs, the decoded &amp; and the CDATA content unchanged, and drops the
    // comment.
    EXPECT_EQ(big + "&<x>" + big, doc.GetDataAt(doc.GetCurrentPos()));
    ASSERT_TRUE(doc.FindElement("b"));
    EXPECT_EQ("short", doc.GetDataAt(doc.GetCurrentPos()));
    ASSERT_TRUE(doc.FindElement("c"));
    // c holds a child element, so its data is empty.
    EXPECT_EQ("", doc.GetDataAt(doc.GetCurrentPos()));   // it has a child element
    EXPECT_TRUE(doc.CloseFileMode());
}

TEST_F(DocInFileMode, WritingOutAtTheDocumentLevelKeepsTheDocumentRecord)
{
    std::string path = Write("f.xml", "");
    struct Window {
        explicit Window(int n) { xmlfile::SetInitialBufferSize(n); }
        ~Window() { xmlfile::SetInitialBufferSize(0); }
    } window(64);
    std::string expected;
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE));
        // Forty items of about 22 bytes each overrun the 64-byte window, which forces text to be
        // written to the file before the close.
        for (int i = 0; i < 40; ++i) {
            std::string value = "value " + std::to_string(i);
            ASSERT_TRUE(doc.AddElement(0, value.c_str(), "item")) << i;
            // Each document-level add ends with CRLF.
            expected += "<item>" + value + "</item>\r\n";
            ASSERT_NE(nullptr, doc.GetElement(0));
            // After each add the document record, element 0, starts at 0 and spans exactly the
            // text still held in memory, even after earlier text has gone to the file.
            EXPECT_EQ(0, doc.GetElement(0)->start) << i;
            EXPECT_EQ((int)doc.GetText().size(), doc.GetElement(0)->length) << i;
        }
        // Text was written out on the way: what is left is shorter than all.
        EXPECT_LT(doc.GetText().size(), expected.size());
        ASSERT_TRUE(doc.CloseFileMode());
    }
    std::string written = Slurp(path);
    EXPECT_EQ(expected, written);
}
