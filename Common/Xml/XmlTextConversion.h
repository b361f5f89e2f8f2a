// Character encodings of the XML document class: charset names and code
// pages, one conversion of a span of text with loss detection, the UTF-8
// routines, the unfinished-character rule for blocks read from a file and
// the finder of the encoding a text declares. Nothing here keeps state;
// code-page conversions go through the platform seam of XmlCodePage.h.
#pragma once

#include <string>

// Code page marker of UTF-32 in native 32-bit units (not a platform page).
constexpr int CP_UTF32_NATIVE = 65005;

// Charset name -> code page, 155 hash buckets (entries: 2 digits name length,
// 5 digits code page, the lower-case name; each bucket ends with its NUL).
constexpr int CHARSET_BUCKETS = 155;
extern const char* const CharsetTable[CHARSET_BUCKETS];

class CTextConversion {
public:
    CTextConversion(const char* sourceEncodingName, const void* sourceData, int length);

    // Converts `source` into `output` (null: measure only) in the encoding
    // named `targetName` (null: keep the previous target). On entry
    // `resultLength` is the output's capacity in target units; on return the
    // units produced or needed. Returns `resultLength`.
    int ConvertText(void* output, const char* targetName);

    std::string targetEncoding;
    std::string sourceEncoding;
    const void* source = nullptr;
    int sourceLength = 0;  // units of the source encoding
    int resultLength = 0;  // capacity on entry, units produced on return
    bool lossDetected = false;

    // 65005 for names beginning "UTF-32", 0 for the empty name, -1 for an
    // unknown or too long name, else the table's code page.
    static int GetCodePageOfCharset(const char* name);
    static bool EncodingsDiffer(const char* a, const char* b);
    static bool SkipsLossCheck(int codePage);

    // Bytes at the end of the block held by `block` that belong to a
    // character the block does not finish.
    static bool GetIncompleteTailLength(const CTextConversion& block, int& tail);

    static bool MeasureUtf8(int length, const char* data, int& nonAsciiCount, bool& truncatedAtEnd);
    static int Utf8ToCodePoint(const char* end, const char*& cursor);
    static void CodePointToUtf8(int& length, int codePoint, char* buffer);

    // The encoding that a text declares in its XML declaration or an HTML
    // meta element, or the empty string. `length` -1: up to the NUL.
    static std::string GetDeclaredEncoding(const char* text, int length = -1);
};
