// CXmlDocument: tokenizer, name comparison, parser and the name stack.
#include "XmlDocument.h"
#include "XmlScan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum : uint8_t {
    C_WS = 0x01,           // tab, LF, CR, space
    C_TAGNAME_END = 0x02,  // white space, "/", ">"
    C_NAME_START = 0x04,   // ":", "A"-"Z", "_", 0x61-0xFF
    C_BEFORE_SLASH = 0x08, // white space, double quote, "'"
    C_WORD_END = 0x10,     // ReadWord
    C_ATTR_WORD_END = 0x20,
    C_UNQ_VALUE_END = 0x40,
    C_NAME_DELIM = 0x80,   // space, "/", "=", "[", "]"
};

struct CharClasses {
    uint8_t c[256];
    constexpr CharClasses() : c()
    {
        for (int i = 0; i < 256; ++i) {
            uint8_t v = 0;
            bool ws = i == '\t' || i == '\n' || i == '\r' || i == ' ';
            if (ws) v |= C_WS;
            if (ws || i == '/' || i == '>') v |= C_TAGNAME_END;
            if (i == ':' || (i >= 'A' && i <= 'Z') || i == '_' || i >= 0x61) v |= C_NAME_START;
            if (ws || i == '"' || i == '\'') v |= C_BEFORE_SLASH;
            if (ws || i == '!' || i == '"' || i == '\'' || i == '/' || i == ';' || i == '<' || i == '=' ||
                i == '>' || i == '?' || i == '\\')
                v |= C_WORD_END;
            if (ws || i == '/' || i == '=' || i == '>' || i == '?') v |= C_ATTR_WORD_END;
            if (ws || i == '>') v |= C_UNQ_VALUE_END;
            if (i == ' ' || i == '/' || i == '=' || i == '[' || i == ']') v |= C_NAME_DELIM;
            c[i] = v;
        }
    }
};
constexpr CharClasses kClasses;

// ParseNodeFast's answer when it leaves the node to the full rules (no node
// type has this value).
constexpr int kNodeNotReadFast = 99;

// The parser adds no more events once the document's report has reached this
// many bytes: a long ill-formed text would otherwise report without end.
constexpr size_t kReportCapBytes = 1000;

// The n bytes at a and at b are the same; a lies after b, and a + n lies
// inside the text, whose byte at `limit` (its end) may be read.
inline bool SameBytes(const char* a, const char* b, int32_t n, const char* limit)
{
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_WIN32)
    if (n >= 1 && n <= 8 && a + 8 <= limit + 1) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        const uint64_t mask = ~0ull >> (64 - 8 * n);   // the first n bytes
        return ((x ^ y) & mask) == 0;
    }
#else
    (void)limit;
#endif
    for (int32_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Where the parse loop stops reading a tag name: a tag-name end or a NUL
// (the text's terminator, or a NUL inside the text, which the loop then
// hands to ParseNode).
struct TagNameStops {
    bool c[256];
    constexpr TagNameStops() : c()
    {
        for (int i = 0; i < 256; ++i)
            c[i] = i == 0 || i == '\t' || i == '\n' || i == '\r' || i == ' ' || i == '/' || i == '>';
    }
};
constexpr TagNameStops kTagNameStops;

#if defined(__GNUC__) || defined(__clang__)
#define XML_NOINLINE __attribute__((noinline))
#define XML_ALWAYS_INLINE __attribute__((always_inline))
#else
#define XML_NOINLINE
#define XML_ALWAYS_INLINE
#endif

inline bool Is(unsigned char ch, uint8_t cls) { return (kClasses.c[ch] & cls) != 0; }
inline bool IsWs(char ch) { return Is((unsigned char)ch, C_WS); }
// A C-string name ends at its NUL or a name delimiter.
inline bool IsNameEnd(char ch) { return ch == '\0' || Is((unsigned char)ch, C_NAME_DELIM); }

inline unsigned char FoldAscii(unsigned char ch) { return (ch >= 'a' && ch <= 'z') ? (unsigned char)(ch - 32) : ch; }

// Bytes of a C string within the first `limit` (strnlen without relying on POSIX).
inline int BoundedLength(const char* s, int limit)
{
    const void* z = std::memchr(s, 0, (size_t)limit);
    return z ? (int)((const char*)z - s) : limit;
}

} // namespace

// ---------------------------------------------------------------------------
// Comparison

int CXmlDocument::CompareNames(const char* first, const char* second, int length, bool ignoreCase)
{
    bool fold = ignoreCase;
    for (int i = 0; i < length; ++i) {
        unsigned char a = (unsigned char)first[i];
        unsigned char b = (unsigned char)second[i];
        if (a != b) {
            if (!fold)
                return (signed char)a - (signed char)b;
            unsigned char fa = FoldAscii(a), fb = FoldAscii(b);
            if (fa != fb)
                return (signed char)fa - (signed char)fb;
        } else if (a >= 0x80) {
            fold = false;
        }
    }
    return 0;
}

int CXmlDocument::HashName(const char* name, int length, bool ignoreCase)
{
    uint32_t sum = 0;
    for (int i = 0; i < length; ++i) {
        signed char ch = (signed char)name[i];
        sum += (uint32_t)(int32_t)ch;
        if (ignoreCase && ch >= 'A' && ch <= 'Z')
            sum += 32;
    }
    return (int)(sum % 23u);
}

// ---------------------------------------------------------------------------
// Tokenizer helpers

CXmlToken::CXmlToken(const std::string& t, uint32_t f, int32_t p) : pos(p), text(&t), flags(f)
{
    Refresh();
}

void CXmlToken::Refresh()
{
    if (!text) {
        data_ = "";
        end_ = 0;
        return;
    }
    data_ = text->data();
    end_ = (int32_t)text->size();
    if (limit_ >= 0 && limit_ < end_)
        end_ = limit_;
}

void CXmlToken::SetLimit(int32_t end)
{
    limit_ = end;
    Refresh();
}

bool CXmlToken::SkipWhitespace()
{
    if (pos < 0)
        pos = 0;
    while (pos < end_ && IsWs(data_[pos]))
        ++pos;
    tokenStart = pos;
    tokenEnd = pos - 1;
    return pos < end_;
}

bool CXmlToken::ReadWord()
{
    if (!SkipWhitespace())
        return false;
    if (Is((unsigned char)data_[pos], C_WORD_END)) {
        ++pos;
    } else {
        while (pos < end_ && !Is((unsigned char)data_[pos], C_WORD_END))
            ++pos;
    }
    tokenEnd = pos - 1;
    return true;
}

std::string CXmlToken::GetTokenText() const
{
    if (tokenEnd < tokenStart || tokenStart < 0 || !data_)
        return std::string();
    return std::string(data_ + tokenStart, (size_t)(tokenEnd - tokenStart + 1));
}

bool CXmlToken::TokenEquals(const char* name) const
{
    if (!name || !data_)
        return false;
    int len = TokenLength();
    if (len < 0 || tokenStart < 0)
        return false;
    // The name must hold `len` bytes before its end: no read past a short name.
    if (BoundedLength(name, len) < len)
        return false;
    if (CXmlDocument::CompareNames(data_ + tokenStart, name, len, (flags & XMLDOC_IGNORE_CASE) != 0) != 0)
        return false;
    return IsNameEnd(name[len]);
}

