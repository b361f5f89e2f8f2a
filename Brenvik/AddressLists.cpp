#include "AddressLists.h"

#include <cstring>
#include <atomic>

#include "BrenvikModule.h"
#include "Brenvik.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Raii.h"
#include "StringUtil.h"

namespace brenvik {

namespace {

constexpr DWORD kWatchPeriodMs = 5000;
constexpr size_t kListLineBuffer = 256;   // lines of at most 255 characters

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Folded(const char* s)
{
    std::string out(s);
    for (char& c : out)
        c = Fold(c);
    return out;
}

// The text after the last at sign of a folded text, or null when there is none.
const char* DomainOf(const std::string& text)
{
    size_t at = text.rfind('@');
    return at == std::string::npos ? nullptr : text.c_str() + at + 1;
}

// What one list file gives: its patterns and the list each goes to.
struct FileShare {
    std::vector<std::pair<PatternList AddressLists::*, std::string>> entries;
};

constexpr size_t kListFileCount = 5;
constexpr size_t kWhitelistPosition = 3;
// At the first load of a start-up, a list file that cannot be read is tried
// again in these steps until the bound has passed.
constexpr DWORD kFirstLoadRetryMs = 5000;
constexpr DWORD kFirstLoadRetryStepMs = 250;
// The time kept for a file that could not be read: no file has it, so the
// watcher's next period reads the file again.
constexpr FILETIME kNotRead = {0xFFFFFFFFu, 0xFFFFFFFFu};

struct ListState {
    raii::CriticalSection lock;
    std::unique_ptr<AddressLists> lists{new AddressLists};
    // By load order (exclusion, sender whitelist, spam traps, whitelist,
    // recipient whitelist).
    FILETIME times[kListFileCount] = {};
    // Whether the file's share is known since the start-up: read, or found
    // missing. Mail that a list not known yet could exempt is passed over.
    bool known[kListFileCount] = {};
    // Guarded by reload: each file's share as last read, and whether the file
    // was last found unreadable at the time noted in unreadableAt.
    raii::CriticalSection reload;
    FileShare shares[kListFileCount];
    bool unreadable[kListFileCount] = {};
    FILETIME unreadableAt[kListFileCount] = {};
    bool outOfMemoryTold = false;
    HWND logWindow = nullptr;
};

// A watcher may still be about at the process's exit (see UnloadFreed).
UnloadFreed<ListState> g_lists;

ListState& Lists() { return *g_lists; }

}  // namespace

// Evaluated over (pattern position, text position) from the ends backwards:
// M(p, t) is the match of the pattern's rest at p against the text's rest at
// t, S(p, t) = M(p, t) or S(p, t + 1) for t below the text's end (a "*" may
// resume at t or later, never at the end itself), D(p, t) = the match of p at
// any position t + 1 .. end of the digit run after t (a "#" consumes one or
// more digits).
bool MatchAddressPattern(const char* pattern, const char* text)
{
    if (!pattern || !text)
        return false;
    const size_t m = std::strlen(pattern);
    const size_t n = std::strlen(text);
    // Columns for t + 1 (next) and t (cur), each of m + 1 entries.
    std::vector<unsigned char> nextM(m + 1), nextS(m + 1), nextD(m + 1), curM(m + 1), curS(m + 1), curD(m + 1);
    // skip[p]: the first position at or after p that is not "*".
    std::vector<size_t> skip(m + 1);
    skip[m] = m;
    for (size_t p = m; p-- > 0;)
        skip[p] = pattern[p] == '*' ? skip[p + 1] : p;

    for (size_t t = n + 1; t-- > 0;) {
        for (size_t p = m + 1; p-- > 0;) {
            bool result;
            if (p < m && pattern[p] == '*') {
                size_t q = skip[p];
                if (q == m)
                    result = true;
                else if (t == n)
                    result = false;
                else
                    result = curS[q] != 0;   // S(q, t), computed below for q > p in this column
            } else if (t == n) {
                result = p == m;
            } else if (p == m) {
                result = false;
            } else if (pattern[p] == '?' || Fold(pattern[p]) == Fold(text[t])) {
                result = nextM[p + 1] != 0;
            } else if (pattern[p] == '#' && IsDigit(text[t])) {
                result = curD[p + 1] != 0;   // D(p + 1, t)
            } else {
                result = false;
            }
            curM[p] = result;
            // S(p, t): M(p, t) or S(p, t + 1), the text's end excluded.
            curS[p] = t < n && (result || (t + 1 < n && nextS[p]));
            // D(p, t) for a digit at t: M(p, t + 1) or, while digits go on, D(p, t + 1).
            curD[p] = t < n && IsDigit(text[t]) && t + 1 <= n &&
                      (nextM[p] || (t + 1 < n && IsDigit(text[t + 1]) && nextD[p]));
        }
        // The "*" and "#" cases read curS / curD of later pattern positions, which
        // the loop above fills before it reaches p (p runs downwards).
        curM.swap(nextM);
        curS.swap(nextS);
        curD.swap(nextD);
    }
    return nextM[0] != 0;
}

void PatternList::Add(const std::string& pattern)
{
    if (pattern.empty())
        return;
    ++count_;
    std::string folded = Folded(pattern.c_str());
    size_t lastWild = folded.find_last_of("*?#");
    if (lastWild == std::string::npos) {
        exact_.insert(folded);
        return;
    }
    // A match ends with the literal tail exactly; when the tail holds an at
    // sign, the text's last at sign is followed by the same domain.
    std::string tail = folded.substr(lastWild + 1);
    size_t at = tail.rfind('@');
    if (at != std::string::npos)
        byDomain_[tail.substr(at + 1)].push_back(pattern);
    else
        others_.push_back(pattern);
}

bool PatternList::Matches(const char* address) const
{
    if (!address)
        return false;
    std::string folded = Folded(address);
    if (exact_.count(folded))
        return true;
    if (const char* domain = DomainOf(folded)) {
        auto it = byDomain_.find(domain);
        if (it != byDomain_.end())
            for (const auto& p : it->second)
                if (MatchAddressPattern(p.c_str(), address))
                    return true;
    }
    for (const auto& p : others_)
        if (MatchAddressPattern(p.c_str(), address))
            return true;
    return false;
}

ListFiles ListFilesFor(const std::string& hostFolder, const std::string& hostRoot, int hostVersion)
{
    ListFiles f;
    const std::string rules = hostRoot + "\\SpamAssassin\\Rules\\";
    f.exclusion = hostFolder + "CfSpamExcludes.dat";
    f.senderWhitelist = rules + "80_Quillmar_whitelist_from.cf";
    f.spamTraps = hostFolder + (hostVersion < 1100 ? "SpamTraps.dat" : "SpamHoneypots.dat");
    f.whitelist = rules + "80_Quillmar_whitelist.cf";
    f.recipientWhitelist = rules + "80_Quillmar_whitelist_to.cf";
    return f;
}

ListFiles ModuleListFiles()
{
    const ModuleState& m = Module();
    return ListFilesFor(m.hostFolder, m.hostRoot, m.hostVersion);
}

namespace {

enum class FileRead { Read, Gone, Unreadable, Stopped };

constexpr size_t kReadChunk = 65536;

ListLoadSeams g_seams;

ListLoadSeams& Seams() { return g_seams; }

// A list file read a part at a time, its lines handed on as the line reader
// of the text files gives them: up to an LF, at most 255 characters kept
// (the rest of a longer line skipped). A file of any size takes no more
// memory than its entries. The stop event is looked at before each part;
// once it is set, or a read fails, the lines end. (No iostreams: their first
// use on a thread makes the threads runtime keep state of that thread.)
class ListLineReader {
public:
    ListLineReader(HANDLE file, HANDLE stopEvent, size_t fileIndex)
        : file_(file), stop_(stopEvent), index_(fileIndex), buffer_(kReadChunk)
    {
    }
    bool Failed() const { return failed_; }
    bool Stopped() const { return stopped_; }

