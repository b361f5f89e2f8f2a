// Portable backend of the XML code-page seam, over iconv. The ANSI code page
// is a process setting (1252 unless a test changes it).
#include "XmlCodePage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xmlcp {
namespace {

// Zero means no override; any other value is what AnsiCodePage reports in place of 1252.
std::atomic<int> g_ansiOverride{0};

// Turns the kAnsiCodePage sentinel into the current ANSI page, so every converter entry point
// accepts it; other values pass through unchanged.
int ResolvePage(int codePage)
{
    if (codePage == kAnsiCodePage)
        return AnsiCodePage();
    return codePage;
}

// iconv's name for a Windows code page; empty when there is none.
std::string IconvName(int cp)
{
    switch (cp) {
    case 65001: return "UTF-8";
    case 65000: return "UTF-7";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10017: return "MAC-UK";
    case 10029: return "MAC-CENTRALEUROPE";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 38598: return "ISO-8859-8";
    default: break;
    }
    // Pages 28591 to 28599 map by offset, so 28592 gives "ISO-8859-2"; the switch has already
    // taken 28603 and 28605, which lie outside this range.
    if (cp >= 28591 && cp <= 28599) {
        char name[16];
        std::snprintf(name, sizeof name, "ISO-8859-%d", cp - 28590);
        return name;
    }
    // Any other page below 2000 is passed on as "CP" plus its number, so 1252 gives "CP1252" and
    // 437 gives "CP437". Whether iconv knows that name only shows when the converter opens.
    // Everything else gets the empty name.
    if (cp > 0 && cp < 2000) {
        char name[16];
        std::snprintf(name, sizeof name, "CP%d", cp);
        return name;
    }
    return std::string();
}

// Owns one iconv descriptor for the lifetime of a call and closes it on every return path.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
    {
        // An empty name leaves the descriptor at the failure value, so an unmapped page shows up
        // as !ok() just like a name iconv rejects.
        if (!to.empty() && !from.empty())
            cd_ = iconv_open(to.c_str(), from.c_str());
    }
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    // Copying is deleted so each opened descriptor is closed once, by one destructor.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    // Minus one is iconv_open's failure return, used here as "not open".
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Runs the whole input through `cd`. An input sequence that cannot be
// converted is skipped by `skip(src, left)` bytes and `onBad` appends its
// substitute. Returns false on any other failure.
template <typename Skip, typename OnBad>
bool RunIconv(iconv_t cd, const char* in, size_t inLength, std::vector<char>& out, Skip skip,
              OnBad onBad)
{
    // iconv takes a non-const input pointer but only advances it.
    char* src = const_cast<char*>(in);
    size_t left = inLength;
    char chunk[4096];
    while (left > 0) {
        char* dst = chunk;
        size_t room = sizeof chunk;
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        // Output made before an error is kept, because the chunk is appended before rc is
        // examined.
        out.insert(out.end(), chunk, dst);
        if (rc != static_cast<size_t>(-1))
            continue;
        // E2BIG only means the chunk is full. It has just been flushed, so the loop resumes where
        // iconv stopped.
        if (errno == E2BIG)
            continue;
        // EILSEQ (an invalid sequence) and EINVAL (an incomplete one at the end of the input) both
        // count as bad input. Any other errno ends the run with false.
        if (errno != EILSEQ && errno != EINVAL)
            return false;
        onBad(out);
        size_t n = skip(src, left);
        src += n;
        left -= n;
    }
    char* dst = chunk;
    size_t room = sizeof chunk;
    // A call with no input lets a stateful encoding such as ISO-2022-JP write its closing shift
    // sequence.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.insert(out.end(), chunk, dst);
    return true;
}

} // namespace