bool CXmlToken::FindAttribute(const char* name)
{
    flags &= ~TOKEN_QUOTED;
    withoutValue = false;
    nameStart = -1;
    nameLeadingWs = -1;
    if (!name || !data_)
        return false;

    bool first = true;
    bool matched = false;
    bool expectValue = false;
    int32_t matchStart = -1, matchEnd = -1;
    int32_t lastEnd = pos;

    auto resultIsName = [&]() {
        tokenStart = matchStart;
        tokenEnd = matchEnd;
        withoutValue = true;
        return true;
    };

    // The tag's name is passed over as the tokenizer reads it (up to white
    // space, "/" or ">"; in a processing instruction also up to its "?>"),
    // so that a name holding "=" or quotes is not taken for attributes.
    if (pos >= 0 && pos < end_ && !IsWs(data_[pos])) {
        const bool pi = pos >= 2 && data_[pos - 1] == '?' && data_[pos - 2] == '<';
        int32_t q = pos;
        while (q < end_ && !Is((unsigned char)data_[q], C_TAGNAME_END) &&
               !(pi && data_[q] == '?' && q + 1 < end_ && data_[q + 1] == '>'))
            ++q;
        if (q > pos) {
            tokenStart = pos;
            tokenEnd = q - 1;
            pos = q;
            lastEnd = q;
            first = false;
        }
    }

    for (;;) {
        int32_t wsStart = pos;
        if (!SkipWhitespace()) {
            // End of the tag's text.
            if (matched) {
                if (expectValue) {   // "=" was the last word: an empty value
                    tokenStart = pos;
                    tokenEnd = pos - 1;
                    return true;
                }
                pos = matchEnd + 1;
                return resultIsName();
            }
            pos = lastEnd;
            return false;
        }
        unsigned char c = (unsigned char)data_[pos];

        if (expectValue) {
            expectValue = false;
            if (c == '"' || c == '\'') {
                ++pos;
                tokenStart = pos;
                while (pos < end_ && (unsigned char)data_[pos] != c)
                    ++pos;
                tokenEnd = pos - 1;
                if (pos < end_)
                    ++pos;   // the closing quote
                flags |= TOKEN_QUOTED;
            } else {
                // An unquoted value ends at white space or ">", and before a
                // "/>" that the tokenizer takes for the empty-element end
                // (the "/" follows white space or a quote).
                tokenStart = pos;
                while (pos < end_ && !Is((unsigned char)data_[pos], C_UNQ_VALUE_END)) {
                    if (data_[pos] == '/' && pos + 1 < end_ && data_[pos + 1] == '>' &&
                        Is((unsigned char)data_[pos - 1], C_BEFORE_SLASH))
                        break;
                    ++pos;
                }
                tokenEnd = pos - 1;
                flags &= ~TOKEN_QUOTED;
            }
            lastEnd = pos;
            if (matched)
                return true;
            continue;
        }

        if (c == '=') {
            ++pos;
            if (first)
                first = false;
            else
                expectValue = true;
            continue;
        }

        if (c == '>' || c == '/' || c == '?') {
            pos = wsStart;
            if (matched) {
                return resultIsName();
            }
            return false;
        }

        // A word: the tag's name first, then attribute names.
        int32_t wordStart = pos;
        while (pos < end_ && !Is((unsigned char)data_[pos], C_ATTR_WORD_END))
            ++pos;
        tokenStart = wordStart;
        tokenEnd = pos - 1;
        if (first) {
            first = false;
            lastEnd = pos;
            continue;
        }
        if (matched) {
            // Another word after the matched name: an attribute without value.
            pos = matchEnd + 1;
            return resultIsName();
        }
        if (TokenEquals(name)) {
            matched = true;
            matchStart = wordStart;
            matchEnd = pos - 1;
            nameStart = wordStart;
            nameLeadingWs = wsStart;
        }
        lastEnd = pos;
    }
}

bool CXmlToken::Refill(int32_t& dropped)
{
    dropped = 0;
    if (!fileState)
        return false;
    int32_t before = fileState->shift;
    if (!CXmlDocument::ReadNextBuffer(*fileState))
        return false;
    dropped = fileState->shift - before;
    Refresh();
    return true;
}

// ---------------------------------------------------------------------------
// ParseNode: one node from `pos`.

namespace {
enum Phase : uint8_t {
    PH_FIRST,
    PH_WS,
    PH_AFTER_LT,
    PH_AFTER_BANG,
    PH_AFTER_BANG_DASH,
    PH_AFTER_BANG_BRACKET,
    PH_DOCTYPE,    // inside a document type declaration, between declarations
    PH_TERM,       // a terminator is pending
};
enum Term : uint8_t { T_NONE, T_GT, T_TEXT, T_PI, T_COMMENT, T_CDATA };
enum Attr : uint8_t { A_NONE, A_AFTER_EQ, A_QUOTED, A_UNQUOTED };
} // namespace

// The common nodes, read without the full rules. Nothing changes unless the
// node's end lies inside the text; the answer is then its type, else
// kNodeNotReadFast.
inline int CXmlToken::ParseNodeFast(XmlNodeInfo& node)
{
    const int32_t start = pos;
    if (pos < end_) {
        const unsigned char first = (unsigned char)data_[pos];
        if (first == '<' && pos + 1 < end_) {
            const unsigned char second = (unsigned char)data_[pos + 1];
            if (Is(second, C_NAME_START)) {
                int32_t q = pos + 2;
                while (q < end_ && !Is((unsigned char)data_[q], C_TAGNAME_END))
                    ++q;
                const int32_t nameEnd = q;
                Attr st = A_NONE;
                while (q < end_) {
                    unsigned char d = (unsigned char)data_[q];
                    if (d == '>')
                        break;
                    if (d != '=' || (q - 1 > start && data_[q - 1] == '=')) {
                        ++q;
                        continue;
                    }
                    ++q;
                    st = A_AFTER_EQ;
                    while (q < end_ && Is((unsigned char)data_[q], C_WS))
                        ++q;
                    if (q >= end_ || data_[q] == '>')
                        break;
                    d = (unsigned char)data_[q];
                    if (d == '"' || d == '\'') {
                        const void* e = std::memchr(data_ + q + 1, d, (size_t)(end_ - q - 1));
                        if (!e) {
                            q = end_;
                            break;
                        }
                        q = (int32_t)((const char*)e - data_) + 1;
                        st = A_NONE;
                        continue;
                    }
                    st = A_UNQUOTED;
                    ++q;
                    while (q < end_ && data_[q] != '>' && !Is((unsigned char)data_[q], C_WS))
                        ++q;
                    if (q >= end_ || data_[q] == '>')
                        break;
                    ++q;
                    st = A_NONE;
                }
                if (q < end_) {
                    if (q - 1 >= nameEnd && data_[q - 1] == '/' &&
                        (q - 2 < nameEnd || st != A_UNQUOTED || Is((unsigned char)data_[q - 2], C_BEFORE_SLASH)))
                        node.nodeFlags |= XMLNODE_EMPTY_ELEMENT;
                    tokenStart = pos + 1;
                    tokenEnd = nameEnd - 1;
                    pos = q + 1;
                    node.nodeType = XMLNODE_ELEMENT;
                    node.length = pos - start;
                    return XMLNODE_ELEMENT;
                }
            } else if (second == '/') {
                int32_t q = pos + 2;
                while (q < end_ && !Is((unsigned char)data_[q], C_TAGNAME_END))
                    ++q;
                if (q < end_) {
                    // Mostly the ">" follows the name at once.
                    const void* gt = data_[q] == '>' ? data_ + q : std::memchr(data_ + q, '>', (size_t)(end_ - q));
                    if (gt) {
                        tokenStart = pos + 2;
                        tokenEnd = q - 1;
                        pos = (int32_t)((const char*)gt - data_) + 1;
                        node.nodeType = XMLNODE_END_TAG;
                        node.length = pos - start;
                        return XMLNODE_END_TAG;
                    }
                }
            }
        } else if (Is(first, C_WS)) {
            int32_t q = pos + 1;
            while (q < end_ && Is((unsigned char)data_[q], C_WS))
                ++q;
            if (q < end_ && data_[q] == '<') {
                pos = q;
                node.nodeType = XMLNODE_WHITESPACE;
                node.length = pos - start;
                return XMLNODE_WHITESPACE;
            }
        } else if (first != '<') {
            int32_t q = pos + 1;
            while (q < end_ && data_[q] != '<' && data_[q] != '>')
                ++q;
            if (q < end_) {
                pos = data_[q] == '>' ? q + 1 : q;
                node.nodeType = XMLNODE_TEXT;
                node.length = pos - start;
                return XMLNODE_TEXT;
            }
        }
    }

    return kNodeNotReadFast;
}

int CXmlToken::ParseNode(XmlNodeInfo& node)
{
    if (pos < 0)
        pos = 0;
    node.start = pos;
    node.nodeFlags = 0;
    int t = ParseNodeFast(node);
    if (t != kNodeNotReadFast)
        return t;
    return ParseNodeByRules(node);
}

