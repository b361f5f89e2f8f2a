#include "IniFile.h"
#include "FileReplace.h"
#include "FileUtil.h"
#include "Raii.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

std::string IniGetString(const char* section, const char* key, const char* defaultText,
                         const char* filePath)
{
    // The platform returns size - 1 when the value may have been cut: read
    // again with twice the room until it fits.
    const DWORD kLimit = 1u << 28;
    DWORD size = 256;
    std::vector<char> buffer;
    for (;;) {
        buffer.assign(size, '\0');
        const DWORD len = ::GetPrivateProfileStringA(section, key, defaultText, buffer.data(),
                                                     size, filePath);
        if (len != size - 1 || size >= kLimit)
            return std::string(buffer.data(), len < size ? len : size - 1);
        size *= 2;
    }
}

char* IniGetString(const char* section, const char* key, const char* defaultText,
                   char* buffer, DWORD bufferSize, const char* filePath)
{
    if (!buffer || bufferSize == 0)
        return buffer;
    buffer[0] = '\0';
    const DWORD len = ::GetPrivateProfileStringA(section, key, defaultText, buffer, bufferSize,
                                                 filePath);
    buffer[len < bufferSize ? len : bufferSize - 1] = '\0';
    return buffer;
}

namespace {

// A line break in a section, key or value would end its line early: what
// follows would read as keys or sections of its own.
bool HoldsLineBreak(const char* text)
{
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

} // namespace

namespace {

// The file the profile functions use for `filePath`: a bare name (no folder,
// no drive) lives in the Windows folder.
std::string ProfilePath(const char* filePath)
{
    if (std::strpbrk(filePath, "\\/:"))
        return filePath;
    char windows[MAX_PATH] = "";
    const UINT n = ::GetWindowsDirectoryA(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return filePath;
    std::string path(windows, n);
    if (path.back() != '\\')
        path += '\\';
    return path + filePath;
}

// The whole file as bytes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (or
// ERROR_PATH_NOT_FOUND) when there is none, else the error that kept it from
// being read. A file another program holds for a moment without sharing it
// is waited for, within a bound: taken for an empty one, its copy would
// replace it with the put key alone.
DWORD ReadBytes(const std::string& path, std::string& bytes, FileStamp* stamp = nullptr)
{
    bytes.clear();
    if (stamp)
        *stamp = FileStamp();
    const DWORD kPatienceMs = 2000, kStepMs = 20;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (DWORD waited = 0;; waited += kStepMs) {
        file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_SHARING_VIOLATION || waited >= kPatienceMs)
            return error ? error : ERROR_READ_FAULT;
        ::Sleep(kStepMs);
    }
    // The file as it was read: its write time before the first byte, and the
    // bytes read, so that a write during the read makes it differ afterwards.
    const FileStamp seen = FileStampOf(file);
    const DWORD error = ReadToEnd(file, bytes) ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(file);
    if (stamp && error == ERROR_SUCCESS) {
        *stamp = seen;
        stamp->size = bytes.size();
    }
    return error;
}

// Whether the bytes are empty or end with a line feed, in one byte or, in a
// UTF-16 file, in two.
bool EndsWithLineBreak(const std::string& bytes)
{
    const std::size_t n = bytes.size();
    return n == 0 || bytes[n - 1] == '\n' || (n >= 2 && bytes[n - 2] == '\n' && bytes[n - 1] == '\0');
}

// The blanks the profile functions drop around names and values.
const char kBlanks[] = " \t\v\f\r\n\x1a";

std::string Trimmed(std::string s)
{
    const std::size_t start = s.find_first_not_of(kBlanks);
    const std::size_t end = s.find_last_not_of(kBlanks);
    return start == std::string::npos ? std::string() : s.substr(start, end - start + 1);
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1a || c == 0xa0 || ::iswspace(c);
}

std::wstring Widened(const char* text, UINT codePage, int size = -1)
{
    if (!text || size == 0)
        return std::wstring();
    const int n = ::MultiByteToWideChar(codePage, 0, text, size, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, text, size, &wide[0], n);
    if (size < 0 && !wide.empty() && wide.back() == L'\0')
        wide.pop_back();
    return wide;
}

std::wstring TrimmedWide(const std::wstring& s)
{
    std::size_t start = 0, end = s.size();
    while (start < end && IsBlank(s[start]))
        ++start;
    while (end > start && IsBlank(s[end - 1]))
        --end;
    return s.substr(start, end - start);
}

// The file's text as the profile functions take it: UTF-16 (either byte
// order) or UTF-8 after their marks, else the ANSI code page.
std::wstring ProfileText(const std::string& bytes)
{
    const std::size_t n = bytes.size();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (n >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff))) {
        const bool little = b[0] == 0xff;
        std::wstring text;
        text.reserve(n / 2);
        for (std::size_t i = 2; i + 1 < n; i += 2)
            text += static_cast<wchar_t>(little ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1]);
        return text;
    }
    if (n >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf)
        return Widened(bytes.data() + 3, CP_UTF8, static_cast<int>(n - 3));
    return Widened(bytes.data(), CP_ACP, static_cast<int>(n));
}

