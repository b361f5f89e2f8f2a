// The update log as the viewer holds it: the text it read (owned, shared by
// the sessions) and, per section, the title, the column names and the rows
// as field spans into that text.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LogSession {
public:
    LogSession() = default;
    explicit LogSession(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

    // The text of the title line after the "#"; the column names.
    std::string title;
    std::vector<std::string> columns;

    std::size_t RowCount() const noexcept { return rowStarts_.empty() ? 0 : rowStarts_.size() - 1; }
    std::size_t FieldCount(std::size_t row) const noexcept
    {
        return row < RowCount() ? rowStarts_[row + 1] - rowStarts_[row] : 0;
    }
    // Field `index` of row `row`; empty past the row's end.
    std::string_view Field(std::size_t row, std::size_t index) const noexcept
    {
        if (row >= RowCount() || index >= FieldCount(row) || !text_)
            return {};
        const Span& s = fields_[rowStarts_[row] + index];
        return std::string_view(text_->data() + s.offset, s.length);
    }
    std::vector<std::string> Row(std::size_t row) const;

    // Adds a row of the spans [offset, offset + length) of the shared text.
    void BeginRow() { if (rowStarts_.empty()) rowStarts_.push_back(0); }
    void AddField(std::uint32_t offset, std::uint32_t length) { fields_.push_back({offset, length}); }
    void EndRow() { rowStarts_.push_back(static_cast<std::uint32_t>(fields_.size())); }

private:
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::shared_ptr<const std::string> text_;
    std::vector<Span> fields_;
    std::vector<std::uint32_t> rowStarts_;   // row r: fields_[rowStarts_[r] .. rowStarts_[r + 1])
};

// What a file was when it was read: its size and last write time. Two
// stamps differ when the file grew, shrank, was written or went away.
struct LogFileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;
    bool operator==(const LogFileStamp& o) const noexcept
    {
        return exists == o.exists && size == o.size && lastWrite == o.lastWrite;
    }
    bool operator!=(const LogFileStamp& o) const noexcept { return !(*this == o); }
};

// The stamp of the file at `path` now (not existing when it cannot be opened
// for its attributes).
LogFileStamp StampOfFile(const std::string& path);

// Reads the log file at `path` into sessions, with the line kinds and fields
// that TabLogFile::ReadRow gives on the same bytes (a text-mode read: a CR
// before a LF is dropped, a Ctrl+Z ends the input). The whole file is read
// in large blocks; the file is shared for reading, writing and deleting.
// False when it cannot be opened or read, or does not fit in memory. On
// success `stamp` (when given) is the file as it was read: the bytes read and
// the write time taken before the first of them, so that a write during the
// read makes it differ from the file afterwards. `cutShort` (when given)
// tells whether a Ctrl+Z ended the input before the last byte of the file:
// the sessions then lack what came after it.
bool ReadLogSessions(const std::string& path, std::vector<LogSession>& sessions, LogFileStamp* stamp = nullptr,
                     bool* cutShort = nullptr);

// The same on text already in memory (bytes as they are on disk).
bool ParseLogSessions(std::string bytes, std::vector<LogSession>& sessions, bool* cutShort = nullptr);