int CXmlToken::ParseNodeByRules(XmlNodeInfo& node)
{
    if (pos < 0)
        pos = 0;
    int32_t start = pos;
    node.start = start;
    node.nodeFlags = 0;
    int type = XMLNODE_ERROR;
    Phase phase = PH_FIRST;
    Term term = T_NONE;
    Attr attr = A_NONE;
    unsigned char quote = 0;
    bool inDoctype = false;
    bool declDq = false, declSq = false;   // quoting inside an internal declaration
    int32_t nameFrom = -1;                 // a tag name is being read from here
    int32_t nameEndPos = -1;               // where the tag name ended

    auto event = [&](const char* name) { CXmlDocument::AddResult(node.report, name, nullptr, 0, start); };
    auto finish = [&](int t) {
        node.nodeType = t;
        node.length = pos - start;
        return t;
    };

    for (;;) {
        if (pos >= end_) {
            int32_t dropped = 0;
            if (Refill(dropped)) {
                start -= dropped;
                node.start = start;
                if (nameFrom >= 0) nameFrom -= dropped;
                if (nameEndPos >= 0) nameEndPos -= dropped;
                tokenStart -= dropped;
                tokenEnd -= dropped;
                pos -= dropped;
                continue;
            }
            if (pos == start)
                return finish(XMLNODE_END);
            if (type == XMLNODE_TEXT || type == XMLNODE_WHITESPACE)
                return finish(type);
            if (nameFrom >= 0) {
                tokenStart = nameFrom;
                tokenEnd = pos - 1;
            }
            const char* what;
            if (inDoctype || type == XMLNODE_DOCUMENT_TYPE) what = "document_type";
            else if (type == XMLNODE_ELEMENT) what = "start_tag";
            else if (type == XMLNODE_END_TAG) what = "end_tag";
            else if (type == XMLNODE_CDATA_SECTION) what = "cdata_section";
            else if (type == XMLNODE_PROCESSING_INSTRUCTION) what = "processing_instruction";
            else if (type == XMLNODE_COMMENT) what = "comment";
            else what = "tag";
            CXmlDocument::AddResult(node.report, "unterminated_tag_syntax", what, RESULT_TYPE, start);
            return finish(XMLNODE_ERROR);
        }

        unsigned char c = (unsigned char)data_[pos];

        // A tag name ends at a tag-name-end character.
        if (nameFrom >= 0) {
            while (!Is(c, C_TAGNAME_END)) {
                if (++pos >= end_)
                    break;
                c = (unsigned char)data_[pos];
            }
            if (pos >= end_)
                continue;
            tokenStart = nameFrom;
            tokenEnd = pos - 1;
            nameFrom = -1;
            nameEndPos = pos;
        }

        switch (phase) {
        case PH_FIRST:
            ++pos;
            if (c == '<') {
                phase = PH_AFTER_LT;
            } else if (Is(c, C_WS)) {
                type = XMLNODE_WHITESPACE;
                phase = PH_WS;
            } else {
                type = XMLNODE_TEXT;
                term = T_TEXT;
                phase = PH_TERM;
            }
            continue;

        case PH_WS:
            while (Is(c, C_WS)) {
                if (++pos >= end_)
                    break;
                c = (unsigned char)data_[pos];
            }
            if (pos >= end_)
                continue;
            if (c == '<')
                return finish(XMLNODE_WHITESPACE);
            ++pos;
            type = XMLNODE_TEXT;
            term = T_TEXT;
            phase = PH_TERM;
            continue;

        case PH_AFTER_LT:
            ++pos;
            if (Is(c, C_NAME_START)) {
                type = XMLNODE_ELEMENT;
                term = T_GT;
                attr = A_NONE;
                nameFrom = pos - 1;
            } else if (c == '/') {
                type = XMLNODE_END_TAG;
                term = T_GT;
                nameFrom = pos;
            } else if (c == '!') {
                phase = PH_AFTER_BANG;
                continue;
            } else if (c == '?') {
                type = XMLNODE_PROCESSING_INSTRUCTION;
                term = T_PI;
                nameFrom = pos;
            } else {
                // Also inside a document type declaration: the malformed
                // piece is a node of type -1, whatever came before it.
                event("first_tag_syntax");
                type = XMLNODE_ERROR;
                term = T_GT;
                attr = A_NONE;
            }
            phase = PH_TERM;
            continue;

        case PH_AFTER_BANG:
            ++pos;
            if (c == '-') {
                phase = PH_AFTER_BANG_DASH;
                continue;
            }
            if (!inDoctype) {
                if (c == '[') {
                    phase = PH_AFTER_BANG_BRACKET;
                    continue;
                }
                if (c == 'D') {
                    inDoctype = true;
                    phase = PH_DOCTYPE;
                    continue;
                }
                event("exclamation_tag_syntax");
                type = XMLNODE_ERROR;
            } else if (c == 'A' || c == 'E' || c == 'N') {
                type = XMLNODE_DOCUMENT_TYPE;
                declDq = declSq = false;
            } else {
                event("doctype_tag_syntax");
                type = XMLNODE_ERROR;
            }
            term = T_GT;
            attr = A_NONE;
            phase = PH_TERM;
            continue;

        case PH_AFTER_BANG_DASH:
            ++pos;
            if (c == '-') {
                type = XMLNODE_COMMENT;
                term = T_COMMENT;
            } else {
                event("comment_tag_syntax");
                type = XMLNODE_ERROR;
                term = T_GT;
                attr = A_NONE;
            }
            phase = PH_TERM;
            continue;

        case PH_AFTER_BANG_BRACKET:
            ++pos;
            if (c == 'C') {
                type = XMLNODE_CDATA_SECTION;
                term = T_CDATA;
            } else {
                event("cdata_section_syntax");
                type = XMLNODE_ERROR;
                term = T_GT;
                attr = A_NONE;
            }
            phase = PH_TERM;
            continue;

        case PH_DOCTYPE:
            while (c != '<' && c != '>') {
                if (++pos >= end_)
                    break;
                c = (unsigned char)data_[pos];
            }
            if (pos >= end_)
                continue;
            ++pos;
            if (c == '>')
                return finish(XMLNODE_DOCUMENT_TYPE);
            phase = PH_AFTER_LT;
            continue;

        case PH_TERM:
            break;
        }

        // ---- a terminator is pending
        switch (term) {
        case T_TEXT:
            // Ends before "<" or after ">".
            while (c != '<' && c != '>') {
                if (++pos >= end_)
                    break;
                c = (unsigned char)data_[pos];
            }
            if (pos >= end_)
                continue;
            if (c == '<')
                return finish(XMLNODE_TEXT);
            ++pos;
            return finish(XMLNODE_TEXT);

        case T_PI:
        case T_COMMENT:
        case T_CDATA: {
            // Only the terminator counts.
            const void* gt = std::memchr(data_ + pos, '>', (size_t)(end_ - pos));
            if (!gt) {
                pos = end_;
                continue;
            }
            pos = (int32_t)((const char*)gt - data_);
            bool met;
            if (term == T_PI)
                met = data_[pos - 1] == '?';
            else if (term == T_COMMENT)
                met = data_[pos - 1] == '-' && data_[pos - 2] == '-';
            else
                met = data_[pos - 1] == ']' && data_[pos - 2] == ']';
            ++pos;
            if (!met)
                continue;
            if (inDoctype) {
                term = T_NONE;
                phase = PH_DOCTYPE;
                continue;
            }
            return finish(type);
        }

        case T_GT:
            if (type == XMLNODE_END_TAG) {
                const void* gt = std::memchr(data_ + pos, '>', (size_t)(end_ - pos));
                if (!gt) {
                    pos = end_;
                    continue;
                }
                pos = (int32_t)((const char*)gt - data_) + 1;
                if (inDoctype) {
                    term = T_NONE;
                    phase = PH_DOCTYPE;
                    continue;
                }
                return finish(type);
            }
            if (type == XMLNODE_DOCUMENT_TYPE || (inDoctype && type != XMLNODE_ELEMENT && type != XMLNODE_ERROR)) {
                // An internal declaration: quotes toggle.
                if (c == '"' && !declSq) {
                    declDq = !declDq;
                } else if (c == '\'' && !declDq) {
                    declSq = !declSq;
                } else if (c == '>' && !declDq && !declSq) {
                    ++pos;
                    term = T_NONE;
                    phase = PH_DOCTYPE;
                    continue;
                }
                ++pos;
                continue;
            }
            // A start tag or a node of type -1: attribute values are followed.
            if (type == XMLNODE_ELEMENT && !inDoctype && attr == A_NONE && nameEndPos >= 0 && c != '>') {
                // Fast path over the attributes of a start tag; it leaves the
                // state as the step-by-step rules below would at every exit.
                for (;;) {
                    unsigned char d = 0;
                    while (pos < end_) {
                        d = (unsigned char)data_[pos];
                        if (d == '=' || d == '>')
                            break;
                        ++pos;
                    }
                    if (pos >= end_)
                        break;
                    if (d == '>')
                        break;   // handled below with attr A_NONE
                    if (pos - 1 > start && data_[pos - 1] == '=') {
                        ++pos;
                        continue;
                    }
                    ++pos;
                    attr = A_AFTER_EQ;
                    while (pos < end_ && Is((unsigned char)data_[pos], C_WS))
                        ++pos;
                    if (pos >= end_)
                        break;
                    d = (unsigned char)data_[pos];
                    if (d == '>')
                        break;   // the terminator, right after "="
                    if (d == '"' || d == '\'') {
                        const void* q = std::memchr(data_ + pos + 1, d, (size_t)(end_ - pos - 1));
                        if (!q) {
                            quote = d;
                            attr = A_QUOTED;
                            pos = end_;
                            break;
                        }
                        pos = (int32_t)((const char*)q - data_) + 1;
                        attr = A_NONE;
                        continue;
                    }
                    attr = A_UNQUOTED;
                    ++pos;
                    while (pos < end_) {
                        d = (unsigned char)data_[pos];
                        if (d == '>' || Is(d, C_WS))
                            break;
                        ++pos;
                    }
                    if (pos >= end_ || d == '>')
                        break;
                    ++pos;   // the white space that ends the value
                    attr = A_NONE;
                }
                continue;
            }
            if (attr == A_QUOTED) {
                if (type == XMLNODE_ERROR) {
                    // A malformed node still ends before the next "<".
                    while (pos < end_ && (unsigned char)data_[pos] != quote && data_[pos] != '<')
                        ++pos;
                    if (pos >= end_)
                        continue;
                    if (data_[pos] == '<')
                        return finish(XMLNODE_ERROR);
                    ++pos;
                    attr = A_NONE;
                    continue;
                }
                const void* q = std::memchr(data_ + pos, quote, (size_t)(end_ - pos));
                if (!q) {
                    pos = end_;
                    continue;
                }
                pos = (int32_t)((const char*)q - data_) + 1;
                attr = A_NONE;
                continue;
            }
            if (c == '>') {
                if (type == XMLNODE_ELEMENT && !inDoctype && pos - 1 >= nameEndPos && nameEndPos >= 0 && data_[pos - 1] == '/') {
                    if (pos - 2 < nameEndPos || attr != A_UNQUOTED || Is((unsigned char)data_[pos - 2], C_BEFORE_SLASH))
                        node.nodeFlags |= XMLNODE_EMPTY_ELEMENT;
                }
                ++pos;
                attr = A_NONE;
                if (inDoctype) {
                    term = T_NONE;
                    phase = PH_DOCTYPE;
                    continue;
                }
                return finish(type);
            }
            if (c == '<' && type == XMLNODE_ERROR)
                return finish(XMLNODE_ERROR);
            switch (attr) {
            case A_NONE:
                ++pos;
                if (c == '=' && !(pos - 1 > start && data_[pos - 2] == '=')) {
                    attr = A_AFTER_EQ;
                    continue;
                }
                // Fast path over plain tag bytes.
                while (pos < end_) {
                    unsigned char d = (unsigned char)data_[pos];
                    if (d == '=' || d == '>' || d == '<')
                        break;
                    ++pos;
                }
                continue;
            case A_AFTER_EQ:
                if (Is(c, C_WS)) {
                    ++pos;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                    attr = A_QUOTED;
                    ++pos;
                } else {
                    // "=" directly after "=" opens a value too.
                    attr = A_UNQUOTED;
                    ++pos;
                }
                continue;
            case A_UNQUOTED:
                if (Is(c, C_WS))
                    attr = A_NONE;
                ++pos;
                while (attr == A_UNQUOTED && pos < end_) {
                    unsigned char d = (unsigned char)data_[pos];
                    if (Is(d, C_WS) || d == '>' || d == '<')
                        break;
                    ++pos;
                }
                continue;
            case A_QUOTED:
                break;
            }
            continue;

        case T_NONE:
            break;
        }
        ++pos;
    }
}

