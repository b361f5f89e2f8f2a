// Shared helpers of the XML fuzz targets.
#pragma once

#include "XmlDocument.h"
#include "XmlIndexCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A finding: print what was wrong and stop (libFuzzer records the input).
[[noreturn]] inline void FuzzFail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "FUZZ FINDING: %s: %s\n", what, detail.c_str());
    std::abort();
}

inline void CheckDocument(const CXmlDocument& doc, const char* after)
{
    std::string bad = xmlcheck::CheckIndex(doc);
    if (!bad.empty())
        FuzzFail(after, bad);
}

// Takes bytes from the front of the input.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    // A string up to the next byte 0xFF (or the end), at most `max` bytes.
    std::string Text(size_t max = 64)
    {
        std::string s;
        while (p_ < end_ && *p_ != 0xFF && s.size() < max) {
            if (*p_ != 0)
                s.push_back(static_cast<char>(*p_));
            ++p_;
        }
        if (p_ < end_ && *p_ == 0xFF)
            ++p_;
        return s;
    }
    std::string Rest()
    {
        std::string s(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_));
        p_ = end_;
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
inline bool IsStrictUtf8(const std::string& s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        uint32_t cp, min;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(more) >= n)
            return false;
        for (int k = 1; k <= more; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

// A name made of letters only, from the input (never empty).
inline std::string NameFrom(FuzzInput& in)
{
    std::string s;
    size_t n = 1 + in.Byte() % 4;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + in.Byte() % 4));
    return s;
}
