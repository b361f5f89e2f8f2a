// Small file, folder, time, stream and window helpers.
#pragma once
#include <windows.h>
#include <cstddef>
#include <istream>
#include <string>

// True for a directory, or for something that opens as a disk file (a device
// or pipe gives false). False when the attributes cannot be read.
bool PathExists(const char* path);
inline bool PathExists(const std::string& path) { return PathExists(path.c_str()); }

bool DirectoryExists(const char* path);
inline bool DirectoryExists(const std::string& path) { return DirectoryExists(path.c_str()); }

// Size in bytes; 4294967295 for 4 GB or more; 0 for a missing file or a directory.
DWORD GetFileSizeOf(const char* path);
inline DWORD GetFileSizeOf(const std::string& path) { return GetFileSizeOf(path.c_str()); }
// The same, whole: sizes of 4 GB and more as they are.
unsigned long long GetFileSize64Of(const char* path);
inline unsigned long long GetFileSize64Of(const std::string& path) { return GetFileSize64Of(path.c_str()); }

// The last-write time; false (lastWrite untouched) when the attributes cannot be read.
bool GetLastWriteTime(const char* path, FILETIME& lastWrite);
inline bool GetLastWriteTime(const std::string& path, FILETIME& lastWrite)
{
    return GetLastWriteTime(path.c_str(), lastWrite);
}

// Appends the rest of an open file, from where it stands to its end, to
// `bytes`. False, with the system's error number as the last error, when a
// read fails (what was read before stays in `bytes`).
bool ReadToEnd(HANDLE file, std::string& bytes);

// Creates the folder and all missing parents; true when it exists afterwards.
// Paths longer than 248 characters are refused.
bool CreateDirectoryTree(const char* path);
inline bool CreateDirectoryTree(const std::string& path) { return CreateDirectoryTree(path.c_str()); }

// Formats the time with strftime rules. The record is normalised (and its day
// of the week filled) first. Returns the number of characters written; 0 with
// an empty buffer when the result does not fit or the time is not valid.
std::size_t FormatSystemTime(SYSTEMTIME& time, const char* format, char* buffer,
                             std::size_t bufferSize);

// Moves the window to the centre of its parent, or of the screen when that
// would leave it partly off the screen.
void CenterWindowOnParent(HWND window);

// Reads one line (its line feed consumed, not stored) of at most
// bufferSize - 1 characters. A longer line leaves its rest for the next call,
// or with skipRest throws the rest away. False at the end of the input when
// nothing was read, and when the buffer holds no character (size 1) but the
// line has some and skipRest is off (the call could never move on).
bool ReadLine(std::istream& in, char* buffer, std::size_t bufferSize, bool skipRest);
