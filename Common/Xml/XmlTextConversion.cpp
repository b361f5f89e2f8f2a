// Encodings of the XML document class (see XmlTextConversion.h).
#include "XmlTextConversion.h"

#include "XmlCodePage.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Buckets of the charset lookup: GetCodePageOfCharset picks a bucket by the byte sum of the
// lowercased name modulo CHARSET_BUCKETS. Each string packs its entries back to back, each being a
// two-digit name length, a five-digit code page and then the lowercase name, with no separators.
// An empty string is an empty bucket, and a name may share a bucket with unrelated names whose
// byte sums collide.
const char* const CharsetTable[CHARSET_BUCKETS] = {
    "0800949ksc_5601",
    "0920003x-cp200031920932cseucpkdfmtjapanese",
    "0920004x-cp200040228591l11250221_iso-2022-jp",
    "0920005x-cp200050228592l2",
    "0600850ibm8501000858ccsid008580228593l3",
    "0600437ibm4370600860ibm8600701201ucs-2be0228594l4",
    "0600852ibm8520600861ibm8610501250ms-ee0228599l50751932cp51932",
    "0700858cp008580600862ibm8621010021x-mac-thai0620127ibm3670920261x-cp20261",
    "0600737ibm7370600863ibm8630500869cp-gr1057003x-iscii-be",
    "0600855ibm8550600864ibm8640628591ibm8190750221ms50221",
    "0600775ibm7750600865ibm8650300949uhc1028591iso-ir-1000228605l91057002x-iscii-de",
    "0600857ibm8570500861cp-is0600866ibm8661028592iso-ir-1011028594iso-ir-110",
    "0950227x-cp50227",
    "0320866koi1628598csisolatinhebrew1057008x-iscii-ka",
    "0600869ibm8691000950big5-hkscs1220106x-ia5-german",
    "0701200ucs-2le0712001utf32be0920269x-cp202691057009x-iscii-ma",
    "0500437cspc80800708asmo-7080612000utf-320920936x-cp209361765000unicode-1-1-utf-7",
    "1200775ebcdic-cp-be0701201utf16be0628598hebrew0551932x-euc1765001unicode-1-1-utf-81765001unicode-2-0-utf-8",
    "0601200utf-161028595iso-ir-1441028597iso-ir-1260728605latin-91057011x-iscii-pa",
    "1028593iso-ir-1091028596iso-ir-1270751932ms51932",
    "0600949korean0801253ms-greek0920949x-cp209491128605iso_8859-151050225iso2022-kr",
    "1200775ebcdic-cp-ch1028598iso-ir-1381450221iso-2022-jp-ms1057006x-iscii-as",
    "1028599iso-ir-1481057004x-iscii-ta",
    "1000949iso-ir-1490820127us-ascii",
    "",
    "1900850cspc850multilingual1000936gb_2312-800712000utf32le",
    "1300949csksc560119871057005x-iscii-te1965000x-unicode-2-0-utf-7",
    "0701200utf16le0928591iso8859-11965001x-unicode-2-0-utf-8",
    "1000932x-ms-cp9321420002x_chinese-eten0520866koi8r0928592iso8859-2",
    "1320000x-chinese-cns0928593iso8859-31138598iso8859-8-i1057010x-iscii-gu",
    "0928594iso8859-4",
    "0928595iso8859-51150221csiso2022jp",
    "0900154csptcp1540928596iso8859-6",
    "1400154cyrillic-asian0900932shift_jis0928597iso8859-7",
    "0928598iso8859-81150225csiso2022kr1057007x-iscii-or",
    "0721866koi8-ru0928599iso8859-9",
    "0910000macintosh",
    "",
    "",
    "",
    "0800936gb2312801210004x-mac-arabic1520108x-ia5-norwegian0628598visual",
    "",
    "0829001x-europa",
    "",
    "1510079x-mac-icelandic",
    "0800932sjis-win1128591csisolatin1",
    "1128592csisolatin2",
    "1400949ks_c_5601-19871128593csisolatin3",
    "1128594csisolatin4",
    "1400949ks_c_5601-19890400950big51128595csisolatin5",
    "0500775cp5001565000csunicode11utf7",
    "0501361johab",
    "1100437codepage4371100932windows-932",
    "1800862cspc862latinhebrew1310081x-mac-turkish",
    "",
    "0500154cp1540800775csibm5000701256ms-arab",
    "1100936windows-9360520127ascii",
    "1100874windows-8741528597csisolatingreek",
    "0500850cp850",
    "0500437cp4370700720dos-7200500860cp8600500932cp9320500950cp9501650222_iso-2022-jp$sio",
    "0500852cp8520500861cp8610700949ksc56010812001utf-32be",
    "0500853cp8530500862cp8620520127cp3670528597greek",
    "0500737cp7370500863cp8630801201utf-16be1150220iso-2022-jp",
    "0500855cp8550500864cp8640500936cp9364520932extended_unix_code_packed_format_for_japanese0528591cp819",
    "0500775cp7750800860csibm8600500865cp8650500874cp874",
    "0500857cp8570800861csibm8610500866cp8661101201unicodefffe1150225iso-2022-kr",
    "0500858cp8580700862dos-8620701255ms-hebr",
    "0800863csibm8630500949cp9491210005x-mac-hebrew",
    "1600437cspc8codepage4370800855csibm8550800864csibm8640500869cp8690700874tis-620",
    "0800865csibm8650700874dos-8740800932ms_kanji0800950x-x-big50420866koi8",
    "0800857csibm8570800866csibm8661210003x-mac-korean0812000utf-32le",
    "",
    "0500154pt1540500932ms9320801200utf-16le1028591iso-8859-1",
    "0800869csibm8690620866koi8-r1028592iso-8859-2",
    "1500936csiso58gb2312800820127iso-ir-61028593iso-8859-30828597elot_9281238598iso-8859-8-i",
    "1028594iso-8859-4",
    "0800852cspcp8520500936ms9360701252ms-ansi0621866koi8-u1028595iso-8859-5",
    "2400858pc-multilingual-850+euro0220127us1028596iso-8859-6",
    "1028597iso-8859-71028603iso8859-13",
    "1320000x-chinese_cns1028598iso-8859-8",
    "1828595csisolatincyrillic1028599iso-8859-91028605iso8859-15",
    "0465001utf8",
    "1510017x-mac-ukrainian",
    "",
    "0828595cyrillic",
    "0900936gb2312-80",
    "",
    "0720866cskoi8r1528591iso_8859-1:1987",
    "1528592iso_8859-2:1987",
    "1354936iso-4873:1986",
    "0700932sjis-ms1528593iso_8859-3:1988",
    "0600936gb23120701251ms-cyrl1528594iso_8859-4:1988",
    "1528595iso_8859-5:19881528596iso_8859-6:1987",
    "1528597iso_8859-7:1987",
    "1300932shifft_jis-ms1201250windows-1250",
    "0900949ks_c_56011201251windows-12511110000csmacintosh0810029x-mac-ce1528598iso_8859-8:1988",
    "0601200cp12001201252windows-1252",
    "1400949ks_c_5601_19870601201cp12011201253windows-12531528599iso_8859-9:19891052936hz-gb-2312",
    "1201254windows-1254",
    "1000936csgb2312801201255windows-1255",
    "1100932windows-31j1201256windows-1256",
    "0601133cp11330601250cp12501201257windows-1257",
    "0601125cp11250601251cp12511201258windows-1258",
    "0601252cp12520701254ms-turk",
    "0601253cp12530601361cp1361",
    "0800949ks-c56010601254cp1254",
    "0601255cp12550651936euc-cn",
    "0601256cp1256",
    "0800858ibm008580600950csbig50601257cp1257",
    "0601258cp1258",
    "0520105x-ia5",
    "0801250x-cp12501110006x-mac-greek0738598logical",
    "0801251x-cp1251",
    "",
    "1200932cswindows31j1410001x-mac-japanese",
    "0700936chinese0720127csascii0620932euc-jp",
    "0501200ucs-20851936x-euc-cn",
    "0628597greek8",
    "0651949euc-kr",
    "",
    "0628591latin1",
    "1100874iso-8859-110628592latin2",
    "1420127ansi_x3.4-19681420127ansi_x3.4-19861028591iso_8859-10628593latin3",
    "0701200unicode1028592iso_8859-20628594latin41128603iso-8859-13",
    "1410082x-mac-croatian1028593iso_8859-30628599latin5",
    "1028594iso_8859-41128605iso-8859-150851932x-euc-jp0565000utf-7",
    "1300775cspc775baltic0512000utf321028595iso_8859-50565001utf-8",
    "0601252x-ansi1710002x-mac-chinesetrad1028596iso_8859-6",
    "0700154ptcp1540501200utf161410010x-mac-romanian1028597iso_8859-70628605latin9",
    "0900936iso-ir-581028598iso_8859-8",
    "1028599iso_8859-9",
    "0400932sjis1350221iso2022-jp-ms",
    "0751949cseuckr",
    "1420002x-chinese-eten",
    "1410007x-mac-cyrillic",
    "1000932shifft_jis",
    "0828596ecma-114",
    "",
    "0900932shift-jis",
    "0701256cp1256 1320107x-ia5-swedish",
    "0828597ecma-118",
    "0600932x-sjis1710008x-mac-chinesesimp1628596csisolatinarabic",
    "",
    "0754936gb18030",
    "0712000cp120001350221windows-50221",
    "0900932sjis-open0500936cn-gb0712001cp120010628596arabic",
    "",
    "",
    "0700950cn-big51001133ibm-cp11330920127iso646-us",
    "",
    "0800936csgb23120900949ks-c-56010310000mac",
    "1001257winbaltrim1020127iso-ir-6us0750221cp50221",
    "1000932csshiftjis",
    "0300936gbk0765001cp65001",
    "0920001x-cp200011620127iso_646.irv:19911351932windows-51932",
};