// ---------------------------------------------------------------------------
// CElementNameStack

CElementNameStack::CElementNameStack() : items(7)
{
    for (int i = 0; i < kBuckets; ++i)
        heads[i] = 0;
}

void CElementNameStack::Grow()
{
    items.resize(items.size() * 2);
}

void CElementNameStack::BucketInsert(int32_t item, int32_t bucket)
{
    Item& it = items[item];
    it.bucket = bucket;
    it.bucketPrev = 0;
    it.bucketNext = heads[bucket];
    if (heads[bucket])
        items[heads[bucket]].bucketPrev = item;
    heads[bucket] = item;
}

void CElementNameStack::BucketRemove(int32_t item)
{
    Item& it = items[item];
    if (it.bucket < 0)
        return;
    if (it.bucketPrev)
        items[it.bucketPrev].bucketNext = it.bucketNext;
    else
        heads[it.bucket] = it.bucketNext;
    if (it.bucketNext)
        items[it.bucketNext].bucketPrev = it.bucketPrev;
    it.bucket = -1;
    it.bucketNext = it.bucketPrev = 0;
}

void CElementNameStack::PushName(const char* name, int32_t length)
{
    if (top + 1 >= (int32_t)items.size())
        Grow();
    ++top;
    Item& it = items[top];
    it.name.assign(name ? name : "", name ? (size_t)length : 0);
    it.count = 0;
    it.ordinal = 0;
    it.frameOwner = frameOwner;
    it.bucket = -1;
    it.bucketNext = it.bucketPrev = 0;
    current = top;
}

void CElementNameStack::NoteChildName(const CXmlToken& token)
{
    const char* name = token.Data() + token.tokenStart;
    int32_t len = token.TokenLength();
    if (len < 0)
        len = 0;
    auto sameName = [&](const Item& it) {
        return (int32_t)it.name.size() >= len &&
               CXmlDocument::CompareNames(it.name.data(), name, len, ignoreCase) == 0 &&
               ((int32_t)it.name.size() == len || IsNameEnd(it.name[(size_t)len]));
    };
    bool hasCurrent = current != frameOwner && current > 0;
    if (hasCurrent && sameName(items[current])) {
        if (items[current].count)
            ++items[current].count;
        return;
    }
    int32_t bucket = CXmlDocument::HashName(name, len, ignoreCase);
    if (hasCurrent) {
        for (int32_t i = heads[bucket]; i; i = items[i].bucketNext) {
            if (items[i].frameOwner == frameOwner && sameName(items[i])) {
                items[i].ordinal = items[current].ordinal;
                if (items[i].count)
                    ++items[i].count;
                current = i;
                return;
            }
        }
    }
    int32_t ordinal = hasCurrent ? items[current].ordinal : 0;
    if (hasCurrent && ordinal >= kMaxNamesPerFrame) {
        Item& it = items[current];
        BucketRemove(current);
        it.name.assign(name, (size_t)len);
        it.count = 0;
        BucketInsert(current, bucket);
        return;
    }
    PushName(name, len);
    items[top].count = 1;
    items[top].ordinal = ordinal + 1;
    BucketInsert(top, bucket);
}

void CElementNameStack::EnterFrame()
{
    ++depth;
    frameOwner = current;
}

void CElementNameStack::UnwindFrame()
{
    current = frameOwner;
    while (top > 0 && items[top].frameOwner == frameOwner) {
        BucketRemove(top);
        --top;
    }
}

void CElementNameStack::PopName()
{
    if (frameOwner != current)
        UnwindFrame();
    int32_t owner = frameOwner;
    frameOwner = owner > 0 ? items[owner].frameOwner : 0;
    if (depth > 0)
        --depth;
    current = owner;
}

// ---------------------------------------------------------------------------
// The parser

namespace {

// An end tag's name (exact case) closes an open element whose stored name
// starts with it and ends there or at a name delimiter.
XML_ALWAYS_INLINE inline bool NameMatches(const char* stored, int32_t storedLength, const char* name, int32_t length)
{
    if (storedLength < length)
        return false;
    for (int32_t i = 0; i < length; ++i)
        if (stored[i] != name[i])
            return false;
    return storedLength == length || IsNameEnd(stored[length]);
}

// Open elements of one parse. Names are offsets into the text. End tags that
// do not close the top element are looked up through a hash index of the
// open names (built on first need), so recovery stays linear.
class OpenStack {
public:
    struct Open {
        ElementRecord* rec;   // the element's record (re-pointed when records move)
        int32_t element;
        int32_t nameOffset;
        int32_t nameLength;
        int32_t keyFirst;   // key nodes of this entry (set and read only while indexed)
        int32_t keyCount;
        int32_t outerFirst; // first child of the enclosing element when this one opened
    };
    // An open element's start is right before its name ("<"), and its
    // parent is the open element below it (or the document level).

