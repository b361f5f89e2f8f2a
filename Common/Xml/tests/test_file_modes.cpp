// Read-file and write-file modes: the forward search, element markup from
// the file, the refill rule, and the same results as an in-memory document
// at window sizes far below the default.
#include "XmlDocument.h"
#include "XmlFileWindow.h"
#include "XmlScratchFolder.h"
#include "XmlTextConversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test resets the initial window size to 0, the default, both before and after it runs, so a
// size set inside one test cannot carry into the next. The base fixture supplies `Write`, `PathOf`
// and `Slurp` in a scratch folder.
class FileModes : public xmltest::ScratchFolderTest {
protected:
    FileModes() : ScratchFolderTest("xml_file_modes_") {}
    void SetUp() override
    {
        xmlfile::SetInitialBufferSize(0);
        ScratchFolderTest::SetUp();
    }
    void TearDown() override
    {
        xmlfile::SetInitialBufferSize(0);
        ScratchFolderTest::TearDown();
    }
};

// In this document the root `r` holds two `a` elements around an empty `b`, so a search has to
// pass over a sibling to reach the second `a`.
const char kSmall[] = "<r><a>1</a><b/><a>2</a></r>";

// A document with a little of everything, `n` items long, `special` a
// character of the file's encoding (UTF-8 here).
std::string Sample(int n, const char* declaration = "<?xml version=\"1.0\"?>", const char* special = "caf\xC3\xA9")
{
    // The header uses CRLF line endings, so the top level holds white-space nodes between the
    // declaration, the comment and the root.
    std::string s = std::string(declaration) + "\r\n<!-- list -->\r\n<root kind=\"test\">\r\n";
    for (int i = 0; i < n; ++i) {
        std::string id = std::to_string(i);
        s += "  <item id=\"" + id + "\" name='n&amp;" + id + "'>";
        // `i % 3` picks the content: a nested sub-tree with an empty leaf, then text with
        // references, a CDATA section and `special`, and then nothing.
        if (i % 3 == 0)
            s += "<sub><leaf>deep " + id + "</leaf><leaf/></sub>";
        else if (i % 3 == 1)
            s += "text &lt;" + id + "&gt; <![CDATA[<raw>]]> " + special;
        s += "</item>\r\n";
        // Every seventh item, starting with item 0, is followed by a note and a comment. This
        // mixes elements, comments and white space on the same level; `Sample(120)` has 120 items
        // and 18 notes.
        if (i % 7 == 0)
            s += "  <note>n" + id + "</note>\r\n  <!-- c" + id + " -->\r\n";
    }
    s += "</root>\r\n";
    return s;
}

// Seen collects the results of one pass, so that the in-memory and file passes can be compared
// list against list.
struct Seen {
    std::vector<std::string> markup;
    std::vector<std::string> ids;
    std::vector<std::string> data;
};

} // namespace

TEST_F(FileModes, RelativeAndAnywhereSearch)
{
    std::string path = Write("small.xml", kSmall);
    {
        CXmlDocument doc;
        // The read-file mode opens the file without taking the document text from it, and searches
        // then read forward.
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        EXPECT_FALSE(doc.FindInFile(XMLNODE_ELEMENT, "a")) << "a relative step is tried at the root's level";
    }
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        ASSERT_TRUE(doc.FindInFile(XMLNODE_ELEMENT, "r/a"));
        // `r/a` enters `r` and stops on its first `a`.
        EXPECT_EQ("a", doc.GetTagName(doc.GetCurrentPos()));
        EXPECT_EQ("1", doc.GetDataAt(doc.GetCurrentPos()));
        // `FindElement` with a single name goes on along the same level, past `b`, to the second
        // `a`.
        ASSERT_TRUE(doc.FindElement("a"));
        EXPECT_EQ("2", doc.GetDataAt(doc.GetCurrentPos()));
        EXPECT_FALSE(doc.FindElement("a"));
        // After the last `a`, the node offset points into the window text at `r`'s end tag.
        EXPECT_EQ(0, doc.GetText().compare(doc.GetNodeOffset(), 4, "</r>")) << "the end tag of r stays unread";
        EXPECT_TRUE(doc.LeaveElement());
        // Type 0 and a null path ask for the next node of any kind on the current level. After `r`
        // has been left there is none.
        EXPECT_FALSE(doc.FindInFile(0, nullptr));
        EXPECT_TRUE(doc.CloseFileMode());
        // Closing the mode empties the document text, and a second close finds no mode to end.
        EXPECT_TRUE(doc.GetText().empty());
        EXPECT_FALSE(doc.CloseFileMode());
    }
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        // Each `//a` search resumes after the previous match rather than starting again.
        ASSERT_TRUE(doc.FindInFile(XMLNODE_ELEMENT, "//a"));
        EXPECT_EQ("1", doc.GetDataAt(doc.GetCurrentPos()));
        ASSERT_TRUE(doc.FindInFile(XMLNODE_ELEMENT, "//a"));
        EXPECT_EQ("2", doc.GetDataAt(doc.GetCurrentPos()));
        EXPECT_FALSE(doc.FindInFile(XMLNODE_ELEMENT, "//a"));
    }
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        // The absolute path with a position picks the second `a` without visiting `b` as a match.
        ASSERT_TRUE(doc.FindInFile(XMLNODE_ELEMENT, "/r/a[2]"));
        EXPECT_EQ("2", doc.GetDataAt(doc.GetCurrentPos()));
    }
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        EXPECT_FALSE(doc.FindInFile(XMLNODE_ELEMENT, "r[b]/a")) << "child predicates are refused in a file";
    }
}

