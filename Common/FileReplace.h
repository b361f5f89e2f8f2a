// New content for a file a user keeps, written so that the file is never
// left half written: the bytes go into a new file beside it (same folder,
// so on the same volume), every write is checked (a short one counts as
// failed) and flushed to the disk, and only then does the new file take the
// old one's place, in one step (MoveFileEx, replacing, written through).
// Whatever fails (a full disk, a file held by another program, a read-only
// target), the old file stays as it was, the new one is removed, and the
// caller hears of it with the system's error number.
//
// The new file's name is tied to its target ("<name>.~new" beside it), and
// the writers of one target, in one program or several, take turns (a mutex
// named after the target's full path): so a new file that a killed writer
// left behind is found and removed by the next writer of that target.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>

// The error of a commit whose target changed after its content was read.
constexpr DWORD kErrorTargetChanged = ERROR_FILE_INVALID;

// A file as its attributes show it: whether it exists, its size and its last
// write time.
struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;
    bool operator==(const FileStamp& o) const noexcept
    {
        return exists == o.exists && size == o.size && lastWrite == o.lastWrite;
    }
    bool operator!=(const FileStamp& o) const noexcept { return !(*this == o); }
};
// The stamp of the file at `path` now (not existing when its attributes
// cannot be read, or it is a folder).
FileStamp FileStampOf(const std::string& path);
// The stamp of an open file.
FileStamp FileStampOf(HANDLE file);

// The new file that a replacement of `target` writes beside it.
std::string WorkFileFor(const std::string& target);

class FileReplacement {
public:
    FileReplacement();
    // A replacement not committed is dropped: its new file is removed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the new, empty file beside `target`. False, with Error(), when
    // the target is not one a file can take the place of: a device name
    // ("NUL", "AUX", "COM1", "LPT1", "CON", "PRN", with or without an
    // extension or a colon, or a path in "\\.\"), a folder, a read-only file
    // or something other than a disk file (ERROR_INVALID_NAME or
    // ERROR_ACCESS_DENIED), or when no new file can be made in its folder.
    // Begin waits (at most 10 s) for the turn of the target's writers, and
    // holds it until the commit or the drop (ERROR_TIMEOUT when it did not
    // come); a new file of an earlier writer found beside the target is
    // removed first. A folder or a link of the new file's name is no
    // writer's: it stays, and Begin fails (ERROR_ALREADY_EXISTS). A thread
    // that holds the target's turn already, for a replacement not yet done,
    // gets ERROR_BUSY at once.
    bool Begin(const std::string& target);
    // The target as it must still be when the new file takes its place (the
    // target as its content was read). Every move, the first and each one
    // tried again while another program holds the target, looks at the
    // target first: one that has changed since (rows added, another file
    // in its place) fails the commit with kErrorTargetChanged, and the
    // target keeps what was written to it.
    void ExpectTarget(const FileStamp& stamp);
    // Appends the bytes to the new file. False when a write failed or came
    // back short, and for every write after that.
    bool Write(const void* data, std::size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // The new file, for callers that write it with a writer of their own
    // (and close it) instead of Write; empty before Begin.
    const std::string& NewPath() const { return newPath_; }
    // Flushes the new file to the disk and closes it, so that a writer of
    // the caller's own can go on with it. False, with Error(), when that (or
    // an earlier Write) failed.
    bool Close();
    // Flushes the new file to the disk, closes it and puts it in the
    // target's place. False, with Error(), when any step, or an earlier
    // Write, failed: the target is then as it was and the new file removed.
    bool Commit();
    // Drops the replacement now (the new file is removed).
    void Abandon();

    // The system's error number of the first step that failed; 0 when none
    // did. A short write without one counts as ERROR_DISK_FULL.
    DWORD Error() const { return error_; }

private:
    bool Fail(DWORD error);
    bool MoveIntoPlace();

    class Turn;
    std::unique_ptr<Turn> turn_;
    bool expectTarget_ = false;
    FileStamp expected_;
    std::string target_;
    std::string newPath_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

// The whole new content at once: ERROR_SUCCESS when the file at `target`
// holds exactly these bytes, else the error of the step that failed (the old
// file, or none, is then still there as it was).
DWORD ReplaceFileContent(const std::string& target, const void* data, std::size_t size);
inline DWORD ReplaceFileContent(const std::string& target, const std::string& bytes)
{
    return ReplaceFileContent(target, bytes.data(), bytes.size());
}

// Whether the path names a device rather than a file: its last part, up to
// its first "." or ":" and without trailing blanks, is CON, PRN, AUX, NUL,
// COM0 to COM9, LPT0 to LPT9 (also with a superscript 1, 2 or 3 for the
// digit), CONIN$ or CONOUT$ (any case), or the path is
// in the device space "\\.\".
bool IsDeviceName(const std::string& path);
