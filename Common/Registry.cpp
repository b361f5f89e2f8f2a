/*
 * Reads and writes single values under HKEY_LOCAL_MACHINE, and each call opens its key through
 * raii::RegKey so the key is closed on every return. JoinRegistryKey builds the key path from a
 * base key and a sub-key in a stack buffer. RegReadValue and RegWriteValue do the raw access, and
 * the getters and setters for text, DWORDs and flags are built on them. Getters return the
 * caller's default whenever a step fails, and RegGetBool and RegSetBool go through the DWORD pair,
 * stored as 1 or 0.
 */
#include "Registry.h"
#include "Raii.h"
#include <cstring>

const char* JoinRegistryKey(const char* subKey, char* buffer, const char* baseKey,
                            std::size_t bufferSize)
{
    // The buffer is emptied first, so every null result below leaves it holding an empty string.
    if (buffer && bufferSize > 0)
        buffer[0] = '\0';
    if (!baseKey)
        return nullptr;
    if (!subKey || !*subKey)
        return baseKey;
    if (!buffer)
        return nullptr;
    // With base "A" and sub-key "B", 1 + 1 + 1 + 1 = 4 bytes are needed: a bufferSize of 4 gives
    // "A\B", and one of 3 gives null.
    const std::size_t baseLen = std::strlen(baseKey);
    const std::size_t subLen = std::strlen(subKey);
    // base + '\' + sub + terminator
    if (baseLen + 1 + subLen + 1 > bufferSize)
        return nullptr;
    std::memcpy(buffer, baseKey, baseLen);
    buffer[baseLen] = '\\';
    std::memcpy(buffer + baseLen + 1, subKey, subLen);
    buffer[baseLen + 1 + subLen] = '\0';
    return buffer;
}

int RegReadValue(const char* keyPath, const char* valueName, void* buffer, DWORD bufferSize,
                 REGSAM extraAccess)
{
    if (!keyPath)
        return -1;
    raii::RegKey key;
    // Opened with query rights only, plus whatever the caller adds in extraAccess.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | extraAccess, key.put())
        != ERROR_SUCCESS)
        return -1;
    // Without a buffer nothing fits; never let the platform just report the size.
    BYTE dummy = 0;
    BYTE* data = buffer ? static_cast<BYTE*>(buffer) : &dummy;
    DWORD size = buffer ? bufferSize : 0;
    // With the dummy and a size of 0, any value that holds data fails here, while an empty value
    // succeeds and yields 0.
    if (::RegQueryValueExA(key.get(), valueName, nullptr, nullptr, data, &size) != ERROR_SUCCESS)
        return -1;
    if (size > (buffer ? bufferSize : 0))
        return -1;
    return static_cast<int>(size);
}

bool RegWriteValue(const char* keyPath, const char* valueName, DWORD type, const void* data,
                   DWORD dataSize, REGSAM extraAccess)
{
    // Null data is accepted only with a size of 0, which writes a value with no data.
    if (!keyPath || (!data && dataSize != 0))
        return false;
    raii::RegKey key;
    // RegCreateKeyEx opens the key when it exists and creates it otherwise, so a write does not
    // depend on the key being there.
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE | extraAccess, nullptr, key.put(), nullptr)
        != ERROR_SUCCESS)
        return false;
    return ::RegSetValueExA(key.get(), valueName, 0, type, static_cast<const BYTE*>(data),
                            dataSize) == ERROR_SUCCESS;
}

char* RegGetString(const char* subKey, const char* valueName, const char* defaultText,
                   char* buffer, DWORD bufferSize, const char* baseKey, REGSAM extraAccess)
{
    if (!buffer || bufferSize == 0)
        return buffer;
    // The default may live in the caller's buffer itself; keep it before reading.
    const std::string fallback = defaultText ? defaultText : "";
    char path[kRegistryKeyBufferSize];
    const char* keyPath = JoinRegistryKey(subKey, path, baseKey);
    // With bufferSize 8, "abc" stored with its terminator gives n = 4, below 8, so buffer[4] is
    // set too. Eight bytes that end in a NUL are kept as they are. Eight bytes with no NUL, a
    // missing value or an empty one fall through to the default.
    int n = keyPath ? RegReadValue(keyPath, valueName, buffer, bufferSize, extraAccess) : -1;
    if (n > 0) {
        const DWORD len = static_cast<DWORD>(n);
        if (len < bufferSize) {
            buffer[len] = '\0';
            return buffer;
        }
        if (buffer[len - 1] == '\0')
            return buffer;
        // Data without a terminator that fills the whole buffer: the text does
        // not fit, so it counts as too long.
    }
    // The default is cut to fit: bufferSize 4 with default "hello" leaves "hel".
    const std::size_t copy = fallback.size() < bufferSize - 1 ? fallback.size() : bufferSize - 1;
    std::memcpy(buffer, fallback.data(), copy);
    buffer[copy] = '\0';
    return buffer;
}

