#include "FileReplace.h"

#include <cstring>

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    return ::lstrcmpiA(a.c_str(), b) == 0;
}

// The folder part of the full path (with its final "\"); empty when the path
// has no file name of its own.
std::string FolderOf(const std::string& path)
{
    char full[MAX_PATH] = "";
    char* name = nullptr;
    const DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, &name);
    if (n == 0 || n >= MAX_PATH || !name || name == full)
        return {};
    return std::string(full, static_cast<std::size_t>(name - full));
}

} // namespace

bool IsDeviceName(const std::string& path)
{
    if (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0)
        return true;
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // "C:NUL" names the device too.
    if (slash == std::string::npos && name.size() >= 2 && name[1] == ':')
        name.erase(0, 2);
    const std::size_t stop = name.find_first_of(".:");
    if (stop != std::string::npos)
        name.resize(stop);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (EqualsIgnoringCase(name, device))
            return true;
    // COM and LPT with a digit, also a superscript one (in the ANSI code page).
    const auto digit = [](char c) {
        return (c >= '0' && c <= '9') || c == '\xB9' || c == '\xB2' || c == '\xB3';
    };
    if (name.size() == 4 && digit(name[3])) {
        const std::string stem = name.substr(0, 3);
        if (EqualsIgnoringCase(stem, "COM") || EqualsIgnoringCase(stem, "LPT"))
            return true;
    }
    return false;
}

FileReplacement::~FileReplacement()
{
    Abandon();
}

bool FileReplacement::Fail(DWORD error)
{
    if (!error_)
        error_ = error ? error : ERROR_GEN_FAILURE;
    return false;
}

bool FileReplacement::Begin(const std::string& target)
{
    Abandon();
    error_ = 0;
    target_ = target;
    if (target.empty() || IsDeviceName(target))
        return Fail(ERROR_INVALID_NAME);
    // What could not be opened for writing in place is not replaced either.
    const DWORD attributes = ::GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            return Fail(ERROR_ACCESS_DENIED);
        HANDLE probe = ::CreateFileA(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            const DWORD type = ::GetFileType(probe);
            ::CloseHandle(probe);
            if (type != FILE_TYPE_DISK)
                return Fail(ERROR_INVALID_NAME);
        }
    }
    const std::string folder = FolderOf(target);
    if (folder.empty())
        return Fail(ERROR_INVALID_NAME);
    char temp[MAX_PATH] = "";
    if (!::GetTempFileNameA(folder.c_str(), "new", 0, temp))
        return Fail(::GetLastError());
    newPath_ = temp;
    return true;
}

bool FileReplacement::Write(const void* data, std::size_t size)
{
    if (newPath_.empty() || error_)
        return Fail(ERROR_INVALID_HANDLE);
    if (file_ == INVALID_HANDLE_VALUE) {
        file_ = ::CreateFileA(newPath_.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        if (file_ == INVALID_HANDLE_VALUE)
            return Fail(::GetLastError());
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file_, p, chunk, &written, nullptr))
            return Fail(::GetLastError());
        if (written != chunk)
            return Fail(ERROR_DISK_FULL);
        p += chunk;
        size -= chunk;
    }
    return true;
}

bool FileReplacement::Close()
{
    if (newPath_.empty())
        return Fail(ERROR_INVALID_HANDLE);
    if (file_ != INVALID_HANDLE_VALUE) {
        if (!error_ && !::FlushFileBuffers(file_))
            Fail(::GetLastError());
        if (!::CloseHandle(file_))
            Fail(::GetLastError());
        file_ = INVALID_HANDLE_VALUE;
    }
    return !error_;
}

namespace {

// A reader that has the target open for a moment (the profile functions of
// another thread or program, a viewer's refresh) keeps it from being
// replaced: the move is tried again for a short while before that counts as
// a failure. A file held for longer stays as it is.
bool MoveIntoPlace(const std::string& from, const std::string& to)
{
    const DWORD kPatienceMs = 2000, kStepMs = 20;
    for (DWORD waited = 0;; waited += kStepMs) {
        if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || waited >= kPatienceMs) {
            ::SetLastError(error);
            return false;
        }
        ::Sleep(kStepMs);
    }
}

} // namespace

bool FileReplacement::Commit()
{
    if (newPath_.empty())
        Fail(ERROR_INVALID_HANDLE);
    if (!error_) {
        // A writer of the caller's own has closed the file: flush what it wrote.
        if (file_ == INVALID_HANDLE_VALUE)
            file_ = ::CreateFileA(newPath_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file_ == INVALID_HANDLE_VALUE || !::FlushFileBuffers(file_))
            Fail(::GetLastError());
    }
    if (file_ != INVALID_HANDLE_VALUE) {
        if (!::CloseHandle(file_))
            Fail(::GetLastError());
        file_ = INVALID_HANDLE_VALUE;
    }
    if (!error_ && !MoveIntoPlace(newPath_, target_))
        Fail(::GetLastError());
    if (error_) {
        Abandon();
        return false;
    }
    newPath_.clear();
    return true;
}

void FileReplacement::Abandon()
{
    if (file_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
    if (!newPath_.empty()) {
        ::DeleteFileA(newPath_.c_str());
        newPath_.clear();
    }
}

DWORD ReplaceFileContent(const std::string& target, const void* data, std::size_t size)
{
    FileReplacement replacement;
    if (!replacement.Begin(target) || (size > 0 && !replacement.Write(data, size)) || !replacement.Commit())
        return replacement.Error() ? replacement.Error() : ERROR_GEN_FAILURE;
    return ERROR_SUCCESS;
}
