// Escaping, character references and Base64 of the XML document class.
#include "XmlDocument.h"
#include "XmlTextConversion.h"

#include <climits>
#include <cstring>

namespace {

// The five entity texts that escaping writes.
struct EscapeEntry {
    char character;
    const char* text;
    size_t length;
};
// Each character appears once, so the lookup loop in AppendEscapedText stops at its only match.
// The length excludes the terminator, so append needs no strlen.
const EscapeEntry EscapeTable[] = {
    {'<', "&lt;", 4}, {'&', "&amp;", 5}, {'>', "&gt;", 4}, {'"', "&quot;", 6}, {'\'', "&apos;", 6},
};

// Named references: 130 buckets of entries "<len:1><code point:4><name>", a
// name in bucket (sum of its lower-cased characters) % 130; of two names
// differing only in case, the one with capitals comes first.
constexpr int ENTITY_BUCKETS = 130;
// Each entry's name length is one digit, so no name is longer than 9 characters. Entries are
// packed with no separator: LookupEntity steps from one to the next by 5 plus that length.
const char* const EntityTable[ENTITY_BUCKETS] = {
    "60216Oslash60217Ugrave60248oslash60249ugrave",
    "60221Yacute50937Omega60253yacute50969omega58968lceil",
    "50206Icirc50916Delta50238icirc50948delta68472weierp",
    "40185sup1",
    "40178sup268970lfloor",
    "50922Kappa60164curren40179sup358212mdash50954kappa",
    "58211ndash59830diams",
    "68855otimes58969rceil",
    "50212Ocirc50338OElig50244ocirc50339oelig58482trade",
    "50197Aring50931Sigma50229aring50963sigma",
    "50180acute50732tilde68971rfloor",
    "68249lsaquo",
    "68201thinsp58734infin",
    "50161iexcl",
    "50219Ucirc50920Theta50251ucirc50952theta",
    "58254oline",
    "58260frasl68727lowast",
    "60191iquest68250rsaquo59827clubs",
    "50181micro58629crarr",
    "58222bdquo",
    "",
    "58243Prime60177plusmn58242prime",
    "40914Beta40946beta",
    "",
    "",
    "",
    "50171laquo50215times",
    "40710circ",
    "49001lang",
    "40175macr58220ldquo",
    "50163pound40182para48476real",
    "",
    "50187raquo58713notin",
    "50223szlig50978upsih48773cong",
    "58218sbquo58776asymp58801equiv49002rang",
    "50222THORN48659dArr50254thorn58221rdquo40402fnof48595darr",
    "40162cent58722minus",
    "40170ordf58707exist",
    "",
    "40921Iota48660hArr40953iota48596harr58709empty",
    "",
    "40196Auml40167sect40228auml48226bull48838sube",
    "",
    "48656lArr48592larr58853oplus",
    "30176deg40186ordm58216lsquo",
    "40203Euml40160nbsp40235euml48712isin40039apos",
    "40918Zeta40950zeta",
    "48195emsp48719prod38743and",
    "30935Chi48194ensp30967chi38745cap",
    "40207Iuml48658rArr40239iuml48594rarr48706part48869perp",
    "58217rsquo38736ang48836nsub",
    "",
    "48657uArr48593uarr48901sdot",
    "40169copy48364euro",
    "30919Eta30951eta",
    "40214Ouml40246ouml48839supe",
    "",
    "",
    "30174reg30038amp",
    "48733prop",
    "",
    "30208ETH40220Uuml30934Phi30240eth40252uuml30966phi",
    "",
    "",
    "",
    "40376Yuml40255yuml",
    "",
    "40034quot48204zwnj",
    "38746cup68756there4",
    "30929Rho30961rho38764sim",
    "30932Tau30964tau38834sub",
    "38206lrm38207rlm38747int",
    "30936Psi30165yen30968psi",
    "",
    "30168uml28805ge",
    "30982piv",
    "",
    "30172not",
    "",
    "28804le",
    "30173shy",
    "38721sum28800ne39674loz",
    "",
    "",
    "38835sup",
    "28715ni",
    "",
    "20928Pi38205zwj20960pi",
    "",
    "60923Lambda20062gt60955lambda",
    "",
    "",
    "60199Ccedil60231ccedil",
    "",
    "20060lt",
    "20926Xi20958xi28744or",
    "20924Mu20956mu",
    "20925Nu20957nu",
    "68225Dagger68224dagger",
    "80977thetasym",
    "",
    "",
    "",
    "78501alefsym",
    "",
    "",
    "",
    "60193Aacute60195Atilde60225aacute60227atilde",
    "",
    "70927Omicron60247divide70959omicron",
    "60192Agrave60224agrave",
    "60201Eacute60233eacute60962sigmaf",
    "70917Epsilon70949epsilon",
    "",
    "60200Egrave60232egrave",
    "60205Iacute60237iacute",
    "",
    "",
    "60204Igrave60236igrave68230hellip",
    "60166brvbar",
    "60209Ntilde60241ntilde68704forall58711nabla69824spades",
    "60211Oacute60213Otilde60183middot60189frac1260243oacute60245otilde",
    "",
    "50184cedil60188frac14",
    "50194Acirc50198AElig60210Ograve50226acirc50230aelig60242ograve",
    "50915Gamma60190frac3450947gamma58465image58730radic",
    "60352Scaron60353scaron",
    "60218Uacute60250uacute69829hearts",
    "50202Ecirc50913Alpha70933Upsilon50234ecirc50945alpha70965upsilon",
    "68240permil",
};

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }
// Folds only ASCII A to Z, so bytes of multi-byte UTF-8 pass through unchanged, both when
// bucketing and when comparing names.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// These are the four XML blank characters, used for trimming. Vertical tab and form feed, which
// ReadNumber skips, are not among them.
inline bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Length of the character reference at `p` ("&" ... ";"), 0 when none.
size_t ReferenceLength(const char* p)
{
    // Reads the bytes as unsigned so that every byte from 0x80 up counts as a name character.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    unsigned char c = s[1];
    // A reference may start with '#', ':', '_', a letter or a non-ASCII byte, but not a digit;
    // "&;" and "& " give 0.
    if (!(c == '#' || c == ':' || c == '_' || IsLetter(c) || c >= 0x80))
        return 0;
    size_t i = 2;
    // '#' is accepted only as the first character. For "&#x41;", i runs over x, 4 and 1, stops at
    // ';' when i is 5, and the length returned is 6.
    for (;; ++i) {
        c = s[i];
        if (c == '-' || c == '.' || c == ':' || c == '_' || IsDigit(c) || IsLetter(c) || c >= 0x80)
            continue;
        break;
    }
    // The name is not checked against known entities, so "&foo;" also counts as a reference.
    return s[i] == ';' ? i + 1 : 0;
}

