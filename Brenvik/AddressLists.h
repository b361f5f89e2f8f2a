// The three address lists (recipient exclusions, sender exclusions,
// whitelist), loaded from the host's five list files, the address pattern
// matcher, the three tests of one address, and the watcher that reloads the
// lists when a list file changes.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Notes the last-write times of the five files (0 for a missing file) and
// rebuilds the module's lists from them (built outside the list lock, swapped
// in under it). A file that exists but cannot be read keeps the entries it
// gave before and is read again at the watcher's next period; that it could
// not be read is logged to logWindow once for each state of the file.
void LoadExcludeLists(HWND logWindow);
bool IsWhitelistedSender(const char* address);
bool IsExcludedSender(const char* address);
bool IsExcludedRecipient(const char* address);

// The watcher thread's body: every 5000 ms, a reload when a file's time changed;
// ends when stopEvent is set (or the wait fails).
void WatchListFiles(HANDLE stopEvent);
// Starts the watcher thread; null when it could not start.
HANDLE StartWatcher(HANDLE stopEvent);

}  // namespace brenvik