// A path step that holds on an element without content ("<a/>") leaves no
// child to take the next step: in memory the search ends there, and the
// read-file search must not go on into a later element's content.
TEST_F(FileModes, PathThroughAnEmptyElementFindsWhatMemoryFinds)
{
    struct Case {
        const char* text;
        const char* path;
    } cases[] = {
        {"<r><a/><c><b>x</b></c></r>", "r/a/b"},
        {"<r><a/><c><b>wrong</b></c><a><b>right</b></a></r>", "r/a/b"},
        {"<r><a/><c><b>x</b></c></r>", "/r/a/b"},
        {"<r><a /><a><b>1</b></a></r>", "r/a/b"},
        {"<r><a></a><a><b>1</b></a></r>", "r/a/b"},
        {"<r><a><b>1</b></a><a/></r>", "r/a/b"},
        {"<r><x><a/></x><a><b>2</b></a></r>", "r/x/a/b"},
        {"<r><a><q/></a><c><b>x</b></c></r>", "r/a/q/b"},
        {"<r><a x='1'/><a x='1'><b>y</b></a></r>", "r/a[@x='1']/b"},
        {"<r><a/><a><b>2</b></a></r>", "r/a[2]/b"},
        {"<r><a/><c><b>x</b></c></r>", "r/a/@n"},
        {"<r><a n='v'/><c><b>x</b></c></r>", "r/a/@n"},
        {"<r><a/><c><b>x</b></c></r>", "//b"},
    };
    // The in-memory `GetValueAt` result is the reference. An empty string stands for "not found",
    // and the file mode must return the same for every case.
    for (const Case& c : cases) {
        CXmlDocument memory(c.text);
        const std::string expected = memory.GetValueAt(c.path);
        const std::string path = Write("empty_step.xml", c.text);
        CXmlDocument file;
        ASSERT_TRUE(file.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        EXPECT_EQ(expected, file.GetValueAt(c.path)) << c.text << " " << c.path;
        EXPECT_TRUE(file.CloseFileMode());
    }
    // After a search that ended at an empty element, the walk goes on from
    // there: the next element of the level is still found.
    const std::string path = Write("empty_step.xml", "<r><a/><c><b>x</b></c></r>");
    CXmlDocument file;
    ASSERT_TRUE(file.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    // The search fails at the empty `a`, and the read position stays on `r`'s level, so `c` is
    // found next.
    EXPECT_FALSE(file.FindElement("r/a/b"));
    EXPECT_TRUE(file.FindElement("c"));
    EXPECT_TRUE(file.EnterElement());
    EXPECT_EQ("x", file.GetValueAt("b"));
}

// A step's predicate reads alike in memory and in a file: a quoted value may
// hold "]" and the other quote, and the search goes on right after the "]".
TEST_F(FileModes, PredicatesReadAlikeInMemoryAndInAFile)
{
    // The quoted values hold `]`, `[`, the other quote and an `&apos;` reference. This tests that
    // the end of a predicate is found only outside quotes.
    const char text[] = "<r><a x=']'><c>1</c></a><a x='a]b' y=\"q'\"><c>2</c></a>"
                        "<a x='[' y='&apos;'><c>3</c></a><b><c>4</c></b><a><c>5</c></a></r>";
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"r/a[@x=']']/c", "1"},      {"r/a[@x='a]b']/c", "2"},  {"r/a[@y=\"q'\"]/c", "2"},
        {"r/a[@x=\"a]b\"]/c", "2"}, {"r/a[@x='[']/c", "3"},    {"r/a[@y=\"'\"]/c", "3"},
        {"r/a[@y]/c", "2"},          {"r/a[@x=a]/c", ""},       {"r/a[2]/c", "2"},
        {"r/a[3]/c", "3"},           {"r/a[4]/c", "5"},         {"r/a[5]/c", ""},
        {"r/b[1]/c", "4"},           {"r/a[@x=']']/@x", "]"},   {"r/a[@x='a]b']/@y", "q'"},
        {"//c", "1"},
    };
    // The file is rewritten and reopened for each path, so every search starts from the beginning
    // of the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CXmlDocument memory(text);
        EXPECT_EQ(c.expected, memory.GetValueAt(c.path));
        const std::string path = Write("predicates.xml", text);
        CXmlDocument file;
        ASSERT_TRUE(file.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        EXPECT_EQ(c.expected, file.GetValueAt(c.path));
        EXPECT_TRUE(file.CloseFileMode());
    }
}

