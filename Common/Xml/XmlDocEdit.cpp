// CXmlDocument: adding elements, splicing the text, offset upkeep, element
// data and attributes.
#include "XmlDocument.h"
#include "XmlTextConversion.h"

#include <cstring>

namespace {

inline bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool IsNameStart(unsigned char c)
{
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x61;
}

// A table of the bytes that stop a scan.
struct StopTable {
    bool stops[256];
};

constexpr StopTable MakeStops(const char* bytes, size_t count)
{
    StopTable t{};
    for (size_t i = 0; i < count; ++i)
        t.stops[(unsigned char)bytes[i]] = true;
    return t;
}

// The bytes a new element's name may not hold: those that end a tag name,
// and NUL (so that a scan also stops at the end of a C string).
constexpr StopTable kNameStops = MakeStops("\0 \t\r\n/>", 7);
// What ends a run of a value that needs no escaping (quotes count only when
// they are escaped).
constexpr StopTable kValueStops = MakeStops("\0<&>\"'", 6);

// The length of a new element's name, or 0 when ValidNewName(name,
// strlen(name)) would refuse it.
inline size_t NewNameLength(const char* name)
{
    if (!name || !IsNameStart((unsigned char)name[0]))
        return 0;
    size_t i = 1;
    while (!kNameStops.stops[(unsigned char)name[i]])
        ++i;
    return name[i] == '\0' ? i : 0;
}

// The length of a value, and whether EscapeText would change it.
inline size_t ScanValue(const char* value, uint32_t flags, bool& escapes)
{
    const bool quotes = (flags & XMLESC_QUOTES) != 0;
    const char* p = value;
    for (;;) {
        while (!kValueStops.stops[(unsigned char)*p])
            ++p;
        const char c = *p;
        if (c == '\0') {
            escapes = false;
            return (size_t)(p - value);
        }
        if ((c == '"' || c == '\'') && !quotes) {
            ++p;
            continue;
        }
        escapes = true;
        return (size_t)(p - value) + std::strlen(p);
    }
}

// memcpy of a few bytes without a call (names and short values).
inline char* CopyBytes(char* to, const char* from, size_t n)
{
    if (n <= 16) {
        if (n >= 8) {
            uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + n - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + n - 4, 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + n - 4, &b, 4);
        } else {
            for (size_t i = 0; i < n; ++i)
                to[i] = from[i];
        }
    } else {
        std::memcpy(to, from, n);
    }
    return to + n;
}

} // namespace

// A new element's name must read back as one tag name: it opens a start tag
// and holds no character that ends a tag name.
bool CXmlDocument::ValidNewName(const char* name, size_t length)
{
    if (!name || length == 0 || !IsNameStart((unsigned char)name[0]))
        return false;
    for (size_t i = 0; i < length; ++i)
        if (kNameStops.stops[(unsigned char)name[i]])
            return false;
    return true;
}

