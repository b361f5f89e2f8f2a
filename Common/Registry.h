// Registry values of the suite under HKEY_LOCAL_MACHINE. Every call opens the
// key (base key and sub-key joined by "%s\%s"), reads or writes one value and
// closes it again; nothing is cached. Reads fall back to the caller's default
// on every failure, writes and removals report failure as false.
#pragma once
#include <windows.h>
#include <cstddef>
#include <string>

// The suite's base keys.
constexpr const char kAntiVirusKey[] = "SOFTWARE\\Orvane Technologies\\AntiVirus";
constexpr const char kSiftcoreKey[] = "SOFTWARE\\Orvane Technologies\\Siftcore";

// Size of the buffer a joined key path is built in (RegGetStdString uses the
// long form).
constexpr std::size_t kRegistryKeyBufferSize = 256;
constexpr std::size_t kRegistryLongKeyBufferSize = 1024;

// Returns baseKey itself when subKey is empty (or null); otherwise writes
// "baseKey\subKey" into buffer and returns buffer. A joined path that does not
// fit bufferSize (or a null base key) gives null and leaves buffer empty.
const char* JoinRegistryKey(const char* subKey, char* buffer, const char* baseKey,
                            std::size_t bufferSize = kRegistryKeyBufferSize);

// Reads the data of a value of HKLM\keyPath into buffer. Returns the number of
// bytes stored, or -1 when the key cannot be opened, the value is missing or
// its data does not fit. The value's type is not examined.
int RegReadValue(const char* keyPath, const char* valueName, void* buffer, DWORD bufferSize,
                 REGSAM extraAccess = 0);

// Writes a value of HKLM\keyPath, creating the key and its parents when absent.
bool RegWriteValue(const char* keyPath, const char* valueName, DWORD type, const void* data,
                   DWORD dataSize, REGSAM extraAccess = 0);

// Reads a string value into buffer; a missing or empty value, or one whose data
// does not fit, gives defaultText (cut to bufferSize - 1 characters). The
// buffer always holds a terminated string afterwards. Returns buffer.
char* RegGetString(const char* subKey, const char* valueName, const char* defaultText,
                   char* buffer, DWORD bufferSize, const char* baseKey, REGSAM extraAccess = 0);

// Writes text and its terminator as REG_SZ.
bool RegSetString(const char* subKey, const char* valueName, const char* text,
                  const char* baseKey, REGSAM extraAccess = 0);

// Any value whose data is exactly four bytes long, as a little-endian number;
// the default otherwise.
DWORD RegGetDword(const char* subKey, const char* valueName, DWORD defaultValue,
                  const char* baseKey, REGSAM extraAccess = 0);
bool RegSetDword(const char* subKey, const char* valueName, DWORD value,
                 const char* baseKey, REGSAM extraAccess = 0);

// A DWORD flag: true when it is not 0.
bool RegGetBool(const char* subKey, const char* valueName, bool defaultValue,
                const char* baseKey, REGSAM extraAccess = 0);
bool RegSetBool(const char* subKey, const char* valueName, bool value,
                const char* baseKey, REGSAM extraAccess = 0);

// Deletes a value. False when the key cannot be opened or the value cannot be
// deleted (also when it does not exist).
bool RegRemoveValue(const char* subKey, const char* valueName, const char* baseKey);

// Reads a string value of up to 1024 bytes; the last stored byte (its
// terminator) is dropped, and the text ends at its first NUL. A missing or
// empty value, or longer data, gives defaultText.
std::string RegGetStdString(const char* subKey, const char* valueName, const char* defaultText,
                            const char* baseKey, REGSAM extraAccess = 0);
