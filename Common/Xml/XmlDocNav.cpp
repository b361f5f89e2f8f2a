// CXmlDocument: paths, searches and moving the positions.
#include "XmlDocument.h"
#include "XmlPathStep.h"

#include <cstring>

namespace {

inline bool IsDelim(char c) { return c == ' ' || c == '/' || c == '=' || c == '[' || c == ']'; }
inline bool IsNameEnd(char c) { return c == '\0' || IsDelim(c); }
inline bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// ---------------------------------------------------------------------------
// CXmlPath

bool CXmlPath::ParsePath()
{
    // Resets the cursor fields first, so a failed parse leaves pos at 0. pathType ends as 0 for an
    // empty path, 1 for relative, 2 for a leading "/", 3 for a leading "//", or -1 when the syntax
    // is rejected.
    pos = 0;
    attrPos = 0;
    stepStart = 0;
    valueLength = 0;
    // A null or empty path is accepted as type 0. FindByPath then returns the next candidate
    // without any name test.
    if (!pathText || !*pathText) {
        pathType = 0;
        return true;
    }
    const char* p = pathText;
    int32_t i = 0;
    // "//" must be tested before "/", because the single-slash check also matches it.
    if (p[0] == '/' && p[1] == '/') {
        pathType = 3;
        i = 2;
    } else if (p[0] == '/') {
        pathType = 2;
        i = 1;
    } else {
        pathType = 1;
    }
    // A path made of only "/" or "//" has no step and is rejected.
    if (p[i] == '\0') {
        pathType = -1;
        return false;
    }
    // Remembers where the first step begins. pos is set to it only once the whole path has been
    // validated.
    int32_t first = i;
    for (;;) {
        while (!IsNameEnd(p[i]))
            ++i;
        if (p[i] == '[') {
            ++i;
            // A numeric index must start with 1 to 9. Other content that is neither a number nor
            // "@" goes to the child-name branch below.
            if (p[i] >= '1' && p[i] <= '9') {
                while (p[i] >= '0' && p[i] <= '9')
                    ++i;
            } else if (p[i] == '@') {
                ++i;
                while (!IsNameEnd(p[i]))
                    ++i;
                if (p[i] == '=') {
                    ++i;
                    // A quoted value may contain "]" or "/". A value with no closing quote makes
                    // the whole path invalid.
                    if (p[i] == '\'' || p[i] == '"') {
                        char q = p[i++];
                        while (p[i] && p[i] != q)
                            ++i;
                        if (!p[i]) {
                            pathType = -1;
                            return false;
                        }
                        ++i;
                    } else {
                        // An unquoted value runs to the next "]", which is checked just after.
                        while (p[i] && p[i] != ']')
                            ++i;
                    }
                }
            } else {
                // A child-name predicate such as "[title]" is refused when noChildPredicate is
                // set.
                if (noChildPredicate) {
                    pathType = -1;
                    return false;
                }
                while (!IsNameEnd(p[i]))
                    ++i;
            }
            if (p[i] != ']') {
                pathType = -1;
                return false;
            }
            ++i;
        }
        if (p[i] == '\0')
            break;
        // After a step and its predicate only "/" may follow. A "//" path is limited to a single
        // step.
        if (p[i] != '/' || pathType == 3) {
            pathType = -1;
            return false;
        }
        ++i;
        // A "/@name" step must be the last one and must have a name. attrPos points just past the
        // "@", so for "a/b/@id" it is 5.
        if (p[i] == '@') {
            int32_t j = i + 1;
            while (!IsNameEnd(p[j]))
                ++j;
            if (p[j] != '\0' || j == i + 1) {
                pathType = -1;
                return false;
            }
            attrPos = i + 1;
            break;
        }
        // A trailing slash, as in "a/", is invalid.
        if (p[i] == '\0') {
            pathType = -1;
            return false;
        }
    }
    pos = first;
    return true;
}

int CXmlPath::ReadPathNumber()
{
    // Digits are consumed even after n stops growing at 0x7FFFFFFF. The long long holds the one
    // step past the limit, and the result is clamped, so "99999999999" yields 2147483647.
    long long n = 0;
    while (At(pos) >= '0' && At(pos) <= '9') {
        if (n < 0x7FFFFFFF)
            n = n * 10 + (At(pos) - '0');
        ++pos;
    }
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n;
}

int32_t CXmlPath::ReadPathValue()
{
    // Returns the offset of the value inside pathText and sets valueLength, without the quotes.
    // For "'ab']" the offset points at "a", valueLength is 2, and pos ends on "]".
    char q = At(pos);
    if (q == '\'' || q == '"') {
        int32_t from = ++pos;
        while (At(pos) && At(pos) != q)
            ++pos;
        valueLength = pos - from;
        if (At(pos) == q)
            ++pos;
        return from;
    }
    int32_t from = pos;
    while (At(pos) && At(pos) != ']')
        ++pos;
    valueLength = pos - from;
    return from;
}

void CXmlPath::SkipPathName()
{
    // Leaves pos on the delimiter or NUL that ends the current step.
    while (!IsNameEnd(At(pos)))
        ++pos;
}

bool CXmlPath::AtPathEnd() const
{
    // attrPos follows "/@", so pos + 2 >= attrPos means pos is on that "/". For "a/@id", attrPos
    // is 3, and after skipping "a" pos is 1, so the path counts as ended.
    return At(pos) == '\0' || (attrPos != 0 && pos + 2 >= attrPos);
}

// ---------------------------------------------------------------------------
// Searches

int32_t CXmlDocument::NextInDocumentOrder(int32_t element) const
{
    // Pre-order walk: first child, else the next sibling of the element or of its nearest
    // ancestor. The loop stops at record 0, so 0 means the end of the document and also answers an
    // out-of-range index.
    if (element < 0 || element >= elements.Size())
        return 0;
    if (elements[element].firstChild)
        return elements[element].firstChild;
    for (int32_t e = element; e != 0; e = elements[e].parent) {
        if (elements[e].next)
            return elements[e].next;
    }
    return 0;
}

// The element's name as the parser reads it: from after the "<" up to the
// first tag-name-end character (white space, "/", ">"), inside the start tag.
// End tags written for the element carry this name, so they close it, and
// path steps compare with it, so an element created by a path is found again
// by the same path.
static void ParsedNameSpan(const std::string& text, const ElementRecord& r, int32_t& from, int32_t& len)
{
    // The scan is capped at the start tag and at the text size, so a record longer than the text
    // cannot read past it.
    int32_t end = r.start + r.startTagLength;
    if (end > (int32_t)text.size())
        end = (int32_t)text.size();
    from = r.start + 1;
    int32_t i = from;
    while (i < end) {
        char c = text[(size_t)i];
        if (IsWs(c) || c == '/' || c == '>')
            break;
        ++i;
    }
    len = i > from ? i - from : 0;
}

std::string CXmlDocument::GetTagName(int32_t element) const
{
    // Returns an empty string for an invalid element or an empty name span.
    if (!ValidElement(element))
        return std::string();
    int32_t from, len;
    ParsedNameSpan(text, Rec(element), from, len);
    if (len <= 0)
        return std::string();
    return text.substr((size_t)from, (size_t)len);
}

// A path step (ending at its NUL or a name delimiter) names a tag name when
// the two are equal, or when the tag name goes on with a name delimiter right
// after the step, as an end tag closes such an element.
static bool SpanEqualsName(const std::string& text, int32_t from, int32_t len, const char* name, bool ignoreCase)
{
    // n is the step's length, capped at the tag name's length.
    int32_t n = 0;
    while (n < len && !IsNameEnd(name[n]))
        ++n;
    // A step shorter than the tag name matches only when the tag name continues with a delimiter.
    // So step "item" fails against tag name "items".
    if (n == 0 || (n < len && !IsDelim(text[(size_t)(from + n)])))
        return false;
    // Equal lengths still fail if the step goes on, so step "ab" does not match tag name "a".
    if (n == len && !IsNameEnd(name[n]))
        return false;
    return CXmlDocument::CompareNames(text.data() + from, name, n, ignoreCase) == 0;
}

bool CXmlDocument::NameTest(int32_t candidate, const CXmlPath& path) const
{
    // The step is read from path.pos, so callers must leave pos on the step's first character. "*"
    // passes any element without comparing names.
    const char* step = path.pathText + path.pos;
    if (*step == '*')
        return true;
    int32_t from, len;
    ParsedNameSpan(text, Rec(candidate), from, len);
    return SpanEqualsName(text, from, len, step, (docFlags & XMLDOC_IGNORE_CASE) != 0);
}

bool CXmlDocument::HasChildNamed(int32_t element, const char* name) const
{
    // Looks only at direct children, scanned in sibling order, with the document's case setting.
    for (int32_t c = Rec(element).firstChild; c; c = Rec(c).next) {
        int32_t from, len;
        ParsedNameSpan(text, Rec(c), from, len);
        if (SpanEqualsName(text, from, len, name, (docFlags & XMLDOC_IGNORE_CASE) != 0))
            return true;
    }
    return false;
}

bool CXmlDocument::MatchAttributePredicate(CXmlPath& path, CXmlToken& token)
{
    // Accepts pos either on the "@" or just after it. A predicate with no "=" is satisfied by the
    // attribute merely being present.
    if (path.At(path.pos) == '@')
        ++path.pos;
    const char* name = path.pathText + path.pos;
    if (!token.FindAttribute(name))
        return false;
    path.SkipPathName();
    if (path.At(path.pos) != '=')
        return true;
    ++path.pos;
    int32_t from = path.ReadPathValue();
    // The path value is unescaped with no document flags, the attribute value with the document's
    // flags. An attribute with an empty token compares as "", so it matches only an empty wanted
    // value.
    std::string wanted = UnescapeValue(0, path.pathText + from, path.valueLength);
    std::string have;
    if (token.TokenLength() > 0)
        have = UnescapeValue(docFlags, token.Data() + token.tokenStart, token.TokenLength());
    return wanted == have;
}

int32_t CXmlDocument::FindByPath(int32_t parent, int32_t current, CXmlPath& path)
{
    // Returns the matching element index, or 0 when nothing matches.
    if (elements.Size() == 0 || path.pathType < 0)
        return 0;
    // Out-of-range positions fall back to record 0, so the search starts from the document's top
    // level.
    if (parent < 0 || parent >= nextNewPos)
        parent = 0;
    if (current < 0 || current >= nextNewPos)
        current = 0;
    int32_t cand = 0;
    switch (path.pathType) {
    // A "//" search starts at the first child of current (or parent). If there is none, it
    // continues in document order after that element, as NextInDocumentOrder would.
    case 3: {
        int32_t s = current ? current : parent;
        cand = Rec(s).firstChild;
        if (!cand && s != 0) {
            for (int32_t e = s; e != 0 && !cand; e = Rec(e).parent)
                cand = Rec(e).next;
        }
        break;
    }
    case 2:
        cand = Rec(0).firstChild;
        break;
    default:
        // A relative search starts after current when set. Repeating it with the found element as
        // current therefore moves on to later siblings.
        cand = current ? Rec(current).next : Rec(parent).firstChild;
        break;
    }
    if (path.pathType == 0)
        return cand;

    const bool anywhere = path.pathType == 3;
    while (cand) {
        // stepStart lets a failed candidate restore pos, so the next candidate is tested against
        // the same step.
        path.stepStart = path.pos;
        bool pass = NameTest(cand, path);
        if (pass) {
            path.SkipPathName();
            const XmlPredicate held = TestStepPredicate(
                path,
                [&](int n) {
                    // The n-th element passing the name test among the
                    // candidate and its following siblings.
                    const int32_t afterNumber = path.pos;
                    // Counting restarts at cand over it and its following siblings. With siblings
                    // b, c, b and cand on the first b, "[2]" selects the third sibling. If too few
                    // match, the lambda returns NoneLeft.
                    path.pos = path.stepStart;
                    int seen = 0;
                    int32_t c = cand;
                    for (; c; c = Rec(c).next) {
                        if (NameTest(c, path) && ++seen == n)
                            break;
                    }
                    if (!c)
                        return XmlPredicate::NoneLeft;
                    cand = c;
                    path.pos = afterNumber;
                    return XmlPredicate::Pass;
                },
                [&](CXmlPath& p) {
                    // The token starts after "<" and is limited to the start tag, so the attribute
                    // lookup cannot run into content or child elements.
                    CXmlToken token(text, docFlags, Rec(cand).start + 1);
                    token.SetLimit(Rec(cand).start + Rec(cand).startTagLength);
                    return MatchAttributePredicate(p, token);
                },
                [&](const char* name) { return HasChildNamed(cand, name); });
            // NoneLeft ends the whole search instead of moving on to the next candidate.
            if (held == XmlPredicate::NoneLeft)
                return 0;
            pass = held == XmlPredicate::Pass;
            if (pass) {
                if (path.AtPathEnd())
                    return cand;
                // Descending to the children is final. If none of them match, the sibling walk
                // below reaches 0 and no other branch is tried, except in a "//" search.
                ++path.pos;   // past the "/"
                cand = Rec(cand).firstChild;
                continue;
            }
        }
        path.pos = path.stepStart;
        // A "//" search continues through the whole document. Other searches only try the next
        // sibling at the current depth.
        cand = anywhere ? NextInDocumentOrder(cand) : Rec(cand).next;
    }
    return 0;
}

bool CXmlDocument::FindElement(const char* path)
{
    // In write-file mode nothing can be searched. In read-file mode the raw path goes to
    // FindInFile, skipping ParsePath.
    if (docFlags & XMLDOC_WRITE_FILE)
        return false;
    if (elements.Size() == 0)
        return false;
    if (docFlags & XMLDOC_READ_FILE)
        return FindInFile(XMLNODE_ELEMENT, path);
    CXmlPath p(path);
    if (!p.ParsePath())
        return false;
    // The search starts from the saved parentPos and currentPos, so relative paths depend on the
    // current position.
    int32_t found = FindByPath(parentPos, currentPos, p);
    if (!found)
        return false;
    MakeCurrent(found);
    return true;
}

void CXmlDocument::SetPosition(int32_t parent, int32_t current, int32_t child)
{
    // Any invalid index becomes 0. The node fields are cleared, so the position refers to whole
    // elements only.
    parentPos = ValidElement(parent) ? parent : 0;
    currentPos = ValidElement(current) ? current : 0;
    childPos = ValidElement(child) ? child : 0;
    nodeOffset = 0;
    nodeLength = 0;
    nodeType = currentPos ? XMLNODE_ELEMENT : 0;
}

bool CXmlDocument::EnterElement()
{
    // Needs a current element.
    if (currentPos == 0 || nodeType != XMLNODE_ELEMENT || !ValidElement(currentPos))
        return false;
    if (docFlags & XMLDOC_READ_FILE) {
        ElementRecord& r = Rec(currentPos);
        // In read-file mode, only an element whose endTagLength is 1 can be entered. Its record
        // goes onto the free list, and the root's child list is emptied for the content that
        // follows.
        if (r.endTagLength != 1)
            return false;
        nodeOffset = r.start + r.startTagLength;
        nodeLength = 0;
        nodeType = 0;
        r.next = freeListHead;
        freeListHead = currentPos;
        Rec(0).firstChild = 0;
        Rec(0).length = (int32_t)text.size();
        currentPos = 0;
        return true;
    }
    if (docFlags & XMLDOC_WRITE_FILE) {
        ElementRecord& r = Rec(currentPos);
        // In write-file mode, the element must hold nothing yet but its start tag. Entering pushes
        // a frame on the name stack.
        if (r.length != r.startTagLength || !fileState || !fileState->nameStack)
            return false;
        fileState->nameStack->EnterFrame();
        nodeOffset = r.start;
        nodeLength = 0;
        parentPos = currentPos;
        currentPos = 0;
        return true;
    }
    // In memory mode, childPos, which LeaveElement saves, becomes current. So leaving and
    // re-entering returns to the same child.
    parentPos = currentPos;
    currentPos = childPos;
    childPos = 0;
    nodeOffset = 0;
    nodeLength = 0;
    nodeType = currentPos ? XMLNODE_ELEMENT : 0;
    return true;
}

bool CXmlDocument::LeaveElement()
{
    // Moves up one level and saves the old current element in childPos for the next EnterElement.
    if (parentPos != 0 && ValidElement(parentPos)) {
        childPos = currentPos;
        currentPos = parentPos;
        parentPos = Rec(currentPos).parent;
        nodeOffset = 0;
        nodeLength = 0;
        nodeType = XMLNODE_ELEMENT;
        return true;
    }
    if (docFlags & XMLDOC_READ_FILE)
        return FindInFile(-1, nullptr);
    if ((docFlags & XMLDOC_WRITE_FILE) && fileState) {
        // Parsing resumes after the current element, or after the last node when there is no
        // current element. One whitespace node is skipped, and the next node must be an end tag.
        int32_t from = nodeType == XMLNODE_ELEMENT && ValidElement(currentPos)
                           ? Rec(currentPos).start + Rec(currentPos).length
                           : nodeOffset + nodeLength;
        CXmlToken token(text, docFlags, from);
        XmlNodeInfo node;
        int t = token.ParseNode(node);
        if (t == XMLNODE_WHITESPACE)
            t = token.ParseNode(node);
        if (t != XMLNODE_END_TAG)
            return false;
        if (nodeType == XMLNODE_ELEMENT && currentPos) {
            parentPos = RecycleWrittenElement(parentPos, currentPos, 0);
            currentPos = 0;
        }
        if (fileState->nameStack)
            fileState->nameStack->PopName();
        // The position is moved past the end tag, and its name is popped from the stack.
        nodeOffset = node.start + node.length;
        nodeLength = 0;
        nodeType = 0;
        return true;
    }
    return false;
}

std::string CXmlDocument::GetValueAt(const char* path)
{
    // The path is parsed even in read-file mode, so invalid paths fail early and attrPos is known.
    if (docFlags & XMLDOC_WRITE_FILE)
        return std::string();
    CXmlPath p(path);
    if (!p.ParsePath())
        return std::string();
    if (docFlags & XMLDOC_READ_FILE) {
        if (!FindInFile(XMLNODE_ELEMENT, path))
            return std::string();
    } else {
        if (elements.Size() == 0)
            return std::string();
        int32_t found = FindByPath(parentPos, currentPos, p);
        if (!found)
            return std::string();
        MakeCurrent(found);
    }
    // A trailing "/@name" step returns that attribute. Otherwise the element's data is returned.
    if (p.attrPos)
        return GetAttributeAt(currentPos, p.pathText + p.attrPos);
    return GetDataAt(currentPos);
}

bool CXmlDocument::SetValueAt(const char* path, const char* value)
{
    // Works only on a loaded document in memory mode.
    if (IsFileMode() || elements.Size() == 0)
        return false;
    CXmlPath p(path);
    if (!p.ParsePath())
        return false;
    const char* attrName = p.attrPos ? p.pathText + p.attrPos : nullptr;
    auto setOn = [&](int32_t element) {
        MakeCurrent(element);
        if (attrName)
            return SetAttributeAt(element, attrName, value);
        return SetDataAt(element, value);
    };

    // Relative, "//" and empty paths set whatever FindByPath finds and never create elements.
    if (p.pathType != 2) {
        // Relative, or no path at all: the element that FindElement would find.
        int32_t found = FindByPath(parentPos, currentPos, p);
        if (!found)
            return false;
        return setOn(found);
    }

    // Absolute: walk step by step from the root.
    int32_t lastMatched = 0;
    int32_t cand = Rec(0).firstChild;
    for (;;) {
        int32_t taken = 0;
        // Each absolute step takes the first sibling that passes the name test.
        for (int32_t c = cand; c; c = Rec(c).next) {
            if (NameTest(c, p)) {
                taken = c;
                break;
            }
        }
        if (!taken)
            break;
        int32_t stepStart = p.pos;
        p.SkipPathName();
        // A step with a predicate hands the rest of the path to FindByPath as a relative search
        // under lastMatched, so no elements are created below it.
        if (p.At(p.pos) == '[') {
            CXmlPath rest = p;
            rest.pos = stepStart;
            rest.pathType = 1;
            // The search starts after taken's previous sibling, so taken itself is tried first. A
            // first child has no usable prev, so 0 restarts from the parent's first child.
            int32_t prev = (Rec(taken).flags & XMLELEM_FIRST_CHILD) ? 0 : Rec(taken).prev;
            int32_t found = FindByPath(lastMatched, prev, rest);
            if (!found)
                return false;
            return setOn(found);
        }
        if (p.AtPathEnd())
            return setOn(taken);
        lastMatched = taken;
        cand = Rec(taken).firstChild;
        ++p.pos;
    }

    // Nothing matched at this level: create the remaining steps, which must
    // all be plain names. A second root element is never created.
    if (lastMatched == 0 && Rec(0).firstChild != 0)
        return false;
    // All remaining names are checked before anything is added, so a bad name creates nothing. For
    // "/a/b/c" when only "a" exists, names holds "b" and "c".
    std::vector<std::string> names;
    for (int32_t i = p.pos;;) {
        int32_t from = i;
        while (!IsNameEnd(p.At(i)))
            ++i;
        if (i == from || p.At(from) == '*' || p.At(i) == '[' || !ValidNewName(p.pathText + from, (size_t)(i - from)))
            return false;
        names.emplace_back(p.pathText + from, (size_t)(i - from));
        // Collection stops at the "/@name" step, which is handled by attrName instead.
        if (p.At(i) == '\0' || (p.attrPos && i + 2 >= p.attrPos))
            break;
        ++i;   // "/"
    }
    // The position is cleared under lastMatched so that AddElement appends there.
    parentPos = lastMatched;
    currentPos = 0;
    childPos = 0;
    nodeType = 0;
    nodeOffset = 0;
    nodeLength = 0;
    for (size_t k = 0; k < names.size(); ++k) {
        bool last = k + 1 == names.size();
        if (!last) {
            // Intermediate names are added and entered, so the next name is created inside them.
            if (!AddElement(0, nullptr, names[k].c_str()) || !EnterElement())
                return false;
        } else if (attrName) {
            if (!AddElement(0, nullptr, names[k].c_str()))
                return false;
            // The attribute is set on currentPos, the element AddElement has just added.
            return SetAttributeAt(currentPos, attrName, value);
        } else {
            return AddElement(0, value, names[k].c_str());
        }
    }
    return false;
}

std::string CXmlDocument::GetSubDocument(int32_t element)
{
    // Read-file mode takes the text from FindInFile's position, not from an element record.
    if (docFlags & XMLDOC_WRITE_FILE)
        return std::string();
    if (docFlags & XMLDOC_READ_FILE)
        return GetSubDocumentFromFile();
    if (!ValidElement(element))
        return std::string();
    const ElementRecord& r = Rec(element);
    int32_t end = r.start + r.length;
    // A record that lies outside the text gives an empty string.
    if (r.start < 0 || end > (int32_t)text.size() || r.length < 0)
        return std::string();
    int32_t after = end;
    while (after < (int32_t)text.size() && IsWs(text[(size_t)after]))
        ++after;
    // Trailing whitespace is kept only when a tag or the end of the text follows. For "<a/>\n
    // <b/>" the result is "<a/>\n  ".
    if (after < (int32_t)text.size() && text[(size_t)after] != '<')
        after = end;
    return text.substr((size_t)r.start, (size_t)(after - r.start));
}
