// The number conversions of update scripts, as the C library's atoi and atof
// read text (leading white space, an optional sign, digits; for atof also a
// fraction and an exponent; 0 without a number), but with every result
// defined: an integer beyond the 32-bit range clamps as the platform's atoi
// does, a float beyond the 32-bit range is infinite.
#pragma once
#include <cstdint>
#include <string>

namespace script {

int32_t ToInt(const std::string& text);
double ToDouble(const std::string& text);
// A double stored as a 32-bit float; beyond its range: infinite.
float ToFloat(double value);
// Sum with wrap-around, as 32-bit two's complement arithmetic gives it.
int32_t AddWrapping(int32_t a, int32_t b);
// The C format "%f" ("inf", "-inf" and "nan" for those values).
std::string FormatFloat(float value);

} // namespace script