// Element data read from the file equals the in-memory data, white space
// included when the content holds no markup.
TEST_F(FileModes, ElementDataReadsAsInMemory)
{
    // The contents are white space only, `>` characters, a reference, a comment, a CDATA section
    // and a CRLF. Some of these hold markup and some do not.
    for (const char* text : {"<r><a> </a></r>", "<r><a>  >> </a></r>", "<r><a>x &amp; y</a></r>",
                             "<r><a> <!--c--> x </a></r>", "<r><a> <![CDATA[ ]]> </a></r>", "<r><a>\r\n</a></r>"}) {
        CXmlDocument memory(text);
        const std::string expected = memory.GetValueAt("r/a");
        const std::string path = Write("data.xml", text);
        CXmlDocument file;
        ASSERT_TRUE(file.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        EXPECT_EQ(expected, file.GetValueAt("r/a")) << text;
    }
}

TEST_F(FileModes, EveryNodeOfTheLevel)
{
    // The top level here is a declaration, a comment and the root `r`, with CRLF pairs between
    // them and after the root.
    std::string path = Write("nodes.xml", "<?xml version='1.0'?>\r\n<!--c-->\r\n<r x='1'>t<q/></r>\r\n");
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    std::vector<int> types;
    std::vector<std::string> spans;
    while (doc.FindInFile(0, nullptr)) {
        types.push_back(doc.GetNodeType());
        // An element is recorded by its tag name. Any other node is recorded by its span in the
        // window text, taken from node offset and length.
        spans.push_back(doc.GetNodeType() == XMLNODE_ELEMENT
                            ? doc.GetTagName(doc.GetCurrentPos())
                            : doc.GetText().substr(static_cast<size_t>(doc.GetNodeOffset()),
                                                   static_cast<size_t>(doc.GetNodeLength())));
    }
    EXPECT_EQ((std::vector<int>{XMLNODE_PROCESSING_INSTRUCTION, XMLNODE_WHITESPACE, XMLNODE_COMMENT,
                                XMLNODE_WHITESPACE, XMLNODE_ELEMENT, XMLNODE_WHITESPACE}),
              types);
    // The nodes inside r (its text and q) lie deeper and are passed over.
    EXPECT_EQ((std::vector<std::string>{"<?xml version='1.0'?>", "\r\n", "<!--c-->", "\r\n", "r", "\r\n"}), spans);
}

TEST_F(FileModes, AttributesAndPredicatesInAFile)
{
    std::string path = Write("attrs.xml", "<r><a x='1'>one</a><a x='2' y='z'>two</a></r>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(doc.FindInFile(XMLNODE_ELEMENT, "r/a[@x='2']"));
    EXPECT_EQ("z", doc.GetAttributeAt(doc.GetCurrentPos(), "y"));
    EXPECT_EQ("two", doc.GetDataAt(doc.GetCurrentPos()));
}

TEST_F(FileModes, SameResultsAsInMemoryAtSmallWindows)
{
    const std::string text = Sample(120);
    std::string path = Write("sample.xml", text);

    Seen memory;
    {
        CXmlDocument doc(text.c_str());
        ASSERT_TRUE(doc.FindElement("root"));
        ASSERT_TRUE(doc.EnterElement());
        while (doc.FindElement("*"))
            memory.markup.push_back(doc.GetSubDocument(doc.GetCurrentPos()));
        CXmlDocument again(text.c_str());
        while (again.FindElement("//item")) {
            memory.ids.push_back(again.GetAttributeAt(again.GetCurrentPos(), "id"));
            memory.data.push_back(again.GetDataAt(again.GetCurrentPos()));
        }
    }
    ASSERT_EQ(120u, memory.ids.size());

    // Windows of 16 or 24 bytes are shorter than one item, so refills fall inside tags, attribute
    // values and CDATA; 0 restores the default.
    for (int window : {16, 24, 64, 200, 1000, 0}) {
        xmlfile::SetInitialBufferSize(window);
        Seen file;
        {
            CXmlDocument doc;
            ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
            ASSERT_TRUE(doc.FindElement("root")) << window;
            ASSERT_TRUE(doc.EnterElement()) << window;
            // The guard stops a search that never fails at 1000 steps, so it cannot hang the test.
            for (int guard = 0; guard < 1000 && doc.FindElement("*"); ++guard)
                file.markup.push_back(doc.GetSubDocument(doc.GetCurrentPos()));
            EXPECT_TRUE(doc.IsWellFormed());
        }
        {
            CXmlDocument doc;
            ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
            for (int guard = 0; guard < 1000 && doc.FindElement("//item"); ++guard) {
                file.ids.push_back(doc.GetAttributeAt(doc.GetCurrentPos(), "id"));
                file.data.push_back(doc.GetDataAt(doc.GetCurrentPos()));
            }
            // One element record in use at a time: records given up are reused.
            EXPECT_LE(doc.GetRecordCount(), 3) << "window " << window;
        }
        EXPECT_EQ(memory.markup, file.markup) << "window " << window;
        EXPECT_EQ(memory.ids, file.ids) << "window " << window;
        EXPECT_EQ(memory.data, file.data) << "window " << window;
    }
}

namespace {

// Converts in two passes, as ConvertBytes does: measure, set the capacity, and then write with the
// stored target.
std::string Encode(const std::string& utf8, const char* encoding)
{
    CTextConversion c("UTF-8", utf8.data(), static_cast<int>(utf8.size()));
    std::string out(static_cast<size_t>(c.ConvertText(nullptr, encoding)), '\0');
    c.resultLength = static_cast<int>(out.size());
    c.ConvertText(&out[0], nullptr);
    return out;
}

} // namespace

TEST_F(FileModes, EncodedFilesReadLikeMemory)
{
    struct Case {
        const char* name;
        const char* declaration;
        const char* special;
        const char* encoding;  // of the bytes after the mark
        const char* mark;
    } cases[] = {
        {"utf8bom", "<?xml version=\"1.0\"?>", "caf\xC3\xA9 \xF0\x9F\x98\x80", "UTF-8", "\xEF\xBB\xBF"},
        {"utf16le", "<?xml version=\"1.0\"?>", "caf\xC3\xA9 \xF0\x9F\x98\x80", "UTF-16LE", "\xFF\xFE"},
        {"utf16be", "<?xml version=\"1.0\"?>", "caf\xC3\xA9 \xF0\x9F\x98\x80", "UTF-16BE", "\xFE\xFF"},
        {"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xC3\xA9", "ISO-8859-1", ""},
        {"sjis", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "\xE3\x81\x82\xE6\xBC\xA2\xE5\xAD\x97", "Shift_JIS", ""},
    };
    // The sample declares the encoding of the bytes written, or carries a mark. `ReadTextFile`
    // must turn the file back into exactly the UTF-8 sample. That text then gives the reference
    // list of item data and names for the file-mode reads.
    for (const Case& c : cases) {
        const std::string utf8 = Sample(60, c.declaration, c.special);
        const bool wide = std::string(c.encoding) == "UTF-16LE" || std::string(c.encoding) == "UTF-16BE";
        std::string bytes = wide ? std::string() : Encode(utf8, c.encoding);
        // The UTF-16 cases use two-byte units. Each unit is split by hand into bytes in the order
        // the case asks for, low byte first for LE.
        if (wide) {
            // ConvertText counts UTF-16 in units: take the bytes as they lie.
            CTextConversion conv("UTF-8", utf8.data(), static_cast<int>(utf8.size()));
            std::u16string units(static_cast<size_t>(conv.ConvertText(nullptr, "UTF-16")), u'\0');
            conv.resultLength = static_cast<int>(units.size());
            conv.ConvertText(&units[0], nullptr);
            for (char16_t u : units) {
                char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
                bytes += std::string(c.encoding) == "UTF-16LE" ? std::string{lo, hi} : std::string{hi, lo};
            }
        }
        std::string path = Write(c.name, c.mark + bytes);
        std::string text;
        // No flags or report are asked for, only the text.
        ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, text, nullptr, path.c_str())) << c.name;
        ASSERT_EQ(utf8, text) << c.name;

        std::vector<std::string> memory;
        CXmlDocument doc(text.c_str());
        while (doc.FindElement("//item"))
            memory.push_back(doc.GetDataAt(doc.GetCurrentPos()) + "|" + doc.GetAttributeAt(doc.GetCurrentPos(), "name"));
        ASSERT_EQ(60u, memory.size()) << c.name;
        // Each window size reads the same encoded file. The file mode must decode across refills
        // and give the reference list.
        for (int window : {16, 40, 100}) {
            xmlfile::SetInitialBufferSize(window);
            CXmlDocument file;
            ASSERT_TRUE(file.OpenFileMode(path.c_str(), XMLDOC_READ_FILE)) << c.name;
            std::vector<std::string> found;
            for (int guard = 0; guard < 1000 && file.FindElement("//item"); ++guard)
                found.push_back(file.GetDataAt(file.GetCurrentPos()) + "|" +
                                file.GetAttributeAt(file.GetCurrentPos(), "name"));
            EXPECT_EQ(memory, found) << c.name << " window " << window;
        }
        // The default window is restored before the next case.
        xmlfile::SetInitialBufferSize(0);
    }
}