namespace {

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

// Folds only ASCII 'A' to 'Z'; bytes of 0x80 and up pass through unchanged, so names are compared
// case-insensitively for ASCII letters only.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Resolves a name for conversion: unknown names count as the ANSI page.
int ResolveForConversion(const std::string& name)
{
    // GetCodePageOfCharset gives -1 for unknown names; mapping that to 0 lets EncodeUnits and
    // DecodeBytes treat it as the ANSI page.
    int cp = CTextConversion::GetCodePageOfCharset(name.c_str());
    return cp < 0 ? 0 : cp;
}

// Result of decoding one UTF-8 character.
enum class Utf8Status { Ok, BadLead, BadContinuation, CutAtEnd };

// Decodes one character starting at cursor and leaves cursor after the bytes it consumed, even on
// failure. The caller must ensure cursor < end because the lead byte is read unchecked. For
// example, C3 A9 goes to the one-continuation branch with value 3, then 3*64 + 0x29 = 233
// (U+00E9).
Utf8Status DecodeUtf8(const unsigned char* end, const unsigned char*& cursor, int& value)
{
    unsigned b = *cursor++;
    if (b < 0x80) {
        value = static_cast<int>(b);
        return Utf8Status::Ok;
    }
    int more;
    // The lead byte's high bits pick the number of continuation bytes and the payload mask: 5, 4
    // or 3 payload bits for 1, 2 or 3 following bytes.
    if (!(b & 0x20)) {
        more = 1;
        value = static_cast<int>(b & 0x1F);
    } else if (!(b & 0x10)) {
        more = 2;
        value = static_cast<int>(b & 0x0F);
    } else if (!(b & 0x08)) {
        more = 3;
        value = static_cast<int>(b & 0x07);
    } else {
        value = -1;
        return Utf8Status::BadLead;
    }
    // Each continuation adds 6 bits, so a three-byte form yields 4 + 6 + 6 = 16 bits and a
    // four-byte form 3 + 18 = 21 bits.
    for (; more > 0; --more) {
        // CutAtEnd lets callers tell a sequence split by a block boundary apart from a malformed
        // one.
        if (cursor >= end) {
            value = -1;
            return Utf8Status::CutAtEnd;
        }
        if (*cursor < 0x80) {
            value = -1;
            return Utf8Status::BadContinuation;
        }
        value = value * 64 + (*cursor & 0x3F);
        ++cursor;
    }
    return Utf8Status::Ok;
}

// Pages listed here, plus 20000 to 20004, are the ones GetIncompleteTailLength searches with trial
// decodes for a split character; any other page reports no incomplete tail.
bool IsMultiBytePage(int cp)
{
    switch (cp) {
    case 874: case 932: case 936: case 949: case 950: case 1361: case 10001: case 10002:
    case 10003: case 10008: case 10021: case 20833: case 20932: case 20936: case 20949:
    case 50220: case 50221: case 50222: case 50225: case 50227: case 50930: case 50931:
    case 50933: case 50935: case 50937: case 50939: case 51932: case 51936: case 51949:
    case 52936: case 54936:
        return true;
    default:
        return cp >= 20000 && cp <= 20004;
    }
}

// Appends one code point as UTF-16. Values above 0x10FFFF and surrogate values become U+FFFD. For
// example, U+1F600 minus 0x10000 is 0xF600, whose top ten bits 0x3D give D83D and low ten bits
// 0x200 give DE00.
void AppendUtf16(std::u16string& out, uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.push_back(u'\xFFFD');
    } else if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + ((cp >> 10) & 0x3FF)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Bytes of code page `cp` to UTF-16; false when they cannot be converted.
bool DecodeBytes(int cp, const char* in, int n, std::u16string& out)
{
    // The output is cleared first so a false return or empty input never leaves earlier text
    // behind.
    out.clear();
    if (n <= 0)
        return true;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(in);
    // 1201 is UTF-16 big-endian: the high byte comes first. An odd trailing byte is dropped by the
    // i + 1 < n bound.
    if (cp == 1201) {
        out.reserve(static_cast<size_t>(n / 2));
        for (int i = 0; i + 1 < n; i += 2)
            out.push_back(static_cast<char16_t>(b[i] << 8 | b[i + 1]));
        return true;
    }
    // 12000 is UTF-32 little-endian and 12001 big-endian. Each four bytes form one value passed
    // through AppendUtf16; one to three leftover bytes are ignored.
    if (cp == 12000 || cp == 12001) {
        out.reserve(static_cast<size_t>(n / 4) * 2);
        for (int i = 0; i + 3 < n; i += 4) {
            uint32_t v = cp == 12000 ? (uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
                                        uint32_t(b[i + 3]) << 24)
                                     : (uint32_t(b[i + 3]) | uint32_t(b[i + 2]) << 8 | uint32_t(b[i + 1]) << 16 |
                                        uint32_t(b[i]) << 24);
            AppendUtf16(out, v);
        }
        return true;
    }
    // 1200 is UTF-16 little-endian, copied unit by unit with the low byte first.
    if (cp == 1200) {
        out.reserve(static_cast<size_t>(n / 2));
        for (int i = 0; i + 1 < n; i += 2)
            out.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
        return true;
    }
    // Other pages go through the platform conversion twice: once with no buffer to learn the unit
    // count, then into a string sized to that count, trimmed to what the second call reports.
    int units = xmlcp::MultiByteToUtf16(cp, in, n, nullptr, 0);
    if (units <= 0)
        return false;
    out.resize(static_cast<size_t>(units));
    int got = xmlcp::MultiByteToUtf16(cp, in, n, &out[0], units);
    if (got <= 0)
        return false;
    out.resize(static_cast<size_t>(got));
    return true;
}

// Reads the code point at units[i] (a valid surrogate pair as one); a lone
// surrogate gives "?" and does not swallow the unit after it.
uint32_t NextCodePoint(const char16_t* units, int n, int& i)
{
    // Units outside D800 to DFFF are code points as they are. For example, D83D followed by DE00
    // gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
    uint32_t u = units[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    // Only a high surrogate followed by a low surrogate is combined, and the low one is consumed
    // with it.
    if (u <= 0xDBFF && i < n && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
        uint32_t lo = units[i++];
        return ((u & 0x3FF) << 10) + (lo & 0x3FF) + 0x10000;
    }
    return '?';
}

// UTF-16 to code page `cp` as bytes; false on failure.
bool EncodeUnits(int cp, const char16_t* units, int n, std::string& out, bool& loss)
{
    // loss is reset so callers see false unless this call finds a dropped character.
    out.clear();
    loss = false;
    if (n <= 0)
        return true;
    // UTF-16 output copies units unchanged, surrogates included, so it cannot lose characters.
    // Each unit becomes two bytes in the order the page requires.
    if (cp == 1200 || cp == 1201) {
        out.resize(static_cast<size_t>(n) * 2);
        for (int i = 0; i < n; ++i) {
            unsigned u = units[i];
            out[2 * i + (cp == 1200 ? 0 : 1)] = static_cast<char>(u & 0xFF);
            out[2 * i + (cp == 1200 ? 1 : 0)] = static_cast<char>(u >> 8);
        }
        return true;
    }
    // UTF-32 output goes through NextCodePoint so surrogate pairs become single code points; a
    // lone surrogate is written as '?'.
    if (cp == 12000 || cp == 12001) {
        out.reserve(static_cast<size_t>(n) * 4);
        for (int i = 0; i < n;) {
            uint32_t v = NextCodePoint(units, n, i);
            char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
            // Big-endian output reverses the little-endian byte array b built above.
            if (cp == 12001)
                out.append({b[3], b[2], b[1], b[0]});
            else
                out.append(b, 4);
        }
        return true;
    }
    // Page 0 stands for the ANSI page; the concrete page is needed only to decide how loss is
    // checked, while the conversion calls below still receive cp.
    const int page = cp == 0 ? xmlcp::AnsiCodePage() : cp;
    // For pages that SkipsLossCheck lists, no "default used" flag is requested, so nullptr is
    // passed in the second conversion call.
    bool check = !CTextConversion::SkipsLossCheck(page);
    bool used = false;
    // Sizing pass: no output buffer, and a non-positive result means the text cannot be converted
    // at all.
    int bytes = xmlcp::Utf16ToMultiByte(cp, units, n, nullptr, 0, nullptr);
    if (bytes <= 0)
        return false;
    out.resize(static_cast<size_t>(bytes));
    int got = xmlcp::Utf16ToMultiByte(cp, units, n, &out[0], bytes, check ? &used : nullptr);
    if (got <= 0)
        return false;
    out.resize(static_cast<size_t>(got));
    // When the flag was requested, loss means the platform substituted a default character for at
    // least one unit.
    loss = check && used;
    // UTF-8 and UTF-7 can represent any unit, so only the other skipped pages get the round-trip
    // comparison below.
    if (!check && page != 65001 && page != 65000) {
        // The platform tells nothing about defaults for these pages: a
        // character that did not survive the way there and back was lost.
        std::u16string back;
        loss = !DecodeBytes(cp, out.data(), static_cast<int>(out.size()), back) ||
               back.size() != static_cast<size_t>(n) ||
               std::memcmp(back.data(), units, static_cast<size_t>(n) * 2) != 0;
    }
    return true;
}

// Copies `count` units of `unitSize` bytes into the output when it fits the
// capacity; gives the units produced, 0 when they do not fit.
int Deliver(void* output, int capacity, const void* data, size_t count, size_t unitSize)
{
    // Counts that do not fit in an int are refused, since the result is returned as int.
    if (count > 0x7FFFFFFF)
        return 0;
    // A null output is a size query: the count is returned and nothing is copied.
    if (output == nullptr)
        return static_cast<int>(count);
    // A negative capacity counts as zero, so any non-empty result then reports 0 (does not fit).
    if (count > static_cast<size_t>(capacity < 0 ? 0 : capacity))
        return 0;
    if (count)
        std::memcpy(output, data, count * unitSize);
    return static_cast<int>(count);
}

} // namespace

// A null encoding name is stored as an empty string, which GetCodePageOfCharset maps to 0 (the
// ANSI page). The data is not copied; only the pointer and length are kept.
CTextConversion::CTextConversion(const char* sourceEncodingName, const void* sourceData, int length)
    : sourceEncoding(sourceEncodingName ? sourceEncodingName : ""), source(sourceData), sourceLength(length)
{
}

// Returns 0 for a null or empty name, CP_UTF32_NATIVE for an uppercase "UTF-32" prefix, a page
// number from CharsetTable, or -1 when the name is unknown or 100 bytes or longer.
int CTextConversion::GetCodePageOfCharset(const char* name)
{
    if (name == nullptr || *name == 0)
        return 0;
    // This test is case-sensitive and runs before the table, so every name starting with exactly
    // "UTF-32", suffixes included, maps to CP_UTF32_NATIVE. Lowercase spellings go to the table
    // lookup.
    if (std::strncmp(name, "UTF-32", 6) == 0)
        return CP_UTF32_NATIVE;
    // The lowered copy is never NUL-terminated; comparisons use len, and names of 100 bytes or
    // more are rejected before overflowing it.
    char lower[100];
    size_t len = 0;
    unsigned sum = 0;
    for (; name[len]; ++len) {
        if (len >= sizeof lower)
            return -1;
        lower[len] = LowerAscii(name[len]);
        sum += U8(lower[len]);
    }
    // The bucket is chosen from the sum of the lowercased bytes, matching how the table was laid
    // out.
    const char* e = CharsetTable[sum % CHARSET_BUCKETS];
    while (*e) {
        // The first two digits give the entry's name length; the name starts at offset 7, after
        // the five page digits.
        size_t nameLen = static_cast<size_t>((e[0] - '0') * 10 + (e[1] - '0'));
        if (nameLen == len && std::memcmp(e + 7, lower, len) == 0) {
            int cp = 0;
            // Digits 2 to 6 are read as a decimal page number.
            for (int i = 2; i < 7; ++i)
                cp = cp * 10 + (e[i] - '0');
            return cp;
        }
        // Steps over the 7-byte header and the name to the next entry; the empty end of the string
        // stops the loop.
        e += 7 + nameLen;
    }
    return -1;
}

// An unknown name on either side counts as "not different". Page 0 is resolved to the ANSI page
// first, so an empty name and the explicit ANSI page compare equal.
bool CTextConversion::EncodingsDiffer(const char* a, const char* b)
{
    int ca = GetCodePageOfCharset(a);
    int cb = GetCodePageOfCharset(b);
    if (ca == -1 || cb == -1)
        return false;
    if (ca == 0)
        ca = xmlcp::AnsiCodePage();
    if (cb == 0)
        cb = xmlcp::AnsiCodePage();
    return ca != cb;
}

// Lists the pages for which EncodeUnits does not ask the platform whether a default character was
// used. The range 57002 to 57011 is included as well.
bool CTextConversion::SkipsLossCheck(int codePage)
{
    switch (codePage) {
    case 50220: case 50221: case 50222: case 50225: case 50227: case 50229: case 52936:
    case 54936: case 65000: case 65001:
        return true;
    default:
        return codePage >= 57002 && codePage <= 57011;
    }
}

// Converts the source to targetName, or to the previously set target when it is null. The caller
// passes the output capacity in resultLength, which is then replaced by the number of units
// written (0 when the result does not fit or the conversion fails). A null output returns the
// needed size without writing.
int CTextConversion::ConvertText(void* output, const char* targetName)
{
    if (targetName)
        targetEncoding = targetName;
    int src = ResolveForConversion(sourceEncoding);
    int dst = ResolveForConversion(targetEncoding);
    lossDetected = false;
    // Capacity must be read before resultLength is zeroed, because the same field carries the
    // capacity in and the result out.
    int capacity = resultLength;
    resultLength = 0;
    if (source == nullptr || sourceLength <= 0)
        return 0;
    // sourceLength counts units of the source encoding: code points for CP_UTF32_NATIVE, UTF-16
    // units for 1200, and bytes otherwise.
    const int n = sourceLength;

    // A native UTF-32 source produces output only for UTF-8 (65001) and UTF-16LE (1200) targets;
    // any other target leaves resultLength at 0.
    if (src == CP_UTF32_NATIVE) {
        const uint32_t* cps = static_cast<const uint32_t*>(source);
        if (dst == 65001) {
            std::string out;
            out.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                char b[4];
                int len = 0;
                // CodePointToUtf8 writes at b + len, and len starts at 0, so each call fills b
                // from its start and reports 1 to 4 bytes.
                CodePointToUtf8(len, static_cast<int>(cps[i]), b);
                out.append(b, static_cast<size_t>(len));
            }
            resultLength = Deliver(output, capacity, out.data(), out.size(), 1);
        } else if (dst == 1200) {
            std::u16string out;
            out.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                uint32_t cp = cps[i];
                // Code points at or above 0x10000 are split into a high/low surrogate pair; lower
                // values are stored as a single unit.
                if (cp < 0x10000) {
                    out.push_back(static_cast<char16_t>(cp));
                } else {
                    out.push_back(static_cast<char16_t>(0xD800 + (((cp - 0x10000) / 1024) & 0x3FF)));
                    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
                }
            }
            resultLength = Deliver(output, capacity, out.data(), out.size(), 2);
        }
        return resultLength;
    }

    // A UTF-16LE source is either regrouped into code points or encoded straight to the target,
    // with no DecodeBytes pass.
    if (src == 1200) {
        const char16_t* units = static_cast<const char16_t*>(source);
        if (dst == CP_UTF32_NATIVE) {
            std::vector<uint32_t> out;
            out.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n;)
                out.push_back(NextCodePoint(units, n, i));
            resultLength = Deliver(output, capacity, out.data(), out.size(), 4);
            return resultLength;
        }
        std::string out;
        bool loss = false;
        if (EncodeUnits(dst, units, n, out, loss)) {
            resultLength = Deliver(output, capacity, out.data(), out.size(), 1);
            // Loss is reported only when output was actually produced, so a size query or a result
            // that does not fit never sets lossDetected.
            lossDetected = loss && resultLength > 0;
        }
        return resultLength;
    }

    const char* bytes = static_cast<const char*>(source);
    if (dst == CP_UTF32_NATIVE) {
        // Only UTF-8 bytes convert straight to native UTF-32; any other byte source with that
        // target gives 0.
        if (src != 65001)
            return 0;
        std::vector<uint32_t> out;
        out.reserve(static_cast<size_t>(n));
        const char* cur = bytes;
        const char* end = bytes + n;
        while (cur < end) {
            // Each malformed or cut sequence becomes one '?' and decoding resumes after the bytes
            // it consumed.
            int cp = Utf8ToCodePoint(end, cur);
            out.push_back(cp < 0 ? uint32_t('?') : static_cast<uint32_t>(cp));
        }
        resultLength = Deliver(output, capacity, out.data(), out.size(), 4);
        return resultLength;
    }

    // All remaining byte sources are decoded to UTF-16 first, then delivered as they are for a
    // 1200 target or re-encoded for any other.
    std::u16string wide;
    if (!DecodeBytes(src, bytes, n, wide))
        return 0;
    if (dst == 1200) {
        resultLength = Deliver(output, capacity, wide.data(), wide.size(), 2);
        return resultLength;
    }
    std::string out;
    bool loss = false;
    if (EncodeUnits(dst, wide.data(), static_cast<int>(wide.size()), out, loss)) {
        resultLength = Deliver(output, capacity, out.data(), out.size(), 1);
        lossDetected = loss && resultLength > 0;
    }
    return resultLength;
}