    // The next line into line (kListLineBuffer bytes); false at the end.
    bool Next(char* line)
    {
        size_t len = 0;
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Fill())
                break;
            any = true;
            const char c = buffer_[pos_++];
            if (c == '\n')
                break;
            if (len < kListLineBuffer - 1)
                line[len++] = c;
        }
        line[len] = '\0';
        return any && !failed_ && !stopped_;
    }

private:
    bool Fill()
    {
        if (ended_ || failed_ || stopped_)
            return false;
        if (stop_ && ::WaitForSingleObject(stop_, 0) != WAIT_TIMEOUT) {
            stopped_ = true;
            return false;
        }
        if (auto hook = Seams().beforeChunk.load())
            hook(index_);
        DWORD got = 0;
        if (!::ReadFile(file_, buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr)) {
            failed_ = true;
            return false;
        }
        if (got == 0) {
            ended_ = true;
            return false;
        }
        pos_ = 0;
        end_ = got;
        // A UTF-8 byte-order mark (as editors save it) is not part of the first line.
        if (first_ && got >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0)
            pos_ = 3;
        first_ = false;
        return pos_ < end_ || Fill();
    }

    HANDLE file_;
    HANDLE stop_;
    size_t index_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool first_ = true;
    bool ended_ = false;
    bool failed_ = false;
    bool stopped_ = false;
};