// What is being written: a key and its text (a null text removes the key), or
// with a null key the removal of the whole section.
struct Put {
    const char* key;
    const char* text;
};

// Every line of every named section as the profile functions read them
// (a section's lines as GetPrivateProfileSection gives them: "name=value",
// or the name alone for a line without "=", comments and empty names left
// out), as "section\nline", the lines being written left out; sorted, so
// that two files compare whatever their order. One pass over the file's
// text, so that the cost follows its size.
std::vector<std::wstring> ProfileContent(const std::string& bytes, const char* section, const std::vector<Put>& puts)
{
    const std::wstring text = ProfileText(bytes);
    const std::wstring target = TrimmedWide(Widened(section, CP_ACP));
    std::vector<std::wstring> keys;
    bool wholeSection = false;
    for (const Put& put : puts) {
        if (put.key)
            keys.push_back(TrimmedWide(Widened(put.key, CP_ACP)));
        else
            wholeSection = true;
    }
    std::vector<std::wstring> content;
    std::wstring current;
    bool named = false, written = false;
    const std::size_t end = text.size();
    for (std::size_t next = 0; next < end;) {
        std::size_t lineEnd = next;
        while (lineEnd < end && text[lineEnd] != L'\n' && text[lineEnd] != L'\r')
            ++lineEnd;
        std::size_t start = next;
        next = lineEnd;
        while (next < end && (text[next] == L'\n' || text[next] == L'\r'))
            ++next;
        while (start < lineEnd && IsBlank(text[start]))
            ++start;
        while (lineEnd > start && IsBlank(text[lineEnd - 1]))
            --lineEnd;
        if (start >= lineEnd)
            continue;
        if (text[start] == L'[') {
            std::size_t close = lineEnd - 1;
            while (close > start && text[close] != L']')
                --close;
            if (close > start) {
                current = text.substr(start + 1, close - start - 1);
                named = !current.empty();
                written = named && _wcsicmp(TrimmedWide(current).c_str(), target.c_str()) == 0;
                continue;
            }
        }
        if (!named || (written && wholeSection) || text[start] == L';')
            continue;
        std::size_t equals = start;
        while (equals < lineEnd && text[equals] != L'=')
            ++equals;
        std::size_t nameEnd = equals;
        while (nameEnd > start && IsBlank(text[nameEnd - 1]))
            --nameEnd;
        if (nameEnd == start)
            continue;
        std::wstring name = text.substr(start, nameEnd - start);
        // Names end at a NUL, as the profile functions keep them.
        name.resize(std::wcslen(name.c_str()));
        if (written) {
            bool beingWritten = false;
            for (const std::wstring& key : keys)
                beingWritten = beingWritten || _wcsicmp(name.c_str(), key.c_str()) == 0;
            if (beingWritten)
                continue;
        }
        std::wstring line = current + L"\n" + name;
        if (equals < lineEnd) {
            std::size_t value = equals + 1;
            while (value < lineEnd && IsBlank(text[value]))
                ++value;
            line += L"=" + text.substr(value, lineEnd - value);
        }
        content.push_back(std::move(line));
    }
    std::sort(content.begin(), content.end());
    return content;
}

// What the profile functions read back for a value written as `text`: without
// the blanks around it and without one pair of quotes around it.
std::string AsReadBack(const char* text)
{
    std::string value = Trimmed(text);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return value;
}

// Whether a later put names the same key (as the profile functions match
// names: without the blanks around them, ignoring case), or the section: the
// key then reads back as that later put left it.
bool PutAgainLater(const std::vector<Put>& puts, std::size_t index)
{
    const std::wstring key = TrimmedWide(Widened(puts[index].key, CP_ACP));
    for (std::size_t later = index + 1; later < puts.size(); ++later)
        if (!puts[later].key || _wcsicmp(TrimmedWide(Widened(puts[later].key, CP_ACP)).c_str(), key.c_str()) == 0)
            return true;
    return false;
}

// How often a put starts again because another program changed the file
// after it was read.
constexpr int kPutAttempts = 3;

