// The three address lists (recipient exclusions, sender exclusions,
// whitelist), loaded from the host's five list files, the address pattern
// matcher, the three tests of one address, and the watcher that reloads the
// lists when a list file changes.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Raii.h"

namespace brenvik {

// "?" one character, "#" a run of one or more digits, "*" any text; other
// characters compared with ASCII letter case ignored. Time bounded by
// pattern length times text length.
bool MatchAddressPattern(const char* pattern, const char* text);

// A list of patterns that finds a match without walking every pattern:
// patterns without wildcards in a set, patterns whose literal tail holds an
// at sign by the domain after it, only the rest walked.
class PatternList {
public:
    void Add(const std::string& pattern);
    bool Matches(const char* address) const;
    size_t Size() const { return count_; }

private:
    size_t count_ = 0;
    std::unordered_set<std::string> exact_;                             // folded
    std::unordered_map<std::string, std::vector<std::string>> byDomain_; // folded domain -> patterns
    std::vector<std::string> others_;
};

struct AddressLists {
    PatternList recipients;
    PatternList senders;
    PatternList whitelist;
};

// The five list files, in load order.
struct ListFiles {
    std::string exclusion;           // host folder + "CfSpamExcludes.dat"
    std::string senderWhitelist;     // ...\80_Quillmar_whitelist_from.cf
    std::string spamTraps;           // "SpamTraps.dat" before host version 1100, else "SpamHoneypots.dat"
    std::string whitelist;           // ...\80_Quillmar_whitelist.cf
    std::string recipientWhitelist;  // ...\80_Quillmar_whitelist_to.cf
};

ListFiles ListFilesFor(const std::string& hostFolder, const std::string& hostRoot, int hostVersion);
// The files of this module's host.
ListFiles ModuleListFiles();

// Reads the five files into new lists.
std::unique_ptr<AddressLists> ReadLists(const ListFiles& files);

// The first load of a start-up: notes the last-write times of the five files
// (0 for a missing file) and rebuilds the module's lists from them (built
// outside the list lock, swapped in under it). Lines are read as a stream, at
// most 255 characters of each kept. A file that exists but cannot be read is
// tried again for a few seconds; one still unreadable then is read again at
// the watcher's next period, and until it has been read ListsKnownFor says
// so. That a file could not be read is logged to logWindow once for each
// state of the file. Running out of memory throws std::bad_alloc and leaves
// the lists as they were.
void LoadExcludeLists(HWND logWindow);
// Whether every list that can exempt mail has been read (or found missing)
// since the start-up: the whitelist always, the other four when the
// exclusion lists are in use.
bool ListsKnownFor(bool useExcludeList);

// Opens a file that the profile reads are about to read, with sharing for
// other readers and writers, and reads it through, so that while hold is
// open no one can take the file for himself and the reads see its content.
// Gone: the file does not exist; Unreadable: it exists but could not be
// opened or read through (held for himself by another, a locked range).
enum class HeldFile { Held, Gone, Unreadable };
HeldFile HoldReadableFile(const std::string& path, raii::FileHandle& hold);
bool IsWhitelistedSender(const char* address);
bool IsExcludedSender(const char* address);
bool IsExcludedRecipient(const char* address);

// Frees the lists and their state; only when no thread of the plug-in runs
// any more (the library's unload). Make makes them again when they were
// freed (a new attach in the same image, as the tests do).
void FreeListState();
void MakeListState();

// The watcher thread's body: every 5000 ms, a reload when a file's time changed;
// ends when stopEvent is set (also in the middle of a reload) or the wait
// fails. A reload that fails keeps the lists in use and is tried again.
void WatchListFiles(HANDLE stopEvent);
// Starts the watcher thread; null when it could not start.
HANDLE StartWatcher(HANDLE stopEvent);

// Seams for the tests of the list loading; none is set in normal use.
struct ListLoadSeams {
    // Before each read of the next part of a list file (by load position).
    std::atomic<void (*)(size_t fileIndex)> beforeChunk{nullptr};
    // Before a line of a list file is taken; may throw std::bad_alloc.
    std::atomic<void (*)(size_t fileIndex)> beforeEntry{nullptr};
    // Before the first load of a start-up waits to try unreadable files again.
    std::atomic<void (*)(unsigned attempt)> beforeRetry{nullptr};
};
ListLoadSeams& ListLoadSeamsForTests();

}  // namespace brenvik