// Calls take(line) for every line that is not empty and not a comment.
template <class Take>
void ForEachListLine(ListLineReader& in, size_t fileIndex, Take take)
{
    char line[kListLineBuffer];
    while (in.Next(line)) {
        // A CR of a CR LF line end is not part of the line.
        size_t len = std::strlen(line);
        if (len && line[len - 1] == '\r')
            line[len - 1] = '\0';
        if (line[0] == '\0' || line[0] == '#' || line[0] == ';')
            continue;
        if (auto hook = Seams().beforeEntry.load())
            hook(fileIndex);
        take(line);
    }
}

using ListMember = PatternList AddressLists::*;

void AddTrimmed(FileShare& share, ListMember list, std::string text)
{
    TrimString(text);
    if (!text.empty())
        share.entries.emplace_back(list, std::move(text));
}

// A rule line: its name dropped; every address after it, or only the first.
void AddRuleAddresses(FileShare& share, ListMember list, char* line, bool all)
{
    EraseThroughFirstChar(line, ' ');
    TrimWhitespace(line);
    if (!line[0])
        return;
    if (!all) {
        CutAtFirstChar(line, ' ');
        share.entries.emplace_back(list, line);
        return;
    }
    std::string rest = line;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find(' ', pos);
        if (end == std::string::npos)
            end = rest.size();
        AddTrimmed(share, list, rest.substr(pos, end - pos));
        pos = end + 1;
    }
}

// The files by load order.
std::vector<std::string> LoadOrder(const ListFiles& f)
{
    return {f.exclusion, f.senderWhitelist, f.spamTraps, f.whitelist, f.recipientWhitelist};
}

// The share of the file at load position index, from its lines.
FileShare ParseListFile(size_t index, ListLineReader& content)
{
    FileShare share;
    switch (index) {
    case 0:   // exclusion file: by prefix
        ForEachListLine(content, index, [&](char* line) {
            std::string s = line;
            if (StartsWithNoCase(s, "to "))
                AddTrimmed(share, &AddressLists::recipients, s.substr(3));
            else if (StartsWithNoCase(s, "from "))
                AddTrimmed(share, &AddressLists::senders, s.substr(5));
            else if (StartsWithNoCase(s, "sender "))
                AddTrimmed(share, &AddressLists::senders, s.substr(7));
            else
                AddTrimmed(share, &AddressLists::recipients, s);
        });
        break;
    case 1:
        ForEachListLine(content, index, [&](char* line) { AddRuleAddresses(share, &AddressLists::senders, line, true); });
        break;
    case 2:   // spam traps: every line unchanged
        ForEachListLine(content, index, [&](char* line) { share.entries.emplace_back(&AddressLists::recipients, line); });
        break;
    case 3:
        ForEachListLine(content, index, [&](char* line) { AddRuleAddresses(share, &AddressLists::whitelist, line, false); });
        break;
    default:
        ForEachListLine(content, index, [&](char* line) { AddRuleAddresses(share, &AddressLists::recipients, line, true); });
        break;
    }
    return share;
}

