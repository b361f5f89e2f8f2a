#include "TabLogFile.h"
#include "FileUtil.h"
#include <windows.h>
#include <cstring>

const char* const TabLogFile::DateMarker = reinterpret_cast<const char*>(static_cast<std::intptr_t>(-1));
const char* const TabLogFile::TimeMarker = reinterpret_cast<const char*>(static_cast<std::intptr_t>(-2));

namespace {

// A field as it goes into the file: characters that would split the row or
// the line become blanks, and so does Ctrl+Z, which ends a text-mode file for
// the reader (every row after it would be lost).
std::string OneLine(const std::string& text)
{
    std::string s(text);
    for (char& c : s) {
        if (c == '\t' || c == '\r' || c == '\n' || c == '\x1A')
            c = ' ';
    }
    return s;
}

std::string FormatNow(const SYSTEMTIME& now, const char* format, std::size_t room)
{
    SYSTEMTIME t = now;
    std::string text(room + 1, '\0');
    const std::size_t n = FormatSystemTime(t, format, &text[0], text.size());
    text.resize(n);
    return text;
}

// Conversions the run time's strftime knows (each may take the "#" flag).
bool IsTimeConversion(char c)
{
    return c != '\0' && std::strchr("aAbBcdHIjmMpSUwWxXyYzZ%", c) != nullptr;
}

// The title: the format with the run time's strftime rules, at most `room`
// characters. A "%" that starts no conversion is written as it is, and a
// title longer than the room is cut there, so that the title is written as
// far as it formats instead of not at all.
std::string FormatTitle(const SYSTEMTIME& now, const std::string& format, std::size_t room)
{
    std::string title = FormatNow(now, format.c_str(), room);
    if (!title.empty() || format.empty())
        return title;
    for (std::size_t i = 0; i < format.size() && title.size() < room;) {
        const std::size_t flag = (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '#') ? 1 : 0;
        if (format[i] == '%' && i + 1 + flag < format.size() && IsTimeConversion(format[i + 1 + flag])) {
            const std::size_t n = 2 + flag;
            title += FormatNow(now, format.substr(i, n).c_str(), 255);
            i += n;
        } else {
            title += format[i];
            ++i;
        }
    }
    if (title.size() > room)
        title.resize(room);
    return title;
}

// Whether the file holds text whose last line has no line feed yet. A file
// that cannot be read counts as ended.
bool EndsInsideALine(const std::string& path)
{
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool inside = false;
    LARGE_INTEGER size;
    if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        LARGE_INTEGER last;
        last.QuadPart = size.QuadPart - 1;
        char c = '\n';
        DWORD read = 0;
        if (::SetFilePointerEx(file, last, nullptr, FILE_BEGIN) && ::ReadFile(file, &c, 1, &read, nullptr) && read == 1)
            inside = c != '\n';
    }
    ::CloseHandle(file);
    return inside;
}

} // namespace

TabLogFile::~TabLogFile()
{
    Close();
}

bool TabLogFile::Open(const std::string& path, Mode mode)
{
    lastKind_ = 0;
    std::ios_base::openmode how;
    switch (mode) {
    case Read: how = std::ios_base::in; break;
    case Write: how = std::ios_base::out | std::ios_base::trunc; break;
    case Append: how = std::ios_base::out | std::ios_base::app; break;
    default: stream_.setstate(std::ios_base::failbit); return false;
    }
    // What is appended starts on a line of its own, also after a file whose
    // last line was left without its line end.
    const bool endLine = mode == Append && EndsInsideALine(path);
    cutShort_ = false;
    appending_ = mode == Append;
    path_ = path;
    stream_.open(path, how);
    if (appending_ && stream_.is_open()) {
        whole_ = GetFileSize64Of(path);
        if (endLine && stream_.good()) {
            stream_ << '\n';
            Flushed();
        }
    }
    return stream_.is_open() && stream_.good();
}

void TabLogFile::Flushed()
{
    if (!appending_ || !stream_.is_open())
        return;
    if (stream_.good()) {
        whole_ = GetFileSize64Of(path_);
        return;
    }
    // A write that failed or came back short (a full disk) may have left
    // part of a line: the file is cut back to its last whole line, so what
    // was there before stays as it was and no half row follows it.
    stream_.close();
    stream_.clear();
    stream_.setstate(std::ios_base::failbit);
    cutShort_ = true;
    HANDLE file = ::CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(whole_);
    if (::SetFilePointerEx(file, end, nullptr, FILE_BEGIN))
        ::SetEndOfFile(file);
    ::CloseHandle(file);
}

