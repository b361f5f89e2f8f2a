// The tokenizer's and the parser's rules once more, written out plainly: one
// character at a time, one state variable for each thing the rules keep
// track of, no shortcut and nothing shared with the class but the escaping
// of report values. The parse fuzzer holds the class's parser to it on every
// input: the same element records, the same ill-formed flag, the same report.
#pragma once

#include "XmlDocument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// The element record the rules expect. Offsets and lengths are bytes into the text. The links are
// indices into Parse::records, with 0 meaning none because index 0 is the document record. A first
// child's prev holds the last child of the same parent, and the last child's next is 0, so an
// append needs no walk.
struct Record {
    int32_t start = 0, length = 0, startTagLength = 0, endTagLength = 0;
    uint32_t flags = 0;
    int32_t parent = 0, firstChild = 0, next = 0, prev = 0;
};

struct Parse {
    std::vector<Record> records;   // [0] is the document record
    std::string report;
    // Set only when no ill-formed flag was raised, a root element exists and that root has no
    // sibling at top level.
    bool wellFormed = false;
};

inline bool IsWhite(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
inline bool IsTagNameEnd(unsigned char c) { return IsWhite(c) || c == '/' || c == '>'; }
// Accepts ':', 'A' to 'Z', '_' and every byte from 0x61 up, so lowercase letters, '{' to DEL and
// all bytes 0x80 and above can start an element name; any other byte after '<' gives
// first_tag_syntax.
inline bool IsNameStart(unsigned char c) { return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x61; }
// Used only after an unquoted value: a '/' right before '>' then closes an empty element only when
// the byte before the slash is whitespace or a quote.
inline bool IsBeforeSlash(unsigned char c) { return IsWhite(c) || c == '"' || c == '\''; }

// One event, as the result report writes it; nothing once the report holds
// 1000 characters.
inline void AddEvent(std::string& report, const char* name, const char* valueAttr, const std::string* value,
                     const char* numberAttr, int number, int number2 = -1)
{
    // The limit is checked before appending, so the report can pass 1000 characters by one whole
    // event: at 999 characters the next event still goes in complete, and every later one is
    // dropped.
    if (report.size() >= 1000)
        return;
    report += '<';
    report += name;
    if (value) {
        report += ' ';
        report += valueAttr;
        report += "=\"" + CXmlDocument::EscapeText(value->c_str(), XMLESC_QUOTES) + "\"";
    }
    if (numberAttr) {
        report += ' ';
        report += numberAttr;
        report += "=\"" + std::to_string(number) + "\"";
    }
    // -1 means no second offset; unendAbove passes its close position here.
    if (number2 != -1)
        report += " offset2=\"" + std::to_string(number2) + "\"";
    report += "/>";
}

// Returns 0 when equal, else the difference of the first unequal bytes taken as signed chars, so
// bytes 0x80 and above sort below ASCII.
inline int CompareNames(const char* a, const char* b, int length, bool ignoreCase)
{
    bool exact = false;
    for (int i = 0; i < length; ++i) {
        int x = static_cast<signed char>(a[i]);
        int y = static_cast<signed char>(b[i]);
        // Folding maps only ASCII a to z up by 32 and stops for good once a byte of 0x80 or above
        // has matched. With ignoreCase, "ab\xC3x" against "AB\xC3X" matches at 0 to 2, then 'x'
        // and 'X' compare exactly and differ by 32.
        if (ignoreCase && !exact) {
            if (x >= 'a' && x <= 'z')
                x -= 32;
            if (y >= 'a' && y <= 'z')
                y -= 32;
        }
        if (x != y)
            return x - y;
        if (static_cast<unsigned char>(a[i]) >= 0x80)
            exact = true;
    }
    return 0;
}

// Reads nodes one after another from the shared pos. t_ is a reference, so the text must outlive
// the tokenizer.
class Tokenizer {
public:
    explicit Tokenizer(const std::string& text) : t_(text) {}

    int32_t pos = 0;
    // Inclusive bounds of the most recent tag name. They are set only when a name-end byte arrives
    // and are not reset per node. "</>" gives tokenEnd = tokenStart - 1, a length of 0.
    int32_t tokenStart = 0, tokenEnd = -1;
    std::string events;     // the tokenizer's report of the whole parse
    size_t handedOn = 0;    // events before this point reached the document

    // One node from `pos`: its type; its start, length and "/>" flag.
    int Node(int32_t& start, int32_t& length, bool& empty)
    {
        enum Step { First, White, AfterLt, AfterBang, AfterBangDash, AfterBangBracket, Doctype, Pending };
        enum Terminator { None, Gt, Lt, PiEnd, CommentEnd, CdataEnd };
        enum Value { NoValue, AfterEquals, Quoted, Unquoted };
        const int32_t size = static_cast<int32_t>(t_.size());
        start = pos;
        empty = false;
        int type = XMLNODE_ERROR;
        Step step = First;
        Terminator term = None;
        bool inDoctype = false;
        bool readingName = false;
        int32_t nameFrom = -1, nameEndAt = -1;
        Value value = NoValue;
        unsigned char quote = 0;
        bool declDouble = false, declSingle = false;
        // Syntax events go into the tokenizer's own events at the node's start offset, not into
        // the parse report; ParseText copies them over when it gets an error node.
        auto event = [&](const char* name) { AddEvent(events, name, nullptr, nullptr, "offset", start); };

        for (;;) {
            // Rule 1: the end of the text.
            if (pos >= size) {
                length = pos - start;
                // Nothing left at the node's start ends the whole parse. Text and whitespace may
                // run to the end; any other node that reaches it is unterminated and becomes an
                // error node.
                if (pos == start)
                    return XMLNODE_END;
                if (type == XMLNODE_TEXT || type == XMLNODE_WHITESPACE)
                    return type;
                // While a doctype is open the event says document_type, whatever nested
                // declaration was being read.
                const char* what = inDoctype || type == XMLNODE_DOCUMENT_TYPE ? "document_type"
                                   : type == XMLNODE_ELEMENT                  ? "start_tag"
                                   : type == XMLNODE_END_TAG                  ? "end_tag"
                                   : type == XMLNODE_CDATA_SECTION            ? "cdata_section"
                                   : type == XMLNODE_PROCESSING_INSTRUCTION   ? "processing_instruction"
                                   : type == XMLNODE_COMMENT                  ? "comment"
                                                                              : "tag";
                const std::string whatText = what;
                AddEvent(events, "unterminated_tag_syntax", "type", &whatText, "offset", start);
                return XMLNODE_ERROR;
            }
            const unsigned char c = static_cast<unsigned char>(t_[pos]);

            // Rule 2: a tag name ends at a tag-name-end character, which
            // the rules below then take.
            if (readingName) {
                // Name bytes are consumed without the rules below seeing them, so '=' or a quote
                // is part of the name: "<a=1>" has the name "a=1".
                if (!IsTagNameEnd(c)) {
                    ++pos;
                    continue;
                }
                tokenStart = nameFrom;
                tokenEnd = pos - 1;
                readingName = false;
                // The byte that ended the name is not consumed here; the rules below take it in
                // this same pass. nameEndAt, the offset just past the name, is what the "/>" test
                // measures from.
                nameEndAt = pos;
            }

            // Rule 3: no terminator pending.
            if (step != Pending) {
                switch (step) {
                case First:
                    ++pos;
                    if (c == '<') {
                        step = AfterLt;
                    } else if (IsWhite(c)) {
                        type = XMLNODE_WHITESPACE;
                        step = White;
                    } else {
                        type = XMLNODE_TEXT;
                        term = Lt;
                        step = Pending;
                    }
                    break;
                case White:
                    if (c == '<') {
                        // Whitespace stops before '<' without taking it, so that '<' starts the
                        // next node; a non-white byte turns the run into text that ends at a '<'
                        // or after a '>'.
                        length = pos - start;
                        return XMLNODE_WHITESPACE;
                    }
                    ++pos;
                    if (!IsWhite(c)) {
                        type = XMLNODE_TEXT;
                        term = Lt;
                        step = Pending;
                    }
                    break;
                case AfterLt:
                    ++pos;
                    step = Pending;
                    // Each tag starts with no attribute value in progress.
                    value = NoValue;
                    if (IsNameStart(c)) {
                        type = XMLNODE_ELEMENT;
                        term = Gt;
                        readingName = true;
                        nameFrom = pos - 1;
                    } else if (c == '/') {
                        type = XMLNODE_END_TAG;
                        term = Gt;
                        readingName = true;
                        // Element names start at the byte just taken; end-tag and
                        // processing-instruction names start after the '/' or '?'.
                        nameFrom = pos;
                    } else if (c == '!') {
                        step = AfterBang;
                    } else if (c == '?') {
                        type = XMLNODE_PROCESSING_INSTRUCTION;
                        term = PiEnd;
                        readingName = true;
                        nameFrom = pos;
                    } else {
                        // Any other byte after '<' makes an error node that ends at the next
                        // unquoted '>' or before a '<'.
                        event("first_tag_syntax");
                        type = XMLNODE_ERROR;
                        term = Gt;
                    }
                    break;
                case AfterBang:
                    ++pos;
                    if (c == '-') {
                        step = AfterBangDash;
                    } else if (!inDoctype && c == '[') {
                        step = AfterBangBracket;
                    } else if (!inDoctype && c == 'D') {
                        inDoctype = true;
                        step = Doctype;
                    } else if (inDoctype && (c == 'A' || c == 'E' || c == 'N')) {
                        type = XMLNODE_DOCUMENT_TYPE;
                        term = Gt;
                        declDouble = declSingle = false;
                        step = Pending;
                    } else {
                        event(inDoctype ? "doctype_tag_syntax" : "exclamation_tag_syntax");
                        type = XMLNODE_ERROR;
                        term = Gt;
                        step = Pending;
                    }
                    break;
                case AfterBangDash:
                    ++pos;
                    if (c == '-') {
                        type = XMLNODE_COMMENT;
                        term = CommentEnd;
                    } else {
                        event("comment_tag_syntax");
                        type = XMLNODE_ERROR;
                        term = Gt;
                    }
                    step = Pending;
                    break;
                case AfterBangBracket:
                    ++pos;
                    // Only the 'C' after "<![" is checked.
                    if (c == 'C') {
                        type = XMLNODE_CDATA_SECTION;
                        term = CdataEnd;
                    } else {
                        event("cdata_section_syntax");
                        type = XMLNODE_ERROR;
                        term = Gt;
                    }
                    step = Pending;
                    break;
                case Doctype:
                    ++pos;
                    // Inside a doctype a '<' begins a nested node read by the same rules. A '>' at
                    // this level ends the doctype, which is returned as one node from "<!D" to
                    // here, with its nested declarations inside it.
                    if (c == '<') {
                        step = AfterLt;
                    } else if (c == '>') {
                        length = pos - start;
                        return XMLNODE_DOCUMENT_TYPE;
                    }
                    break;
                case Pending:
                    break;
                }
                continue;
            }

            // Rule 4: a terminator is pending.
            const bool followsValues = type == XMLNODE_ELEMENT || type == XMLNODE_ERROR;
            const bool internalDecl = type == XMLNODE_DOCUMENT_TYPE;
            // A '>' inside a quoted element or error-node value, or inside the quotes of a doctype
            // declaration, ends nothing; an unquoted value does not protect '>'.
            const bool quoted = (followsValues && value == Quoted) || (internalDecl && (declDouble || declSingle));
            if (c == '>' && !quoted) {
                bool met;
                // Text uses the Lt terminator, so a '>' also ends it and is included: "ab>cd<x/>"
                // gives the text "ab>", then the text "cd".
                if (term == Gt || term == Lt) {
                    met = true;
                    // "<a/>" and "<a x='1'/>" are empty. "<a href=x/>" is not: the value is
                    // unquoted and the byte before the slash is 'x', so the slash counts as part
                    // of the value.
                    if (type == XMLNODE_ELEMENT && term == Gt && pos - 1 >= nameEndAt && nameEndAt >= 0 &&
                        t_[pos - 1] == '/' &&
                        (pos - 2 < nameEndAt || value != Unquoted ||
                         IsBeforeSlash(static_cast<unsigned char>(t_[pos - 2]))))
                        empty = true;
                } else if (term == PiEnd) {
                    // These look back at the bytes just before '>', which can be the opener's own:
                    // "<?>" is a whole processing instruction and "<!-->" a whole comment.
                    met = t_[pos - 1] == '?';
                } else if (term == CommentEnd) {
                    met = t_[pos - 2] == '-' && t_[pos - 1] == '-';
                } else {
                    met = t_[pos - 2] == ']' && t_[pos - 1] == ']';
                }
                ++pos;
                if (met) {
                    value = NoValue;
                    if (inDoctype) {
                        // A declaration or comment nested in a doctype returns to the doctype scan
                        // instead of ending the node.
                        term = None;
                        step = Doctype;
                        continue;
                    }
                    length = pos - start;
                    return type;
                }
                // An unmet '>' is consumed, and the scan goes on for the real terminator.
                continue;
            }
            // Text and error nodes stop before a '<' and leave it for the next node; elements,
            // comments and the rest take '<' as an ordinary byte.
            if (c == '<' && (type == XMLNODE_TEXT || type == XMLNODE_ERROR)) {
                length = pos - start;
                return type;
            }
            if (followsValues) {
                switch (value) {
                case NoValue:
                    // An '=' opens a value unless the byte before it is also '='.
                    if (c == '=' && t_[pos - 1] != '=')
                        value = AfterEquals;
                    break;
                case AfterEquals:
                    // After '=', whitespace is skipped. A quote opens a value that only the same
                    // quote closes; any other byte opens an unquoted value that ends at
                    // whitespace.
                    if (c == '"' || c == '\'') {
                        quote = c;
                        value = Quoted;
                    } else if (!IsWhite(c)) {
                        value = Unquoted;
                    }
                    break;
                case Quoted:
                    if (c == quote)
                        value = NoValue;
                    break;
                case Unquoted:
                    if (IsWhite(c))
                        value = NoValue;
                    break;
                }
            } else if (internalDecl) {
                // A quote of the other kind inside an open quote is plain text.
                if (c == '"' && !declSingle)
                    declDouble = !declDouble;
                else if (c == '\'' && !declDouble)
                    declSingle = !declSingle;
            }
            ++pos;
        }
    }

private:
    const std::string& t_;
};

// ParseDocument with ParseElement, as the rules give them.
inline Parse ParseText(const std::string& text, bool ignoreCase)
{
    // Empty text returns just the document record, an empty report and wellFormed false, with no
    // no_root_element event.
    Parse p;
    p.records.emplace_back();
    if (text.empty())
        return p;
    std::vector<Record>& r = p.records;
    struct Open {
        int32_t element;
        int32_t nameStart, nameLength;
    };
    std::vector<Open> open;
    Tokenizer tok(text);
    // parent is the record that new elements attach to; first is the first element record, which
    // becomes the root.
    int32_t parent = 0, first = 0;

    // Closes elements that have no end tag. Each one shrinks to its start tag and gets NO_END_TAG,
    // and its children move up to its parent, spliced right after it. An open element is always
    // its parent's last child, so its next is free. In "<a><b><c></c></a>", "</a>" unends b, c
    // becomes a's child after b, and a's last child is c.
    auto unendAbove = [&](size_t keep, int32_t closeAt) {
        // Innermost first, every element open above `keep` elements.
        while (open.size() > keep) {
            const Open u = open.back();
            Record& e = r[u.element];
            r[0].flags |= XMLELEM_ILL_FORMED;
            const std::string name = text.substr(size_t(u.nameStart), size_t(u.nameLength));
            // closeAt goes out as offset2: the '/' of the end tag that forced the close, or the
            // text length at the end.
            AddEvent(p.report, "unended_start_tag", "tagname", &name, "offset", e.start, closeAt);
            const int32_t up = e.parent;
            const int32_t firstChild = e.firstChild;
            e.endTagLength = 0;
            e.length = e.startTagLength;
            e.flags |= XMLELEM_NO_END_TAG;
            e.firstChild = 0;
            if (firstChild) {
                const int32_t lastChild = r[firstChild].prev;
                for (int32_t k = firstChild; k; k = r[k].next)
                    r[k].parent = up;
                e.next = firstChild;
                r[firstChild].prev = u.element;
                // The lifted first child is no longer a first child, and the parent's first child
                // takes the new last child as its prev.
                r[firstChild].flags &= ~XMLELEM_FIRST_CHILD;
                r[r[up].firstChild].prev = lastChild;
            }
            open.pop_back();
            parent = up;
        }
    };

    for (;;) {
        int32_t start = 0, length = 0;
        bool empty = false;
        const int type = tok.Node(start, length, empty);
        // Only elements get records; text, whitespace, comments, processing instructions, CDATA
        // and doctypes leave none.
        if (type == XMLNODE_ELEMENT) {
            const int32_t n = static_cast<int32_t>(r.size());
            r.emplace_back();
            if (!first)
                first = n;
            Record& e = r[n];
            e.start = start;
            e.startTagLength = length;
            e.length = length;
            e.parent = parent;
            Record& P = r[parent];
            if (P.firstChild == 0) {
                P.firstChild = n;
                e.prev = n;
                e.flags = XMLELEM_FIRST_CHILD;
            } else {
                const int32_t last = r[P.firstChild].prev;
                r[last].next = n;
                e.prev = last;
                r[P.firstChild].prev = n;
            }
            // An element closed by "/>" is never opened, so nothing nests in it.
            if (!empty) {
                open.push_back({n, tok.tokenStart, tok.tokenEnd - tok.tokenStart + 1});
                parent = n;
            }
        } else if (type == XMLNODE_END_TAG) {
            const int32_t nameLength = tok.tokenEnd - tok.tokenStart + 1;
            const char* name = text.data() + tok.tokenStart;
            size_t match = open.size();
            // Searches from innermost to outermost. An open name matches when the end name is a
            // prefix of it that ends there: "<a=1></a>" closes because '=' follows "a", while
            // "<ab></a>" does not, and "</a>" is a lone end tag.
            for (size_t d = open.size(); d-- > 0;) {
                // The stored name must end right there: at its end or at a
                // name delimiter (space, "/", "=", "[", "]"), or at a NUL
                // byte (names compare as C strings; only a text given with
                // its length holds NUL bytes).
                const Open& o = open[d];
                const char after = o.nameLength > nameLength ? text[size_t(o.nameStart + nameLength)] : '\0';
                const bool endsThere = o.nameLength == nameLength ||
                                       (o.nameLength > nameLength &&
                                        (after == ' ' || after == '/' || after == '=' || after == '[' || after == ']' ||
                                         after == '\0'));
                if (o.nameLength >= nameLength && endsThere &&
                    CompareNames(text.data() + o.nameStart, name, nameLength, ignoreCase) == 0) {
                    match = d;
                    break;
                }
            }
            if (match < open.size()) {
                // Elements open inside the matched one are unended first, with offset2 at the end
                // tag's '/'.
                unendAbove(match + 1, start + 1);
                Record& e = r[open[match].element];
                e.length = start + length - e.start;
                e.endTagLength = length;
                // After unendAbove the matched element is the last open one, so pop_back removes
                // it.
                open.pop_back();
                parent = e.parent;
            } else {
                r[0].flags |= XMLELEM_ILL_FORMED;
                const std::string tagName(name, size_t(nameLength > 0 ? nameLength : 0));
                AddEvent(p.report, "lone_end_tag", "tagname", &tagName, "offset", start);
            }
        } else if (type == XMLNODE_ERROR) {
            r[0].flags |= XMLELEM_ILL_FORMED;
            // The tokenizer's events since the last error node, one by one.
            while (tok.handedOn < tok.events.size()) {
                size_t end = tok.events.find("/>", tok.handedOn);
                end = end == std::string::npos ? tok.events.size() : end + 2;
                if (p.report.size() < 1000)
                    p.report.append(tok.events, tok.handedOn, end - tok.handedOn);
                tok.handedOn = end;
            }
        } else if (type == XMLNODE_END) {
            // At the end every element still open is unended, with offset2 set to the text length.
            unendAbove(0, static_cast<int32_t>(text.size()));
            break;
        }
    }
    r[0].length = static_cast<int32_t>(text.size());
    if (!first) {
        AddEvent(p.report, "no_root_element", nullptr, nullptr, nullptr, 0);
    } else {
        r[0].firstChild = first;
        // Lifted children count as siblings: in "<a><b>", b is unended, then a, and b moves up
        // beside a, so the report gets root_has_sibling.
        if (r[first].next)
            AddEvent(p.report, "root_has_sibling", nullptr, nullptr, nullptr, 0);
    }
    p.wellFormed = !(r[0].flags & XMLELEM_ILL_FORMED) && first != 0 && r[first].next == 0;
    return p;
}

// Where the class's parse of `text` and the rules differ; empty when they
// agree on every record, the ill-formed flag, the report and IsWellFormed.
inline std::string Compare(const CXmlDocument& doc, const std::string& text, bool ignoreCase)
{
    // Checks in a fixed order and returns the first difference found, the class's value before the
    // rules'.
    const Parse want = ParseText(text, ignoreCase);
    if (doc.GetResultReport() != want.report)
        return "report: " + doc.GetResultReport() + " | rules: " + want.report;
    if (doc.IsWellFormed() != want.wellFormed)
        return "well-formed: " + std::to_string(doc.IsWellFormed());
    // For empty text only record 0 is looked at, and the class may have none.
    const int32_t count = text.empty() ? 1 : doc.GetRecordCount();
    if (!text.empty() && count != static_cast<int32_t>(want.records.size()))
        return "records: " + std::to_string(count) + " | rules: " + std::to_string(want.records.size());
    for (int32_t i = 0; i < count; ++i) {
        const ElementRecord* got = doc.GetElement(i);
        const Record& w = want.records[size_t(i)];
        if (!got) {
            if (i == 0 && text.empty())
                continue;
            return "record " + std::to_string(i) + " missing";
        }
        // Record 0 is compared only on start, length, flags and firstChild.
        const bool same = got->start == w.start && got->length == w.length &&
                          (i == 0 || (got->startTagLength == w.startTagLength && got->endTagLength == w.endTagLength &&
                                      got->parent == w.parent && got->next == w.next && got->prev == w.prev)) &&
                          got->flags == w.flags && got->firstChild == w.firstChild;
        if (!same)
            return "record " + std::to_string(i) + ": start " + std::to_string(got->start) + "/" +
                   std::to_string(w.start) + " length " + std::to_string(got->length) + "/" +
                   std::to_string(w.length) + " tags " + std::to_string(got->startTagLength) + "," +
                   std::to_string(got->endTagLength) + "/" + std::to_string(w.startTagLength) + "," +
                   std::to_string(w.endTagLength) + " flags " + std::to_string(got->flags) + "/" +
                   std::to_string(w.flags) + " parent " + std::to_string(got->parent) + "/" +
                   std::to_string(w.parent) + " first " + std::to_string(got->firstChild) + "/" +
                   std::to_string(w.firstChild) + " next " + std::to_string(got->next) + "/" +
                   std::to_string(w.next) + " prev " + std::to_string(got->prev) + "/" + std::to_string(w.prev);
    }
    return std::string();
}

} // namespace oracle
