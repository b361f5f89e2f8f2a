// Runs of random edits on random documents: after every edit the index
// equals a fresh parse of the edited text, and a refused edit changes nothing.
#include "XmlDocument.h"
#include "XmlIndexCheck.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Wraps a seeded mt19937, so a given seed always yields the same documents and edits. Pick returns
// a uniform value from 0 to n - 1, so n must be at least 1.
class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string Name()
    {
        // Mixed-case names matter in the rounds where XMLDOC_IGNORE_CASE is set.
        static const char* names[] = {"a", "b", "item", "Url", "x:y", "_n", "Settings"};
        return names[Pick(7)];
    }

    std::string Text()
    {
        static const char* texts[] = {"", "t", " ", "\r\n  ", "x &amp; y", "a > b", "&#65;", "q\"'"};
        return texts[Pick(8)];
    }

    // Element markup of some depth; well formed or with unended and lone
    // tags, never with markup left unterminated.
    std::string Element(int depth)
    {
        std::string n = Name();
        std::string s = "<" + n;
        if (Pick(3) == 0)
            s += " k='" + std::to_string(Pick(3)) + "'";
        if (Pick(5) == 0)
            s += " v=\"a>b\"";
        // Form 0, or reaching depth 0, gives an empty element; form 1 (one time in ten) leaves the
        // element unended; every other form closes it. Each child piece is a comment, a CDATA
        // section, a lone end tag or an open "<open>" one time in twelve each, and otherwise a
        // nested element.
        int form = Pick(10);
        if (form == 0 || depth == 0)
            return s + (Pick(2) ? "/>" : " />");
        s += ">";
        int children = Pick(4);
        for (int i = 0; i < children; ++i) {
            s += Text();
            int piece = Pick(12);
            if (piece == 0)
                s += "<!--c-->";
            else if (piece == 1)
                s += "<![CDATA[<z>]]>";
            else if (piece == 2)
                s += "</lone>";
            else if (piece == 3)
                s += "<open>";
            else
                s += Element(depth - 1);
        }
        s += Text();
        if (form == 1)
            return s;   // left unended
        return s + "</" + n + ">";
    }

    std::string Document()
    {
        // An optional XML declaration, and one time in six a second top-level element.
        std::string s = Pick(3) == 0 ? "<?xml version=\"1.0\"?>\r\n" : "";
        s += Element(4);
        if (Pick(6) == 0)
            s += Element(1);
        return s + (Pick(2) ? "\r\n" : "");
    }

private:
    std::mt19937 rng_;
};

// A random element index (or 0) of the document.
int AnyElement(Gen& g, const CXmlDocument& doc)
{
    // A depth-first walk from record 0 along firstChild and next collects every element. The
    // result is 0, the document level, when there are none, and otherwise one time in eight.
    std::vector<int> all;
    std::vector<int> work{0};
    while (!work.empty()) {
        int p = work.back();
        work.pop_back();
        for (int c = doc.GetElement(p)->firstChild; c; c = doc.GetElement(c)->next) {
            all.push_back(c);
            work.push_back(c);
        }
    }
    if (all.empty() || g.Pick(8) == 0)
        return 0;
    return all[(size_t)g.Pick((int)all.size())];
}

} // namespace

TEST(XmlRandomEdits, IndexEqualsAFreshParseAfterEveryEdit)
{
    // The fixed seed makes any failure repeat on the next run.
    Gen g(20261215);
    int applied = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string original = g.Document();
        CXmlDocument doc(original);
        if (g.Pick(4) == 0)
            doc.SetDocFlags(XMLDOC_IGNORE_CASE);
        ASSERT_EQ("", xmlcheck::CheckIndex(doc)) << original;
        for (int step = 0; step < 25; ++step) {
            int e = AnyElement(g, doc);
            std::string before = doc.GetText();
            std::string what;
            bool ok = false;
            switch (g.Pick(7)) {
            case 0: {
                // Making e current so that AddElement adds relative to it.
                doc.SetPosition(e ? doc.GetElement(e)->parent : 0, e, 0);
                static const uint32_t flagSets[] = {0, XMLADD_NO_LINE_BREAK, XMLADD_BEFORE, XMLADD_AS_CHILD,
                                                    XMLADD_AS_CHILD | XMLADD_BEFORE | XMLADD_NO_LINE_BREAK,
                                                    XMLADD_SPACE_SLASH, XMLADD_CDATA, XMLADD_AS_CHILD | XMLADD_CDATA};
                uint32_t flags = flagSets[g.Pick(8)];
                // A value holding "]]>" and "<" is offered both as text and, under the CDATA flag
                // sets, as a CDATA section.
                std::string value = g.Pick(2) ? g.Text() : std::string("v]]>w<");
                std::string name = g.Name();
                what = "AddElement " + std::to_string(flags) + " " + name + " '" + value + "' at " + std::to_string(e);
                ok = doc.AddElement(flags, value.c_str(), name.c_str());
                break;
            }
            case 1: {
                std::string value = g.Text() + "<&>";
                what = "SetDataAt " + std::to_string(e) + " '" + value + "'";
                ok = doc.SetDataAt(e, value.c_str());
                if (ok) {
                    // An applied edit must read back exactly as written, markup characters
                    // included.
                    EXPECT_EQ(value, doc.GetDataAt(e)) << what;
                }
                break;
            }
            case 2: {
                doc.SetPosition(e ? doc.GetElement(e)->parent : 0, e, 0);
                std::string name = g.Pick(2) ? "k" : "n" + std::to_string(g.Pick(3));
                std::string value = g.Text() + "\"'<";
                what = "SetAttributeAt " + std::to_string(e) + " " + name + " '" + value + "'";
                ok = doc.SetAttributeAt(e, name.c_str(), value.c_str());
                if (ok) {
                    EXPECT_EQ(value, doc.GetAttributeAt(e, name.c_str())) << what;
                }
                break;
            }
            case 3: {
                // The path starts at the current root's tag name and may end in the attribute step
                // "/@k".
                std::string path = "/" + doc.GetTagName(doc.GetElement(0)->firstChild) + "/" + g.Name();
                if (g.Pick(2))
                    path += "/" + g.Name();
                if (g.Pick(3) == 0)
                    path += "/@k";
                what = "SetValueAt " + path;
                ok = doc.SetValueAt(path.c_str(), "val&");
                if (ok) {
                    EXPECT_EQ("val&", doc.GetValueAt(path.c_str())) << what;
                }
                break;
            }
            case 4: {
                // The navigation cases return nothing that is checked, so they count as refused
                // and must leave the text unchanged.
                what = "FindElement //" ;
                std::string path = "//" + g.Name();
                doc.FindElement(path.c_str());
                break;
            }
            case 5: {
                doc.SetPosition(e ? doc.GetElement(e)->parent : 0, e, 0);
                what = "Enter";
                doc.EnterElement();
                break;
            }
            default:
                what = "Leave";
                doc.LeaveElement();
                break;
            }
            if (ok)
                ++applied;
            else
                ++refused;
            if (!ok) {
                // A refused edit must leave the text byte-for-byte as it was.
                ASSERT_EQ(before, doc.GetText()) << what << "\nin " << before;
            }
            ASSERT_EQ("", xmlcheck::CheckIndex(doc)) << what << "\nbefore: " << before << "\nafter:  " << doc.GetText();
        }
    }
    // Across 300 rounds of 25 steps, these floors show that both the applied and the refused paths
    // were exercised.
    EXPECT_GT(applied, 1000);
    EXPECT_GT(refused, 100);
}
