#include "FileReplace.h"
#include "RunProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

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

std::uint64_t Join(DWORD high, DWORD low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

const char kWorkSuffix[] = ".~new";

} // namespace

FileStamp FileStampOf(const std::string& path)
{
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.exists = true;
    stamp.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
    stamp.lastWrite = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

FileStamp FileStampOf(HANDLE file)
{
    FileStamp stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.exists = true;
    stamp.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    stamp.lastWrite = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

std::string WorkFileFor(const std::string& target)
{
    char full[MAX_PATH] = "";
    char* name = nullptr;
    const DWORD n = ::GetFullPathNameA(target.c_str(), MAX_PATH, full, &name);
    if (n == 0 || n >= MAX_PATH || !name || name == full)
        return {};
    const std::string path(full, n);
    if (path.size() + sizeof kWorkSuffix <= MAX_PATH)
        return path + kWorkSuffix;
    // A name too long for the suffix: a short one made from the whole path.
    std::string upper = path;
    ::CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
    unsigned long long hash = 14695981039346656037ull;
    for (unsigned char c : upper)
        hash = (hash ^ c) * 1099511628211ull;
    char shortName[32];
    std::snprintf(shortName, sizeof shortName, "~%016llX%s", hash, kWorkSuffix);
    return std::string(full, static_cast<std::size_t>(name - full)) + shortName;
}

// The turn of one writer of a file among all programs: a mutex named after
// the file's full path in upper case. Where no such mutex can be had (one of
// another user's, closed to this one) the write goes on without it, as it
// did before there was one.
//
// A thread that holds a file's turn and begins another replacement of it
// would get the mutex again (a thread may take its own mutex any number of
// times) and take the first one's new file: the turns each thread holds are
// kept, and such a replacement is refused.
class FileReplacement::Turn {
public:
    explicit Turn(const std::string& path)
    {
        char full[MAX_PATH] = "";
        const DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
        std::string name = n > 0 && n < MAX_PATH ? std::string(full, n) : path;
        // A short (8.3) name of the file or of its folders names the same file.
        char longName[MAX_PATH] = "";
        DWORD got = ::GetLongPathNameA(name.c_str(), longName, MAX_PATH);
        if (got > 0 && got < MAX_PATH) {
            name.assign(longName, got);
        } else {
            const std::size_t slash = name.find_last_of('\\');
            if (slash != std::string::npos && slash > 0) {
                got = ::GetLongPathNameA(name.substr(0, slash).c_str(), longName, MAX_PATH);
                if (got > 0 && got < MAX_PATH)
                    name = std::string(longName, got) + name.substr(slash);
            }
        }
        ::CharUpperBuffA(&name[0], static_cast<DWORD>(name.size()));
        // A hash of the path keeps the name short and free of "\\".
        unsigned long long hash = 14695981039346656037ull;
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        hash_ = hash;
        if (!List(hash)) {
            busy_ = true;
            return;
        }
        listed_ = true;
        char mutexName[64];
        for (const char* space : {"Global\\", "Local\\"}) {
            std::snprintf(mutexName, sizeof mutexName, "%sOrvaneIniWrite%016llX", space, hash);
            mutex_ = ::CreateMutexA(nullptr, FALSE, mutexName);
            if (mutex_)
                break;
        }
        if (!mutex_) {
            held_ = true;
            return;
        }
        const DWORD kPatienceMs = 10000;
        const DWORD wait = ::WaitForSingleObject(mutex_, kPatienceMs);
        owned_ = held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~Turn()
    {
        if (listed_)
            Unlist(hash_);
        if (owned_)
            ::ReleaseMutex(mutex_);
        if (mutex_)
            ::CloseHandle(mutex_);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool Held() const { return held_; }
    // This thread holds the turn already, for a replacement not yet done.
    bool Busy() const { return busy_; }

private:
    // The turns held, by thread, in one table of the process under a slim
    // lock (no thread-local object: nothing to destroy at a thread's end,
    // which matters in a library the host loads and unloads).
    struct HeldTurn {
        DWORD thread;
        unsigned long long hash;
    };
    static SRWLOCK heldLock_;
    static std::vector<HeldTurn>& HeldTurns()
    {
        static std::vector<HeldTurn> held;
        return held;
    }
    // False when this thread holds the turn already.
    static bool List(unsigned long long hash)
    {
        const DWORD thread = ::GetCurrentThreadId();
        ::AcquireSRWLockExclusive(&heldLock_);
        std::vector<HeldTurn>& held = HeldTurns();
        bool listed = false;
        if (std::none_of(held.begin(), held.end(),
                         [&](const HeldTurn& t) { return t.thread == thread && t.hash == hash; })) {
            try {
                held.push_back(HeldTurn{thread, hash});
                listed = true;
            } catch (...) {
                // Out of memory: the turn is refused, as a busy one.
            }
        }
        ::ReleaseSRWLockExclusive(&heldLock_);
        return listed;
    }
    static void Unlist(unsigned long long hash)
    {
        const DWORD thread = ::GetCurrentThreadId();
        ::AcquireSRWLockExclusive(&heldLock_);
        std::vector<HeldTurn>& held = HeldTurns();
        const auto it = std::find_if(held.begin(), held.end(),
                                     [&](const HeldTurn& t) { return t.thread == thread && t.hash == hash; });
        if (it != held.end())
            held.erase(it);
        ::ReleaseSRWLockExclusive(&heldLock_);
    }

    unsigned long long hash_ = 0;
    bool listed_ = false;
    bool busy_ = false;
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
    bool held_ = false;
};

SRWLOCK FileReplacement::Turn::heldLock_ = SRWLOCK_INIT;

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

FileReplacement::FileReplacement() = default;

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
    const std::string work = WorkFileFor(target);
    if (FolderOf(target).empty() || work.empty())
        return Fail(ERROR_INVALID_NAME);
    turn_.reset(new Turn(target));
    if (!turn_->Held()) {
        const bool busy = turn_->Busy();
        turn_.reset();
        return Fail(busy ? ERROR_BUSY : ERROR_TIMEOUT);
    }
    // A file there now is an earlier writer's, which ended before its commit
    // or drop (killed, or the machine went down): it goes. A folder or a link
    // is none of ours: it stays (a link is not removed through: that would
    // delete what it leads to), and no replacement is made.
    const DWORD found = ::GetFileAttributesA(work.c_str());
    if (found != INVALID_FILE_ATTRIBUTES && ((found & FILE_ATTRIBUTE_DIRECTORY) || !IsLinkFree(work))) {
        turn_.reset();
        return Fail(ERROR_ALREADY_EXISTS);
    }
    if (found != INVALID_FILE_ATTRIBUTES) {
        ::SetFileAttributesA(work.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!::DeleteFileA(work.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            const DWORD error = ::GetLastError();
            turn_.reset();
            return Fail(error);
        }
    }
    HANDLE made = ::CreateFileA(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        turn_.reset();
        return Fail(error);
    }
    ::CloseHandle(made);
    newPath_ = work;
    return true;
}

void FileReplacement::ExpectTarget(const FileStamp& stamp)
{
    expectTarget_ = true;
    expected_ = stamp;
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

// A reader that has the target open for a moment (the profile functions of
// another thread or program, a viewer's refresh) keeps it from being
// replaced: the move is tried again for a short while before that counts as
// a failure. A file held for longer stays as it is. A writer that holds the
// target may add to it and let it go within that while: so the target is
// looked at before every move, and bytes that came after its content was
// read are never moved over.
bool FileReplacement::MoveIntoPlace()
{
    const DWORD kPatienceMs = 2000, kStepMs = 20;
    for (DWORD waited = 0;; waited += kStepMs) {
        if (expectTarget_ && FileStampOf(target_) != expected_) {
            ::SetLastError(kErrorTargetChanged);
            return false;
        }
        if (::MoveFileExA(newPath_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || waited >= kPatienceMs) {
            ::SetLastError(error);
            return false;
        }
        ::Sleep(kStepMs);
    }
}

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
    if (!error_ && !MoveIntoPlace())
        Fail(::GetLastError());
    if (error_) {
        Abandon();
        return false;
    }
    newPath_.clear();
    expectTarget_ = false;
    turn_.reset();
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
    expectTarget_ = false;
    turn_.reset();
}

DWORD ReplaceFileContent(const std::string& target, const void* data, std::size_t size)
{
    FileReplacement replacement;
    if (!replacement.Begin(target) || (size > 0 && !replacement.Write(data, size)) || !replacement.Commit())
        return replacement.Error() ? replacement.Error() : ERROR_GEN_FAILURE;
    return ERROR_SUCCESS;
}
