// Checks the element index of a CXmlDocument: its links are consistent and
// it equals the index that a fresh parse of the document's text builds.
// Returns the empty string when the index is sound, else what differs.
// Usable from tests and from fuzz targets (no test framework needed).
#pragma once

#include "XmlDocument.h"

#include <sstream>
#include <string>
#include <vector>

namespace xmlcheck {

// Formats one record on a single line for failure messages. The flags print in hex, and std::dec
// switches the stream back to decimal before the parent and link numbers that follow.
inline std::string Describe(int index, const ElementRecord& r)
{
    std::ostringstream s;
    s << "#" << index << "{start " << r.start << ", length " << r.length << ", tags " << r.startTagLength << "/"
      << r.endTagLength << ", flags 0x" << std::hex << r.flags << std::dec << ", parent " << r.parent << ", first "
      << r.firstChild << ", next " << r.next << ", prev " << r.prev << "}";
    return s.str();
}

// Links only: parent, sibling and first-child links, the first-child flag,
// spans nested inside their parent's content and in text order.
inline std::string CheckLinks(const CXmlDocument& doc)
{
    // Record 0 stands for the whole document. An index without it is accepted only for an empty
    // text. When it is present, its span must run from 0 to the text's size.
    const ElementRecord* root = doc.GetElement(0);
    if (!root)
        return doc.GetText().empty() ? std::string() : "no document record";
    if (root->start != 0 || root->length != (int32_t)doc.GetText().size())
        return "document record span " + Describe(0, *root) + " for a text of " + std::to_string(doc.GetText().size());
    const int32_t count = doc.GetRecordCount();
    // Counts visits per record, so a record linked from two places, or a cycle in the links, is
    // reported instead of being walked forever.
    std::vector<char> seen((size_t)count, 0);
    std::vector<int32_t> work{0};
    while (!work.empty()) {
        int32_t p = work.back();
        work.pop_back();
        const ElementRecord& pr = *doc.GetElement(p);
        // Content lies between the start tag and the end tag; for record 0 it is the whole text.
        // For "<a>xy</a>" at offset 0 the length is 9 and the tags are 3 and 4, so the content
        // runs from 3 to 5.
        int32_t contentFrom = p ? pr.start + pr.startTagLength : 0;
        int32_t contentTo = p ? pr.start + pr.length - pr.endTagLength : pr.length;
        int32_t first = pr.firstChild;
        if (!first)
            continue;
        // cursor is where the previous sibling ended. Each child must start at or after it, which
        // keeps siblings in text order and apart. last ends up as the final child of the list.
        int32_t prevSibling = 0, last = 0, cursor = contentFrom;
        for (int32_t c = first; c; c = doc.GetElement(c)->next) {
            const ElementRecord* cr = doc.GetElement(c);
            if (!cr)
                return "link to a record never handed out: " + std::to_string(c);
            if (seen[(size_t)c]++)
                return "record reached twice: " + Describe(c, *cr);
            if (cr->parent != p)
                return "wrong parent " + Describe(c, *cr) + " under " + std::to_string(p);
            bool isFirst = c == first;
            if (((cr->flags & XMLELEM_FIRST_CHILD) != 0) != isFirst)
                return "first-child flag " + Describe(c, *cr);
            // Only a non-first child's prev names its preceding sibling; the first child's prev is
            // checked after the loop.
            if (!isFirst && cr->prev != prevSibling)
                return "prev link " + Describe(c, *cr);
            if (cr->start < cursor || cr->length < cr->startTagLength || cr->start + cr->length > contentTo)
                return "span outside its parent's content or out of order " + Describe(c, *cr) + " in " +
                       Describe(p, pr);
            if (cr->startTagLength <= 0 || cr->endTagLength < 0 ||
                cr->startTagLength + cr->endTagLength > cr->length)
                return "tag lengths " + Describe(c, *cr);
            if (doc.GetText()[(size_t)cr->start] != '<')
                return "element does not start at '<' " + Describe(c, *cr);
            cursor = cr->start + cr->length;
            prevSibling = c;
            last = c;
            work.push_back(c);
        }
        // The first child's prev closes the ring by naming the last child. For children 2, 5 and
        // 7, record 2's prev must be 7, and a lone child names itself.
        if (doc.GetElement(first)->prev != last)
            return "first child's prev does not name the last child under " + Describe(p, pr);
    }
    return std::string();
}

// Links, then equality with a fresh parse of the same text (same case flag).
inline std::string CheckIndex(const CXmlDocument& doc)
{
    // Links come first, since the walk below follows firstChild and next without checking them.
    std::string links = CheckLinks(doc);
    if (!links.empty())
        return links;
    CXmlDocument fresh;
    // Only the ignore-case flag is carried over, so the fresh parse reads the text with the same
    // case rule as the document.
    fresh.SetDocFlags(doc.GetDocFlags() & XMLDOC_IGNORE_CASE);
    fresh.SetDocumentText(doc.GetText());
    const ElementRecord* a0 = doc.GetElement(0);
    const ElementRecord* b0 = fresh.GetElement(0);
    // Two indexes without a document record agree; one with and one without do not.
    if (!a0 || !b0)
        return (a0 == nullptr) == (b0 == nullptr) ? std::string() : "document record present in one index only";
    struct Pair { int32_t a, b; };
    std::vector<Pair> work{{0, 0}};
    // Only these flag bits take part. Record numbers are not compared either: the two indexes are
    // walked pair by pair and may number their records differently.
    const uint32_t kCompared = XMLELEM_FIRST_CHILD | XMLELEM_NO_END_TAG;
    while (!work.empty()) {
        Pair w = work.back();
        work.pop_back();
        int32_t ca = doc.GetElement(w.a)->firstChild;
        int32_t cb = fresh.GetElement(w.b)->firstChild;
        // Sibling lists are walked in step. If one ends before the other, the child counts differ,
        // and the message names the extra or missing child.
        while (ca || cb) {
            if (!ca || !cb)
                return "child count differs from a fresh parse under " + Describe(w.a, *doc.GetElement(w.a)) +
                       (ca ? " (extra " + Describe(ca, *doc.GetElement(ca)) + ")"
                           : " (missing " + Describe(cb, *fresh.GetElement(cb)) + ")");
            const ElementRecord& ra = *doc.GetElement(ca);
            const ElementRecord& rb = *fresh.GetElement(cb);
            if (ra.start != rb.start || ra.length != rb.length || ra.startTagLength != rb.startTagLength ||
                ra.endTagLength != rb.endTagLength || (ra.flags & kCompared) != (rb.flags & kCompared))
                return "record differs from a fresh parse: " + Describe(ca, ra) + " vs " + Describe(cb, rb);
            work.push_back({ca, cb});
            ca = ra.next;
            cb = rb.next;
        }
    }
    return std::string();
}

} // namespace xmlcheck