// Returns a count of UTF-16 units. With out null it only measures, so a caller can size a buffer
// with one call and fill it with a second. Any failure, a too-small buffer included, gives 0.
int MultiByteToUtf16(int codePage, const char* in, int inLength, char16_t* out, int capacity)
{
    if (inLength <= 0 || in == nullptr)
        return 0;
    if (out != nullptr && capacity <= 0)
        return 0;
    Converter cd("UTF-16LE", IconvName(ResolvePage(codePage)));
    if (!cd.ok())
        return 0;
    std::vector<char> bytes;
    // Each byte that cannot be decoded is skipped on its own and becomes one 0xFFFD unit, so a bad
    // two-byte run gives two such units.
    bool done = RunIconv(
        cd.get(), in, static_cast<size_t>(inLength), bytes, [](const char*, size_t) { return size_t(1); },
        [](std::vector<char>& o) {
            // Low byte first, to match the UTF-16LE output.
            o.push_back(static_cast<char>(0xFD));
            o.push_back(static_cast<char>(0xFF));
        });
    if (!done)
        return 0;
    size_t units = bytes.size() / 2;
    // Zero units counts as failure, and the upper bound keeps the int return in range.
    if (units == 0 || units > 0x7FFFFFFF)
        return 0;
    if (out != nullptr) {
        if (units > static_cast<size_t>(capacity))
            return 0;
        std::memcpy(out, bytes.data(), units * 2);
    }
    return static_cast<int>(units);
}

int Utf16ToMultiByte(int codePage, const char16_t* in, int inLength, char* out, int capacity,
                     bool* usedDefault)
{
    // Cleared first, so every early return reports no loss.
    if (usedDefault)
        *usedDefault = false;
    if (inLength <= 0 || in == nullptr)
        return 0;
    if (out != nullptr && capacity <= 0)
        return 0;
    Converter cd(IconvName(ResolvePage(codePage)), "UTF-16LE");
    if (!cd.ok())
        return 0;
    std::vector<char> bytes;
    bool lost = false;
    // A character that cannot be written becomes "?"; a surrogate pair is
    // one character.
    bool done = RunIconv(
        cd.get(), reinterpret_cast<const char*>(in), static_cast<size_t>(inLength) * 2, bytes,
        [](const char* at, size_t left) {
            if (left >= 4) {
                unsigned hi = static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8;
                unsigned lo = static_cast<unsigned char>(at[2]) | static_cast<unsigned char>(at[3]) << 8;
                if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF)
                    return size_t(4);
            }
            // A lone unit takes 2 bytes, and the left < 2 case keeps the skip from passing the end
            // of the input.
            return left < 2 ? left : size_t(2);
        },
        [&lost](std::vector<char>& o) {
            o.push_back('?');
            lost = true;
        });
    if (!done || bytes.empty() || bytes.size() > 0x7FFFFFFF)
        return 0;
    if (out != nullptr) {
        if (bytes.size() > static_cast<size_t>(capacity))
            return 0;
        std::memcpy(out, bytes.data(), bytes.size());
    }
    // Set only after success, so a failed call never reports lost characters.
    if (usedDefault)
        *usedDefault = lost;
    return static_cast<int>(bytes.size());
}

// A page counts as supported when iconv opens a converter from it to UTF-16LE; only that direction
// is tried.
bool IsCodePageSupported(int codePage)
{
    Converter cd("UTF-16LE", IconvName(ResolvePage(codePage)));
    return cd.ok();
}

int AnsiCodePage()
{
    int forced = g_ansiOverride.load();
    return forced ? forced : 1252;
}

// Passing 0 clears the override. The value is atomic, so readers on other threads see each change
// whole.
void SetAnsiCodePageOverride(int codePage)
{
    g_ansiOverride.store(codePage);
}

int LastSystemError()
{
    return errno;
}

std::string SystemErrorText(int number)
{
    return ShortErrorText(std::strerror(number));
}

int FileTooLargeError()
{
    return EFBIG;
}

void SetLastSystemError(int number)
{
    errno = number;
}

} // namespace xmlcp