// An attribute name must read back as one attribute word.
static bool ValidAttributeName(const char* name)
{
    if (!name || !*name)
        return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        if (IsWs(c) || c == '/' || c == '=' || c == '>' || c == '?' || c == '<' || c == '"' || c == '\'')
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Splicing and offset upkeep

void CXmlDocument::ReplaceSpan(std::string& target, int32_t offset, int32_t length, const std::string& newText)
{
    size_t need = target.size() - (size_t)length + newText.size();
    if (target.capacity() < need)
        target.reserve(need + need / 2 + 128);
    if ((size_t)offset == target.size() && length == 0)
        target.append(newText);   // at the end, as appending mostly does
    else
        target.replace((size_t)offset, (size_t)length, newText);
}

void CXmlDocument::ReplaceDocSpan(int32_t offset, int32_t length, const std::string& newText)
{
    ReplaceSpan(text, offset, length, newText);
    docFlags |= XMLDOC_CHANGED;
}

void CXmlDocument::AdjustFollowingOffsets(int32_t element, int32_t delta, bool skipChildren)
{
    if (element <= 0 || element >= elements.Size())
        return;
    auto shiftSubtree = [&](int32_t root) {
        int32_t c = Rec(root).firstChild;
        while (c) {
            Rec(c).start += delta;
            if (Rec(c).firstChild) {
                c = Rec(c).firstChild;
                continue;
            }
            while (c != root && !Rec(c).next)
                c = Rec(c).parent;
            if (c == root)
                break;
            c = Rec(c).next;
        }
    };
    if (!skipChildren)
        shiftSubtree(element);
    int32_t spine = element;
    for (;;) {
        for (int32_t s = Rec(spine).next; s; s = Rec(s).next) {
            Rec(s).start += delta;
            shiftSubtree(s);
        }
        spine = Rec(spine).parent;
        Rec(spine).length += delta;
        if (spine == 0)
            break;
    }
}

void CXmlDocument::AdjustAfterNode(int32_t element, int32_t delta, int32_t parent)
{
    if (element == 0) {
        int32_t f = Rec(parent).firstChild;
        if (f) {
            Rec(f).start += delta;
            AdjustFollowingOffsets(f, delta, false);
        } else {
            Rec(parent).length += delta;
            AdjustFollowingOffsets(parent, delta, true);
        }
        return;
    }
    AdjustFollowingOffsets(element, delta, true);
}

void CXmlDocument::LinkElement(int32_t parent, int32_t reference, int32_t newElement)
{
    ElementRecord& n = Rec(newElement);
    n.parent = parent;
    ElementRecord& p = Rec(parent);
    if (reference == 0) {
        n.flags |= XMLELEM_FIRST_CHILD;
        int32_t f = p.firstChild;
        if (f) {
            n.next = f;
            n.prev = Rec(f).prev;
            Rec(f).prev = newElement;
            Rec(f).flags &= ~XMLELEM_FIRST_CHILD;
        } else {
            n.next = 0;
            n.prev = newElement;
        }
        p.firstChild = newElement;
        return;
    }
    n.flags &= ~XMLELEM_FIRST_CHILD;
    n.next = Rec(reference).next;
    if (n.next)
        Rec(n.next).prev = newElement;
    else
        Rec(p.firstChild).prev = newElement;
    Rec(reference).next = newElement;
    n.prev = reference;
}

// Where a node goes: the offset in the text (1), moved over the white space
// in front of a tag or of the end (2), and the reference after which it is
// linked (3). `closed` and `slashes` describe a parent that has no content
// yet ("<a/>", "<a//>", or without end tag).
int32_t CXmlDocument::InsertionPlace(int32_t parent, const NodeInsertion& request, int32_t& reference, bool closed,
                                     int32_t slashes) const
{
    const ElementRecord& p = Rec(parent);
    const uint32_t f = request.insertFlags;
    const bool writeMode = (docFlags & XMLDOC_WRITE_FILE) != 0;
    const bool hasNode = request.length != 0;
    const int32_t textLength = (int32_t)text.size();
    // 1. The offset.
    int32_t offset;
    if (reference == 0 || hasNode) {
        if (closed) {
            offset = (p.flags & XMLELEM_NO_END_TAG) ? p.start + p.startTagLength : p.start + p.startTagLength - slashes;
        } else if (!hasNode && !writeMode) {
            if (f & (XMLADD_REPLACE_CONTENT | XMLADD_BEFORE))
                offset = parent ? p.start + p.startTagLength : 0;
            else
                offset = parent ? p.start + p.length - p.endTagLength : textLength;
        } else {
            offset = (f & XMLADD_BEFORE) ? request.offset : request.offset + request.length;
        }
    } else {
        const ElementRecord& a = Rec(reference);
        offset = a.start + ((f & XMLADD_BEFORE) ? 0 : a.length);
    }
    if (offset < 0) offset = 0;
    if (offset > textLength) offset = textLength;

    // 2. White space in front of a tag (or of the end) is passed over.
    if (!(f & (XMLADD_REPLACE_CONTENT | XMLADD_NO_LINE_BREAK)) && !closed) {
        int32_t o = offset;
        while (o < textLength && IsWs(text[(size_t)o]))
            ++o;
        if (o == textLength || text[(size_t)o] == '<')
            offset = o;
    }

    // 3. The reference.
    if (!hasNode) {
        if (reference == 0) {
            if (!(f & XMLADD_BEFORE) && p.firstChild)
                reference = Rec(p.firstChild).prev;
        } else if (f & XMLADD_BEFORE) {
            reference = (Rec(reference).flags & XMLELEM_FIRST_CHILD) ? 0 : Rec(reference).prev;
        }
    }

    return offset;
}

int32_t CXmlDocument::InsertNodeText(int32_t parent, NodeInsertion& request, int32_t& reference)
{
    ElementRecord& p = Rec(parent);
    const uint32_t f = request.insertFlags;
    const bool writeMode = (docFlags & XMLDOC_WRITE_FILE) != 0;
    const bool closed = parent != 0 && p.length == p.startTagLength;
    const bool noContent = parent != 0 && p.length - p.endTagLength == p.startTagLength;
    const bool lineBreaks = !(f & XMLADD_NO_LINE_BREAK);
    const int32_t textLength = (int32_t)text.size();

    // An empty-element tag may end in more than one "/" ("<a//>"): opening it
    // takes the whole run, or the start tag would still read as "/>"-closed.
    int32_t slashes = 0;
    if (closed && !(p.flags & XMLELEM_NO_END_TAG)) {
        int32_t gt = p.start + p.startTagLength - 1;
        while (gt - slashes - 1 > p.start && text[(size_t)(gt - slashes - 1)] == '/')
            ++slashes;
        if (slashes == 0)
            slashes = 1;
    }

    // 1 to 3: the offset and the reference.
    int32_t offset = InsertionPlace(parent, request, reference, closed, slashes);

    // 4. Line breaks.
    request.length = (int32_t)request.markup.size();
    if (lineBreaks) {
        if (noContent)
            offset += 2;
        request.markup += "\r\n";
    }

    // 5. Where it goes.
    int32_t at;
    int32_t replaced = 0;
    if (closed) {
        std::string wrapped = lineBreaks ? ">\r\n" : ">";
        wrapped += request.markup;
        wrapped += "</";
        std::string parentName = GetTagName(parent);
        wrapped += parentName;
        if (p.flags & XMLELEM_NO_END_TAG) {
            at = p.start + p.length - 1;
            p.flags &= ~XMLELEM_NO_END_TAG;
        } else {
            at = p.start + p.length - 1 - slashes;
            replaced = slashes;
            p.startTagLength -= slashes;
        }
        p.endTagLength = (int32_t)parentName.size() + 3;
        request.markup.swap(wrapped);
    } else if (f & XMLADD_REPLACE_CONTENT) {
        at = parent ? p.start + p.startTagLength : 0;
        int32_t contentEnd = parent ? p.start + p.length - p.endTagLength : textLength;
        replaced = contentEnd - at;
    } else if (noContent) {
        at = p.start + p.startTagLength;
        if (lineBreaks)
            request.markup.insert(0, "\r\n");
    } else {
        at = offset;
    }
    request.offset = offset;

    // 6. In write-file mode the text in front is written out once the text
    // would outgrow both the buffer and its capacity.
    if (writeMode && fileState) {
        resultReport.clear();
        size_t grown = text.size() - (size_t)replaced + request.markup.size();
        if ((int64_t)grown > fileState->bufferSize && grown > text.capacity()) {
            int32_t front = closed ? p.start : at;
            size_t before = text.size();
            FlushBuffer(*this, *fileState, front);
            int32_t written = (int32_t)(before - text.size());
            at -= written;
            request.offset -= written;
            if (parent != 0)
                Rec(parent).start -= written;
            resultReport = fileState->resultText;
        }
    }

    // 7. The splice.
    ReplaceDocSpan(at, replaced, request.markup);
    return replaced;
}

bool CXmlDocument::IsClosedParent(int32_t parent)
{
    if (parent == 0)
        return false;
    const ElementRecord& p = Rec(parent);
    return p.length == p.startTagLength;
}

// AddElement in memory when there is no current node, the parent is not
// closed and the content is not replaced: what InsertNodeText would insert
// (the line breaks around it included) is written straight into a gap in the
// text, under the same capacity rule, without building the markup first.
// Sets addRequest's offset (the new element's start) and the new element's
// lengths; returns the change in the text's length.
int32_t CXmlDocument::SpliceNewElement(int32_t parent, int32_t& reference, uint32_t f, const char* value,
                                       const char* name, size_t nameLength, int32_t& length,
                                       int32_t& startTagLength, int32_t& endTagLength)
{
    const ElementRecord& p = Rec(parent);
    const bool noContent = parent != 0 && p.length - p.endTagLength == p.startTagLength;
    const bool lineBreaks = !(f & XMLADD_NO_LINE_BREAK);

    // The content, when there is a value: as it is, escaped or as CDATA (the
    // latter two made in the request's markup).
    const bool hasValue = value && *value;
    const char* content = value;
    size_t contentLength = 0;
    if (hasValue) {
        bool escapes;
        contentLength = ScanValue(value, f, escapes);
        if (f & XMLADD_CDATA) {
            addRequest.markup = MakeCDataText(value);
        } else if (escapes) {
            addRequest.markup.clear();
            AppendEscapedText(addRequest.markup, value, contentLength, f);
        }
        if ((f & XMLADD_CDATA) || escapes) {
            content = addRequest.markup.data();
            contentLength = addRequest.markup.size();
        }
    }

    // The offset and the reference, as for any insertion (the request holds
    // no current node).
    int32_t offset = InsertionPlace(parent, addRequest, reference, false, 0);

    // The markup: "<" name, what closes the start tag, then content and end
    // tag when there is a value.
    const size_t closeLength = hasValue || (f & XMLADD_NO_END_TAG) ? 1 : (f & XMLADD_SPACE_SLASH) ? 3 : 2;
    const size_t head = 1 + nameLength + closeLength;
    const size_t markupLength = hasValue ? head + contentLength + 3 + nameLength : head;
    if (hasValue) {
        length = (int32_t)(contentLength + 2 * nameLength + 5);
        startTagLength = (int32_t)nameLength + 2;
        endTagLength = (int32_t)nameLength + 3;
    } else {
        length = startTagLength = (int32_t)markupLength;
        endTagLength = 0;
    }
    int32_t at = offset;
    const bool breakBefore = noContent && lineBreaks;
    if (noContent) {
        at = p.start + p.startTagLength;
        if (lineBreaks)
            offset += 2;
    }
    addRequest.offset = offset;
    addRequest.length = (int32_t)markupLength;
    const size_t inserted = markupLength + (lineBreaks ? 2 : 0) + (breakBefore ? 2 : 0);

    // The splice: the capacity rule of ReplaceSpan, then a gap at `at`.
    const size_t need = text.size() + inserted;
    if (text.capacity() < need)
        text.reserve(need + need / 2 + 128);
    text.insert((size_t)at, inserted, '\0');
    char* w = &text[(size_t)at];
    if (breakBefore) {
        w[0] = '\r';
        w[1] = '\n';
        w += 2;
    }
    *w++ = '<';
    w = CopyBytes(w, name, nameLength);
    if (closeLength == 1) {
        *w++ = '>';
    } else if (closeLength == 2) {
        w[0] = '/';
        w[1] = '>';
        w += 2;
    } else {
        w[0] = ' ';
        w[1] = '/';
        w[2] = '>';
        w += 3;
    }
    if (hasValue) {
        w = CopyBytes(w, content, contentLength);
        w[0] = '<';
        w[1] = '/';
        w = CopyBytes(w + 2, name, nameLength);
        *w++ = '>';
    }
    if (lineBreaks) {
        w[0] = '\r';
        w[1] = '\n';
    }
    docFlags |= XMLDOC_CHANGED;
    return (int32_t)inserted;
}

bool CXmlDocument::AddElement(uint32_t insertFlags, const char* value, const char* name)
{
    if (docFlags & XMLDOC_READ_FILE)
        return false;
    const bool asChild = (insertFlags & XMLADD_AS_CHILD) != 0;
    if (asChild && (currentPos == 0 || nodeType != XMLNODE_ELEMENT || (docFlags & XMLDOC_WRITE_FILE)))
        return false;
    const bool hasValue = value && *value;
    if ((insertFlags & XMLADD_NO_END_TAG) && hasValue)
        return false;
    const size_t nameLength = NewNameLength(name);
    if (nameLength == 0)
        return false;
    if (elements.Size() == 0)
        ResetIndex();

    int32_t parent, reference;
    // The request is the document's own, kept for its markup's storage, so
    // that adding an element allocates nothing of its own.
    NodeInsertion& request = addRequest;
    request.offset = 0;
    request.length = 0;
    request.insertFlags = insertFlags;
    if (asChild) {
        parent = currentPos;
        reference = childPos;
    } else {
        parent = parentPos;
        reference = currentPos;
        request.offset = nodeOffset;
        request.length = nodeLength;
    }
    if (parent < 0 || parent >= nextNewPos || reference < 0 || reference >= nextNewPos)
        return false;
    // In memory the reference must be a child of the parent.
    if (!(docFlags & XMLDOC_WRITE_FILE) && reference != 0 && Rec(reference).parent != parent)
        return false;

    int32_t n = AllocElement();
    int32_t length, startTagLength, endTagLength;
    int32_t change;
    if (directSplice && !(docFlags & XMLDOC_WRITE_FILE) && request.length == 0 &&
        !(insertFlags & XMLADD_REPLACE_CONTENT) && !IsClosedParent(parent)) {
        change = SpliceNewElement(parent, reference, insertFlags, value, name, nameLength, length,
                                  startTagLength, endTagLength);
    } else {
        std::string& markup = request.markup;
        markup.clear();
        if (!hasValue) {
            markup += '<';
            markup.append(name, nameLength);
            if (insertFlags & XMLADD_NO_END_TAG)
                markup += ">";
            else if (insertFlags & XMLADD_SPACE_SLASH)
                markup += " />";
            else
                markup += "/>";
            length = startTagLength = (int32_t)markup.size();
            endTagLength = 0;
        } else {
            bool escapes;
            const size_t valueLength = ScanValue(value, insertFlags, escapes);
            // Room for the tags, the content and a line break after them.
            markup.reserve(2 * nameLength + 5 + valueLength + valueLength / 10 + 16);
            markup += '<';
            markup.append(name, nameLength);
            markup += '>';
            const size_t contentStart = markup.size();
            if (insertFlags & XMLADD_CDATA)
                markup += MakeCDataText(value);
            else if (!escapes)
                markup.append(value, valueLength);
            else
                AppendEscapedText(markup, value, valueLength, insertFlags);
            const size_t contentLength = markup.size() - contentStart;
            markup += "</";
            markup.append(name, nameLength);
            markup += '>';
            length = (int32_t)(contentLength + 2 * nameLength + 5);
            startTagLength = (int32_t)nameLength + 2;
            endTagLength = (int32_t)nameLength + 3;
        }

        int32_t replaced = InsertNodeText(parent, request, reference);
        change = (int32_t)request.markup.size() - replaced;
    }
    if (request.markup.capacity() > 65536)
        std::string().swap(request.markup);   // a large value keeps no storage

    ElementRecord& r = Rec(n);
    r.start = request.offset;
    r.length = length;
    r.startTagLength = startTagLength;
    r.endTagLength = endTagLength;
    r.firstChild = 0;
    r.flags = (insertFlags & XMLADD_NO_END_TAG) ? XMLELEM_NO_END_TAG : 0;
    r.parent = parent;
    r.next = 0;
    r.prev = n;

    int32_t newParent = parent;
    if (docFlags & XMLDOC_WRITE_FILE) {
        newParent = RecycleWrittenElement(parentPos, currentPos, n);
        if (fileState && fileState->nameStack) {
            CXmlToken token(text, docFlags, Rec(n).start + 1);
            token.SetLimit(Rec(n).start + Rec(n).startTagLength);
            token.ReadWord();
            fileState->nameStack->NoteChildName(token);
        }
    } else {
        LinkElement(parent, reference, n);
        AdjustFollowingOffsets(n, change, false);
    }

    nodeOffset = 0;
    nodeLength = 0;
    if (asChild) {
        childPos = n;
    } else {
        parentPos = newParent;
        currentPos = n;
        childPos = 0;
    }
    nodeType = XMLNODE_ELEMENT;
    return true;
}

// ---------------------------------------------------------------------------
// Removal

// A tag name equals a name (ASCII letters folded on request).
static bool TagNameIs(const std::string& tag, const char* name, bool ignoreCase)
{
    const size_t n = std::strlen(name);
    if (tag.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = tag[i], y = name[i];
        if (ignoreCase) {
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y)
            return false;
    }
    return true;
}

int CXmlDocument::RemoveChildElements(const char* name)
{
    if (!name || IsFileMode() || !ValidElement(currentPos))
        return 0;
    const int32_t cur = currentPos;
    const bool ignoreCase = (docFlags & XMLDOC_IGNORE_CASE) != 0;
    const int32_t size = static_cast<int32_t>(text.size());

    struct Span {
        int32_t from, end;
    };
    std::vector<Span> spans;
    // Each removal would leave the child position at the nearest sibling
    // before the removed element that stays; after the last one it is `anchor`.
    const int32_t child = ValidElement(childPos) ? childPos : 0;
    int32_t kept = child, anchor = 0;
    for (int32_t c = child ? Rec(child).next : Rec(cur).firstChild; c; c = Rec(c).next) {
        if (!TagNameIs(GetTagName(c), name, ignoreCase)) {
            kept = c;
            continue;
        }
        // The white space after the element goes with it when a tag or the
        // end of the text follows (what follows is not touched by the
        // removals before it, so the rule reads the text as it is).
        const ElementRecord& r = Rec(c);
        int32_t end = r.start + r.length;
        int32_t after = end;
        while (after < size && IsWs(text[(size_t)after]))
            ++after;
        if (after >= size || text[(size_t)after] == '<')
            end = after;
        spans.push_back({r.start, end});
        anchor = kept;
    }
    if (spans.empty())
        return 0;

    // The current element and the anchor lie in front of what goes, or
    // between the spans: known again by their offsets once the text is parsed.
    const int32_t curStart = Rec(cur).start;
    int32_t anchorAt = 0;
    if (anchor) {
        const int32_t start = Rec(anchor).start;
        anchorAt = start;
        for (const Span& sp : spans)
            if (sp.from < start)
                anchorAt -= sp.end - sp.from;
    }
    std::string edited;
    edited.reserve(text.size());
    int32_t at = 0;
    for (const Span& sp : spans) {
        edited.append(text, static_cast<size_t>(at), static_cast<size_t>(sp.from - at));
        at = sp.end;
    }
    edited.append(text, static_cast<size_t>(at), std::string::npos);
    SetDocumentText(edited);

    auto elementAt = [this](int32_t start) -> int32_t {
        for (int32_t i = 1; i < nextNewPos && i < elements.Size(); ++i)
            if (Rec(i).start == start)
                return i;
        return 0;
    };
    const int32_t newCur = elementAt(curStart);
    const int32_t newAnchor = anchor ? elementAt(anchorAt) : 0;
    if (newCur)
        SetPosition(Rec(newCur).parent, newCur, newAnchor);
    return static_cast<int>(spans.size());
}

// ---------------------------------------------------------------------------
// Values

std::string CXmlDocument::UnescapeBasicReferences(const char* value, int length)
{
    std::string out;
    if (!value)
        return out;
    size_t n = length < 0 ? std::strlen(value) : (size_t)length;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        char c = value[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        size_t rest = n - i - 1;
        const char* r = value + i + 1;
        static const struct { const char* name; size_t len; char ch; } kNamed[] = {
            {"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'},
        };
        bool done = false;
        for (const auto& e : kNamed) {
            if (rest >= e.len && std::memcmp(r, e.name, e.len) == 0) {
                out += e.ch;
                i += 1 + e.len;
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (rest >= 1 && r[0] == '#') {
            bool hex = rest >= 2 && r[1] == 'x';
            size_t from = hex ? 2 : 1;
            size_t j = from;
            long long v = 0;
            bool digits = false;
            // The ";" stands among the eight characters after "#" (or "x").
            while (j < rest && j - from < 8) {
                char d = r[j];
                int dv = -1;
                if (d >= '0' && d <= '9') dv = d - '0';
                else if (hex && d >= 'a' && d <= 'f') dv = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') dv = d - 'A' + 10;
                if (dv < 0)
                    break;
                v = v * (hex ? 16 : 10) + dv;
                digits = true;
                ++j;
            }
            if (digits && j < rest && r[j] == ';' && v != 0) {
                if (v > 0x7FFFFFFF)
                    v = 0x7FFFFFFF;
                char buf[8];
                int len = 0;
                CTextConversion::CodePointToUtf8(len, (int)v, buf);
                out.append(buf, (size_t)len);
                i += 1 + j + 1;
                continue;
            }
        }
        out += '&';
        ++i;
    }
    return out;
}

std::string CXmlDocument::UnescapeValue(uint32_t flags, const char* value, int length) const
{
    if (referenceDecoding == XmlReferenceDecoding::Basic)
        return UnescapeBasicReferences(value, length);
    return UnescapeText(flags, value, length);
}

std::string CXmlDocument::ReadDataSpan(int32_t from, int32_t to) const
{
    if (from < 0) from = 0;
    if (to > (int32_t)text.size()) to = (int32_t)text.size();
    if (to <= from)
        return std::string();
    const void* lt = std::memchr(text.data() + from, '<', (size_t)(to - from));
    if (!lt)
        return UnescapeValue(docFlags, text.data() + from, to - from);
    std::string out;
    CXmlToken token(text, docFlags, from);
    token.SetLimit(to);
    XmlNodeInfo node;
    while (token.pos < to) {
        int t = token.ParseNode(node);
        if (t == XMLNODE_END)
            break;
        if (t == XMLNODE_TEXT) {
            out += UnescapeValue(docFlags, text.data() + node.start, node.length);
        } else if (t == XMLNODE_CDATA_SECTION) {
            if (node.length > 12)
                out.append(text, (size_t)node.start + 9, (size_t)node.length - 12);
        }
    }
    return out;
}

// Inner span of the current node by its type (never negative).
static void InnerSpan(int type, int32_t offset, int32_t length, int32_t& from, int32_t& len)
{
    int32_t head = 0, tail = 0;
    switch (type) {
    case XMLNODE_CDATA_SECTION: head = 9; tail = 3; break;
    case XMLNODE_PROCESSING_INSTRUCTION: head = 2; tail = 2; break;
    case XMLNODE_COMMENT: head = 4; tail = 3; break;
    case XMLNODE_LONE_END_TAG: head = 2; tail = 1; break;
    default: break;
    }
    from = offset + head;
    len = length - head - tail;
    if (len < 0) {
        len = 0;
        if (from > offset + length)
            from = offset + length;
    }
}

std::string CXmlDocument::GetDataAt(int32_t position)
{
    if (position == currentPos && nodeLength != 0) {
        int32_t from = nodeOffset, len = nodeLength;
        if (from < 0 || from + len > (int32_t)text.size())
            return std::string();
        if (nodeType == XMLNODE_TEXT)
            return UnescapeValue(docFlags, text.data() + from, len);
        InnerSpan(nodeType, nodeOffset, nodeLength, from, len);
        return text.substr((size_t)from, (size_t)len);
    }
    if (!ValidElement(position))
        return std::string();
    const ElementRecord& r = Rec(position);
    if ((docFlags & XMLDOC_READ_FILE) && r.endTagLength == 1 && fileState)
        return ReadElementDataFromFile(position);
    if (r.length == r.startTagLength || r.firstChild != 0)
        return std::string();
    return ReadDataSpan(r.start + r.startTagLength, r.start + r.length - r.endTagLength);
}

std::string CXmlDocument::ReadElementDataFromFile(int32_t position)
{
    std::string out;
    CXmlFileState& fs = *fileState;
    fs.parseOffset = Rec(position).start;
    CXmlToken token(text, docFlags, Rec(position).start + Rec(position).startTagLength);
    token.fileState = fileState;
    XmlNodeInfo node;
    // Content without markup is one span in memory, unescaped as a whole
    // (white space included): the same bytes, gathered node by node here.
    std::string plainBytes;
    bool plain = true;
    // The window keeps the element from its start while its content is read.
    for (;;) {
        fs.shift = 0;
        int t = token.ParseNode(node);
        if (fs.shift != 0)
            Rec(position).start = 0;
        if (t == XMLNODE_END || t == XMLNODE_ELEMENT)
            return std::string();
        if (t == XMLNODE_TEXT || t == XMLNODE_WHITESPACE) {
            if (t == XMLNODE_TEXT)
                out += UnescapeValue(docFlags, text.data() + node.start, node.length);
            if (plain)
                plainBytes.append(text, (size_t)node.start, (size_t)node.length);
        } else if (t != XMLNODE_END_TAG) {
            plain = false;
        }
        if (t == XMLNODE_CDATA_SECTION) {
            if (node.length > 12)
                out.append(text, (size_t)node.start + 9, (size_t)node.length - 12);
        } else if (t == XMLNODE_END_TAG) {
            if (!fs.nameStack)
                return std::string();
            const CElementNameStack& ns = *fs.nameStack;
            int32_t cur = ns.Current();
            if (cur <= 0 || !token.TokenEquals(ns.GetItem(cur).name.c_str()))
                return std::string();
            ElementRecord& r = Rec(position);
            r.endTagLength = node.length;
            r.length = node.start + node.length - r.start;
            fs.nameStack->PopName();
            if (plain)
                return UnescapeValue(docFlags, plainBytes.data(), (int)plainBytes.size());
            return out;
        }
    }
}

bool CXmlDocument::MakeNodeText(std::string& out, const char* nodeText, int type)
{
    const char* t = nodeText ? nodeText : "";
    switch (type) {
    case XMLNODE_ELEMENT:
        out = std::string("<") + t + "/>";
        return true;
    case XMLNODE_TEXT:
    case XMLNODE_WHITESPACE:
        out = EscapeText(t, 0);
        return true;
    case XMLNODE_CDATA_SECTION:
        if (std::strstr(t, "]]>"))
            return false;
        out = std::string("<![CDATA[") + t + "]]>";
        return true;
    case XMLNODE_PROCESSING_INSTRUCTION:
        out = std::string("<?") + t + "?>";
        return true;
    case XMLNODE_COMMENT:
        out = std::string("<!--") + t + "-->";
        return true;
    case XMLNODE_DOCUMENT_TYPE:
        out = t;
        return true;
    case XMLNODE_LONE_END_TAG:
        out = std::string("</") + t + ">";
        return true;
    default:
        return true;
    }
}

std::string CXmlDocument::MakeCDataText(const char* data)
{
    std::string out = "<![CDATA[";
    if (data) {
        for (const char* p = data; *p;) {
            const char* hit = std::strstr(p, "]]>");
            if (!hit) {
                out += p;
                break;
            }
            out.append(p, (size_t)(hit - p));
            out += "]]]]><![CDATA[>";
            p = hit + 3;
        }
    }
    out += "]]>";
    return out;
}

bool CXmlDocument::SetDataAt(int32_t position, const char* value)
{
    if (docFlags & XMLDOC_READ_FILE)
        return false;
    const char* v = value ? value : "";
    if (docFlags & XMLDOC_WRITE_FILE) {
        if (nodeType != XMLNODE_ELEMENT || !ValidElement(position) ||
            Rec(position).length != Rec(position).startTagLength)
            return false;
    }
    if (position == currentPos && nodeLength != 0) {
        std::string markup;
        if (!MakeNodeText(markup, v, nodeType))
            return false;
        if (nodeOffset < 0 || nodeOffset + nodeLength > (int32_t)text.size())
            return false;
        int32_t delta = (int32_t)markup.size() - nodeLength;
        ReplaceDocSpan(nodeOffset, nodeLength, markup);
        AdjustAfterNode(currentPos, delta, parentPos);
        nodeLength = (int32_t)markup.size();
        return true;
    }
    if (!ValidElement(position) || Rec(position).firstChild != 0)
        return false;
    NodeInsertion request;
    request.insertFlags = XMLADD_REPLACE_CONTENT | XMLADD_NO_LINE_BREAK;
    request.markup = EscapeText(v, 0);
    int32_t reference = 0;
    int32_t replaced = InsertNodeText(position, request, reference);
    int32_t change = (int32_t)request.markup.size() - replaced;
    AdjustFollowingOffsets(position, change, false);
    Rec(position).length += change;
    return true;
}

bool CXmlDocument::AddressesAttributes(int32_t position, int32_t& tagStart, int32_t& tagEnd, bool& isPi) const
{
    if (nodeType == XMLNODE_ELEMENT) {
        if (!ValidElement(position))
            return false;
        const ElementRecord& r = Rec(position);
        tagStart = r.start;
        tagEnd = r.start + r.startTagLength;
        isPi = false;
    } else if (position == currentPos && nodeLength != 0 && nodeType == XMLNODE_PROCESSING_INSTRUCTION) {
        tagStart = nodeOffset;
        tagEnd = nodeOffset + nodeLength;
        isPi = true;
    } else {
        return false;
    }
    if (tagStart < 0 || tagEnd > (int32_t)text.size() || tagEnd <= tagStart)
        return false;
    return true;
}

std::string CXmlDocument::GetAttributeAt(int32_t position, const char* name)
{
    int32_t tagStart, tagEnd;
    bool isPi;
    if (!name || !AddressesAttributes(position, tagStart, tagEnd, isPi))
        return std::string();
    CXmlToken token(text, docFlags, tagStart + (isPi ? 2 : 1));
    token.SetLimit(tagEnd);
    if (!token.FindAttribute(name) || token.TokenLength() <= 0)
        return std::string();
    return UnescapeValue(docFlags, token.Data() + token.tokenStart, token.TokenLength());
}

namespace {

// How the tokenizer reads a start tag (or processing instruction) on its own:
// its node type, whether it covers the whole text, whether it is closed by
// "/>", and the span of its name.
struct TagReading {
    int type = XMLNODE_END;
    bool whole = false;
    bool empty = false;
    int32_t nameEnd = 0;
    std::string name;
};

TagReading ReadTag(const std::string& tag, uint32_t flags)
{
    TagReading r;
    CXmlToken token(tag, flags & XMLDOC_IGNORE_CASE);
    XmlNodeInfo node;
    r.type = token.ParseNode(node);
    r.whole = node.start == 0 && node.length == static_cast<int32_t>(tag.size());
    r.empty = (node.nodeFlags & XMLNODE_EMPTY_ELEMENT) != 0;
    if (r.type == XMLNODE_ELEMENT || r.type == XMLNODE_PROCESSING_INSTRUCTION) {
        r.nameEnd = token.tokenEnd + 1;
        r.name = token.GetTokenText();
    }
    return r;
}

// Whether an edited tag still reads as the old one did (one node of the same
// kind over its whole length, the same name, closed by "/>" alike) and its
// attribute `name` now reads back as the quoted `escaped` value.
bool ReadsBack(const std::string& edited, const TagReading& old, uint32_t flags, bool isPi, const char* name,
               const std::string& escaped)
{
    const TagReading now = ReadTag(edited, flags);
    if (now.type != old.type || !now.whole || now.empty != old.empty || now.name != old.name)
        return false;
    CXmlToken token(edited, flags & XMLDOC_IGNORE_CASE, isPi ? 2 : 1);
    return token.FindAttribute(name) && !token.withoutValue && (token.flags & TOKEN_QUOTED) &&
           token.GetTokenText() == escaped;
}

} // namespace

bool CXmlDocument::SetAttributeAt(int32_t position, const char* name, const char* value)
{
    if (docFlags & XMLDOC_READ_FILE)
        return false;
    int32_t tagStart, tagEnd;
    bool isPi;
    if (!ValidAttributeName(name) || !AddressesAttributes(position, tagStart, tagEnd, isPi))
        return false;
    std::string escaped = EscapeText(value ? value : "", XMLESC_QUOTES);

    CXmlToken token(text, docFlags, tagStart + (isPi ? 2 : 1));
    token.SetLimit(tagEnd);
    int32_t at, replaced;
    std::string newText;
    if (token.FindAttribute(name)) {
        if (token.withoutValue) {
            // Written without value: the value goes after the name.
            at = token.tokenEnd + 1;
            replaced = 0;
            newText = "=\"" + escaped + "\"";
        } else if (token.flags & TOKEN_QUOTED) {
            at = token.tokenStart - 1;
            replaced = token.pos - at;
            newText = "\"" + escaped + "\"";
        } else {
            at = token.tokenStart;
            replaced = token.tokenEnd + 1 - token.tokenStart;
            newText = "\"" + escaped + "\"";
        }
    } else {
        at = token.pos;
        replaced = 0;
        newText = " ";
        newText += name;
        newText += "=\"" + escaped + "\"";
    }

    // The edit must leave the tag as the tokenizer read it, with the new value
    // readable: a bare "=" before the insertion point, for one, would take the
    // new attribute for its value (and a "/>" after it for more of it). A new
    // attribute then goes right after the tag's name, where it changes no
    // other reading; an edit that cannot be made so is refused.
    {
        const std::string tag = text.substr(static_cast<size_t>(tagStart), static_cast<size_t>(tagEnd - tagStart));
        const TagReading old = ReadTag(tag, docFlags);
        std::string edited = tag;
        edited.replace(static_cast<size_t>(at - tagStart), static_cast<size_t>(replaced), newText);
        if (old.whole && !ReadsBack(edited, old, docFlags, isPi, name, escaped)) {
            const bool inserted = replaced == 0 && newText[0] == ' ';
            if (!inserted || old.nameEnd <= 0)
                return false;
            edited = tag;
            edited.insert(static_cast<size_t>(old.nameEnd), newText);
            if (!ReadsBack(edited, old, docFlags, isPi, name, escaped))
                return false;
            at = tagStart + old.nameEnd;
        }
    }

    if ((docFlags & XMLDOC_WRITE_FILE) && fileState) {
        resultReport.clear();
        size_t grown = text.size() - (size_t)replaced + newText.size();
        if ((int64_t)grown > fileState->bufferSize && grown > text.capacity()) {
            size_t before = text.size();
            FlushBuffer(*this, *fileState, tagStart);
            int32_t written = (int32_t)(before - text.size());
            at -= written;
            nodeOffset = 0;
            if (!isPi)
                Rec(position).start = 0;
            resultReport = fileState->resultText;
        }
    }

    ReplaceDocSpan(at, replaced, newText);
    int32_t d = (int32_t)newText.size() - replaced;
    if (isPi) {
        AdjustAfterNode(currentPos, d, parentPos);
        nodeLength += d;
    } else {
        ElementRecord& r = Rec(position);
        r.startTagLength += d;
        r.length += d;
        AdjustFollowingOffsets(position, d, false);
    }
    return true;
}

bool CXmlDocument::SetAttributeAt(const char* name, int value)
{
    return SetAttributeAt(currentPos, name, std::to_string(value).c_str());
}