    OpenStack(const char* text, bool ignoreCase) : text_(text), ignoreCase_(ignoreCase) {}

    ~OpenStack() { std::free(open_); }
    OpenStack(const OpenStack&) = delete;
    OpenStack& operator=(const OpenStack&) = delete;

    int32_t Size() const { return (int32_t)size_; }
    const Open& operator[](int32_t i) const { return open_[i]; }
    // The steps of recovery counted so far (see CXmlDocument::RecoveryWork).
    int64_t& Work() { return work_; }
    const Open& Top() const { return open_[size_ - 1]; }
    bool Indexed() const { return indexed_; }

    static void Fill(Open& o, ElementRecord* rec, int32_t element, int32_t nameOffset, int32_t nameLength,
                     int32_t outerFirst)
    {
        o.rec = rec;
        o.element = element;
        o.nameOffset = nameOffset;
        o.nameLength = nameLength;
        o.outerFirst = outerFirst;
    }

    // The array, size and capacity, for a reader that works on its own
    // copy of them and hands them back.
    struct Frame {
        Open* open;
        size_t size;
        size_t capacity;
    };
    Frame Get() const { return Frame{open_, size_, capacity_}; }
    void Set(const Frame& f)
    {
        open_ = f.open;
        size_ = f.size;
        capacity_ = f.capacity;
    }

    void Push(ElementRecord* rec, int32_t element, int32_t nameOffset, int32_t nameLength, int32_t outerFirst)
    {
        if (size_ == capacity_)
            Reserve();
        Fill(open_[size_++], rec, element, nameOffset, nameLength, outerFirst);
        if (indexed_)
            AddKeys((int32_t)size_ - 1);
    }

    // Points every entry at its record again (after the records moved).
    void Repoint(CElementArray& elements)
    {
        for (size_t i = 0; i < size_; ++i)
            open_[i].rec = &elements[open_[i].element];
    }

    // Pops every entry from index `size` up.
    void PopTo(int32_t size)
    {
        if (indexed_) {
            while ((int32_t)size_ > size)
                Pop();
            return;
        }
        size_ = (size_t)size;
    }

    void Pop()
    {
        if (indexed_)
            RemoveKeys((int32_t)size_ - 1);
        --size_;
    }

    // The innermost open element that an end tag of that name closes, or -1.
    // The innermost entries are compared in place, the deeper ones through
    // the index.
    XML_ALWAYS_INLINE int32_t Find(const char* name, int32_t length)
    {
        const int32_t n = Size();
        const int32_t direct = n < kDirect ? n : kDirect;
        for (int32_t i = n - 1; i >= n - direct; --i)
            if (Matches(open_[i], name, length))
                return i;
        return n <= kDirect ? -1 : FindDeeper(name, length);
    }

    // Entries compared in place by Find.
    static constexpr int32_t kDirect = 8;

private:

    XML_NOINLINE int32_t FindDeeper(const char* name, int32_t length)
    {
        const int32_t n = Size();
        const int32_t direct = kDirect;
        if (!indexed_) {
            indexed_ = true;
            for (int32_t i = 0; i < n; ++i)
                AddKeys(i);
        }
        uint64_t h = Hash(name, length);
        int32_t slot = Lookup(h, length);
        if (slot < 0)
            return -1;
        for (int32_t k = slots_[(size_t)slot].head; k >= 0; k = keys_[(size_t)k].prevSame) {
            ++work_;
            int32_t i = keys_[(size_t)k].stackIndex;
            if (i < n - direct && Matches(open_[i], name, length))
                return i;
        }
        return -1;
    }

    struct KeyNode {
        uint64_t hash;
        int32_t length;
        int32_t stackIndex;
        int32_t prevSame;
    };
    struct Slot {
        uint64_t hash;
        int32_t length;   // -1: empty
        int32_t head;
    };

    bool Matches(const Open& o, const char* name, int32_t length) const
    {
        const char* stored = text_ + o.nameOffset;
        if (!ignoreCase_)
            return NameMatches(stored, o.nameLength, name, length);
        if (o.nameLength < length || CXmlDocument::CompareNames(stored, name, length, true) != 0)
            return false;
        return o.nameLength == length || IsNameEnd(stored[length]);
    }

    // Hash of the name as CompareNames sees it: ASCII letters folded (when
    // ignoring case) up to the first byte of 0x80 or above.
    uint64_t Hash(const char* s, int32_t length) const
    {
        uint64_t h = 1469598103934665603ull;
        bool fold = ignoreCase_;
        for (int32_t i = 0; i < length; ++i) {
            unsigned char c = (unsigned char)s[i];
            if (fold) {
                if (c >= 0x80) fold = false;
                else c = FoldAscii(c);
            }
            h = (h ^ c) * 1099511628211ull;
        }
        return h;
    }

    void AddKeys(int32_t index)
    {
        ++work_;
        Open& o = open_[index];
        o.keyFirst = (int32_t)keys_.size();
        o.keyCount = 0;
        const char* s = text_ + o.nameOffset;
        uint64_t h = 1469598103934665603ull;
        bool fold = ignoreCase_;
        for (int32_t i = 0; i <= o.nameLength; ++i) {
            if (i == o.nameLength || (i > 0 && IsNameEnd(s[i]))) {
                AddKey(index, h, i);
                ++o.keyCount;
            }
            if (i == o.nameLength)
                break;
            unsigned char c = (unsigned char)s[i];
            if (fold) {
                if (c >= 0x80) fold = false;
                else c = FoldAscii(c);
            }
            h = (h ^ c) * 1099511628211ull;
        }
    }

    void AddKey(int32_t index, uint64_t h, int32_t length)
    {
        if ((used_ + 1) * 2 > (int32_t)slots_.size())
            Rehash();
        int32_t slot = Lookup(h, length);
        if (slot < 0) {
            size_t mask = slots_.size() - 1;
            size_t i = (size_t)h & mask;
            while (slots_[i].length >= 0)
                i = (i + 1) & mask;
            slots_[i] = Slot{h, length, -1};
            slot = (int32_t)i;
            ++used_;
        }
        keys_.push_back(KeyNode{h, length, index, slots_[(size_t)slot].head});
        slots_[(size_t)slot].head = (int32_t)keys_.size() - 1;
    }

    void RemoveKeys(int32_t index)
    {
        const Open& o = open_[index];
        for (int32_t k = o.keyFirst + o.keyCount - 1; k >= o.keyFirst; --k) {
            ++work_;
            const KeyNode& key = keys_[(size_t)k];
            int32_t slot = Lookup(key.hash, key.length);
            if (slot >= 0) {
                slots_[(size_t)slot].head = key.prevSame;
                if (key.prevSame < 0)
                    Erase(slot);
            }
        }
        keys_.resize((size_t)o.keyFirst);
    }

    int32_t Lookup(uint64_t h, int32_t length)
    {
        if (slots_.empty())
            return -1;
        size_t mask = slots_.size() - 1;
        for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
            ++work_;
            const Slot& s = slots_[i];
            if (s.length < 0)
                return -1;
            if (s.hash == h && s.length == length)
                return (int32_t)i;
        }
    }

    void Erase(int32_t slot)
    {
        size_t mask = slots_.size() - 1;
        size_t i = (size_t)slot;
        slots_[i].length = -1;
        --used_;
        for (size_t j = (i + 1) & mask; slots_[j].length >= 0; j = (j + 1) & mask) {
            size_t home = (size_t)slots_[j].hash & mask;
            // Move j back into the hole when its home does not lie in (i, j].
            bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!between) {
                slots_[i] = slots_[j];
                slots_[j].length = -1;
                i = j;
            }
        }
    }

    void Rehash()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        size_t size = old.empty() ? 64 : old.size() * 2;
        slots_.assign(size, Slot{0, -1, -1});
        size_t mask = size - 1;
        for (const Slot& s : old) {
            if (s.length < 0)
                continue;
            size_t i = (size_t)s.hash & mask;
            while (slots_[i].length >= 0)
                i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    const char* text_;
    bool ignoreCase_;
    bool indexed_ = false;
    void Reserve()
    {
        size_t capacity = capacity_ ? capacity_ * 2 : 256;
        void* p = std::realloc(open_, sizeof(Open) * capacity);
        if (!p)
            throw std::bad_alloc();
        open_ = static_cast<Open*>(p);
        capacity_ = capacity;
    }

    Open* open_ = nullptr;   // plain records: grown by realloc
    // Counted in size_t: the parse loop's stores of 32-bit record fields
    // then cannot touch them, and the compiler keeps them at hand.
    size_t size_ = 0;
    size_t capacity_ = 0;
    std::vector<KeyNode> keys_;
    std::vector<Slot> slots_;
    int32_t used_ = 0;
    int64_t work_ = 0;
};