// Reports through tail how many bytes at the end of block are an unfinished character, so that the
// reader can hold them back for the next block. Returns false only when a multibyte page cannot be
// decoded or no split point is found.
bool CTextConversion::GetIncompleteTailLength(const CTextConversion& block, int& tail)
{
    tail = 0;
    // Unlike ResolveForConversion, an unknown name stays -1 here, and no branch below matches -1,
    // so it reports tail 0 and true.
    int cp = GetCodePageOfCharset(block.sourceEncoding.c_str());
    if (cp == 0)
        cp = xmlcp::AnsiCodePage();
    const int n = block.sourceLength;
    if (block.source == nullptr || n <= 0)
        return true;

    // A block whose last UTF-16 unit is a high surrogate has its pair cut, and tail is set to 2.
    if (cp == 1200) {
        const char16_t* units = static_cast<const char16_t*>(block.source);
        char16_t last = units[n - 1];
        if (last >= 0xD800 && last <= 0xDBFF)
            tail = 2;
        return true;
    }

    if (cp == 65001) {
        const unsigned char* b = static_cast<const unsigned char*>(block.source);
        const unsigned char* end = b + n;
        // Walks back to the last byte that is not a continuation byte (0x80 to 0xBF) and decodes
        // from it; index 0 is never tried. For example, a block ending "a C3" fails at C3 with
        // CutAtEnd, then decodes 'a' with one byte left, so tail = 1. A block ending "C3 A9"
        // decodes fully, so tail = 0.
        for (int i = n - 1; i >= 1; --i) {
            if (b[i] >= 0x80 && b[i] <= 0xBF)
                continue;
            const unsigned char* cur = b + i;
            int value;
            if (DecodeUtf8(end, cur, value) == Utf8Status::Ok) {
                tail = static_cast<int>(end - cur);
                return true;
            }
        }
        // No character ends inside the block: all of it waits for the bytes
        // that follow (the reader then takes a longer block).
        tail = n;
        return true;
    }

    // For multibyte pages the whole block is decoded once, and its UTF-16 ending is used as the
    // reference that suffix decodes must agree with.
    if (IsMultiBytePage(cp)) {
        const char* bytes = static_cast<const char*>(block.source);
        std::u16string whole;
        if (!DecodeBytes(cp, bytes, n, whole))
            return false;
        const int w = static_cast<int>(whole.size());
        int matches = 0;
        char16_t t[80], a[80], bb[80];
        // Tries suffixes of 1 to 40 bytes; a suffix counts as aligned when its decode equals the
        // end of the whole decode. The 80-unit buffers hold the decode of up to 40 bytes.
        for (int k = 1; k <= 40 && k <= n; ++k) {
            int tn = xmlcp::MultiByteToUtf16(cp, bytes + n - k, k, t, 80);
            if (tn <= 0 || tn > w || std::memcmp(t, whole.data() + (w - tn), size_t(tn) * 2) != 0)
                continue;
            // The first two aligned suffixes are passed over, so only the third and longer ones
            // are tried for a split.
            if (++matches < 3)
                continue;
            // Looks for a split j where decoding the first j bytes and the remaining k - j bytes
            // separately gives the same units as decoding all k. The tail reported is the k - j
            // bytes after the split.
            for (int j = 1; j < k; ++j) {
                int an = xmlcp::MultiByteToUtf16(cp, bytes + n - k, j, a, 80);
                if (an <= 0 || an >= 80)
                    continue;
                int bn = xmlcp::MultiByteToUtf16(cp, bytes + n - k + j, k - j, bb, 80 - an);
                if (bn <= 0 || an + bn != tn)
                    continue;
                if (std::memcmp(a, t, size_t(an) * 2) == 0 && std::memcmp(bb, t + an, size_t(bn) * 2) == 0) {
                    tail = k - j;
                    return true;
                }
            }
        }
        // No aligned suffix up to 40 bytes had a consistent split.
        return false;
    }
    return true;
}