TEST_F(FileModes, ElementMarkupWithAndWithoutChildren)
{
    // `tree` holds 50 children of about 30 bytes each, which is far more than the 32-byte window.
    // Reading its markup whole takes many refills.
    std::string big = "<r><leaf>plain</leaf>\r\n  <tree>";
    for (int i = 0; i < 50; ++i)
        big += "<k v='" + std::to_string(i) + "'>" + std::string(20, 'x') + "</k>";
    big += "</tree>\r\n<z/></r>";
    std::string path = Write("markup.xml", big);
    xmlfile::SetInitialBufferSize(32);
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(doc.FindElement("r/leaf"));
    // The markup of an element includes the white space that follows it, up to the next tag.
    EXPECT_EQ("<leaf>plain</leaf>\r\n  ", doc.GetSubDocument(doc.GetCurrentPos()));
    ASSERT_TRUE(doc.FindElement("tree"));
    std::string tree = doc.GetSubDocument(doc.GetCurrentPos());
    // The expected markup runs from `<tree>` through `</tree>`, 7 bytes long, plus the CRLF after
    // it.
    size_t from = big.find("<tree>"), to = big.find("</tree>") + 7;
    EXPECT_EQ(big.substr(from, to - from) + "\r\n", tree);
    ASSERT_TRUE(doc.FindElement("z")) << "the search goes on after the element read whole";
    EXPECT_FALSE(doc.FindElement("*"));
}