// One attempt of the puts; `changed` tells a target that changed after it was
// read (worth another attempt).
bool PutThroughCopy(const std::string& path, const char* section, const std::vector<Put>& puts, bool& changed)
{
    changed = false;
    // Two writers of one file, in this program or another, each change the
    // copy of what they read: the replacement holds the file's turn from
    // before the read to the end, or the later would undo the earlier's put.
    FileReplacement replacement;
    if (!replacement.Begin(path)) {
        ::SetLastError(replacement.Error());
        return false;
    }
    std::string before;
    FileStamp stamp;
    const DWORD read = ReadBytes(path, before, &stamp);
    const bool existed = read == ERROR_SUCCESS;
    if (!existed && read != ERROR_FILE_NOT_FOUND && read != ERROR_PATH_NOT_FOUND) {
        ::SetLastError(read);
        return false;
    }
    replacement.ExpectTarget(stamp);
    if ((!before.empty() && !replacement.Write(before)) || !replacement.Close()) {
        ::SetLastError(replacement.Error());
        return false;
    }
    const std::string& copy = replacement.NewPath();
    // What the copy holds before the puts, read as the profile functions read
    // it: the very bytes that were read, whatever another program does to the
    // file meanwhile.
    const std::vector<std::wstring> unchanged = ProfileContent(before, section, puts);
    bool written = true;
    DWORD error = 0;
    for (const Put& put : puts) {
        if (!::WritePrivateProfileStringA(section, put.key, put.text, copy.c_str())) {
            written = false;
            error = ::GetLastError();
            break;
        }
    }
    // The profile functions keep what they wrote in memory: flushed and
    // dropped from there, the copy is read back from the disk.
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy.c_str());
    if (!written) {
        replacement.Abandon();
        ::SetLastError(error ? error : ERROR_WRITE_FAULT);
        return false;
    }
    // The profile functions end every line they write with a line break: a
    // rewrite cut inside the last one reads back as whole, but was cut.
    // A put that changes nothing (the value the key has, the removal of a
    // key that is not there) leaves the copy as it was read, which may end
    // without one.
    std::string after;
    bool whole = ReadBytes(copy, after) == ERROR_SUCCESS && (EndsWithLineBreak(after) || after == before);
    whole = whole && ProfileContent(after, section, puts) == unchanged;
    for (std::size_t i = 0; i < puts.size(); ++i) {
        const Put& put = puts[i];
        if (!whole || !put.key || !put.text || PutAgainLater(puts, i))
            continue;
        const std::string absent = std::string("\x01") + put.key + "\x02";
        const std::string back = IniGetString(section, put.key, absent.c_str(), copy.c_str());
        whole = back == AsReadBack(put.text) || back == put.text;
    }
    // Nor does the profile functions' memory keep the copy read back: the
    // next put makes a copy of the same name, which must be read afresh
    // (an empty one would otherwise take this one's encoding).
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy.c_str());
    if (!whole) {
        replacement.Abandon();
        ::SetLastError(ERROR_DISK_FULL);
        return false;
    }
    if (!replacement.Commit()) {
        changed = replacement.Error() == kErrorTargetChanged;
        ::SetLastError(replacement.Error());
        return false;
    }
    return true;
}

// The puts in one replacement of the file: all of them, or none.
bool PutAll(const char* section, const std::vector<Put>& puts, const char* filePath)
{
    // The profile functions rewrite the whole file in place and do not check
    // their writes: on a full disk they leave it cut short and say it was
    // written. So they write a copy beside the file, which replaces the
    // file only when it reads back as the old one with these changes.
    const std::string path = ProfilePath(filePath);
    // A put of another program's (the mail server's) that lands between the
    // read and the replacement is not moved over: the puts start again on
    // the file as it is then.
    bool changed = false;
    for (int attempt = 0; attempt < kPutAttempts; ++attempt) {
        if (PutThroughCopy(path, section, puts, changed))
            return true;
        if (!changed)
            return false;
    }
    return false;
}

} // namespace

bool IniWriteString(const char* section, const char* key, const char* text, const char* filePath)
{
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(text))
        return false;
    if (!section || !filePath || !*filePath)
        return ::WritePrivateProfileStringA(section, key, text, filePath) != FALSE;
    return PutAll(section, {Put{key, text}}, filePath);
}

bool IniWriteStrings(const char* section, const std::vector<IniValue>& values, const char* filePath)
{
    if (!section || !filePath || !*filePath || values.empty() || HoldsLineBreak(section)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<Put> puts;
    for (const IniValue& value : values) {
        if (value.key.empty() || HoldsLineBreak(value.key.c_str()) || HoldsLineBreak(value.text.c_str())) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        puts.push_back(Put{value.key.c_str(), value.text.c_str()});
    }
    return PutAll(section, puts, filePath);
}

int IniGetInt(const char* section, const char* key, int defaultValue, const char* filePath)
{
    return static_cast<int>(::GetPrivateProfileIntA(section, key, defaultValue, filePath));
}

bool IniWriteInt(const char* section, const char* key, int value, const char* filePath)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return IniWriteString(section, key, text, filePath);
}

bool IniGetBool(const char* section, const char* key, bool defaultValue, const char* filePath)
{
    char text[16];
    IniGetString(section, key, defaultValue ? "Yes" : "No", text, sizeof text, filePath);
    switch (text[0]) {
    case '1': case 'T': case 't': case 'Y': case 'y':
        return true;
    default:
        return false;
    }
}

bool IniWriteBool(const char* section, const char* key, bool value, const char* filePath)
{
    return IniWriteString(section, key, value ? "Yes" : "No", filePath);
}