std::unique_ptr<AddressLists> ListsOf(const FileShare* const* shares)
{
    auto lists = std::make_unique<AddressLists>();
    for (size_t i = 0; i < kListFileCount; ++i)
        for (const auto& entry : shares[i]->entries)
            ((*lists).*entry.first).Add(entry.second);
    return lists;
}

// Reads one list file into share, with sharing for other readers and
// writers. Gone: the file (or its folder) does not exist, or the name is a
// folder's; Unreadable: it exists but could not be opened or read through
// (held for himself by another, locked, no access); Stopped: stopEvent was
// set before the end.
FileRead ReadListFile(const std::string& path, size_t index, HANDLE stopEvent, FileShare& share)
{
    share = FileShare();
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return FileRead::Gone;
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD again = ::GetLastError();
            return again == ERROR_FILE_NOT_FOUND || again == ERROR_PATH_NOT_FOUND ? FileRead::Gone
                                                                                  : FileRead::Unreadable;
        }
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileRead::Gone : FileRead::Unreadable;
    }
    ListLineReader lines(file.get(), stopEvent, index);
    FileShare read = ParseListFile(index, lines);
    if (lines.Stopped())
        return FileRead::Stopped;
    if (lines.Failed())
        return FileRead::Unreadable;
    share = std::move(read);
    return FileRead::Read;
}

}  // namespace

ListLoadSeams& ListLoadSeamsForTests() { return Seams(); }

void MakeListState() { g_lists.Make(); }
void FreeListState() { g_lists.Free(); }

std::unique_ptr<AddressLists> ReadLists(const ListFiles& files)
{
    const std::vector<std::string> paths = LoadOrder(files);
    FileShare shares[kListFileCount];
    const FileShare* parts[kListFileCount];
    for (size_t i = 0; i < kListFileCount; ++i) {
        ReadListFile(paths[i], i, nullptr, shares[i]);
        parts[i] = &shares[i];
    }
    return ListsOf(parts);
}

namespace {

struct Reload {
    unsigned unreadable = 0;   // load positions of the files not read, as bits
    bool stopped = false;      // the stop event ended it; nothing changed
};

constexpr unsigned kAllFiles = (1u << kListFileCount) - 1;

// Rebuilds the lists from the five files; a file that exists but cannot be
// read keeps the share it gave before. The lists in use change only when the
// new ones are whole: a stop or a failure (out of memory) leaves them and
// every file's share as they were, and the failed files are read again at
// the next period. At the first load of a start-up (firstLoad) a failure
// goes to the caller; unreadable files are told only when tell is set.
Reload ReloadLists(const FILETIME* seen, HANDLE stopEvent, bool firstLoad, bool tell)
{
    const std::vector<std::string> paths = LoadOrder(ModuleListFiles());
    ListState& s = Lists();
    raii::CsLock reloading(s.reload);
    Reload result;
    FileRead got[kListFileCount];
    std::unique_ptr<AddressLists> fresh;
    FileShare read[kListFileCount];
    try {
        const FileShare* parts[kListFileCount];
        for (size_t i = 0; i < kListFileCount; ++i) {
            got[i] = ReadListFile(paths[i], i, stopEvent, read[i]);
            if (got[i] == FileRead::Stopped) {
                result.stopped = true;
                return result;
            }
            parts[i] = got[i] == FileRead::Unreadable ? &s.shares[i] : &read[i];
        }
        fresh = ListsOf(parts);
    } catch (const std::bad_alloc&) {
        if (firstLoad)
            throw;
        if (!s.outOfMemoryTold)
            LogToHost(s.logWindow,
                      "*  Flarewatch Protection Error: out of memory while reloading the address lists; the lists "
                      "in use stay and the files are read again at the next check.",
                      1);
        s.outOfMemoryTold = true;
        result.unreadable = kAllFiles;
        return result;
    }
    s.outOfMemoryTold = false;
    bool known[kListFileCount];
    for (size_t i = 0; i < kListFileCount; ++i) {
        if (got[i] == FileRead::Unreadable) {
            result.unreadable |= 1u << i;
            known[i] = !firstLoad && s.known[i];
            continue;
        }
        s.shares[i] = std::move(read[i]);
        s.unreadable[i] = false;
        known[i] = true;
    }
    {
        raii::CsLock guard(s.lock);
        s.lists.swap(fresh);
        for (size_t i = 0; i < kListFileCount; ++i)
            s.known[i] = known[i];
    }
    if (tell) {
        for (size_t i = 0; i < kListFileCount; ++i) {
            if (!(result.unreadable & (1u << i)))
                continue;
            // Told once for each state of the file, not at every period.
            if (!s.unreadable[i] || ::CompareFileTime(&seen[i], &s.unreadableAt[i]) != 0) {
                std::string line = "*  Flarewatch Protection could not read " + paths[i] +
                                   (known[i] ? "; its previous entries stay in use."
                                             : "; it has not been read since the start-up, so mail it could exempt "
                                               "is passed over until it is read.");
                LogToHost(s.logWindow, line.c_str(), 1);
            }
            s.unreadable[i] = true;
            s.unreadableAt[i] = seen[i];
        }
    }
    // The old lists are freed here, outside the list lock.
    return result;
}

FILETIME TimeOf(const std::string& path)
{
    FILETIME t = {};
    if (!GetLastWriteTime(path, t))
        t = FILETIME{};
    return t;
}

}  // namespace