TEST_F(FileModes, EndOfFileInsideAnElement)
{
    // The file ends inside `b`, which is inside `a`. The markup of `a` is whatever remains, and
    // the report records the start tag that never ended.
    std::string path = Write("cut.xml", "<r><a>text<b>more");
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(doc.FindElement("r/a"));
    EXPECT_EQ("<a>text<b>more", doc.GetSubDocument(doc.GetCurrentPos()));
    EXPECT_NE(std::string::npos, doc.GetResultReport().find("<unended_start_tag tagname=\"a\"")) << doc.GetResultReport();
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_FALSE(doc.FindInFile(0, nullptr));

    // The same case with text only and no child element inside `a`.
    path = Write("cut2.xml", "<r><a>text");
    CXmlDocument leaf;
    ASSERT_TRUE(leaf.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(leaf.FindElement("r/a"));
    EXPECT_EQ("<a>text", leaf.GetSubDocument(leaf.GetCurrentPos()));
    EXPECT_NE(std::string::npos, leaf.GetResultReport().find("<unended_start_tag tagname=\"a\"")) << leaf.GetResultReport();
    EXPECT_FALSE(leaf.FindInFile(0, nullptr));
}

TEST_F(FileModes, RefillRule)
{
    // The data of `r` is 100000 bytes, many times the default window.
    std::string text = "<r>" + std::string(100000, 'x') + "</r>";
    std::string path = Write("refill.xml", text);
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    // The empty window reads one buffer and four bytes.
    ASSERT_TRUE(doc.FindElement("r"));
    EXPECT_EQ(16388u, doc.GetText().size());
    // The text of r is longer than any window: the window doubles until it
    // holds it, and the data comes back whole.
    EXPECT_EQ(std::string(100000, 'x'), doc.GetDataAt(doc.GetCurrentPos()));
    // After `r` has been read whole, no node is left on its level.
    EXPECT_FALSE(doc.FindInFile(0, nullptr));
}

TEST_F(FileModes, EmptyAndShrinkingFiles)
{
    std::string path = Write("empty.xml", "");
    {
        CXmlDocument doc;
        // An empty file still opens, and every search on it fails.
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
        EXPECT_FALSE(doc.FindInFile(0, nullptr));
        EXPECT_FALSE(doc.FindElement("//x"));
    }
    std::string text = Sample(400);
    path = Write("shrink.xml", text);
    xmlfile::SetInitialBufferSize(64);
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    ASSERT_TRUE(doc.FindElement("//item"));
    std::error_code ec;
    // The file is cut to 3000 bytes while it is open, after the first item was found.
    fs::resize_file(path, 3000, ec);
    if (ec)
        GTEST_SKIP() << "the open file cannot be cut here: " << ec.message();
    int found = 0;
    while (found < 10000 && doc.FindElement("//item"))
        ++found;
    // Only the items still inside the 3000 bytes can be found, which is fewer than the 399 left in
    // the original.
    EXPECT_LT(found, 399) << "reading stops where the file now ends";
}

TEST_F(FileModes, MissingFileAndRefusedModes)
{
    CXmlDocument doc("<r/>");
    // The failed open leaves an error number in the report, and the text stays as it was.
    EXPECT_FALSE(doc.OpenFileMode(PathOf("none.xml").c_str(), XMLDOC_READ_FILE));
    EXPECT_NE(std::string::npos, doc.GetResultReport().find(" n=\"2\"")) << doc.GetResultReport();
    EXPECT_EQ("<r/>", doc.GetText()) << "a failed start leaves the document as it was";
    // Read and write modes together, and neither mode, are refused.
    EXPECT_FALSE(doc.OpenFileMode(PathOf("x.xml").c_str(), XMLDOC_READ_FILE | XMLDOC_WRITE_FILE));
    EXPECT_FALSE(doc.OpenFileMode(PathOf("x.xml").c_str(), 0));
    std::string path = Write("ok.xml", "<r/>");
    ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE));
    EXPECT_FALSE(doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE)) << "one mode at a time";
    // While a mode is open, the document text cannot be replaced.
    EXPECT_FALSE(doc.SetDocumentText("<x/>"));
}

