/*
 * Implements the narrow-string helpers in two forms. The buffer forms edit a zero-terminated array
 * in place and return nothing or a pointer into it. The standard-string forms edit their argument
 * and return it, so calls can be chained. All case-insensitive work goes through one ASCII fold,
 * so bytes outside A–Z compare exactly. Most buffer routines treat a null buffer, or a NUL as the
 * character to look for, as a request to do nothing.
 */
#include "StringUtil.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Only 'A' to 'Z' are lowered, so a byte above 127 matches only itself.
inline char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when part matches text at its start over part's length, ignoring case.
inline bool MatchesNoCase(const char* text, const char* part)
{
    // The loop ends at part's terminator. Reaching text's end first counts as a mismatch, so an
    // empty part matches at any position.
    for (; *part; ++text, ++part) {
        if (!*text || FoldAscii(*text) != FoldAscii(*part))
            return false;
    }
    return true;
}

inline bool IsLineWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

char* CopyString(char* dest, const char* source, std::size_t destSize)
{
    if (!dest || destSize == 0)
        return dest;
    // Null source yields an empty dest.
    std::size_t n = 0;
    if (source) {
        // The n + 1 bound keeps one slot for the terminator: with destSize 4 and source "hello",
        // dest gets "hel".
        while (n + 1 < destSize && source[n]) {
            dest[n] = source[n];
            ++n;
        }
    }
    dest[n] = '\0';
    return dest;
}

char* CutAtLastChar(char* buffer, char c)
{
    if (!buffer || c == '\0')
        return nullptr;
    // A NUL c is refused above because strrchr would find the terminator itself. The returned
    // pointer now points at the new terminator.
    char* p = std::strrchr(buffer, c);
    if (p)
        *p = '\0';
    return p;
}

void CutAtFirstChar(char* buffer, char c)
{
    if (!buffer || c == '\0')
        return;
    if (char* p = std::strchr(buffer, c))
        *p = '\0';
}

void EraseThroughFirstChar(char* buffer, char c)
{
    if (!buffer || c == '\0')
        return;
    // The tail and its terminator slide left over overlapping memory, hence memmove: "key=val"
    // with '=' becomes "val".
    if (char* p = std::strchr(buffer, c))
        std::memmove(buffer, p + 1, std::strlen(p + 1) + 1);
}

void TrimWhitespace(char* buffer)
{
    if (!buffer)
        return;
    std::size_t len = std::strlen(buffer);
    // The end is trimmed first so that len bounds the leading scan. An all-white buffer ends with
    // len 0 and becomes empty.
    while (len > 0 && IsLineWhite(buffer[len - 1]))
        --len;
    buffer[len] = '\0';
    std::size_t start = 0;
    while (start < len && IsLineWhite(buffer[start]))
        ++start;
    if (start > 0)
        std::memmove(buffer, buffer + start, len - start + 1);
}

void ReplaceChar(char* buffer, char oldChar, char newChar)
{
    if (!buffer || oldChar == '\0')
        return;
    const std::size_t len = std::strlen(buffer);
    for (std::size_t i = 0; i < len; ++i) {
        if (buffer[i] == oldChar)
            buffer[i] = newChar;
    }
}

void RemoveChar(char* buffer, char c)
{
    if (!buffer || c == '\0')
        return;
    // The write position never passes the read position, so compacting in place is sound.
    char* out = buffer;
    for (const char* in = buffer; *in; ++in) {
        if (*in != c)
            *out++ = *in;
    }
    *out = '\0';
}

int CountChar(const char* text, char c)
{
    if (!text || c == '\0')
        return 0;
    int n = 0;
    for (; *text; ++text) {
        if (*text == c)
            ++n;
    }
    return n;
}