bool TabLogFile::Close()
{
    if (!stream_.is_open()) {
        const bool ok = !cutShort_;
        cutShort_ = false;
        stream_.clear();
        return ok;
    }
    bool ok = stream_.good();
    if (ok) {
        ok = static_cast<bool>(stream_.flush());
        if (!ok)
            Flushed();
    }
    if (stream_.is_open())
        stream_.close();
    ok = ok && !stream_.fail() && !cutShort_;
    cutShort_ = false;
    stream_.clear();
    return ok;
}

void TabLogFile::WriteTitleAndColumns(const std::string& title)
{
    stream_ << '#' << OneLine(title) << '\n';
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0)
            stream_ << '\t';
        stream_ << OneLine(columns_[i]);
    }
    stream_ << '\n';
}

void TabLogFile::WriteHeader(const std::string& titleFormat, std::initializer_list<const char*> columns)
{
    if (!Writable())
        return;
    std::vector<const char*> list(columns.begin(), columns.end());
    list.push_back(nullptr);
    WriteHeader(titleFormat, list.data());
}

void TabLogFile::WriteHeader(const std::string& titleFormat, const char* const* columns)
{
    if (!Writable())
        return;
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    const std::string title = FormatTitle(now, titleFormat, titleFormat.size() + 255);
    columns_.clear();
    for (const char* const* p = columns; p && *p; ++p)
        columns_.emplace_back(*p);
    WriteTitleAndColumns(title);
}

void TabLogFile::WriteSectionHeader(const std::string& title, const std::vector<std::string>& columns)
{
    if (!Writable())
        return;
    columns_ = columns;
    WriteTitleAndColumns(title);
}

void TabLogFile::WriteItems(const char* const* begin, const char* const* end)
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    std::size_t i = 0;
    for (const char* const* p = begin; p != end && *p; ++p, ++i) {
        if (*p == DateMarker)
            stream_ << FormatNow(now, "%Y-%m-%d", 63);
        else if (*p == TimeMarker)
            stream_ << FormatNow(now, "%H:%M:%S", 63);
        else
            stream_ << OneLine(*p);
        if (i + 1 == columns_.size())
            break;
        stream_ << '\t';
    }
    stream_ << '\n';
    stream_.flush();
    Flushed();
}

void TabLogFile::WriteEntry(std::initializer_list<const char*> items)
{
    if (!Writable())
        return;
    WriteItems(items.begin(), items.end());
}

void TabLogFile::WriteEntry(const char* const* items)
{
    if (!Writable())
        return;
    static const char* const kNone[] = {nullptr};
    WriteItems(items ? items : kNone, nullptr);
}

void TabLogFile::WriteRow(const std::vector<std::string>& fields)
{
    if (!Writable())
        return;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        stream_ << OneLine(fields[i]);
        if (i + 1 == columns_.size())
            break;
        stream_ << '\t';
    }
    stream_ << '\n';
}

void TabLogFile::WriteFields(const std::vector<std::string>& fields)
{
    if (!Writable())
        return;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            stream_ << '\t';
        stream_ << OneLine(fields[i]);
    }
    stream_ << '\n';
}

void TabLogFile::EndSection()
{
    if (!Writable())
        return;
    stream_ << '\n';
    stream_.flush();
    Flushed();
    columns_.clear();
}

int TabLogFile::ReadRow(std::vector<std::string>& fields)
{
    fields.clear();
    if (!stream_.is_open() || !stream_.good()) {
        lastKind_ = NoMoreInput;
        return lastKind_;
    }
    std::string line;
    std::getline(stream_, line);
    if (line.empty()) {
        lastKind_ = EmptyLine;
        return lastKind_;
    }
    if (line[0] == '#') {
        fields.push_back(line.substr(1));
        lastKind_ = TitleLine;
        return lastKind_;
    }
    const int kind = lastKind_ == TitleLine ? ColumnLine : DataRow;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    lastKind_ = kind;
    return kind;
}