// Counts multibyte characters (one per sequence, not per byte) up to the first NUL or length.
// Returns false at the first bad sequence, with truncatedAtEnd true only when that sequence was
// cut by the end of the data.
bool CTextConversion::MeasureUtf8(int length, const char* data, int& nonAsciiCount, bool& truncatedAtEnd)
{
    nonAsciiCount = 0;
    truncatedAtEnd = false;
    if (data == nullptr || length <= 0)
        return true;
    const unsigned char* cur = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = cur + length;
    while (cur < end && *cur) {
        if (*cur < 0x80) {
            ++cur;
            continue;
        }
        ++nonAsciiCount;
        int value;
        Utf8Status st = DecodeUtf8(end, cur, value);
        if (st != Utf8Status::Ok) {
            truncatedAtEnd = st == Utf8Status::CutAtEnd;
            return false;
        }
    }
    return true;
}

// Returns the code point at cursor, or -1 when the sequence is malformed or cut. In both cases
// cursor moves past the bytes consumed. cursor must be below end.
int CTextConversion::Utf8ToCodePoint(const char* end, const char*& cursor)
{
    const unsigned char* cur = reinterpret_cast<const unsigned char*>(cursor);
    int value;
    DecodeUtf8(reinterpret_cast<const unsigned char*>(end), cur, value);
    cursor = reinterpret_cast<const char*>(cur);
    return value;
}