char* DuplicateString(const char* text)
{
    if (!text)
        return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

const char* FindNoCase(const char* text, const char* part)
{
    if (!text || !part)
        return nullptr;
    // The match is tried before the end test, so an empty part returns text itself.
    for (const char* p = text;; ++p) {
        if (MatchesNoCase(p, part))
            return p;
        if (!*p)
            return nullptr;
    }
}

char* FindNoCase(char* text, const char* part)
{
    return const_cast<char*>(FindNoCase(static_cast<const char*>(text), part));
}

void CutAtTextNoCase(char* buffer, const char* text, bool skipQuoted)
{
    if (!buffer || !text)
        return;
    if (!skipQuoted) {
        if (char* p = FindNoCase(buffer, text))
            *p = '\0';
        return;
    }
    bool quoted = false;
    for (char* p = buffer; *p; ++p) {
        // A match starting on an opening quote is passed over, but one on a closing quote is
        // tested. With ";" and skipQuoted, `a "x;y" ;z` is cut at the last ';', while `a "x;y` is
        // cut at its ';' because the quote never closes.
        if (*p == '"') {
            quoted = !quoted;
            // An opening quote without a closing one starts no quoted part.
            if (quoted && !std::strchr(p + 1, '"'))
                quoted = false;
        }
        if (!quoted && MatchesNoCase(p, text)) {
            *p = '\0';
            return;
        }
    }
}

void AppendCharIfMissing(char* buffer, char c)
{
    if (!buffer || c == '\0')
        return;
    const std::size_t len = std::strlen(buffer);
    // The character goes at len and the terminator at len + 1, so the buffer needs len + 2 bytes.
    if (len == 0 || buffer[len - 1] != c) {
        buffer[len] = c;
        buffer[len + 1] = '\0';
    }
}

void InsertText(char* buffer, const char* text, std::size_t position)
{
    if (!buffer || !text)
        return;
    const std::size_t len = std::strlen(buffer);
    if (position > len)
        return;
    const std::size_t add = std::strlen(text);
    // The tail, terminator included, moves right by add before the text is copied in, so the
    // buffer needs len + add + 1 bytes.
    std::memmove(buffer + position + add, buffer + position, len - position + 1);
    std::memcpy(buffer + position, text, add);
}

// ---- Standard strings --------------------------------------------------------

std::string& CutAtLastChar(std::string& s, char c)
{
    // The character itself is removed along with everything after it.
    const std::size_t p = s.rfind(c);
    if (p != std::string::npos)
        s.erase(p);
    return s;
}

std::string& CutAtFirstChar(std::string& s, char c)
{
    const std::size_t p = s.find(c);
    if (p != std::string::npos)
        s.erase(p);
    return s;
}

std::string& EraseThroughLastChar(std::string& s, char c)
{
    const std::size_t p = s.rfind(c);
    // With '\\', "C:\dir\file.txt" becomes "file.txt".
    if (p != std::string::npos)
        s.erase(0, p + 1);
    return s;
}

std::string& EraseThroughFirstChar(std::string& s, char c)
{
    const std::size_t p = s.find(c);
    if (p != std::string::npos)
        s.erase(0, p + 1);
    return s;
}

std::string& RemoveTrailingChar(std::string& s, char c)
{
    if (!s.empty() && s.back() == c)
        s.pop_back();
    return s;
}

std::string& AppendCharIfMissing(std::string& s, char c)
{
    if (s.empty() || s.back() != c)
        s.push_back(c);
    return s;
}

std::string& RemoveChar(std::string& s, char c)
{
    // This is the same in-place compaction as the buffer form; resize then drops the leftover
    // tail.
    std::size_t out = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != c)
            s[out++] = s[i];
    }
    s.resize(out);
    return s;
}

std::string& TrimString(std::string& s)
{
    std::size_t end = s.size();
    while (end > 0 && IsLineWhite(s[end - 1]))
        --end;
    s.erase(end);
    std::size_t start = 0;
    // Only blanks and tabs are trimmed at the start, so leading line breaks survive.
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t'))
        ++start;
    s.erase(0, start);
    return s;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

namespace {

// Position of the first case-insensitive occurrence of part in text at or
// after from, or npos.
std::size_t FindFoldedFrom(const std::string& text, const std::string& part, std::size_t from)
{
    if (part.size() > text.size())
        return std::string::npos;
    for (std::size_t i = from; i + part.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < part.size() && FoldAscii(text[i + j]) == FoldAscii(part[j]))
            ++j;
        if (j == part.size())
            return i;
    }
    return std::string::npos;
}

} // namespace

bool ContainsNoCase(const std::string& text, const std::string& part)
{
    return FindFoldedFrom(text, part, 0) != std::string::npos;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    // Checking the size first makes "ab" not start with "abc"; otherwise substr would clip and the
    // comparison would see two unequal lengths only by chance.
    return prefix.size() <= text.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size()
        && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string& ReplaceAll(std::string& s, const std::string& search, const std::string& replacement,
                        bool caseSensitive)
{
    // An empty search would match at every position without advancing, so the string is returned
    // as it is.
    if (search.empty())
        return s;
    std::size_t pos = 0;
    for (;;) {
        pos = caseSensitive ? s.find(search, pos) : FindFoldedFrom(s, search, pos);
        if (pos == std::string::npos)
            return s;
        s.replace(pos, search.size(), replacement);
        // Resuming after the inserted text keeps the loop finite: replacing "a" with "aa" in "a"
        // gives "aa".
        pos += replacement.size();
    }
}

std::string IntToString(int value)
{
    // The longest 32-bit int text, "-2147483648", needs 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}
