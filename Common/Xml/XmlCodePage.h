// Platform seam of the XML class's encodings: conversion between a code page
// and UTF-16, the system ANSI code page and the system's error texts. The
// portable core (XmlTextConversion.cpp, XmlFile.cpp) calls only this; one
// backend per platform lives under xmlport/<os>/.
#pragma once

#include <cstdint>
#include <string>

namespace xmlcp {

// Code page 0 stands for the system ANSI code page.
constexpr int kAnsiCodePage = 0;

// Bytes of code page `codePage` to UTF-16LE units. With a null `out` only
// measures. Returns the units produced (or needed); 0 when the page cannot be
// converted or `out` is too small. Undecodable bytes become U+FFFD or the
// page's default character; nothing is ever written past `capacity` units.
int MultiByteToUtf16(int codePage, const char* in, int inLength, char16_t* out, int capacity);

// UTF-16LE units to code page `codePage`, with no best-fit mapping (a
// character without an exact mapping becomes the default character). When
// `usedDefault` is not null it is set to whether that happened. Returns the
// bytes produced (or needed with a null `out`); 0 on failure.
int Utf16ToMultiByte(int codePage, const char16_t* in, int inLength, char* out, int capacity,
                     bool* usedDefault);

// Whether the platform converts this code page at all (0: the ANSI page).
bool IsCodePageSupported(int codePage);

// The ANSI code page in effect (GetACP, unless a test override is set).
int AnsiCodePage();

// Test seam: make the ANSI code page `codePage` for this process's XML
// conversions (0 restores the system's). The posix backend defaults to 1252.
void SetAnsiCodePageOverride(int codePage);

// The system's last error number (GetLastError / errno) and its message
// text, at most 100 characters, cut before its first CR or LF.
int LastSystemError();
std::string SystemErrorText(int number);

// A system message as SystemErrorText gives it: cut before its first CR or
// LF, then to 100 characters. For the backends.
inline std::string ShortErrorText(std::string text)
{
    size_t cut = text.find_first_of("\r\n");
    if (cut != std::string::npos)
        text.resize(cut);
    if (text.size() > 100)
        text.resize(100);
    return text;
}

// The system's number for "file too large" (refused sizes of 2 GiB or more).
int FileTooLargeError();

// Record `number` as the thread's last error (so a refusal reads like a
// failure of the system).
void SetLastSystemError(int number);

} // namespace xmlcp
