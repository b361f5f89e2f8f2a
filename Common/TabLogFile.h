// A log file of sections: a title line "#" + title, a line of tab-separated
// column names and tab-separated rows, ended by an empty line. The updater
// writes its logs through it; the log viewer reads and rewrites them.
//
// Writes do nothing and reads return -1 while no file is open or the stream has
// failed (a failed open or write, or the end of the input); Close and a new
// Open make it usable again. In append mode a write that fails or comes back
// short (a full disk) never leaves part of a line: the file is cut back to
// what it held before that line, closed, and Close reports the failure. Tabs, carriage returns, line feeds and Ctrl+Z
// (0x1A, the end of a text-mode file) inside a field or title are written as
// blanks, so that every row stays one line and no later row is cut off.
#pragma once
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

class TabLogFile {
public:
    enum Mode {
        Read,    // read an existing file
        Write,   // create, or truncate an existing file
        Append,  // create when missing, write at the end otherwise
    };

    // Items of WriteEntry that stand for the local date ("%Y-%m-%d") and time
    // ("%H:%M:%S") of the one clock reading taken for the row.
    static const char* const DateMarker;   // the value -1
    static const char* const TimeMarker;   // the value -2

    // Line kinds returned by ReadRow.
    enum LineKind {
        NoMoreInput = -1,
        EmptyLine = 0,
        TitleLine = 1,
        ColumnLine = 2,
        DataRow = 3,
    };

    TabLogFile() = default;
    ~TabLogFile();
    TabLogFile(const TabLogFile&) = delete;
    TabLogFile& operator=(const TabLogFile&) = delete;

    // True when the stream is good afterwards. The file is shared for reading
    // and writing with other processes.
    bool Open(const std::string& path, Mode mode);
    // Flushes and closes the file. False when the stream had failed (a failed
    // write, or a read that met the end of the input) or the flush or the
    // close failed; true otherwise, also when no file was open.
    bool Close();
    bool IsOpen() const { return stream_.is_open(); }

    // A title line formatted with strftime rules from the local time, and a
    // column line; the names become the section's columns. The list form ends
    // at its first null item; the array form must end with a null.
    void WriteHeader(const std::string& titleFormat, std::initializer_list<const char*> columns);
    void WriteHeader(const std::string& titleFormat, const char* const* columns);
    // The names as separate arguments, optionally ended by a null.
    template <typename... More>
    void WriteHeader(const std::string& titleFormat, const char* first, More... more)
    {
        const char* const columns[] = {first, static_cast<const char*>(more)..., nullptr};
        WriteHeader(titleFormat, columns);
    }
    // The same with a title written as it is.
    void WriteSectionHeader(const std::string& title, const std::vector<std::string>& columns);

    // One data row of texts and date/time markers, flushed. The list form ends
    // at its end or first null item; the array form must end with a null.
    void WriteEntry(std::initializer_list<const char*> items);
    void WriteEntry(const char* const* items);
    // The items as separate arguments, optionally ended by a null.
    template <typename... More>
    void WriteEntry(const char* first, More... more)
    {
        const char* const items[] = {first, static_cast<const char*>(more)..., nullptr};
        WriteEntry(items);
    }
    // One data row of the given fields (not flushed).
    void WriteRow(const std::vector<std::string>& fields);
    // One data row of exactly these fields, tab-separated, whatever the
    // section's columns: read back, it gives the same fields (not flushed).
    void WriteFields(const std::vector<std::string>& fields);
    // An empty line; the columns are forgotten.
    void EndSection();

    // Reads one line and splits it at the tabs; returns its LineKind.
    int ReadRow(std::vector<std::string>& fields);

    const std::vector<std::string>& Columns() const { return columns_; }

private:
    bool Writable() const { return stream_.is_open() && stream_.good(); }
    // After a flush in append mode: notes the file's size as its last whole
    // line, or, when the stream failed, cuts the file back to it and closes.
    void Flushed();
    void WriteTitleAndColumns(const std::string& title);
    void WriteItems(const char* const* begin, const char* const* end);

    std::fstream stream_;
    std::vector<std::string> columns_;
    int lastKind_ = 0;
    std::string path_;
    bool appending_ = false;
    bool cutShort_ = false;          // an append failed and was cut back
    unsigned long long whole_ = 0;   // appending: the size up to the last whole line
};
