// Windows backend of the XML code-page seam: the system's own converters.
#include "XmlCodePage.h"

#include <windows.h>

#include <atomic>

namespace xmlcp {
namespace {

// Zero means no override, as in the portable backend.
std::atomic<int> g_ansiOverride{0};

// Without an override the sentinel becomes CP_ACP, so the system's own ANSI page is used.
UINT Resolve(int codePage)
{
    if (codePage == kAnsiCodePage) {
        int forced = g_ansiOverride.load();
        return forced ? static_cast<UINT>(forced) : CP_ACP;
    }
    return static_cast<UINT>(codePage);
}

// Pages whose converter takes no flags and tells nothing about defaults.
bool TakesNoFlags(UINT cp)
{
    // For these pages WideCharToMultiByte fails unless the flags are 0 and the used-default
    // pointer is null.
    switch (cp) {
    case 42: case 50220: case 50221: case 50222: case 50225: case 50227: case 50229:
    case 52936: case 54936: case 65000: case 65001:
        return true;
    default:
        return cp >= 57002 && cp <= 57011;
    }
}

} // namespace

int MultiByteToUtf16(int codePage, const char* in, int inLength, char16_t* out, int capacity)
{
    if (inLength <= 0 || in == nullptr)
        return 0;
    if (out != nullptr && capacity <= 0)
        return 0;
    // With flags 0, invalid input is replaced rather than making the call fail. With out null the
    // capacity passed is 0, so the result is the number of units needed.
    int n = MultiByteToWideChar(Resolve(codePage), 0, in, inLength,
                                out ? reinterpret_cast<LPWSTR>(out) : nullptr, out ? capacity : 0);
    return n > 0 ? n : 0;
}

int Utf16ToMultiByte(int codePage, const char16_t* in, int inLength, char* out, int capacity,
                     bool* usedDefault)
{
    if (usedDefault)
        *usedDefault = false;
    if (inLength <= 0 || in == nullptr)
        return 0;
    if (out != nullptr && capacity <= 0)
        return 0;
    UINT cp = Resolve(codePage);
    // CP_ACP is replaced by the real page so that TakesNoFlags checks the page actually used.
    if (cp == CP_ACP)
        cp = GetACP();
    bool plain = TakesNoFlags(cp);
    // With WC_NO_BEST_FIT_CHARS, a character with no exact match becomes the default character
    // instead of a look-alike, and usedDefault then reports it.
    DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used = FALSE;
    int n = WideCharToMultiByte(cp, flags, reinterpret_cast<LPCWSTR>(in), inLength, out,
                                out ? capacity : 0, nullptr, (plain || !usedDefault) ? nullptr : &used);
    if (n <= 0)
        return 0;
    if (usedDefault)
        *usedDefault = used != FALSE;
    return n;
}

bool IsCodePageSupported(int codePage)
{
    UINT cp = Resolve(codePage);
    // CP_ACP is always accepted because it names the system's own page.
    if (cp == CP_ACP)
        return true;
    return IsValidCodePage(cp) != FALSE;
}

int AnsiCodePage()
{
    int forced = g_ansiOverride.load();
    return forced ? forced : static_cast<int>(GetACP());
}

void SetAnsiCodePageOverride(int codePage)
{
    g_ansiOverride.store(codePage);
}

int LastSystemError()
{
    return static_cast<int>(GetLastError());
}

std::string SystemErrorText(int number)
{
    LPSTR buffer = nullptr;
    // The system allocates the buffer, which is freed with LocalFree. n counts characters without
    // the terminator, and a failed lookup leaves the text empty.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, static_cast<DWORD>(number), 0,
                             reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer != nullptr)
        text.assign(buffer, n);
    if (buffer != nullptr)
        LocalFree(buffer);
    return ShortErrorText(text);
}

int FileTooLargeError()
{
    return ERROR_FILE_TOO_LARGE;
}

void SetLastSystemError(int number)
{
    SetLastError(static_cast<DWORD>(number));
}

} // namespace xmlcp