void LoadExcludeLists(HWND logWindow)
{
    const std::vector<std::string> paths = LoadOrder(ModuleListFiles());
    ListState& s = Lists();
    {
        raii::CsLock reloading(s.reload);
        s.logWindow = logWindow;
        for (size_t i = 0; i < kListFileCount; ++i) {
            s.shares[i] = FileShare();
            s.unreadable[i] = false;
        }
        s.outOfMemoryTold = false;
        raii::CsLock guard(s.lock);
        for (bool& known : s.known)
            known = false;
    }
    // A list file held by another for a moment is waited for, within a bound,
    // before any mail is classified against the lists.
    const DWORD begin = ::GetTickCount();
    FILETIME seen[kListFileCount];
    for (unsigned attempt = 1;; ++attempt) {
        for (size_t i = 0; i < kListFileCount; ++i)
            seen[i] = TimeOf(paths[i]);
        const bool last = ::GetTickCount() - begin >= kFirstLoadRetryMs;
        Reload r = ReloadLists(seen, nullptr, true, last);
        if (r.unreadable == 0 || last) {
            raii::CsLock guard(s.lock);
            for (size_t i = 0; i < kListFileCount; ++i)
                s.times[i] = (r.unreadable & (1u << i)) ? kNotRead : seen[i];
            return;
        }
        if (auto hook = Seams().beforeRetry.load())
            hook(attempt);
        ::Sleep(kFirstLoadRetryStepMs);
    }
}

HeldFile HoldReadableFile(const std::string& path, raii::FileHandle& hold)
{
    hold.reset(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hold) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? HeldFile::Gone : HeldFile::Unreadable;
    }
    // A range locked by another handle fails the read.
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(hold.get(), buffer, sizeof buffer, &got, nullptr)) {
            hold.reset();
            return HeldFile::Unreadable;
        }
        if (got == 0)
            return HeldFile::Held;
    }
}

bool ListsKnownFor(bool useExcludeList)
{
    ListState& s = Lists();
    raii::CsLock guard(s.lock);
    if (!s.known[kWhitelistPosition])
        return false;
    if (useExcludeList)
        for (bool known : s.known)
            if (!known)
                return false;
    return true;
}

bool IsWhitelistedSender(const char* address)
{
    ListState& s = Lists();
    raii::CsLock guard(s.lock);
    return s.lists->whitelist.Matches(address);
}

