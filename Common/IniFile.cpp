#include "IniFile.h"
#include <cstdio>
#include <cstring>
#include <vector>

std::string IniGetString(const char* section, const char* key, const char* defaultText,
                         const char* filePath)
{
    // The platform returns size - 1 when the value may have been cut: read
    // again with twice the room until it fits.
    const DWORD kLimit = 1u << 28;
    DWORD size = 256;
    std::vector<char> buffer;
    for (;;) {
        buffer.assign(size, '\0');
        const DWORD len = ::GetPrivateProfileStringA(section, key, defaultText, buffer.data(),
                                                     size, filePath);
        if (len != size - 1 || size >= kLimit)
            return std::string(buffer.data(), len < size ? len : size - 1);
        size *= 2;
    }
}

char* IniGetString(const char* section, const char* key, const char* defaultText,
                   char* buffer, DWORD bufferSize, const char* filePath)
{
    if (!buffer || bufferSize == 0)
        return buffer;
    buffer[0] = '\0';
    const DWORD len = ::GetPrivateProfileStringA(section, key, defaultText, buffer, bufferSize,
                                                 filePath);
    buffer[len < bufferSize ? len : bufferSize - 1] = '\0';
    return buffer;
}

namespace {

// A line break in a section, key or value would end its line early: what
// follows would read as keys or sections of its own.
bool HoldsLineBreak(const char* text)
{
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

} // namespace

bool IniWriteString(const char* section, const char* key, const char* text, const char* filePath)
{
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(text))
        return false;
    return ::WritePrivateProfileStringA(section, key, text, filePath) != FALSE;
}

int IniGetInt(const char* section, const char* key, int defaultValue, const char* filePath)
{
    return static_cast<int>(::GetPrivateProfileIntA(section, key, defaultValue, filePath));
}

bool IniWriteInt(const char* section, const char* key, int value, const char* filePath)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return IniWriteString(section, key, text, filePath);
}

bool IniGetBool(const char* section, const char* key, bool defaultValue, const char* filePath)
{
    char text[16];
    IniGetString(section, key, defaultValue ? "Yes" : "No", text, sizeof text, filePath);
    switch (text[0]) {
    case '1': case 'T': case 't': case 'Y': case 'y':
        return true;
    default:
        return false;
    }
}

bool IniWriteBool(const char* section, const char* key, bool value, const char* filePath)
{
    return IniWriteString(section, key, value ? "Yes" : "No", filePath);
}
