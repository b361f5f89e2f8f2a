/*
 * Small Win32 helpers for files, folders, times, windows and text lines, each standing alone with
 * no shared state. File queries read attributes and answer false or 0 on a null path or a failed
 * call, so the size functions cannot tell a missing file from an empty one. FormatSystemTime and
 * ReadLine empty the caller's buffer first, so it holds an empty string after every later failure.
 */
#include "FileUtil.h"
#include "Raii.h"
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

// Only appends to bytes and never clears it, so on failure whatever was read before stays in it.
bool ReadToEnd(HANDLE file, std::string& bytes)
{
    char block[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, block, sizeof block, &got, nullptr)) {
            // A failure that left no error number gets ERROR_READ_FAULT, so a false return always
            // comes with one.
            if (::GetLastError() == ERROR_SUCCESS)
                ::SetLastError(ERROR_READ_FAULT);
            return false;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0)
            return true;
        bytes.append(block, got);
    }
}

bool PathExists(const char* path)
{
    if (!path)
        return false;
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return true;
    // Anything other than a folder counts only when it opens and is a disk file, so a device such
    // as NUL gives false.
    raii::FileHandle file(::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    return file && ::GetFileType(file.get()) == FILE_TYPE_DISK;
}

bool DirectoryExists(const char* path)
{
    if (!path)
        return false;
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

unsigned long long GetFileSize64Of(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A null path, a failed query or a folder all give 0, the same as an empty file.
    if (!path || !::GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

DWORD GetFileSizeOf(const char* path)
{
    const unsigned long long size = GetFileSize64Of(path);
    // Large sizes saturate rather than wrap: 0x100000005 gives 0xFFFFFFFF, not 5.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(size);
}

bool GetLastWriteTime(const char* path, FILETIME& lastWrite)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !::GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return false;
    lastWrite = data.ftLastWriteTime;
    return true;
}

bool CreateDirectoryTree(const char* path)
{
    if (!path || std::strlen(path) > 248)
        return false;
    std::string copy(path);
    // Create each parent from the left; existing ones and a drive prefix fail
    // harmlessly.
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != '\\')
            continue;
        copy[i] = '\0';
        ::CreateDirectoryA(copy.c_str(), nullptr);
        copy[i] = '\\';
    }
    // Also true when the last folder already existed; a parent that could not be made shows up
    // here as a failure of this last step.
    return ::CreateDirectoryA(copy.c_str(), nullptr) || DirectoryExists(copy.c_str());
}

std::size_t FormatSystemTime(SYSTEMTIME& time, const char* format, char* buffer,
                             std::size_t bufferSize)
{
    if (!buffer || bufferSize == 0)
        return 0;
    buffer[0] = '\0';
    if (!format)
        return 0;
    // The round trip normalises the record and fills its day of the week; a
    // record that does not convert is not a time and is never formatted.
    FILETIME fileTime;
    SYSTEMTIME normal;
    if (!::SystemTimeToFileTime(&time, &fileTime) || !::FileTimeToSystemTime(&fileTime, &normal))
        return 0;
    // On success the caller's record is overwritten with the normalised one.
    time = normal;
    std::tm tm = {};
    tm.tm_sec = time.wSecond;
    tm.tm_min = time.wMinute;
    tm.tm_hour = time.wHour;
    tm.tm_mday = time.wDay;
    tm.tm_mon = time.wMonth - 1;
    tm.tm_year = time.wYear - 1900;
    tm.tm_wday = time.wDayOfWeek;
    tm.tm_yday = 0;
    tm.tm_isdst = -1;
    const std::size_t n = std::strftime(buffer, bufferSize, format, &tm);
    // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
    // so it is emptied.
    if (n == 0)
        buffer[0] = '\0';
    return n;
}

void CenterWindowOnParent(HWND window)
{
    if (!window || !::IsWindow(window))
        return;
    const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
    RECT own;
    if (!::GetWindowRect(window, &own))
        return;
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    RECT parent = {0, 0, 0, 0};
    HWND parentWindow = ::GetParent(window);
    if (parentWindow && ::IsWindow(parentWindow)) {
        if (!::GetWindowRect(parentWindow, &parent))
            parent = RECT{0, 0, 0, 0};
    }
    // With no parent the rectangle is all zero and x, y come out negative, so the test below
    // centres on the screen. For example, a window 400 wide gives x = -200, then (1920 - 400) / 2
    // = 760 on a 1920-wide screen.
    int x = parent.left + ((parent.right - parent.left) - width) / 2;
    int y = parent.top + ((parent.bottom - parent.top) - height) / 2;
    if (!(x >= 0 && y >= 0 && x + width <= screenWidth && y + height <= screenHeight)) {
        x = (screenWidth - width) / 2;
        y = (screenHeight - height) / 2;
    }
    ::MoveWindow(window, x, y, width, height, TRUE);
}

bool ReadLine(std::istream& in, char* buffer, std::size_t bufferSize, bool skipRest)
{
    if (!buffer || bufferSize == 0)
        return false;
    buffer[0] = '\0';
    if (!in.good())
        return false;
    const std::streamsize room =
        bufferSize > static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max())
            ? std::numeric_limits<std::streamsize>::max()
            : static_cast<std::streamsize>(bufferSize);
    // getline stores at most room - 1 characters plus the terminating zero.
    in.getline(buffer, room);
    if (in.bad())
        return in.gcount() > 0;
    if (in.fail()) {
        if (in.eof())
            return false;   // nothing was left to read
        // The line is longer than the buffer: keep what fits.
        in.clear(in.rdstate() & ~std::ios_base::failbit);
        // A buffer of one character holds none: going on with the rest of
        // the line would never move, so the reader is told to stop.
        if (in.gcount() == 0 && !skipRest)
            return false;
        if (skipRest)
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return true;
}