// A start tag whose name starts at `pos + 1` (a name-start byte other than
// NUL), read by the tokenizer's rules for the usual case: returns the offset
// of its closing ">" and sets `nameEnd` and `emptyElement`; returns `end`
// when the tag does not end inside the text or its name holds a NUL (the
// tokenizer reads it then).
XML_ALWAYS_INLINE inline int32_t ScanStartTag(const char* d, int32_t pos, int32_t end, int32_t& nameEnd,
                                              bool& emptyElement)
{
    int32_t q = pos + 2;
    while (!kTagNameStops.c[(unsigned char)d[q]])
        ++q;
    nameEnd = q;
    emptyElement = false;
    if (d[q] == '\0')
        return end;   // a NUL in the name, or the end
    if (d[q] == '>')
        return q;     // no attributes
    if (d[q] == '/' && d[q + 1] == '>') {
        emptyElement = true;
        return q + 1;
    }
    Attr st = A_NONE;
    while (q < end) {
        while (q < end && d[q] != '=' && d[q] != '>')
            ++q;
        if (q >= end || d[q] == '>')
            break;
        if (d[q - 1] == '=') {   // "=" right after "=" opens nothing
            ++q;
            continue;
        }
        st = A_AFTER_EQ;
        ++q;
        while (q < end && Is((unsigned char)d[q], C_WS))
            ++q;
        if (q >= end || d[q] == '>')
            break;
        const char v = d[q];
        if (v == '"' || v == '\'') {
            ++q;
            while (q < end && d[q] != v)
                ++q;
            if (q >= end)
                break;
            ++q;
            st = A_NONE;
            continue;
        }
        st = A_UNQUOTED;
        ++q;
        while (q < end && !Is((unsigned char)d[q], C_UNQ_VALUE_END))
            ++q;
        if (q >= end || d[q] == '>')
            break;
        ++q;
        st = A_NONE;
    }
    emptyElement = q < end && q - 1 >= nameEnd && d[q - 1] == '/' &&
                   (q - 2 < nameEnd || st != A_UNQUOTED || Is((unsigned char)d[q - 2], C_BEFORE_SLASH));
    return q;
}

// An end tag at `pos` that names the open element `top` exactly, the name
// followed by a tag-name end: the offset of its ">", else -1 (also when
// the ">" is not inside the text).
XML_ALWAYS_INLINE inline int32_t MatchEndTag(const char* d, int32_t pos, int32_t end, int32_t nameOffset,
                                             int32_t nameLength)
{
    const char* const dEnd = d + end;
    const int32_t q = pos + 2 + nameLength;
    if (q >= end || !Is((unsigned char)d[q], C_TAGNAME_END) || !SameBytes(d + pos + 2, d + nameOffset, nameLength, dEnd))
        return -1;
    const int32_t gt = d[q] == '>' ? q : (int32_t)(xmlscan::FindByte(d + q, dEnd, '>') - d);
    return gt < end ? gt : -1;
}

// A comment at `pos` ("<!--"): it ends at the first ">" after "<!--" that
// follows "--" (that of "<!--" counts). The offset of that ">", or `end`.
XML_ALWAYS_INLINE inline int32_t ScanComment(const char* d, int32_t pos, int32_t end)
{
    const char* const dEnd = d + end;
    const char* g = d + pos + 4;
    for (;;) {
        g = xmlscan::FindByte(g, dEnd, '>');
        if (g == dEnd || (g[-1] == '-' && g[-2] == '-'))
            break;
        ++g;
    }
    return (int32_t)(g - d);
}

// The record of a new element `n` read at `nodeStart`, linked as the last
// child of `parent`, whose first and last child so far are `curFirst` and
// `curLast` (both updated). An element left open gets its length and its
// end-tag length when its end tag comes or when it is left unended.
XML_ALWAYS_INLINE inline void WriteNewRecord(ElementRecord& r, int32_t n, int32_t nodeStart, int32_t nodeLength,
                                             bool emptyElement, int32_t parent, ElementRecord* parentRec,
                                             int32_t& curFirst, int32_t& curLast, ElementRecord* const* segs)
{
    auto rec = [segs](int32_t i) -> ElementRecord& {
        return segs[i >> CElementArray::kSegmentShift][i & (CElementArray::kSegmentSize - 1)];
    };
    r.start = nodeStart;
    r.startTagLength = nodeLength;
    if (emptyElement) {
        r.length = nodeLength;
        r.endTagLength = 0;
    }
    r.parent = parent;
    r.firstChild = 0;
    r.next = 0;
    if (curFirst == 0) {
        r.flags = XMLELEM_FIRST_CHILD;
        r.prev = n;
        parentRec->firstChild = n;
        curFirst = n;
    } else {
        r.flags = 0;
        r.prev = curLast;
        rec(curLast).next = n;
        rec(curFirst).prev = n;
    }
    curLast = n;
}

// Leaves the open elements at `open[keep + 1 .. top]` unended: each keeps
// its start tag only, and their children follow them as children of the
// element at `keep` (or of the document level). The caller pops them.
XML_ALWAYS_INLINE inline void UnendEntries(const OpenStack::Open* open, int32_t top, int32_t keep,
                                           ElementRecord* const* segs, int64_t& work)
{
    auto at = [segs](int32_t i) -> ElementRecord& {
        return segs[i >> CElementArray::kSegmentShift][i & (CElementArray::kSegmentSize - 1)];
    };
    const int32_t target = keep >= 0 ? open[keep].element : 0;
    ElementRecord& t = keep >= 0 ? *open[keep].rec : at(0);
    // The innermost element's last child (or itself) ends the moved run.
    const ElementRecord& innermost = *open[top].rec;
    const int32_t runLast = innermost.firstChild ? at(innermost.firstChild).prev : open[top].element;
    for (int32_t i = keep + 1; i <= top; ++i) {
        ++work;
        const OpenStack::Open& o = open[i];
        ElementRecord& r = *o.rec;
        const int32_t c = r.firstChild;
        r.endTagLength = 0;
        r.length = r.startTagLength;
        r.flags |= XMLELEM_NO_END_TAG;
        r.firstChild = 0;
        r.next = c;   // its children follow it; the last of them is the next open one
        if (c) {
            ElementRecord& first = at(c);
            first.prev = o.element;
            first.flags &= ~XMLELEM_FIRST_CHILD;
            for (int32_t k = c; k; k = at(k).next) {
                ++work;
                at(k).parent = target;
            }
        }
    }
    at(t.firstChild).prev = runLast;
}

// The parse loop's state, as it hands it to ReadCommonNodes and takes it
// back.
struct LoopState {
    int32_t pos;
    int32_t nextNew;     // the next record never handed out
    int32_t freshEnd;    // records from `fresh` on are at hand up to this one
    int32_t parent;      // the innermost open element (0: the document level)
    int32_t curFirst;    // its first and its last child so far
    int32_t curLast;
    ElementRecord* fresh;
    ElementRecord* parentRec;
};

