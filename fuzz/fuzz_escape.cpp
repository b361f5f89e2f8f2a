// Escaping and unescaping with Base64: escaped text unescapes back to the
// original; decoded references never make invalid UTF-8 or zero bytes;
// Base64 never writes past its buffer and never answers below zero.
#include "FuzzCommon.h"

#include <cstring>
#include <vector>

namespace {

// Standard Base64 with the '+' and '/' alphabet and '=' padding, used to build input whose
// decoding is known. Each 3 bytes give 4 characters: "Man" is 0x4D616E, whose 6-bit groups 19, 22,
// 5 and 46 give "TWFu".
std::string EncodeBase64(const std::string& bytes, bool lineBreaks)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Writing i + 2 < size rather than i < size - 2 keeps the unsigned test sound for inputs
    // shorter than 3 bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
        // The CRLF appears only when lineBreaks is set; the round trip below then needs the
        // decoder to skip it.
        if (lineBreaks && out.size() % 20 == 0)
            out += "\r\n";
    }
    // One leftover byte gives two characters and "==", two give three characters and "=", and none
    // gives no padding.
    if (bytes.size() - i == 1) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs above 8192 bytes are skipped.
    if (size > 8192)
        return 0;
    FuzzInput in(data, size);
    uint8_t options = in.Byte();
    // raw keeps its zero bytes for the Base64 round trip and the length-limited unescape below.
    std::string raw = in.Rest();
    std::string text(raw.c_str());  // the routines read up to a NUL

    // Bits 0 and 1 of the options byte choose the escape flags.
    uint32_t escFlags = ((options & 1) ? XMLESC_QUOTES : 0) | ((options & 2) ? XMLESC_KEEP_REFERENCES : 0);
    std::string escaped = CXmlDocument::EscapeText(text.c_str(), escFlags);
    // The markup, quote and round-trip checks run only when references are not kept.
    if (!(escFlags & XMLESC_KEEP_REFERENCES)) {
        if (escaped.find_first_of("<>") != std::string::npos)
            FuzzFail("escape", "markup left in " + escaped);
        if ((escFlags & XMLESC_QUOTES) && escaped.find_first_of("\"'") != std::string::npos)
            FuzzFail("escape", "quotes left in " + escaped);
        // Flags 0 and a length of -1: the escaped text is read up to its NUL.
        std::string back = CXmlDocument::UnescapeText(0, escaped.c_str(), -1);
        if (back != text)
            FuzzFail("escape round trip", text + " -> " + escaped + " -> " + back);
    }

    // Bits 2 and 3 choose the whitespace flags for the unescape checks.
    uint32_t unFlags = ((options & 4) ? XMLDOC_TRIM_WHITESPACE : 0) | ((options & 8) ? XMLDOC_COLLAPSE_WHITESPACE : 0);
    std::string plain = CXmlDocument::UnescapeText(unFlags, text.c_str(), -1);
    if (plain.find('\0') != std::string::npos)
        FuzzFail("unescape", "zero byte from " + text);
    if (plain.size() > text.size())
        FuzzFail("unescape", "output longer than input: " + text);
    if (IsStrictUtf8(text) && !IsStrictUtf8(plain))
        FuzzFail("unescape", "invalid UTF-8 from valid " + text);
    // A length shorter than the text reads no further.
    int part = static_cast<int>(text.size() / 2);
    // raw.data() may hold zero bytes past the text. With a 9-byte text, part is 4, so at most 4
    // bytes may come back.
    std::string half = CXmlDocument::UnescapeText(unFlags, raw.data(), part);
    if (half.size() > static_cast<size_t>(part))
        FuzzFail("unescape", "read beyond the length");

    // Base64 of the text as it is.
    int need = CXmlDocument::DecodeBase64(text.c_str(), nullptr, 0);
    // A null buffer with size 0 asks for the size needed, which must be at least 3 even for empty
    // text.
    if (need < 3)
        FuzzFail("base64", "size query below 3");
    // 16 guard bytes of 0xA5 past the stated size reveal any write beyond it.
    std::vector<unsigned char> buffer(static_cast<size_t>(need) + 16, 0xA5);
    int got = CXmlDocument::DecodeBase64(text.c_str(), buffer.data(), need);
    if (got < 0 || got > need)
        FuzzFail("base64", "answer " + std::to_string(got) + " for a buffer of " + std::to_string(need));
    for (size_t i = static_cast<size_t>(need); i < buffer.size(); ++i)
        if (buffer[i] != 0xA5)
            FuzzFail("base64", "wrote past the buffer");
    // A buffer of 1 to 7 bytes; for example, options 20 gives 20 % 7 + 1 = 7.
    int small = options % 7 + 1;
    std::vector<unsigned char> tiny(static_cast<size_t>(small) + 8, 0x5A);
    int gotSmall = CXmlDocument::DecodeBase64(text.c_str(), tiny.data(), small);
    if (gotSmall < 0 || gotSmall > small)
        FuzzFail("base64", "answer out of the small buffer");
    for (size_t i = static_cast<size_t>(small); i < tiny.size(); ++i)
        if (tiny[i] != 0x5A)
            FuzzFail("base64", "wrote past the small buffer");

    // Encoded bytes decode back.
    std::string encoded = EncodeBase64(raw, (options & 16) != 0);
    // Encoding of the full raw input, zero bytes included, with bit 4 choosing line breaks. The
    // decoded bytes must equal raw in both count and content.
    int cap = CXmlDocument::DecodeBase64(encoded.c_str(), nullptr, 0);
    std::vector<unsigned char> decoded(static_cast<size_t>(cap));
    int n = CXmlDocument::DecodeBase64(encoded.c_str(), decoded.data(), cap);
    if (n != static_cast<int>(raw.size()) || std::memcmp(decoded.data(), raw.data(), raw.size()) != 0)
        FuzzFail("base64 round trip", std::to_string(raw.size()) + " bytes came back as " + std::to_string(n));
    return 0;
}
