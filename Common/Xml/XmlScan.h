// Byte scanners of the XML tokenizer: the first byte of a kind in [p, end).
// Each returns `end` when there is none and never reads at or past `end`.
// The SSE2 forms (every x86 target of the suite has SSE2) look at 16 bytes
// at a time while 16 remain and finish byte by byte; the portable forms are
// the same answers one byte at a time, used where SSE2 is absent (and held
// to the SSE2 forms by the parse fuzzer).
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define XML_SCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace xmlscan {

inline bool IsWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

namespace portable {

inline const char* FindByte(const char* p, const char* end, char a)
{
    while (p < end && *p != a)
        ++p;
    return p;
}

inline const char* FindEither(const char* p, const char* end, char a, char b)
{
    while (p < end && *p != a && *p != b)
        ++p;
    return p;
}

inline const char* SkipWhite(const char* p, const char* end)
{
    while (p < end && IsWhite((unsigned char)*p))
        ++p;
    return p;
}

} // namespace portable

#ifdef XML_SCAN_SSE2
namespace sse2 {

inline int FirstBit(unsigned mask)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(mask);
#else
    int i = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++i;
    }
    return i;
#endif
}

inline __m128i Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline const char* FindByte(const char* p, const char* end, char a)
{
    const __m128i va = _mm_set1_epi8(a);
    while (end - p >= 16) {
        unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p), va));
        if (m)
            return p + FirstBit(m);
        p += 16;
    }
    return portable::FindByte(p, end, a);
}

inline const char* FindEither(const char* p, const char* end, char a, char b)
{
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        const __m128i v = Load(p);
        unsigned m = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        if (m)
            return p + FirstBit(m);
        p += 16;
    }
    return portable::FindEither(p, end, a, b);
}

inline const char* SkipWhite(const char* p, const char* end)
{
    const __m128i sp = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        const __m128i v = Load(p);
        const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sp), _mm_cmpeq_epi8(v, tab)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        unsigned m = ~(unsigned)_mm_movemask_epi8(ws) & 0xFFFFu;
        if (m)
            return p + FirstBit(m);
        p += 16;
    }
    return portable::SkipWhite(p, end);
}

} // namespace sse2
using namespace sse2;
#else
using namespace portable;
#endif

} // namespace xmlscan