// Reads the common nodes from `st.pos` on exactly as the parse loop does:
// start tags, end tags naming the innermost open element, character data
// up to the next "<", and comments. It stops before anything else, before a
// node that does not end inside the text, before a start tag that needs a
// record or a stack entry not at hand, and when no "<" follows; the loop
// reads on from there. It calls nothing, so that its state stays in
// registers. Names compare exactly: not for documents that ignore case, nor
// while the open stack is indexed.
XML_NOINLINE void ReadCommonNodes(LoopState& st, const char* d, int32_t end, OpenStack& stack,
                                  ElementRecord* const* segs, bool reportFull)
{
    const char* const dEnd = d + end;
    OpenStack::Frame f = stack.Get();
    int32_t pos = st.pos;
    int32_t nextNew = st.nextNew;
    const int32_t freshEnd = st.freshEnd;
    int32_t parent = st.parent;
    int32_t curFirst = st.curFirst;
    int32_t curLast = st.curLast;
    ElementRecord* fresh = st.fresh;
    ElementRecord* parentRec = st.parentRec;
    // The end tag at `pos` whose ">" is at `gt` closes the top element.
    auto closeTop = [&](int32_t gt) XML_ALWAYS_INLINE {
        const OpenStack::Open& top = f.open[f.size - 1];
        ElementRecord& r = *top.rec;
        r.length = gt + 1 - r.start;
        r.endTagLength = gt + 1 - pos;
        curFirst = top.outerFirst;
        curLast = top.element;
        --f.size;
        if (f.size) {
            parent = f.open[f.size - 1].element;
            parentRec = f.open[f.size - 1].rec;
        } else {
            parent = 0;
            parentRec = &segs[0][0];
        }
        pos = gt + 1;
    };
    while (pos < end) {
        if (d[pos] != '<') {
            const char* lt = xmlscan::FindByte(d + pos + 1, dEnd, '<');
            if (lt == dEnd)
                break;
            pos = (int32_t)(lt - d);
            continue;
        }
        const unsigned char c2 = (unsigned char)d[pos + 1];
        if (c2 == '/') {
            if (f.size) {
                const OpenStack::Open& top = f.open[f.size - 1];
                const int32_t gt = MatchEndTag(d, pos, end, top.nameOffset, top.nameLength);
                if (gt >= 0) {
                    closeTop(gt);
                    continue;
                }
            }
            // An end tag that names another open element or none. Once the
            // report is full nothing is reported: a lone end tag and an end
            // tag that leaves one element unended are read here.
            if (!reportFull)
                break;
            int32_t q = pos + 2;
            while (!kTagNameStops.c[(unsigned char)d[q]])
                ++q;
            if (d[q] == '\0')
                break;
            const int32_t gt = d[q] == '>' ? q : (int32_t)(xmlscan::FindByte(d + q, dEnd, '>') - d);
            if (gt >= end)
                break;
            const int32_t size = (int32_t)f.size;
            const int32_t direct = size < OpenStack::kDirect ? size : OpenStack::kDirect;
            int32_t at = -1;
            for (int32_t i = size - 1; i >= size - direct; --i) {
                if (NameMatches(d + f.open[i].nameOffset, f.open[i].nameLength, d + pos + 2, q - pos - 2)) {
                    at = i;
                    break;
                }
            }
            if (at < 0) {
                if (size > OpenStack::kDirect)
                    break;   // the stack's index may know it
                segs[0][0].flags |= XMLELEM_ILL_FORMED;
                pos = gt + 1;
                continue;
            }
            if (at < size - 2)
                break;
            if (at == size - 2) {
                segs[0][0].flags |= XMLELEM_ILL_FORMED;
                UnendEntries(f.open, size - 1, at, segs, stack.Work());
                f.size = (size_t)at + 1;
            }
            closeTop(gt);
            continue;
        }
        if (c2 == '!' && d[pos + 2] == '-' && d[pos + 3] == '-') {
            const int32_t gt = ScanComment(d, pos, end);
            if (gt >= end)
                break;
            pos = gt + 1;
            continue;
        }
        if (!Is(c2, C_NAME_START))   // (NUL starts no name)
            break;
        int32_t nameEnd;
        bool emptyElement;
        const int32_t gt = ScanStartTag(d, pos, end, nameEnd, emptyElement);
        if (gt >= end || nextNew >= freshEnd || (!emptyElement && f.size == f.capacity))
            break;
        const int32_t n = nextNew++;
        ElementRecord& r = *fresh++;
        WriteNewRecord(r, n, pos, gt + 1 - pos, emptyElement, parent, parentRec, curFirst, curLast, segs);
        if (!emptyElement) {
            OpenStack::Fill(f.open[f.size++], &r, n, pos + 1, nameEnd - pos - 1, curFirst);
            parent = n;
            parentRec = &r;
            curFirst = curLast = 0;
        }
        pos = gt + 1;
    }
    stack.Set(f);
    st.pos = pos;
    st.nextNew = nextNew;
    st.parent = parent;
    st.curFirst = curFirst;
    st.curLast = curLast;
    st.fresh = fresh;
    st.parentRec = parentRec;
}

} // namespace

