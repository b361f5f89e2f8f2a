// Record files of the host's stand-ins: one line per call or message, fields
// separated by tabs, appended with one write so that a reader always sees whole
// lines in the order they happened. Backslash, tab, CR and LF inside a field
// are written as \\, \t, \r and \n; other bytes are kept as they are.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Raii.h"

namespace doubles {

inline std::string EscapeField(const char* data, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char c = data[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default: out += c; break;
        }
    }
    return out;
}

inline std::string EscapeField(const std::string& s) { return EscapeField(s.data(), s.size()); }
inline std::string EscapeField(const char* s) { return s ? EscapeField(s, strlen(s)) : std::string("(null)"); }

// Joins fields into one record line (without the line end).
inline std::string JoinFields(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += '\t';
        line += fields[i];
    }
    return line;
}

// Appends one line (a CR LF is added) to the record file; no-op without a path.
inline bool AppendRecordLine(const std::string& path, const std::string& line)
{
    if (path.empty())
        return false;
    raii::FileHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    std::string data = line + "\r\n";
    DWORD written = 0;
    BOOL ok = ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    return ok && written == data.size();
}

// Reads every line of a record file (line ends removed); empty when missing.
inline std::vector<std::string> ReadRecordLines(const std::string& path)
{
    std::vector<std::string> lines;
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return lines;
    std::string data;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0)
        data.append(buf, got);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            break; // an unfinished last line is not a record yet
        size_t stop = end;
        if (stop > start && data[stop - 1] == '\r')
            --stop;
        lines.push_back(data.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// The value of an environment variable of this process ("" when unset).
inline std::string GetEnv(const char* name)
{
    char buf[1024];
    DWORD n = ::GetEnvironmentVariableA(name, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf)
        return std::string();
    return std::string(buf, n);
}

} // namespace doubles
