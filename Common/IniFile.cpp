#include "IniFile.h"
#include "FileReplace.h"
#include "FileUtil.h"
#include "Raii.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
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
DWORD ReadBytes(const std::string& path, std::string& bytes)
{
    bytes.clear();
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
    const DWORD error = ReadToEnd(file, bytes) ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(file);
    return error;
}

// Whether the bytes are empty or end with a line feed, in one byte or, in a
// UTF-16 file, in two.
bool EndsWithLineBreak(const std::string& bytes)
{
    const std::size_t n = bytes.size();
    return n == 0 || bytes[n - 1] == '\n' || (n >= 2 && bytes[n - 2] == '\n' && bytes[n - 1] == '\0');
}

// A list the profile functions fill (names, or a section's lines), each item
// ended by a NUL; read with room enough.
template <typename Fill>
std::vector<std::string> ReadProfileList(Fill fill)
{
    std::vector<std::string> items;
    for (DWORD size = 4096; size <= (1u << 26); size *= 2) {
        std::vector<char> buffer(size, '\0');
        const DWORD n = fill(buffer.data(), size);
        if (n >= size - 2 && size < (1u << 26))
            continue;   // it may have been cut: read again with more room
        for (const char* p = buffer.data(); p < buffer.data() + n && *p; p += std::strlen(p) + 1)
            items.emplace_back(p);
        break;
    }
    return items;
}


// The blanks the profile functions drop around names and values.
const char kBlanks[] = " \t\v\f\r\n";

std::string Trimmed(std::string s)
{
    const std::size_t start = s.find_first_not_of(kBlanks);
    const std::size_t end = s.find_last_not_of(kBlanks);
    return start == std::string::npos ? std::string() : s.substr(start, end - start + 1);
}

// Names compare as the profile functions find them: without the blanks
// around them, in any case.
bool SameName(const std::string& a, const char* b)
{
    return b && ::lstrcmpiA(Trimmed(a).c_str(), Trimmed(b).c_str()) == 0;
}

// Every line of every section as the profile functions read them, as
// "section\nline" (the one being written left out); sorted, so that two files
// compare whatever their order.
std::vector<std::string> ProfileContent(const std::string& path, const char* section, const char* key)
{
    std::vector<std::string> content;
    const std::vector<std::string> sections = ReadProfileList(
        [&](char* buffer, DWORD size) { return ::GetPrivateProfileSectionNamesA(buffer, size, path.c_str()); });
    for (const std::string& name : sections) {
        if (SameName(name, section) && !key)
            continue;   // the section that goes
        const std::vector<std::string> lines = ReadProfileList([&](char* buffer, DWORD size) {
            return ::GetPrivateProfileSectionA(name.c_str(), buffer, size, path.c_str());
        });
        for (const std::string& line : lines) {
            if (SameName(name, section) && SameName(line.substr(0, line.find('=')), key))
                continue;   // the key being written
            content.push_back(name + "\n" + line);
        }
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

// The turn of one writer of a file among all programs: a mutex named after
// the file's full path in upper case. Where no such mutex can be had (one of
// another user's, closed to this one) the write goes on without it, as it
// did before there was one.
class WriterTurn {
public:
    explicit WriterTurn(const std::string& path)
    {
        char full[MAX_PATH] = "";
        const DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
        std::string name = n > 0 && n < MAX_PATH ? std::string(full, n) : path;
        ::CharUpperBuffA(&name[0], static_cast<DWORD>(name.size()));
        // A hash of the path keeps the name short and free of "\\".
        unsigned long long hash = 14695981039346656037ull;
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char mutexName[64];
        for (const char* space : {"Global\\", "Local\\"}) {
            std::snprintf(mutexName, sizeof mutexName, "%sOrvaneIniWrite%016llX", space, hash);
            mutex_.reset(::CreateMutexA(nullptr, FALSE, mutexName));
            if (mutex_)
                break;
        }
        if (!mutex_) {
            held_ = true;
            return;
        }
        const DWORD kPatienceMs = 10000;
        const DWORD wait = ::WaitForSingleObject(mutex_.get(), kPatienceMs);
        owned_ = held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~WriterTurn()
    {
        if (owned_)
            ::ReleaseMutex(mutex_.get());
    }
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;
    bool Held() const { return held_; }

private:
    raii::Handle mutex_;
    bool owned_ = false;
    bool held_ = false;
};

} // namespace

bool IniWriteString(const char* section, const char* key, const char* text, const char* filePath)
{
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(text))
        return false;
    if (!section || !filePath || !*filePath)
        return ::WritePrivateProfileStringA(section, key, text, filePath) != FALSE;
    // The profile functions rewrite the whole file in place and do not check
    // their writes: on a full disk they leave it cut short and say it was
    // written. So they write a copy beside the file, which replaces the
    // file only when it reads back as the old one with this one change.
    const std::string path = ProfilePath(filePath);
    // Two writers of one file, in this program or another, each change the
    // copy of what they read: one at a time, or the later would undo the
    // earlier's put.
    const WriterTurn turn(path);
    if (!turn.Held()) {
        ::SetLastError(ERROR_TIMEOUT);
        return false;
    }
    std::string before;
    const DWORD read = ReadBytes(path, before);
    const bool existed = read == ERROR_SUCCESS;
    if (!existed && read != ERROR_FILE_NOT_FOUND && read != ERROR_PATH_NOT_FOUND) {
        ::SetLastError(read);
        return false;
    }
    FileReplacement replacement;
    if (!replacement.Begin(path) || (!before.empty() && !replacement.Write(before)) || !replacement.Close()) {
        ::SetLastError(replacement.Error());
        return false;
    }
    const std::string& copy = replacement.NewPath();
    // What the copy holds before the put, read as the profile functions read
    // it: the very bytes that were read, whatever another program does to the
    // file meanwhile.
    const std::vector<std::string> unchanged = existed ? ProfileContent(copy, section, key) : std::vector<std::string>();
    const bool written = ::WritePrivateProfileStringA(section, key, text, copy.c_str()) != FALSE;
    const DWORD error = ::GetLastError();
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
    std::string after;
    bool whole = ReadBytes(copy, after) == ERROR_SUCCESS && EndsWithLineBreak(after);
    whole = whole && ProfileContent(copy, section, key) == unchanged;
    if (whole && key && text) {
        const std::string absent = std::string("\x01") + key + "\x02";
        const std::string read = IniGetString(section, key, absent.c_str(), copy.c_str());
        whole = read == AsReadBack(text) || read == text;
    }
    if (!whole) {
        replacement.Abandon();
        ::SetLastError(ERROR_DISK_FULL);
        return false;
    }
    if (!replacement.Commit()) {
        ::SetLastError(replacement.Error());
        return false;
    }
    return true;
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