// Code point of a named reference, 0 when the name is not known.
int LookupEntity(const char* name, size_t length)
{
    // Uses the same bucket rule as the table. For "lt", 108 + 116 = 224, and 224 % 130 = 94 picks
    // the bucket.
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += U8(Lower(name[i]));
    int folded = 0;
    for (const char* e = EntityTable[sum % ENTITY_BUCKETS]; *e;) {
        size_t n = static_cast<size_t>(e[0] - '0');
        const char* entryName = e + 5;
        if (n == length) {
            // The four digits after the length are the code point, read in decimal.
            int cp = (e[1] - '0') * 1000 + (e[2] - '0') * 100 + (e[3] - '0') * 10 + (e[4] - '0');
            if (std::memcmp(entryName, name, n) == 0)
                return cp;
            // An exact match returns at once. Otherwise the first entry equal when case is ignored
            // is kept. Because capitals come first in a bucket, "OMEGA" gets the entry of the
            // capitalised name.
            if (folded == 0) {
                size_t i = 0;
                while (i < n && Lower(entryName[i]) == Lower(name[i]))
                    ++i;
                if (i == n)
                    folded = cp;
            }
        }
        e += 5 + n;
    }
    return folded;
}

// Reads a number the way strtol does (blanks, a sign, digits); no digits: 0.
// Values beyond the range of code points come back as -1.
long ReadNumber(const char* p, const char* end, int base)
{
    // Skips the same blanks as isspace in the C locale.
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    long value = 0;
    for (; p < end; ++p) {
        int d;
        unsigned char c = U8(*p);
        if (IsDigit(c))
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // Once past U+10FFFF the value stops growing, so it cannot overflow long. The remaining
        // digits are still consumed. Its largest value is 0x10FFFF * 16 + 15.
        if (value > 0x10FFFF)
            continue;  // keeps reading the digits, already out of range
        value = value * base + d;
    }
    // Decimal "1114112" is one above 1114111 (0x10FFFF), so it gives -1. A negative result such as
    // "-5" comes back as -5; IsWritableCodePoint rejects both.
    if (value > 0x10FFFF)
        return -1;
    return negative ? -value : value;
}

