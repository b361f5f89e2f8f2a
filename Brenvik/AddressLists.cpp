#include "AddressLists.h"

#include <cstring>
#include <fstream>
#include <mutex>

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

struct ListState {
    raii::CriticalSection lock;
    std::unique_ptr<AddressLists> lists{new AddressLists};
    FILETIME times[5] = {};
};

ListState& Lists()
{
    static ListState* state = new ListState;   // a watcher may outlive the globals at exit
    return *state;
}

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

// Calls take(line) for every line that is not empty and not a comment.
template <class Take>
void ForEachListLine(const std::string& path, Take take)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return;
    char line[kListLineBuffer];
    while (ReadLine(in, line, sizeof line, true)) {
        // A CR of a CR LF line end is not part of the line.
        size_t len = std::strlen(line);
        if (len && line[len - 1] == '\r')
            line[len - 1] = '\0';
        if (line[0] == '\0' || line[0] == '#' || line[0] == ';')
            continue;
        take(line);
    }
}

void AddTrimmed(PatternList& list, std::string text)
{
    TrimString(text);
    if (!text.empty())
        list.Add(text);
}

// A rule line: its name dropped; every address after it, or only the first.
void AddRuleAddresses(PatternList& list, char* line, bool all)
{
    EraseThroughFirstChar(line, ' ');
    TrimWhitespace(line);
    if (!line[0])
        return;
    if (!all) {
        CutAtFirstChar(line, ' ');
        list.Add(line);
        return;
    }
    std::string rest = line;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find(' ', pos);
        if (end == std::string::npos)
            end = rest.size();
        AddTrimmed(list, rest.substr(pos, end - pos));
        pos = end + 1;
    }
}

}  // namespace

std::unique_ptr<AddressLists> ReadLists(const ListFiles& files)
{
    auto lists = std::make_unique<AddressLists>();
    ForEachListLine(files.exclusion, [&](char* line) {
        std::string s = line;
        if (StartsWithNoCase(s, "to "))
            AddTrimmed(lists->recipients, s.substr(3));
        else if (StartsWithNoCase(s, "from "))
            AddTrimmed(lists->senders, s.substr(5));
        else if (StartsWithNoCase(s, "sender "))
            AddTrimmed(lists->senders, s.substr(7));
        else
            AddTrimmed(lists->recipients, s);
    });
    ForEachListLine(files.senderWhitelist, [&](char* line) { AddRuleAddresses(lists->senders, line, true); });
    ForEachListLine(files.spamTraps, [&](char* line) { lists->recipients.Add(line); });
    ForEachListLine(files.whitelist, [&](char* line) { AddRuleAddresses(lists->whitelist, line, false); });
    ForEachListLine(files.recipientWhitelist, [&](char* line) { AddRuleAddresses(lists->recipients, line, true); });
    return lists;
}

void LoadExcludeLists()
{
    std::unique_ptr<AddressLists> fresh = ReadLists(ModuleListFiles());
    ListState& s = Lists();
    {
        raii::CsLock guard(s.lock);
        s.lists.swap(fresh);
    }
    // The old lists are freed here, outside the lock.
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

// The files in the watcher's order: exclusion, sender whitelist, recipient
// whitelist, whitelist, spam traps.
std::vector<std::string> WatchOrder(const ListFiles& f)
{
    return {f.exclusion, f.senderWhitelist, f.recipientWhitelist, f.whitelist, f.spamTraps};
}

FILETIME TimeOf(const std::string& path)
{
    FILETIME t = {};
    if (!GetLastWriteTime(path, t))
        t = FILETIME{};
    return t;
}

DWORD WINAPI WatcherThread(void* param)
{
    HMODULE self = nullptr;
    try {
        WatchListFiles(static_cast<HANDLE>(param));
    } catch (...) {
    }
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

void NoteListTimes()
{
    std::vector<std::string> files = WatchOrder(ModuleListFiles());
    ListState& s = Lists();
    raii::CsLock guard(s.lock);
    for (size_t i = 0; i < files.size(); ++i)
        s.times[i] = TimeOf(files[i]);
}

void WatchListFiles(HANDLE stopEvent)
{
    const std::vector<std::string> files = WatchOrder(ModuleListFiles());
    ListState& s = Lists();
    while (::WaitForSingleObject(stopEvent, kWatchPeriodMs) == WAIT_TIMEOUT) {
        bool changed = false;
        for (size_t i = 0; i < files.size(); ++i) {
            FILETIME t = TimeOf(files[i]);
            raii::CsLock guard(s.lock);
            if (::CompareFileTime(&t, &s.times[i]) != 0) {
                s.times[i] = t;
                changed = true;
            }
        }
        if (changed)
            LoadExcludeLists();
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