bool RegSetString(const char* subKey, const char* valueName, const char* text,
                  const char* baseKey, REGSAM extraAccess)
{
    // A null text is stored as an empty string; the length counts the terminator, so that case
    // writes 1 byte.
    if (!text)
        text = "";
    char path[kRegistryKeyBufferSize];
    const char* keyPath = JoinRegistryKey(subKey, path, baseKey);
    if (!keyPath)
        return false;
    const std::size_t len = std::strlen(text) + 1;
    if (len > 0xFFFFFFFFu)
        return false;
    return RegWriteValue(keyPath, valueName, REG_SZ, text, static_cast<DWORD>(len), extraAccess);
}

DWORD RegGetDword(const char* subKey, const char* valueName, DWORD defaultValue,
                  const char* baseKey, REGSAM extraAccess)
{
    char path[kRegistryKeyBufferSize];
    const char* keyPath = JoinRegistryKey(subKey, path, baseKey);
    if (!keyPath)
        return defaultValue;
    // Only exactly 4 bytes pass: longer data fails RegReadValue, and shorter data gives a smaller
    // count. Bytes 01 02 00 00, low byte first, give 513.
    unsigned char bytes[4] = {};
    if (RegReadValue(keyPath, valueName, bytes, sizeof bytes, extraAccess) != 4)
        return defaultValue;
    return static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8)
         | (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
}

bool RegSetDword(const char* subKey, const char* valueName, DWORD value,
                 const char* baseKey, REGSAM extraAccess)
{
    char path[kRegistryKeyBufferSize];
    const char* keyPath = JoinRegistryKey(subKey, path, baseKey);
    if (!keyPath)
        return false;
    return RegWriteValue(keyPath, valueName, REG_DWORD, &value, sizeof value, extraAccess);
}

bool RegGetBool(const char* subKey, const char* valueName, bool defaultValue,
                const char* baseKey, REGSAM extraAccess)
{
    // The default is passed as 1 or 0, so a missing value returns it unchanged.
    return RegGetDword(subKey, valueName, defaultValue ? 1 : 0, baseKey, extraAccess) != 0;
}

bool RegSetBool(const char* subKey, const char* valueName, bool value,
                const char* baseKey, REGSAM extraAccess)
{
    return RegSetDword(subKey, valueName, value ? 1 : 0, baseKey, extraAccess);
}

bool RegRemoveValue(const char* subKey, const char* valueName, const char* baseKey)
{
    char path[kRegistryKeyBufferSize];
    const char* keyPath = JoinRegistryKey(subKey, path, baseKey);
    if (!keyPath)
        return false;
    raii::RegKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS)
        return false;
    return ::RegDeleteValueA(key.get(), valueName) == ERROR_SUCCESS;
}

std::string RegGetStdString(const char* subKey, const char* valueName, const char* defaultText,
                            const char* baseKey, REGSAM extraAccess)
{
    char path[kRegistryLongKeyBufferSize];
    const char* keyPath = JoinRegistryKey(subKey, path, baseKey, sizeof path);
    char data[1024];
    const int n = keyPath ? RegReadValue(keyPath, valueName, data, sizeof data, extraAccess) : -1;
    if (n > 0) {
        // A text value ends at its first NUL: bytes after one that is
        // embedded are no part of it (a reader of C strings would never see
        // them either).
        const std::size_t stored = static_cast<std::size_t>(n - 1);
        const void* nul = std::memchr(data, '\0', stored);
        return std::string(data, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : stored);
    }
    return defaultText ? std::string(defaultText) : std::string();
}