int32_t CXmlDocument::ParseElement(CXmlToken& token)
{
    token.pos = 0;
    const bool ignoreCase = (docFlags & XMLDOC_IGNORE_CASE) != 0;
    OpenStack stack(text.data(), ignoreCase);
    XmlNodeInfo node;
    int32_t parent = 0;   // the current open element, 0 = the document level
    // The first and the last child of `parent` so far: linking a new element
    // needs no walk through the records.
    int32_t curFirst = 0, curLast = 0;

    // Unends every open element above stack index `keep` (-1: all of them);
    // `closeAt` is the offset reported as offset2. Their children move up to
    // the element at `keep` (or the document level). It is called out of
    // line: it sees none of the hot loop's locals. (Recovery that reports
    // nothing is mostly done by ReadCommonNodes.)
    auto unendAbove = [this, &stack](int32_t keep, int32_t closeAt) XML_NOINLINE {
        const int32_t top = stack.Size() - 1;
        if (top <= keep)
            return;
        ElementRecord* const* segs = elements.Segments();
        auto at = [segs](int32_t i) -> ElementRecord& {
            return segs[i >> CElementArray::kSegmentShift][i & (CElementArray::kSegmentSize - 1)];
        };
        at(0).flags |= XMLELEM_ILL_FORMED;
        for (int32_t i = top; i > keep && resultReport.size() < kReportCapBytes; --i) {
            std::string name(text, (size_t)stack[i].nameOffset, (size_t)stack[i].nameLength);
            AddResult(resultReport, "unended_start_tag", name.c_str(), 0, stack[i].rec->start, closeAt);
        }
        UnendEntries(&stack[0], top, keep, segs, stack.Work());
        stack.PopTo(keep + 1);
    };

    // Nodes the loop below does not read itself go to ParseNode, out of the
    // hot loop's way.
    struct SlowNode {
        int type;
        int32_t nameAt, nameLen;
        bool emptyElement;
    };
    auto slowNode = [&token, &node](int32_t at) XML_NOINLINE {
        token.pos = at;
        SlowNode r;
        r.type = token.ParseNode(node);
        r.nameAt = token.tokenStart;
        r.nameLen = token.TokenLength();
        r.emptyElement = (node.nodeFlags & XMLNODE_EMPTY_ELEMENT) != 0;
        return r;
    };
    auto loneEndTag = [this](const char* name, int32_t length, int32_t at) XML_NOINLINE {
        elements[0].flags |= XMLELEM_ILL_FORMED;
        if (resultReport.size() < kReportCapBytes)
            AddResult(resultReport, "lone_end_tag", std::string(name, (size_t)length).c_str(), 0, at);
    };
    auto malformed = [this, &node]() XML_NOINLINE {
        elements[0].flags |= XMLELEM_ILL_FORMED;
        // Hand the tokenizer's new events on, one by one.
        size_t from = node.reportMark;
        while (from < node.report.size()) {
            size_t endEvent = node.report.find("/>", from);
            size_t to = endEvent == std::string::npos ? node.report.size() : endEvent + 2;
            if (resultReport.size() < kReportCapBytes)
                resultReport.append(node.report, from, to - from);
            from = to;
        }
        node.reportMark = node.report.size();
    };

    // The hot state lives in locals: the text, its end, the cursor and the
    // next record never handed out. Start tags, end tags, white space,
    // character data and comments are read here as ParseNode reads them;
    // every other node (and any of these whose end is not in the text) goes
    // to ParseNode. Each kind of node is finished where it is read, so that
    // the state stays in registers.
    // The text is the document's own string: the byte at `end` is its NUL.
    const char* const d = text.data();
    const int32_t end = (int32_t)text.size();
    const char* const dEnd = d + end;
    int32_t pos = 0;
    int32_t nextNew = nextNewPos;
    ElementRecord* const* segs = elements.Segments();   // changes only when the array grows
#define rec(i) (segs[(i) >> CElementArray::kSegmentShift][(i) & (CElementArray::kSegmentSize - 1)])
    // New records are handed out from `fresh` on while `nextNew` stays below
    // `freshEnd`: the records available in the segment of `nextNew`.
    ElementRecord* fresh = nullptr;
    int32_t freshEnd = 0;
    auto freshRun = [&]() XML_ALWAYS_INLINE {
        const int32_t segmentEnd = (nextNew | (CElementArray::kSegmentSize - 1)) + 1;
        freshEnd = nextNew < elements.Size() ? std::min(elements.Size(), segmentEnd) : nextNew;
        fresh = nextNew < freshEnd ? &rec(nextNew) : nullptr;
    };
    freshRun();
    // The record of `parent`.
    ElementRecord* parentRec = &rec(0);

    // A start tag: its record, linked as the last child of `parent`; unless
    // it is an empty-element tag it becomes the open parent.
    auto openElement = [&](int32_t nodeStart, int32_t nodeLength, int32_t nameAt, int32_t nameLen,
                           bool emptyElement) XML_ALWAYS_INLINE {
        // A record never handed out while there is room, else the general
        // rule (the free list is empty during a parse).
        int32_t n;
        ElementRecord* rp;
        if (nextNew < freshEnd) {
            n = nextNew++;
            rp = fresh++;
        } else {
            // The last segment's records may move as it grows.
            const int32_t lastSegment = (elements.Size() - 1) >> CElementArray::kSegmentShift;
            const ElementRecord* lastBefore = elements.Segments()[lastSegment];
            nextNewPos = nextNew;
            n = AllocElement();
            nextNew = nextNewPos;
            segs = elements.Segments();
            if (segs[lastSegment] != lastBefore) {
                stack.Repoint(elements);
                parentRec = &rec(parent);
            }
            rp = &rec(n);
            freshRun();
        }
        WriteNewRecord(*rp, n, nodeStart, nodeLength, emptyElement, parent, parentRec, curFirst, curLast, segs);
        if (!emptyElement) {
            stack.Push(rp, n, nameAt, nameLen, curFirst);
            parent = n;
            parentRec = rp;
            curFirst = curLast = 0;
        }
    };
    // The end tag closes the open element at stack index `at` (the ones
    // above it are left unended first).
    auto closeElement = [&](int32_t at, int32_t nodeStart, int32_t nodeLength) XML_ALWAYS_INLINE {
        if (at != stack.Size() - 1)
            unendAbove(at, nodeStart + 1);
        // The record is only written here: what the close needs of it was
        // kept on the stack.
        const OpenStack::Open& o = stack[at];
        ElementRecord& r = *o.rec;
        r.length = nodeStart + nodeLength - (o.nameOffset - 1);
        r.endTagLength = nodeLength;
        // The closed element is the last child of its parent.
        curFirst = o.outerFirst;
        curLast = o.element;
        if (at > 0) {
            parent = stack[at - 1].element;
            parentRec = stack[at - 1].rec;
        } else {
            parent = 0;
            parentRec = &rec(0);
        }
        stack.Pop();
    };
    // An end tag whose name was not yet matched.
    auto endTag = [&](int32_t nodeStart, int32_t nodeLength, int32_t nameAt, int32_t nameLen) XML_ALWAYS_INLINE {
        const int32_t depth = stack.Size();
        int32_t at = -1;
        if (depth) {
            const OpenStack::Open& top = stack.Top();
            bool same = !ignoreCase && top.nameLength == nameLen;
            if (same) {
                const char* a = d + top.nameOffset;
                const char* b = d + nameAt;
                for (int32_t i = 0; i < nameLen; ++i) {
                    if (a[i] != b[i]) {
                        same = false;
                        break;
                    }
                }
            }
            at = same ? depth - 1 : stack.Find(d + nameAt, nameLen);
        }
        if (at >= 0)
            closeElement(at, nodeStart, nodeLength);
        else
            loneEndTag(d + nameAt, nameLen, nodeStart);
    };

    // The common nodes are read by ReadCommonNodes; the node it stops at is
    // read here. When it reads nothing, the next few tags are read here
    // before it is asked again.
    int32_t plainPause = 0;
    while (pos < end) {
        if (d[pos] == '<' && !ignoreCase) {
            if (plainPause) {
                --plainPause;
            } else if (!stack.Indexed()) {
                LoopState st{pos, nextNew, freshEnd, parent, curFirst, curLast, fresh, parentRec};
                ReadCommonNodes(st, d, end, stack, segs, resultReport.size() >= kReportCapBytes);
                if (st.pos == pos)
                    plainPause = 8;
                pos = st.pos;
                nextNew = st.nextNew;
                parent = st.parent;
                curFirst = st.curFirst;
                curLast = st.curLast;
                fresh = st.fresh;
                parentRec = st.parentRec;
                if (pos >= end)
                    break;
            }
        }
        const int32_t nodeStart = pos;
        const unsigned char c = (unsigned char)d[pos];
        if (c == '<') {
            // d[pos + 1] may be the NUL at the end: it starts nothing.
            const unsigned char c2 = (unsigned char)d[pos + 1];
            if (Is(c2, C_NAME_START)) {   // (NUL starts no name)
                int32_t nameEnd;
                bool emptyElement;
                const int32_t q = ScanStartTag(d, pos, end, nameEnd, emptyElement);
                if (q < end) {
                    pos = q + 1;
                    openElement(nodeStart, pos - nodeStart, nodeStart + 1, nameEnd - nodeStart - 1, emptyElement);
                    continue;
                }
            } else if (c2 == '/') {
                // Mostly the end tag names the innermost open element.
                if (stack.Size() && !ignoreCase) {
                    const OpenStack::Open& top = stack.Top();
                    const int32_t gt = MatchEndTag(d, pos, end, top.nameOffset, top.nameLength);
                    if (gt >= 0) {
                        pos = gt + 1;
                        closeElement(stack.Size() - 1, nodeStart, pos - nodeStart);
                        continue;
                    }
                }
                int32_t q = pos + 2;
                while (!kTagNameStops.c[(unsigned char)d[q]])
                    ++q;
                // (A NUL in the name, or the end: ParseNode reads it.)
                if (d[q] != '\0') {
                    const int32_t gt = d[q] == '>' ? q : (int32_t)(xmlscan::FindByte(d + q, dEnd, '>') - d);
                    if (gt < end) {
                        pos = gt + 1;
                        endTag(nodeStart, pos - nodeStart, nodeStart + 2, q - nodeStart - 2);
                        continue;
                    }
                }
            } else if (c2 == '!' && d[pos + 2] == '-' && d[pos + 3] == '-') {
                const int32_t gt = ScanComment(d, pos, end);
                if (gt < end) {
                    pos = gt + 1;
                    continue;
                }
            }
        } else if (Is(c, C_WS)) {
            const int32_t q = (int32_t)(xmlscan::SkipWhite(d + pos + 1, dEnd) - d);
            if (q < end) {
                if (d[q] == '<') {
                    pos = q;   // white space
                    continue;
                }
                // Character data that starts with white space: the byte
                // after the white space belongs to it whatever it is.
                const int32_t r = (int32_t)(xmlscan::FindEither(d + q + 1, dEnd, '<', '>') - d);
                if (r < end) {
                    pos = d[r] == '>' ? r + 1 : r;
                    continue;
                }
            }
        } else {
            const int32_t q = (int32_t)(xmlscan::FindEither(d + pos + 1, dEnd, '<', '>') - d);
            if (q < end) {
                pos = d[q] == '>' ? q + 1 : q;
                continue;
            }
        }

        // Everything else, by the tokenizer's rules.
        const SlowNode sn = slowNode(pos);
        pos = token.pos;
        if (sn.type == XMLNODE_ELEMENT)
            openElement(nodeStart, pos - nodeStart, sn.nameAt, sn.nameLen, sn.emptyElement);
        else if (sn.type == XMLNODE_END_TAG)
            endTag(nodeStart, pos - nodeStart, sn.nameAt, sn.nameLen);
        else if (sn.type == XMLNODE_ERROR)
            malformed();
        else if (sn.type == XMLNODE_END)
            break;
        // Text, white space, comments, processing instructions, CDATA
        // sections and document type declarations are passed over.
    }
#undef rec
    // Nothing is left.
    nextNewPos = nextNew;
    token.pos = pos;
    unendAbove(-1, (int32_t)text.size());
    recoveryWork = stack.Work();
    // The first element met is the first record handed out (the free list
    // is empty during a parse), if there was one.
    return nextNew > 1 ? 1 : 0;
}

bool CXmlDocument::ParseDocument()
{
    ClearPositions();
    ResetIndex();
    if (!text.empty()) {
        CXmlToken token(text, docFlags);
        int32_t root = ParseElement(token);
        elements[0].length = (int32_t)text.size();
        if (!root) {
            AddResult(resultReport, "no_root_element", nullptr, 0, -1);
        } else {
            elements[0].firstChild = root;
            if (elements[root].next)
                AddResult(resultReport, "root_has_sibling", nullptr, 0, -1);
        }
    }
    ClearPositions();
    return IsWellFormed();
}
