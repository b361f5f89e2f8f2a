// Keys of ini files, read and written one at a time through the platform's
// private-profile functions (no caching of our own). Booleans are stored as "Yes"/"No",
// integers as decimal text. A missing file, section or key gives the caller's
// default. filePath is an absolute path.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// The whole value, however long.
std::string IniGetString(const char* section, const char* key, const char* defaultText,
                         const char* filePath);
// One read into the caller's buffer; a longer value is cut to bufferSize - 1
// characters. Returns buffer.
char* IniGetString(const char* section, const char* key, const char* defaultText,
                   char* buffer, DWORD bufferSize, const char* filePath);
// False, and nothing written, when the section, key or text holds a carriage
// return or a line feed. A null text removes the key, a null key the section.
// The file is never left half written: the profile functions write a copy
// beside it, which takes its place in one step once it reads back as the old
// file with this one change; when anything fails (a full disk, a file held
// open by another program for longer than a moment) the file stays as it was
// and the result is false (the thread's last error says why). Writers of one
// file, in one program or several, take turns; a copy a killed writer left
// beside the file is removed by the next put. The cost of a put follows the
// size of the file: it is read once, and compared once with the copy.
bool IniWriteString(const char* section, const char* key, const char* text, const char* filePath);

// One key and its text.
struct IniValue {
    std::string key;
    std::string text;
};
// Several keys of one section in one replacement of the file, as
// IniWriteString writes one: either every value is written, or none is and
// the file stays as it was (false, the thread's last error says why). False,
// and nothing written, for no value, an empty key, or a line break.
bool IniWriteStrings(const char* section, const std::vector<IniValue>& values, const char* filePath);

// The number written at the start of the value, or the default when the key is missing.
int IniGetInt(const char* section, const char* key, int defaultValue, const char* filePath);
bool IniWriteInt(const char* section, const char* key, int value, const char* filePath);

// True when the value begins with '1', 'T', 't', 'Y' or 'y'.
bool IniGetBool(const char* section, const char* key, bool defaultValue, const char* filePath);
bool IniWriteBool(const char* section, const char* key, bool value, const char* filePath);