// A code point that can be written as UTF-8 text: no zero, no surrogate,
// nothing beyond U+10FFFF.
bool IsWritableCodePoint(long cp)
{
    // Zero, every negative value, out-of-range results and no-digit results all fail here, so the
    // '&' is kept literally.
    return cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

} // namespace

// A null input gives an empty string. The length comes from strlen, so the text ends at its first
// zero byte.
std::string CXmlDocument::EscapeText(const char* plain, uint32_t flags)
{
    std::string out;
    if (plain == nullptr)
        return out;
    AppendEscapedText(out, plain, std::strlen(plain), flags);
    return out;
}

void CXmlDocument::AppendEscapedText(std::string& out, const char* plain, size_t length, uint32_t flags)
{
    // The extra tenth plus 7 is only a guess. When there are more escapes than that, append simply
    // grows the string.
    out.reserve(out.size() + length + length / 10 + 7);
    const bool quotes = (flags & XMLESC_QUOTES) != 0;
    const bool keep = (flags & XMLESC_KEEP_REFERENCES) != 0;
    // run is the start of the stretch not yet copied. Plain characters are appended in one call,
    // never byte by byte.
    const char* run = plain;
    const char* const end = plain + length;
    for (const char* p = plain; p < end; ++p) {
        char c = *p;
        // Quote characters are escaped only when XMLESC_QUOTES is set.
        if (c != '<' && c != '&' && c != '>' && !(quotes && (c == '"' || c == '\'')))
            continue;
        // With XMLESC_KEEP_REFERENCES, an existing reference such as "&amp;" or "&#60;" stays
        // inside the run unchanged instead of becoming "&amp;amp;".
        if (c == '&' && keep) {
            size_t ref = ReferenceLength(p);
            if (ref) {
                // ref - 1, because the loop's ++p steps past the ';'.
                p += ref - 1;
                continue;
            }
        }
        // Flushes the pending plain text before writing the entity, so the output keeps the
        // input's order.
        out.append(run, static_cast<size_t>(p - run));
        for (const EscapeEntry& e : EscapeTable)
            if (e.character == c) {
                out.append(e.text, e.length);
                break;
            }
        run = p + 1;
    }
    // Copies the text after the last escaped character; when nothing was escaped, this is the
    // whole input.
    out.append(run, static_cast<size_t>(end - run));
}