namespace {

bool DomainSwitchedOff(const char* address)
{
    const ModuleState& m = Module();
    const char* at = std::strchr(address, '@');
    const char* domain = at ? at + 1 : address;
    if (!domain[0])
        return false;
    // A domain file that cannot be read may switch the domain off: the
    // address counts as excluded, so its mail is passed over, not refused
    // by a switch's default. Both are held while they are read.
    raii::FileHandle domains, gateways;
    if (HoldReadableFile(m.domainsFile, domains) == HeldFile::Unreadable ||
        HoldReadableFile(m.gatewaysFile, gateways) == HeldFile::Unreadable)
        return true;
    return !IniGetBool(domain, "EnableAntiSpam", true, m.domainsFile.c_str()) ||
           !IniGetBool(domain, "EnableAntiSpam", true, m.gatewaysFile.c_str()) ||
           !IniGetBool(domain, "EnableAntiVirus", true, m.domainsFile.c_str()) ||
           !IniGetBool(domain, "EnableAntiVirus", true, m.gatewaysFile.c_str());
}

bool IsExcluded(const char* address, PatternList AddressLists::*list)
{
    if (!address || !SettingBool("UseExcludeList", true))
        return false;
    if (DomainSwitchedOff(address))
        return true;
    ListState& s = Lists();
    raii::CsLock guard(s.lock);
    return ((*s.lists).*list).Matches(address);
}

// Load positions in the watcher's order: exclusion, sender whitelist,
// recipient whitelist, whitelist, spam traps.
constexpr size_t kWatchOrder[kListFileCount] = {0, 1, 4, 3, 2};

DWORD WINAPI WatcherThread(void* param)
{
    HMODULE self = nullptr;
    WatchListFiles(static_cast<HANDLE>(param));
    // The reference taken for this thread when it started.
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&WatcherThread), &self);
    if (self)
        ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

}  // namespace

bool IsExcludedSender(const char* address) { return IsExcluded(address, &AddressLists::senders); }
bool IsExcludedRecipient(const char* address) { return IsExcluded(address, &AddressLists::recipients); }

namespace {

// One period of the watcher: a reload when a file's time changed. False once
// the stop event ended a reload.
bool CheckListFiles(const std::vector<std::string>& files, HANDLE stopEvent)
{
    ListState& s = Lists();
    bool changed = false;
    FILETIME seen[kListFileCount];
    bool differs[kListFileCount] = {};
    {
        raii::CsLock guard(s.lock);
        for (size_t i : kWatchOrder) {
            seen[i] = TimeOf(files[i]);
            differs[i] = ::CompareFileTime(&seen[i], &s.times[i]) != 0;
            changed = changed || differs[i];
        }
    }
    if (!changed)
        return true;
    Reload r = ReloadLists(seen, stopEvent, false, true);
    if (r.stopped)
        return false;
    // The time of a file that could not be read is not kept: the next
    // period sees it as changed and reads it again.
    raii::CsLock guard(s.lock);
    for (size_t i = 0; i < kListFileCount; ++i) {
        if (r.unreadable & (1u << i))
            s.times[i] = kNotRead;
        else if (differs[i])
            s.times[i] = seen[i];
    }
    return true;
}

}  // namespace

void WatchListFiles(HANDLE stopEvent)
{
    std::vector<std::string> files;
    try {
        files = LoadOrder(ModuleListFiles());
    } catch (...) {
        return;
    }
    while (::WaitForSingleObject(stopEvent, kWatchPeriodMs) == WAIT_TIMEOUT) {
        try {
            if (!CheckListFiles(files, stopEvent))
                return;
        } catch (...) {
            // A period that failed (out of memory) changes nothing; the next one tries again.
        }
    }
}

HANDLE StartWatcher(HANDLE stopEvent)
{
    if (!stopEvent)
        return nullptr;
    // The thread keeps this library loaded until it ends.
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&WatcherThread), &self))
        return nullptr;
    HANDLE thread = ::CreateThread(nullptr, 0, &WatcherThread, stopEvent, 0, nullptr);
    if (!thread)
        ::FreeLibrary(self);
    return thread;
}

}  // namespace brenvik