TEST_F(FileModes, WriteFileMode)
{
    std::string path = PathOf("out.xml");
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE));
        // `AddElement` with flags 0, text and name adds at the current level; `EnterElement` makes
        // the new `r` the parent of what follows.
        ASSERT_TRUE(doc.AddElement(0, nullptr, "r"));
        ASSERT_TRUE(doc.EnterElement());
        ASSERT_TRUE(doc.AddElement(0, "caf\xC3\xA9 & co", "a"));
        ASSERT_TRUE(doc.AddElement(0, "2", "b"));
        EXPECT_TRUE(doc.IsWellFormed());
        // Nothing reaches the file before close while the text fits in the window.
        EXPECT_EQ(0u, fs::file_size(path)) << "a small document stays in memory until the mode ends";
        EXPECT_TRUE(doc.CloseFileMode());
        EXPECT_NE(std::string::npos, doc.GetResultReport().find("<write encoding=\"UTF-8\"")) << doc.GetResultReport();
    }
    // The same calls on a document without a mode give the reference text that the file must
    // equal.
    CXmlDocument memory;
    memory.AddElement(0, nullptr, "r");
    memory.EnterElement();
    memory.AddElement(0, "caf\xC3\xA9 & co", "a");
    memory.AddElement(0, "2", "b");
    EXPECT_EQ(memory.GetText(), Slurp(path));
}

TEST_F(FileModes, WriteFileModeEncodings)
{
    // Nothing declared: UTF-8.
    std::string path = PathOf("plain.xml");
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE));
        ASSERT_TRUE(doc.AddElement(XMLADD_NO_LINE_BREAK, "caf\xC3\xA9", "r"));
        EXPECT_TRUE(doc.CloseFileMode());
    }
    EXPECT_EQ("<r>caf\xC3\xA9</r>", Slurp(path));

    // A text that declares ISO-8859-1 is written in it.
    path = PathOf("latin.xml");
    // The document declares ISO-8859-1 and holds UTF-8, so é must be written as the single byte
    // E9.
    CXmlDocument doc("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xC3\xA9</r>");
    CXmlFileState state;
    // The file state is driven directly, without `OpenFileMode`. Only the write flag is set before
    // the file is opened.
    state.fileFlags = XMLDOC_WRITE_FILE;
    ASSERT_TRUE(state.OpenFile(path.c_str()));
    // With -1, the whole text is written, and it leaves the document.
    EXPECT_TRUE(CXmlDocument::FlushBuffer(doc, state, -1));
    EXPECT_TRUE(doc.GetText().empty()) << "what was written leaves the text";
    EXPECT_EQ("ISO-8859-1", state.encoding);
    // The handle is closed, which flushes the bytes, and is cleared before the file is read back.
    std::fclose(state.file);
    state.file = nullptr;
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>", Slurp(path));
    std::string text;
    // Reading back turns E9 into C3 A9 again, following the declaration.
    ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, text, nullptr, path.c_str()));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xC3\xA9</r>", text);

    // Appending to a file with content, without a known encoding: UTF-8.
    path = Write("append.xml", "<a/>");
    {
        CXmlDocument more;
        // With no mark and no declaration in the existing file, the appended text is written as
        // UTF-8.
        ASSERT_TRUE(more.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE | XMLDOC_APPEND_FILE));
        ASSERT_TRUE(more.AddElement(XMLADD_NO_LINE_BREAK, "\xE2\x82\xAC", "b"));
        EXPECT_TRUE(more.CloseFileMode());
    }
    EXPECT_EQ("<a/><b>\xE2\x82\xAC</b>", Slurp(path));
}