std::string CXmlDocument::UnescapeText(uint32_t flags, const char* escaped, int length)
{
    std::string out;
    if (escaped == nullptr)
        return out;
    // A negative length means the text ends at its first zero byte.
    size_t n = length < 0 ? std::strlen(escaped) : static_cast<size_t>(length);
    out.reserve(n);
    const bool collapse = (flags & XMLDOC_COLLAPSE_WHITESPACE) != 0;
    // Collapsing implies trimming, since both rely on the same mark.
    const bool trim = collapse || (flags & XMLDOC_TRIM_WHITESPACE) != 0;
    const char* p = escaped;
    const char* end = escaped + n;
    // mark is -1 before any non-blank output, so leading blanks are dropped. It is 0 after
    // non-blank output. It is otherwise the output size where the current blank run began, so the
    // run can be cut at the end. Collapsing " a \t b " gives "a b".
    long mark = -1;
    while (p < end) {
        char c = *p;
        if (c == '&') {
            // The name: up to 9 characters below 0x80, then ";".
            size_t nameLength = 0;
            bool found = false;
            // Looks at most 10 bytes past '&', so a name has at most 9 characters. Any non-ASCII
            // byte ends the search without a match.
            for (size_t i = 1; i <= 10 && p + i < end; ++i) {
                unsigned char ch = U8(p[i]);
                if (ch == ';') {
                    nameLength = i - 1;
                    found = true;
                    break;
                }
                if (ch >= 0x80)
                    break;
            }
            long cp = 0;
            // "&;" has an empty name, so cp stays 0 and the '&' is written literally.
            if (found && nameLength > 0) {
                const char* name = p + 1;
                const char* nameEnd = name + nameLength;
                if (name[0] == '#') {
                    // "&#x41;" and "&#X41;" read "41" in base 16 as 65, and "&#65;" reads 65 in
                    // decimal; all three give "A".
                    if (nameLength > 1 && (name[1] == 'x' || name[1] == 'X'))
                        cp = ReadNumber(name + 2, nameEnd, 16);
                    else
                        cp = ReadNumber(name + 1, nameEnd, 10);
                } else {
                    cp = LookupEntity(name, nameLength);
                }
            }
            if (IsWritableCodePoint(cp)) {
                int len = static_cast<int>(out.size());
                // Four bytes are room for the longest UTF-8 sequence. The string is then cut back
                // to len, the length the conversion leaves, so unused bytes do not remain.
                out.resize(out.size() + 4);
                CTextConversion::CodePointToUtf8(len, static_cast<int>(cp), &out[0]);
                out.resize(static_cast<size_t>(len));
                // Skips '&', the name and ';'.
                p += nameLength + 2;
            } else {
                // For an unknown or unwritable reference, only the '&' is emitted. The rest is
                // read as plain text, so "&bogus;" comes through unchanged.
                out.push_back('&');
                ++p;
            }
            mark = 0;
            continue;
        }
        if (trim && IsWhite(c)) {
            if (mark == 0) {
                mark = static_cast<long>(out.size());
                out.push_back(collapse ? ' ' : c);
            } else if (mark > 0 && !collapse) {
                out.push_back(c);
            }
            ++p;
            continue;
        }
        out.push_back(c);
        mark = 0;
        ++p;
    }
    if (trim && mark > 0)
        out.resize(static_cast<size_t>(mark));
    return out;
}

int CXmlDocument::DecodeBase64(const char* base64, unsigned char* buffer, int size)
{
    if (base64 == nullptr)
        return 0;
    // A size of 0 asks for a buffer size. Line breaks are counted too, so the answer can be larger
    // than needed; for "QUJD" it is 4 / 4 * 3 + 3 = 6.
    if (size == 0) {
        size_t length = std::strlen(base64);
        size_t need = length / 4 * 3 + 3;
        return need > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(need);
    }
    // A negative size or a null buffer decodes nothing.
    if (buffer == nullptr || size < 0)
        return 0;
    int pads = 0;
    int counted = 0;
    uint32_t group = 0;
    int pos = 0;
    for (const char* p = base64; *p; ++p) {
        unsigned char c = U8(*p);
        if (c == '\r' || c == '\n')
            continue;
        uint32_t v;
        if (c == '=') {
            v = 0;
            if (pads < 3)
                ++pads;  // more padding than a group holds stores nothing more
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c >= 0x80) {
            v = 0;
        } else if (c > 0x60) {
            // Lower-case letters: 'a' (97) gives 26. 'A' (65) gives 0 on the next branch, and '0'
            // (48) gives 52 after that.
            v = c - 71u;
        } else if (c >= 'A') {
            v = c - 65u;
        } else if (c >= 0x30) {
            v = c + 4u;
        } else {
            v = 0;
        }
        // Each character adds 6 bits, so four characters fill the 24 bits of a group. For "QQ==",
        // the group's top byte is 65.
        group = (group << 6) | v;
        if (++counted < 4)
            continue;
        // Padding turns into stored bytes dropped from the group's end. With two '=', as in
        // "QQ==", one byte is stored.
        int store = 3 - pads;
        // A group that does not fit makes the whole call return 0, even though earlier groups are
        // already written to the buffer.
        if (pos + store > size)
            return 0;
        unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16), static_cast<unsigned char>(group >> 8),
                                  static_cast<unsigned char>(group)};
        for (int i = 0; i < store; ++i)
            buffer[pos + i] = bytes[i];
        pos += store;
        counted = 0;
        group = 0;
    }
    // Fewer than four characters left at the end store nothing.
    return pos;
}
