#include "ScriptConvert.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace script {

namespace {

bool IsSpace(char c)
{
    // The six characters that isspace accepts in the "C" locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

int32_t ToInt(const std::string& text)
{
    const char* p = text.c_str();
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Accumulate the magnitude and stop growing it once it is out of range.
    const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    for (; IsDigit(*p); ++p) {
        // Growth stops once the magnitude passes limit, so a long digit string cannot overflow
        // int64: "99999999999" stops within one digit past 2147483648.
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (*p - '0');
    }
    // "-2147483648" gives a magnitude equal to limit and returns exactly INT32_MIN; any larger
    // magnitude clamps there too.
    if (negative)
        return magnitude >= limit ? std::numeric_limits<int32_t>::min()
                                  : static_cast<int32_t>(-magnitude);
    // "2147483648" reaches limit and clamps to INT32_MAX.
    return magnitude >= limit ? std::numeric_limits<int32_t>::max()
                              : static_cast<int32_t>(magnitude);
}

double ToDouble(const std::string& text)
{
    // Take the longest prefix of the plain decimal form and let the C library
    // convert exactly that (no hexadecimal, infinity or NaN spellings).
    const char* p = text.c_str();
    while (IsSpace(*p))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    bool digits = false;
    while (IsDigit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) {
            ++p;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    // An exponent is taken only when digits follow: for "1e+" p stays before the e, so strtod sees
    // "1".
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (IsDigit(*q)) {
            while (IsDigit(*q))
                ++q;
            p = q;
        }
    }
    // Only the scanned prefix reaches strtod: for "0x10" it is "0", so the hexadecimal form is
    // never read.
    std::string number(start, static_cast<std::size_t>(p - start));
    return std::strtod(number.c_str(), nullptr);
}

float ToFloat(double value)
{
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    // Out-of-range values are mapped to infinity here, because converting such a double to float
    // is undefined in C++.
    if (value > static_cast<double>(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

int32_t AddWrapping(int32_t a, int32_t b)
{
    // Unsigned addition wraps by definition: INT32_MAX + 1 gives 0x80000000, which loses 2^32 and
    // becomes INT32_MIN.
    const uint32_t sum = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
    return sum > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
               ? static_cast<int32_t>(static_cast<int64_t>(sum) - (int64_t(1) << 32))
               : static_cast<int32_t>(sum);
}

std::string FormatFloat(float value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char small[64];
    // snprintf returns the full length it needs; when that does not fit in 64 bytes, the text is
    // formatted again into a string of that size.
    int n = std::snprintf(small, sizeof small, "%f", static_cast<double>(value));
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), "%f", static_cast<double>(value));
    big.resize(static_cast<std::size_t>(n));
    return big;
}

} // namespace script
