// Sequences of edits: after every one the index is sound, and (for a
// document that started well formed) equals a fresh parse of the text.
// Every edit is made on a twin too, whose AddElement always builds the markup
// and splices it through InsertNodeText: both must stay the same in every
// respect (text and its capacity, records, positions, flags, report).
#include "FuzzCommon.h"

#include <cstring>

namespace {

void CheckTwins(const CXmlDocument& a, const CXmlDocument& b, const char* op)
{
    if (a.GetText() != b.GetText())
        FuzzFail(op, "texts differ: \"" + a.GetText() + "\" against \"" + b.GetText() + "\"");
    if (a.GetText().capacity() != b.GetText().capacity())
        FuzzFail(op, "text capacities differ: " + std::to_string(a.GetText().capacity()) + " against " +
                         std::to_string(b.GetText().capacity()));
    if (a.GetRecordCount() != b.GetRecordCount() || a.GetFreeListHead() != b.GetFreeListHead())
        FuzzFail(op, "record counts or free lists differ");
    for (int32_t i = 0; i < a.GetRecordCount(); ++i) {
        const ElementRecord* x = a.GetElement(i);
        const ElementRecord* y = b.GetElement(i);
        // Index 0 is compared too; a null record on either side counts as a difference, and memcmp
        // compares records byte for byte, so every field must agree.
        if (!x || !y || std::memcmp(x, y, sizeof *x) != 0)
            FuzzFail(op, "records differ: " + (x ? xmlcheck::Describe(i, *x) : std::string("none")) + " against " +
                             (y ? xmlcheck::Describe(i, *y) : std::string("none")));
    }
    if (a.GetParentPos() != b.GetParentPos() || a.GetCurrentPos() != b.GetCurrentPos() ||
        a.GetChildPos() != b.GetChildPos() || a.GetNodeType() != b.GetNodeType() ||
        a.GetNodeOffset() != b.GetNodeOffset() || a.GetNodeLength() != b.GetNodeLength())
        FuzzFail(op, "positions differ");
    if (a.GetDocFlags() != b.GetDocFlags() || a.GetResultReport() != b.GetResultReport())
        FuzzFail(op, "flags or reports differ");
}

// A tag name equals a name (ASCII letters folded on request).
bool TagNameIs(const std::string& tag, const std::string& name, bool ignoreCase)
{
    // Names of different length never match, so the loop only compares equal-length strings.
    if (tag.size() != name.size())
        return false;
    for (size_t i = 0; i < tag.size(); ++i) {
        char x = tag[i], y = name[i];
        // Only 'A' to 'Z' are folded; every other byte, non-ASCII included, must match exactly.
        // With ignoreCase, "Item" and "iTEM" match; without it they differ at index 0.
        if (ignoreCase) {
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y)
            return false;
    }
    return true;
}

// Linear search for the record whose start offset equals start, skipping index 0. 0 is also the
// answer when nothing matches, so callers read 0 as no element.
int32_t ElementAt(const CXmlDocument& d, int32_t start)
{
    for (int32_t i = 1; i < d.GetRecordCount(); ++i)
        if (d.GetElement(i)->start == start)
            return i;
    return 0;
}

// RemoveChildElements as a loop of single removals, each one a splice of the
// text and a fresh parse, the child position moving to the previous sibling
// of the element removed: the text, the count and the positions it must give.
struct Removal {
    // Document text after every matching child has been removed.
    std::string text;
    // Number of single removals performed.
    int removed = 0;
    // Positions the batch removal must leave: the current element, its parent, and the child
    // position (0 when the last element removed had no previous sibling).
    int32_t parent = 0, current = 0, child = 0;
};
Removal RemoveOneByOne(const CXmlDocument& from, const std::string& name)
{
    Removal out;
    // A separate document parsed from the same text, with only the ignore-case flag copied, so the
    // source document is left untouched.
    CXmlDocument d;
    d.SetDocFlags(from.GetDocFlags() & XMLDOC_IGNORE_CASE);
    d.SetDocumentText(from.GetText());
    const bool ignoreCase = (from.GetDocFlags() & XMLDOC_IGNORE_CASE) != 0;
    // Records are renumbered on every reparse, so elements are tracked by start offset. The
    // current element's offset survives each removal, because its children lie after its start
    // tag.
    const int32_t curStart = from.GetElement(from.GetCurrentPos())->start;
    int32_t cur = ElementAt(d, curStart);
    // Maps the source child position to the same element by offset; 0 means the search begins at
    // the first child.
    int32_t child = from.GetChildPos() ? ElementAt(d, from.GetElement(from.GetChildPos())->start) : 0;
    for (;;) {
        // Only children after the child position are candidates. With a child position the scan
        // resumes at its next sibling; otherwise it starts at the current element's first child.
        int32_t c = child ? d.GetElement(child)->next : d.GetElement(cur)->firstChild;
        while (c && !TagNameIs(d.GetTagName(c), name, ignoreCase))
            c = d.GetElement(c)->next;
        // No further matching child ends the loop, which also covers a current element with no
        // children.
        if (!c)
            break;
        const ElementRecord& r = *d.GetElement(c);
        // The removed element's previous sibling becomes the new child position. A first child
        // gives 0, so r.prev is not consulted for it.
        const int32_t prev = d.GetElement(cur)->firstChild == c ? 0 : r.prev;
        // Taken before the text changes. The previous sibling precedes the removed element, so its
        // offset still names it after the erase.
        const int32_t prevStart = prev ? d.GetElement(prev)->start : -1;
        std::string t = d.GetText();
        size_t end = static_cast<size_t>(r.start + r.length), after = end;
        while (after < t.size() && (t[after] == ' ' || t[after] == '\t' || t[after] == '\r' || t[after] == '\n'))
            ++after;
        // Trailing whitespace goes with the element only when it runs to the end of the text or to
        // the next '<'. In "<a/>  <b/>", removing a erases 6 bytes; in "<a/> x", only the 4 of
        // "<a/>".
        if (after >= t.size() || t[after] == '<')
            end = after;
        t.erase(static_cast<size_t>(r.start), end - static_cast<size_t>(r.start));
        // A full reparse of the spliced text rebuilds every record, which is why both positions
        // are recomputed from offsets right after.
        d.SetDocumentText(t);
        ++out.removed;
        cur = ElementAt(d, curStart);
        child = prev ? ElementAt(d, prevStart) : 0;
    }
    out.text = d.GetText();
    out.current = cur;
    // The expected parent is read from the reparsed record of the current element, or is 0 when
    // that element was not found.
    out.parent = cur ? d.GetElement(cur)->parent : 0;
    out.child = child;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs above 4096 bytes are skipped.
    if (size > 4096)
        return 0;
    FuzzInput in(data, size);
    std::string text = in.Text(512);
    CXmlDocument doc, twin;
    // Only the twin changes its splice mode; everything else is set the same way, so any
    // difference CheckTwins finds comes from the splice path.
    twin.SetDirectSplice(false);
    // The low bit of one input byte chooses case-insensitive names for both documents.
    const uint32_t docFlags = (in.Byte() & 1) ? XMLDOC_IGNORE_CASE : 0;
    doc.SetDocFlags(docFlags);
    twin.SetDocFlags(docFlags);
    // An element added without end tag reads differently in a fresh parse
    // (it is left open there): from then on only the links are checked.
    bool wellFormed = doc.SetDocumentText(text.c_str());
    // The twin's parse result is not kept; CheckTwins compares its report and flags instead.
    twin.SetDocumentText(text.c_str());
    // The same edit on both documents, with the same result.
    auto both = [&](const char* op, auto edit) {
        // The edit runs once on each document. The operands of != have no fixed order, so an edit
        // must not depend on which document goes first. Results are compared first, then the whole
        // state.
        if (edit(doc) != edit(twin))
            FuzzFail(op, "results differ");
        CheckTwins(doc, twin, op);
    };
    auto check = [&](const char* op) {
        CheckTwins(doc, twin, op);
        // The full check (soundness and equality with a fresh parse) runs only while the text is
        // known to be well formed. Otherwise any non-empty message from CheckLinks is a failure.
        if (wellFormed)
            CheckDocument(doc, op);
        else if (!xmlcheck::CheckLinks(doc).empty())
            FuzzFail(op, xmlcheck::CheckLinks(doc));
    };
    // The untouched parse is checked before any edit.
    check("parse");
    // At most 64 edits, and fewer when the input runs out.
    for (int steps = 0; steps < 64 && !in.empty(); ++steps) {
        uint8_t op = in.Byte();
        // Values 0 to 9 and 11 have their own case; 10 falls to the default lookup.
        switch (op % 12) {
        case 0: {
            uint32_t flags = 0;
            // Bits 0 to 4 and bit 6 of this byte choose add flags. Bit 5 passes a null value
            // instead of the text, and bit 7 is unused.
            uint8_t f = in.Byte();
            if (f & 1) flags |= XMLADD_CDATA;
            if (f & 2) flags |= XMLADD_NO_LINE_BREAK;
            if (f & 4) flags |= XMLADD_SPACE_SLASH;
            if (f & 8) flags |= XMLADD_BEFORE;
            if (f & 16) flags |= XMLADD_AS_CHILD;
            if (f & 64) flags |= XMLADD_NO_END_TAG;
            std::string name = NameFrom(in);
            std::string value = in.Text();
            const char* v = (f & 32) ? nullptr : value.c_str();
            both("AddElement", [&](CXmlDocument& d) { return d.AddElement(flags, v, name.c_str()); });
            // Once false, wellFormed stays false for the rest of the run, so every later step gets
            // only link checks.
            if ((flags & XMLADD_NO_END_TAG) && !(v && *v))
                wellFormed = false;
            check("AddElement");
            break;
        }
        case 1: {
            std::string value = in.Text();
            both("SetDataAt", [&](CXmlDocument& d) { return d.SetDataAt(d.GetCurrentPos(), value.c_str()); });
            check("SetDataAt");
            break;
        }
        case 2: {
            std::string name = NameFrom(in);
            std::string value = in.Text();
            both("SetAttributeAt", [&](CXmlDocument& d) {
                return d.SetAttributeAt(d.GetCurrentPos(), name.c_str(), value.c_str());
            });
            check("SetAttributeAt");
            break;
        }
        case 3:
            // Navigation and lookup steps get no check call; only agreement between the twins is
            // verified.
            both("EnterElement", [](CXmlDocument& d) { return d.EnterElement(); });
            break;
        case 4:
            both("LeaveElement", [](CXmlDocument& d) { return d.LeaveElement(); });
            break;
        case 5: {
            // The low bit picks the wildcard "*" instead of a generated name.
            std::string name = (in.Byte() & 1) ? "*" : NameFrom(in);
            both("FindElement", [&](CXmlDocument& d) { return d.FindElement(name.c_str()); });
            break;
        }
        case 6: {
            std::string name = "//" + NameFrom(in);
            both("FindElement(//)", [&](CXmlDocument& d) { return d.FindElement(name.c_str()); });
            break;
        }
        case 7: {
            // A two-step absolute path, with an attribute step when the low bit of the next byte
            // is set, for example /a/b/@c.
            std::string path = "/" + NameFrom(in) + "/" + NameFrom(in);
            if (in.Byte() & 1)
                path += "/@" + NameFrom(in);
            std::string value = in.Text();
            both("SetValueAt", [&](CXmlDocument& d) { return d.SetValueAt(path.c_str(), value.c_str()); });
            check("SetValueAt");
            break;
        }
        case 8: {
            int32_t count = doc.GetRecordCount();
            // A record index from 1 to count-1, taken from doc before the edit, with 0 skipped.
            // With 5 records and byte 7, at is 1 + 7 % 4 = 4. With one record or none, at is 0 and
            // no byte is consumed.
            int32_t at = count > 1 ? 1 + in.Byte() % (count - 1) : 0;
            std::string value = in.Text();
            both("SetDataAt(any)", [&](CXmlDocument& d) { return d.SetDataAt(at, value.c_str()); });
            check("SetDataAt(any)");
            break;
        }
        case 9: {
            std::string name = NameFrom(in);
            // Integer values from -128 to 127.
            const int value = static_cast<int>(in.Byte()) - 128;
            both("SetAttributeAt(int)", [&](CXmlDocument& d) { return d.SetAttributeAt(name.c_str(), value); });
            check("SetAttributeAt(int)");
            break;
        }
        case 11: {
            // Often the name of a child that is there.
            std::string name = NameFrom(in);
            const int32_t cur = doc.GetCurrentPos();
            // The byte is always consumed. Its low bit then swaps in the name of the current
            // element's first child, when there is one.
            if ((in.Byte() & 1) && cur > 0 && doc.GetElement(cur) && doc.GetElement(cur)->firstChild)
                name = doc.GetTagName(doc.GetElement(cur)->firstChild);
            Removal expected;
            // The reference removal needs a well-formed text and a current element. It runs on doc
            // before the batch removal changes it.
            const bool compare = wellFormed && cur > 0 && doc.GetElement(cur);
            if (compare)
                expected = RemoveOneByOne(doc, name);
            int removed = 0;
            // Both calls store their count here. Since both() requires the two counts to match,
            // removed holds their common value.
            both("RemoveChildElements", [&](CXmlDocument& d) { return removed = d.RemoveChildElements(name.c_str()); });
            if (compare) {
                if (removed != expected.removed || doc.GetText() != expected.text)
                    FuzzFail("RemoveChildElements", "removed " + std::to_string(removed) + " giving \"" + doc.GetText() +
                                                        "\", one by one " + std::to_string(expected.removed) +
                                                        " giving \"" + expected.text + "\"");
                // Positions are compared only when something was removed, and the current node
                // must then be an element.
                if (removed && (doc.GetParentPos() != expected.parent || doc.GetCurrentPos() != expected.current ||
                                doc.GetChildPos() != expected.child || doc.GetNodeType() != XMLNODE_ELEMENT))
                    FuzzFail("RemoveChildElements", "positions differ from those of single removals");
            }
            check("RemoveChildElements");
            break;
        }
        default: {
            // Also reached when op % 12 is 10: a descendant lookup by name.
            std::string path = "//" + NameFrom(in);
            both("GetValueAt", [&](CXmlDocument& d) { return d.GetValueAt(path.c_str()); });
            break;
        }
        }
    }
    return 0;
}