// Appends the UTF-8 form of codePoint at buffer + length and adds its size to length; with a null
// buffer it only measures. For example, 0xE9 gives C0 + 3 = C3 and 80 + 0x29 = A9, adding 2.
void CTextConversion::CodePointToUtf8(int& length, int codePoint, char* buffer)
{
    unsigned cp = static_cast<unsigned>(codePoint);
    char b[4];
    int n;
    if (cp < 0x80) {
        b[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 + (cp >> 6));
        b[1] = static_cast<char>(0x80 + (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 + (cp >> 12));
        b[1] = static_cast<char>(0x80 + ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 + (cp & 0x3F));
        n = 3;
    } else {
        // Bits above 21 are masked off the lead byte, so every value of 0x10000 or more produces
        // exactly four bytes.
        b[0] = static_cast<char>(0xF0 + ((cp >> 18) & 0x07));
        b[1] = static_cast<char>(0x80 + ((cp >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 + ((cp >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 + (cp & 0x3F));
        n = 4;
    }
    if (buffer)
        std::memcpy(buffer + length, b, static_cast<size_t>(n));
    length += n;
}

// ---- Finder of the declared encoding -------------------------------------

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// b must be NUL-terminated while a is given by length; the lengths must match before the
// ASCII-only case fold is applied.
bool EqualsNoCase(const char* a, size_t n, const char* b)
{
    size_t m = std::strlen(b);
    if (n != m)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Each of these characters ends a word and forms a word of its own in CharsetOfContent; '-', '.'
// and ':' do not, so "utf-8" stays one word.
bool IsContentWordEnd(char c)
{
    return IsWhite(c) || std::strchr("\"!'/;<=>?\\", c) != nullptr;
}

// Ends names inside a tag; quotes are not listed, so a quote right after a name is still read as
// part of it.
bool IsAttrWordEnd(char c) { return IsWhite(c) || c == '/' || c == '=' || c == '>' || c == '?'; }

// Pointer and length into the scanned text, never owned. A null p marks a missing name or value,
// which callers tell apart from an empty one.
struct Span {
    const char* p = nullptr;
    size_t n = 0;
};

// Scans the attributes of a tag whose name starts at `pos` (the byte after
// "<" or "<?"), up to its end `end` (exclusive). Calls `onAttr(name, value)`
// for each attribute; an attribute without value has an empty value.
template <typename F>
void ForEachAttribute(const char* pos, const char* end, F onAttr)
{
    // Skip the tag's name.
    while (pos < end && IsWhite(*pos))
        ++pos;
    while (pos < end && !IsAttrWordEnd(*pos))
        ++pos;
    Span name;
    bool afterEquals = false;
    // name holds the last attribute name still waiting for a value; afterEquals is set once '='
    // has been seen for it.
    while (pos < end) {
        char c = *pos;
        if (IsWhite(c)) {
            ++pos;
            continue;
        }
        // A quoted value runs to the matching quote or the tag end, and is delivered only when it
        // follows '=' and a pending name. Otherwise it is skipped.
        if (c == '"' || c == '\'') {
            const char* v = ++pos;
            while (pos < end && *pos != c)
                ++pos;
            if (afterEquals && name.p) {
                onAttr(name, Span{v, size_t(pos - v)});
                name = Span();
            }
            afterEquals = false;
            if (pos < end)
                ++pos;
            continue;
        }
        if (c == '=') {
            afterEquals = true;
            ++pos;
            continue;
        }
        // An unquoted value runs to whitespace or '>', so '/' and '?' become part of it.
        if (afterEquals) {
            const char* v = pos;
            while (pos < end && !IsWhite(*pos) && *pos != '>')
                ++pos;
            if (name.p) {
                onAttr(name, Span{v, size_t(pos - v)});
                name = Span();
            }
            afterEquals = false;
            continue;
        }
        // Tag punctuation outside quotes is skipped without ending the scan.
        if (c == '>' || c == '/' || c == '?') {
            ++pos;
            continue;
        }
        // A new word while a name is pending means the earlier attribute had no value, so it is
        // reported with a null value before the new name is taken.
        if (name.p)
            onAttr(name, Span());
        const char* s = pos;
        while (pos < end && !IsAttrWordEnd(*pos))
            ++pos;
        name = Span{s, size_t(pos - s)};
    }
    // A trailing name without a value is still reported.
    if (name.p)
        onAttr(name, Span());
}

// Finds `needle` from `pos`; returns the position after it, or `end`.
const char* SkipPast(const char* pos, const char* end, const char* needle)
{
    // The pos + n <= end bound keeps memcmp inside the text; when needle is missing, the rest of
    // the text is consumed.
    size_t n = std::strlen(needle);
    for (; pos + n <= end; ++pos)
        if (std::memcmp(pos, needle, n) == 0)
            return pos + n;
    return end;
}

// End of a tag (after its ">"), quotes followed.
const char* TagEnd(const char* pos, const char* end)
{
    // A '>' inside single or double quotes does not end the tag; an unclosed quote runs to end.
    char quote = 0;
    for (; pos < end; ++pos) {
        if (quote) {
            if (*pos == quote)
                quote = 0;
        } else if (*pos == '"' || *pos == '\'') {
            quote = *pos;
        } else if (*pos == '>') {
            return pos + 1;
        }
    }
    return end;
}

// End of a document type declaration, internal declarations included.
const char* DoctypeEnd(const char* pos, const char* end)
{
    // '>' ends the declaration only outside quotes and with no open '['; a stray ']' never drives
    // the count below zero.
    int bracket = 0;
    char quote = 0;
    for (; pos < end; ++pos) {
        char c = *pos;
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++bracket;
        } else if (c == ']') {
            if (bracket)
                --bracket;
        } else if (c == '>' && bracket == 0) {
            return pos + 1;
        }
    }
    return end;
}

// Splits the content value into words and returns the word after "charset" "=". For example,
// "text/html; charset=utf-8" gives the words text, /, html, ;, charset, =, utf-8, and returns
// "utf-8". It returns an empty string when there is no such triple.
std::string CharsetOfContent(Span content)
{
    const char* p = content.p;
    const char* end = content.p + content.n;
    std::vector<Span> words;
    while (p < end) {
        while (p < end && IsWhite(*p))
            ++p;
        if (p >= end)
            break;
        const char* s = p;
        if (IsContentWordEnd(*p))
            ++p;
        else
            while (p < end && !IsContentWordEnd(*p))
                ++p;
        words.push_back(Span{s, size_t(p - s)});
    }
    // The first match wins, and a "charset =" with nothing after it is not matched.
    for (size_t i = 0; i + 2 < words.size(); ++i) {
        if (EqualsNoCase(words[i].p, words[i].n, "charset") && words[i + 1].n == 1 && *words[i + 1].p == '=')
            return std::string(words[i + 2].p, words[i + 2].n);
    }
    return std::string();
}

} // namespace

// Finds the encoding named in the text: an XML declaration at the very start, or, inside an html
// element, a meta tag with http-equiv Content-Type. A negative length means text is
// NUL-terminated. An empty result means none was found before the search stopped.
std::string CTextConversion::GetDeclaredEncoding(const char* text, int length)
{
    if (text == nullptr)
        return std::string();
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    const char* begin = text;
    const char* end = text + n;
    const char* pos = begin;
    bool inHtml = false;
    // Text between tags is skipped with memchr; each branch below moves pos past one construct, or
    // to end when that construct is unterminated.
    while (pos < end) {
        if (*pos != '<') {
            const char* next = static_cast<const char*>(std::memchr(pos, '<', size_t(end - pos)));
            pos = next ? next : end;
            continue;
        }
        const char* start = pos;
        if (pos + 1 >= end)
            break;
        char c = pos[1];
        if (c == '?') {
            const char* close = SkipPast(pos + 2, end, "?>");
            // An XML declaration counts only at offset 0; a processing instruction anywhere else
            // is skipped.
            if (start == begin) {
                const char* w = pos + 2;
                while (w < close && IsWhite(*w))
                    ++w;
                const char* we = w;
                while (we < close && !IsContentWordEnd(*we))
                    ++we;
                // The target word must be exactly "xml" (ASCII case-insensitive), so a name such
                // as "xml-stylesheet" at the start is skipped instead.
                if (EqualsNoCase(w, size_t(we - w), "xml")) {
                    std::string result;
                    ForEachAttribute(pos + 2, close, [&](Span name, Span value) {
                        // Only the first encoding attribute with a value is kept; a valueless one
                        // is ignored.
                        if (result.empty() && value.p && EqualsNoCase(name.p, name.n, "encoding"))
                            result.assign(value.p, value.n);
                    });
                    return result;
                }
            }
            pos = close;
        } else if (c == '!') {
            // Comments, CDATA sections and document type declarations are skipped whole; 'D' is
            // matched in uppercase only, and other "<!" forms end at the next unquoted '>'.
            if (end - pos >= 4 && pos[2] == '-' && pos[3] == '-')
                pos = SkipPast(pos + 4, end, "-->");
            else if (end - pos >= 3 && pos[2] == '[')
                pos = SkipPast(pos + 3, end, "]]>");
            else if (end - pos >= 3 && pos[2] == 'D')
                pos = DoctypeEnd(pos + 2, end);
            else
                pos = TagEnd(pos + 2, end);
        } else if (c == '/') {
            const char* s = pos + 2;
            const char* e = s;
            while (e < end && !IsWhite(*e) && *e != '/' && *e != '>')
                ++e;
            // A closing head tag ends the search, since a charset meta tag is looked for only
            // before the head closes.
            if (EqualsNoCase(s, size_t(e - s), "head"))
                return std::string();
            pos = TagEnd(e, end);
        } else if (c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || U8(c) >= 0x61) {
            const char* s = pos + 1;
            const char* e = s;
            while (e < end && !IsWhite(*e) && *e != '/' && *e != '>')
                ++e;
            const char* close = TagEnd(e, end);
            // The first start tag must be html; any other first element means no declared
            // encoding.
            if (!inHtml) {
                if (!EqualsNoCase(s, size_t(e - s), "html"))
                    return std::string();
                inHtml = true;
            } else if (EqualsNoCase(s, size_t(e - s), "meta")) {
                bool isContentType = false;
                Span content;
                // Both attributes are collected before deciding, so http-equiv may appear before
                // or after content.
                ForEachAttribute(s, close, [&](Span name, Span value) {
                    if (EqualsNoCase(name.p, name.n, "http-equiv") && value.p &&
                        EqualsNoCase(value.p, value.n, "Content-Type"))
                        isContentType = true;
                    else if (EqualsNoCase(name.p, name.n, "content") && value.p && !content.p)
                        content = value;
                });
                // The first Content-Type meta decides the result, even when its content holds no
                // charset.
                if (isContentType)
                    return content.p ? CharsetOfContent(content) : std::string();
            }
            pos = close;
        } else {
            // A '<' followed by anything else (a digit or space, say) is skipped as if it began a
            // tag.
            pos = TagEnd(pos + 1, end);
        }
    }
    return std::string();
}
