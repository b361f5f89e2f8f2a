/*
 * Reads the update log into sessions. ReadLogSessions opens the file with full sharing and reads 1
 * MiB blocks until a read returns nothing. It then hands the bytes to ParseLogSessions, which
 * applies text-mode translation and splits each line at its tabs. Every session keeps the whole
 * text in one shared buffer and stores its fields as 32-bit offsets into it, so any text of 2^32−1
 * bytes or more is refused. StampOfFile reports a file's size and last-write time, to compare with
 * the stamp recorded at a read.
 */
#include "LogSession.h"

#include <windows.h>

#include <cstring>
#include <limits>
#include <new>

#include "Raii.h"

// Copies each field of the row into a new string, in column order.
std::vector<std::string> LogSession::Row(std::size_t row) const
{
    std::vector<std::string> out;
    const std::size_t n = FieldCount(row);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(Field(row, i));
    return out;
}

namespace {

// The text-mode translation of a read: CR LF becomes LF, and the input ends
// at the first Ctrl+Z. True when that Ctrl+Z left bytes of the text unread.
bool TranslateTextMode(std::string& text)
{
    const void* eof = std::memchr(text.data(), 0x1A, text.size());
    bool cut = false;
    // The Ctrl+Z is dropped, and cut is true only if bytes follow it: "ab\x1A" gives false,
    // "ab\x1Ac" gives true.
    if (eof) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(eof) - text.data());
        cut = at + 1 < text.size();
        text.resize(at);
    }
    const char* cr = static_cast<const char*>(std::memchr(text.data(), '\r', text.size()));
    if (!cr)
        return cut;
    // Compaction starts at the first CR, because everything before it is already in place. A CR
    // that no LF follows is kept, so "a\r\r\nb" becomes "a\r\nb".
    std::size_t out = static_cast<std::size_t>(cr - text.data());
    const std::size_t n = text.size();
    for (std::size_t in = out; in < n; ++in) {
        char c = text[in];
        if (c == '\r' && in + 1 < n && text[in + 1] == '\n')
            continue;
        text[out++] = c;
    }
    text.resize(out);
    return cut;
}

} // namespace

bool ParseLogSessions(std::string bytes, std::vector<LogSession>& sessions, bool* cutShort)
{
    sessions.clear();
    if (cutShort)
        *cutShort = false;
    try {
        if (bytes.size() >= std::numeric_limits<std::uint32_t>::max())
            return false;
        const bool cut = TranslateTextMode(bytes);
        if (cutShort)
            *cutShort = cut;
        // The sessions share ownership of the text, so their field offsets stay valid after this
        // function returns.
        auto shared = std::make_shared<const std::string>(std::move(bytes));
        const std::string& text = *shared;
        const char* base = text.data();
        const std::size_t size = text.size();

        // The line kinds of TabLogFile::ReadRow: a line after a title line is
        // the column line; an empty line forgets that a title came.
        enum { Empty = 0, Title = 1, Columns = 2, Data = 3 };
        int lastKind = Empty;
        LogSession* current = nullptr;
        std::size_t pos = 0;
        while (pos < size) {
            const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', size - pos));
            const std::size_t end = nl ? static_cast<std::size_t>(nl - base) : size;
            const std::size_t length = end - pos;
            if (length == 0) {
                lastKind = Empty;
            } else if (base[pos] == '#') {
                sessions.emplace_back(shared);
                current = &sessions.back();
                current->title.assign(base + pos + 1, length - 1);
                lastKind = Title;
            } else if (lastKind == Title) {
                std::size_t start = pos;
                for (;;) {
                    const char* tab = static_cast<const char*>(std::memchr(base + start, '\t', end - start));
                    const std::size_t stop = tab ? static_cast<std::size_t>(tab - base) : end;
                    current->columns.emplace_back(base + start, stop - start);
                    if (!tab)
                        break;
                    start = stop + 1;
                }
                lastKind = Columns;
            } else {
                // Data that comes before any title goes into an untitled session that has no
                // columns.
                if (!current) {
                    sessions.emplace_back(shared);
                    current = &sessions.back();
                }
                current->BeginRow();
                std::size_t start = pos;
                for (;;) {
                    const char* tab = static_cast<const char*>(std::memchr(base + start, '\t', end - start));
                    const std::size_t stop = tab ? static_cast<std::size_t>(tab - base) : end;
                    // These offsets count from the start of the shared text, and they fit in 32
                    // bits because of the size check above.
                    current->AddField(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(stop - start));
                    if (!tab)
                        break;
                    start = stop + 1;
                }
                current->EndRow();
                lastKind = Data;
            }
            // A last line without LF ends the loop here. A final LF leaves pos equal to size, so
            // no empty row follows it.
            if (!nl)
                break;
            pos = end + 1;
        }
        return true;
    } catch (const std::bad_alloc&) {
        sessions.clear();
        return false;
    }
}

namespace {

std::uint64_t Join(DWORD high, DWORD low) noexcept
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

} // namespace

// A path that is missing, cannot be queried, or is a folder yields the default stamp unchanged.
LogFileStamp StampOfFile(const std::string& path)
{
    LogFileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.exists = true;
    stamp.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
    stamp.lastWrite = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

bool ReadLogSessions(const std::string& path, std::vector<LogSession>& sessions, LogFileStamp* stamp,
                     bool* cutShort)
{
    sessions.clear();
    if (cutShort)
        *cutShort = false;
    // Full sharing lets another program keep appending to, or deleting, the log while it is read.
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // The last-write time is taken here, before the read, and it goes into the stamp.
    if (!::GetFileInformationByHandle(file.get(), &info))
        return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) >= std::numeric_limits<std::uint32_t>::max())
        return false;
    std::string bytes;
    try {
        // The size may change while it is read (the updater appends): read to the end.
        bytes.reserve(static_cast<std::size_t>(size.QuadPart) + (1 << 20));
        const DWORD kBlock = 1 << 20;
        std::size_t have = 0;
        for (;;) {
            // The buffer grows one block at a time. For a 2.5 MiB file, the reads return 1, 1 and
            // 0.5 MiB, then 0, and the buffer is cut to the 2.5 MiB read.
            if (bytes.size() < have + kBlock)
                bytes.resize(have + kBlock);
            DWORD got = 0;
            if (!::ReadFile(file.get(), &bytes[have], kBlock, &got, nullptr))
                return false;
            if (got == 0)
                break;
            have += got;
            if (have >= std::numeric_limits<std::uint32_t>::max())
                return false;
        }
        bytes.resize(have);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The handle is closed before parsing, so the file is not held while the sessions are built.
    file.reset();
    // The stamp's size is the byte count actually read, not the earlier GetFileSizeEx value, so
    // rows appended during the read count as read.
    const std::uint64_t read = bytes.size();
    if (!ParseLogSessions(std::move(bytes), sessions, cutShort))
        return false;
    if (stamp) {
        stamp->exists = true;
        stamp->size = read;
        stamp->lastWrite = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    }
    return true;
}