// What the write-file mode writes reads back equal: with several mark bits
// the first row of the mark table whose bit is set decides the one encoding
// of the whole file, and a text that declares UTF-16 or UTF-32 without a
// mark bit is written with the mark of that encoding.
TEST_F(FileModes, WrittenFilesReadBackEqual)
{
    // The body holds a CJK character, é and an emoji, so it needs multi-byte forms in every
    // Unicode encoding and surrogates in UTF-16.
    const std::string body = "\xE6\xBC\xA2 caf\xC3\xA9 \xF0\x9F\x98\x80";
    struct Case {
        uint32_t markBits;
        const char* declared;   // nullptr: no declaration
        std::string mark;       // the file's first bytes
        const char* encoding;   // of the "write" entry
        uint32_t flagsBack;     // the mark ReadTextFile reports
    } cases[] = {
        {XMLFILE_UTF8_BOM | XMLFILE_UTF16LE, nullptr, "\xEF\xBB\xBF", "UTF-8", XMLFILE_UTF8_BOM},
        {XMLFILE_UTF8_BOM | XMLFILE_UTF16BE, nullptr, "\xEF\xBB\xBF", "UTF-8", XMLFILE_UTF8_BOM},
        {XMLFILE_UTF16LE | XMLFILE_UTF16BE, nullptr, "\xFF\xFE", "UTF-16LE", XMLFILE_UTF16LE},
        {XMLFILE_UTF8_BOM | XMLFILE_UTF16LE | XMLFILE_UTF16BE, nullptr, "\xEF\xBB\xBF", "UTF-8", XMLFILE_UTF8_BOM},
        {XMLFILE_UTF16BE, nullptr, "\xFE\xFF", "UTF-16BE", XMLFILE_UTF16BE},
        {0, "utf-16", "\xFF\xFE", "UTF-16LE", XMLFILE_UTF16LE},
        {0, "UTF-16LE", "\xFF\xFE", "UTF-16LE", XMLFILE_UTF16LE},
        {0, "utf-16be", "\xFE\xFF", "UTF-16BE", XMLFILE_UTF16BE},
        {0, "UTF-32", std::string("\xFF\xFE\0\0", 4), "UTF-32", 0},
        {0, "utf-32", std::string("\xFF\xFE\0\0", 4), "utf-32", 0},
        {0, "UTF-32BE", std::string("\0\0\xFE\xFF", 4), "UTF-32BE", 0},
        {0, "utf-32be", std::string("\0\0\xFE\xFF", 4), "utf-32be", 0},
        {0, "ISO-8859-1", "<?xml", "ISO-8859-1", 0},
    };
    // Each case writes one file. Its first bytes must be the expected mark, and reading it back
    // must give the text that was written, along with the expected mark bit.
    for (const Case& c : cases) {
        const std::string name = std::string("back_") + std::to_string(c.markBits) + (c.declared ? c.declared : "");
        const std::string path = PathOf(name.c_str());
        std::string text = c.declared ? std::string("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>" : "";
        // Latin-1 holds no CJK or emoji: that case writes what it can hold.
        const std::string value = c.declared && std::string(c.declared) == "ISO-8859-1" ? "caf\xC3\xA9" : body;
        text += "<r>" + value + "</r>";
        // With no declaration, the mode is opened with the mark bits. With a declaration, the text
        // is flushed through a file state, and the report is read from `state.resultText`.
        if (!c.declared) {
            CXmlDocument doc;
            ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE | c.markBits)) << name;
            ASSERT_TRUE(doc.AddElement(XMLADD_NO_LINE_BREAK, value.c_str(), "r")) << name;
            ASSERT_TRUE(doc.CloseFileMode()) << name;
            EXPECT_NE(std::string::npos, doc.GetResultReport().find(std::string("<write encoding=\"") + c.encoding + "\""))
                << name << ": " << doc.GetResultReport();
        } else {
            // The write-file mode builds no declaration itself: write the
            // declared text through the file state as the mode's flush does.
            CXmlDocument doc(text);
            CXmlFileState state;
            state.fileFlags = XMLDOC_WRITE_FILE;
            ASSERT_TRUE(state.OpenFile(path.c_str())) << name;
            ASSERT_TRUE(CXmlDocument::FlushBuffer(doc, state, -1)) << name << state.resultText;
            EXPECT_NE(std::string::npos, state.resultText.find(std::string("<write encoding=\"") + c.encoding + "\""))
                << name << ": " << state.resultText;
            std::fclose(state.file);
            state.file = nullptr;
        }
        const std::string bytes = Slurp(path);
        EXPECT_EQ(c.mark, bytes.substr(0, c.mark.size())) << name;
        // Marks of four or more bytes are not searched for elsewhere, because the UTF-32 marks
        // hold FF FE or FE FF inside them. The ISO-8859-1 case also skips the search, as its
        // expected start is the five bytes "<?xml".
        if (c.mark.size() < 4) {
            // One encoding for the whole file: no second mark anywhere.
            for (const char* other : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
                if (c.mark != other) {
                    EXPECT_EQ(std::string::npos, bytes.find(other)) << name;
                }
            }
        }
        uint32_t flags = 0;
        std::string back, report;
        ASSERT_TRUE(CXmlDocument::ReadTextFile(&flags, back, &report, path.c_str())) << name;
        EXPECT_EQ(text, back) << name << ": " << report;
        // `ReadTextFile` reports a bit only for the UTF-8 and UTF-16 marks; UTF-32 marks and the
        // declaration alone give 0.
        EXPECT_EQ(c.flagsBack, flags) << name;
    }
}

// Appending goes on in the existing file's own encoding: its mark, else its
// declaration, whatever mark bits the caller gave.
TEST_F(FileModes, AppendingKeepsTheFilesEncoding)
{
    // Widens ASCII to UTF-16 bytes by adding a zero byte before each character for big-endian, or
    // after it for little-endian.
    auto utf16 = [](const std::string& ascii, bool big) {
        std::string out;
        for (char ch : ascii) {
            out += big ? '\0' : ch;
            out += big ? ch : '\0';
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string existing;   // bytes
        std::string existingText;   // as ReadTextFile gives them
        uint32_t markBits;
    } cases[] = {
        {"le", "\xFF\xFE" + utf16("<a/>", false), "<a/>", 0},
        {"be", "\xFE\xFF" + utf16("<a/>", true), "<a/>", 0},
        {"le_asked_utf8", "\xFF\xFE" + utf16("<a/>", false), "<a/>", XMLFILE_UTF8_BOM},
        {"u8bom", "\xEF\xBB\xBF<a/>", "<a/>", XMLFILE_UTF16LE},
        {"latin", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", 0},
        {"plain", "<a/>", "<a/>", 0},
        {"u32", std::string("\xFF\xFE\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20), "<a/>", 0},
    };
    // Each case appends `<b>café</b>`, sometimes with mark bits that name another encoding. The
    // read-back must equal the existing text plus the new element, which holds only if the
    // appended bytes follow the file's own encoding and no second mark is written.
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.existing);
        {
            CXmlDocument doc;
            ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE | XMLDOC_APPEND_FILE | c.markBits)) << c.name;
            ASSERT_TRUE(doc.AddElement(XMLADD_NO_LINE_BREAK, "caf\xC3\xA9", "b")) << c.name;
            ASSERT_TRUE(doc.CloseFileMode()) << c.name;
        }
        std::string back, report;
        ASSERT_TRUE(CXmlDocument::ReadTextFile(nullptr, back, &report, path.c_str())) << c.name;
        EXPECT_EQ(c.existingText + "<b>caf\xC3\xA9</b>", back) << c.name << ": " << report;
    }
}

TEST_F(FileModes, WriteFileModeSmallWindow)
{
    for (int window : {16, 64, 0}) {
        xmlfile::SetInitialBufferSize(window);
        std::string path = PathOf("many.xml");
        // `memory` receives the same calls with no mode and gives the text that the file must
        // equal.
        CXmlDocument memory;
        {
            CXmlDocument doc;
            ASSERT_TRUE(doc.OpenFileMode(path.c_str(), XMLDOC_WRITE_FILE));
            // Both documents get the same 200 elements, each with text and an `n` attribute. At
            // small windows the file side has to write out its text while it grows.
            for (CXmlDocument* d : {&doc, &memory}) {
                ASSERT_TRUE(d->AddElement(0, nullptr, "list"));
                ASSERT_TRUE(d->EnterElement());
                for (int i = 0; i < 200; ++i) {
                    ASSERT_TRUE(d->AddElement(0, ("v" + std::to_string(i)).c_str(), "e")) << i;
                    ASSERT_TRUE(d->SetAttributeAt(d->GetCurrentPos(), "n", std::to_string(i).c_str())) << i;
                }
            }
            EXPECT_TRUE(doc.CloseFileMode()) << doc.GetResultReport();
        }
        EXPECT_EQ(memory.GetText(), Slurp(path)) << "window " << window;
    }
}

TEST_F(FileModes, FailedFinalWriteIsReported)
{
    // A device that takes no byte (Wine shows the host's root as Z:).
#ifdef _WIN32
    const char* full = "Z:\\dev\\full";
#else
    // Opening this device for writing is accepted; writing to it is what fails.
    const char* full = "/dev/full";
#endif
    CXmlDocument doc;
    if (!doc.OpenFileMode(full, XMLDOC_WRITE_FILE))
        GTEST_SKIP() << "the full device cannot be opened here";
    // The 100000-byte value makes the close write bytes that the device cannot take.
    ASSERT_TRUE(doc.AddElement(0, std::string(100000, 'x').c_str(), "r"));
    EXPECT_FALSE(doc.CloseFileMode());
    EXPECT_NE(std::string::npos, doc.GetResultReport().find("<file_error")) << doc.GetResultReport();
}

TEST_F(FileModes, RefillArithmetic)
{
    // A window of 16384 bytes: dropping 4096 keeps more than half, so the
    // buffer doubles and 32768 - 12288 (rounded to 4) + 4 bytes are read;
    // dropping 12288 keeps the buffer and reads 16384 - 4096 + 4.
    std::string path = Write("arith.xml", std::string(200000, 'x'));
    // `dropped` is the parse offset before the refill, `bufferSize` is the window size after it,
    // and `read` is the number of bytes taken from the file.
    struct Case {
        int dropped;
        int bufferSize;
        int read;
    } cases[] = {{4096, 32768, 20484}, {12288, 16384, 12292}, {0, 32768, 16388}};
    for (const Case& c : cases) {
        // The document holds 16384 bytes, which stands for a full window before the refill.
        CXmlDocument doc(std::string(16384, 'y').c_str());
        CXmlFileState state;
        state.fileFlags = XMLDOC_READ_FILE;
        ASSERT_TRUE(state.OpenFile(path.c_str()));
        // The state points at the document, so the refill drops its leading bytes and appends the
        // new ones to its text.
        state.document = &doc;
        state.parseOffset = c.dropped;
        ASSERT_TRUE(CXmlDocument::ReadNextBuffer(state));
        EXPECT_EQ(c.bufferSize, state.bufferSize) << c.dropped;
        EXPECT_EQ(c.read, state.chunkSize) << c.dropped;
        // The text afterwards is the kept part plus the read part. For example, 12288 + 20484 =
        // 32772 when 4096 bytes are dropped.
        EXPECT_EQ(static_cast<size_t>(16384 - c.dropped + c.read), doc.GetText().size()) << c.dropped;
        // `shift` records how many bytes left the front of the text, and parsing restarts at
        // offset 0 of the new front.
        EXPECT_EQ(c.dropped, state.shift);
        EXPECT_EQ(0, state.parseOffset);
        std::fclose(state.file);
        state.file = nullptr;
    }
}
