#include "ScanSessions.h"

#include "AVScanner.h"
#include "DebugText.h"
#include "IniFile.h"
#include "Registry.h"
#include "StringUtil.h"

#include <algorithm>

namespace {

constexpr const char kVirusScannerSubKey[] = "VirusScanner";

class Exclusive {
public:
    explicit Exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Exclusive() { ReleaseSRWLockExclusive(&lock_); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    SRWLOCK& lock_;
};

class Shared {
public:
    explicit Shared(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~Shared() { ReleaseSRWLockShared(&lock_); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

private:
    SRWLOCK& lock_;
};

// Room for this many scans at once before the table's storage grows.
constexpr size_t kExpectedScans = 64;
// Longest bridge between a completion taking a session out of the table and
// marking it completed (a few steps of the callback's thread).
constexpr DWORD kTakenCompletionWaitMs = 10000;

}  // namespace

ScanSessionTable::ScanSessionTable() {
    InitializeSListHead(&pool_);
    sessions_.reserve(kExpectedScans);
}

ScanSessionTable::~ScanSessionTable() {
    while (PSLIST_ENTRY e = InterlockedPopEntrySList(&pool_))
        delete reinterpret_cast<ScanSession*>(e);
}

ScanSession* ScanSessionTable::Acquire() {
    PSLIST_ENTRY e = InterlockedPopEntrySList(&pool_);
    if (!e) return new ScanSession();
    ScanSession* s = reinterpret_cast<ScanSession*>(e);
    s->status = 0;
    s->completed = false;
    s->queueFull = false;
    s->objectName.clear();
    s->detail.clear();
    return s;
}

void ScanSessionTable::Release(ScanSession* session) {
    if (session) InterlockedPushEntrySList(&pool_, &session->poolLink);
}

ScanSessionTable::Entries::iterator ScanSessionTable::FindLocked(DWORD id) {
    auto it = std::lower_bound(sessions_.begin(), sessions_.end(), id,
                               [](const Entries::value_type& e, DWORD key) { return e.first < key; });
    return it != sessions_.end() && it->first == id ? it : sessions_.end();
}

DWORD ScanSessionTable::Add(ScanSession* session) {
    Exclusive l(lock_);
    // Ids grow with every scan and are not given out again while a scan of
    // that id may still be completed late; after a wrap-around the ids still
    // in the table are skipped.
    do {
        ++lastId_;
    } while (lastId_ == 0 || FindLocked(lastId_) != sessions_.end());
    if (sessions_.empty() || sessions_.back().first < lastId_) {
        sessions_.emplace_back(lastId_, session);
    } else {
        auto at = std::lower_bound(sessions_.begin(), sessions_.end(), lastId_,
                                   [](const Entries::value_type& e, DWORD key) { return e.first < key; });
        sessions_.emplace(at, lastId_, session);
    }
    return lastId_;
}

bool ScanSessionTable::Remove(DWORD id) {
    bool found;
    {
        Exclusive l(lock_);
        auto it = FindLocked(id);
        found = it != sessions_.end();
        if (found) sessions_.erase(it);
    }
    if (!found) DebugText("Could not find %lu to delete!", id);
    return found;
}

void ScanSessionTable::ListIds() {
    std::vector<DWORD> ids;
    {
        Shared l(lock_);
        ids.reserve(sessions_.size());
        for (const auto& entry : sessions_) ids.push_back(entry.first);
    }
    for (DWORD id : ids) DebugText("map contains id %lu", id);
}

void ScanSessionTable::NoteQueueFull(DWORD id, const char* objectName) {
    bool found;
    {
        Exclusive l(lock_);
        queueFullName_ = objectName;
        auto it = FindLocked(id);
        found = it != sessions_.end();
        if (found) it->second->queueFull = true;
    }
    if (!found) ListIds();
}

void ScanSessionTable::SetDetail(DWORD id, const char* detail) {
    bool found;
    {
        Exclusive l(lock_);
        auto it = FindLocked(id);
        found = it != sessions_.end();
        if (found) it->second->detail = detail;
    }
    if (!found) ListIds();
}

ScanSessionTable::Completion ScanSessionTable::Complete(DWORD id, LONG status, const char* objectName) {
    ScanSession* s;
    {
        Exclusive l(lock_);
        auto it = FindLocked(id);
        if (it == sessions_.end()) {
            s = nullptr;
        } else if (it->second->queueFull) {
            // The completion that follows a full-queue report does not end the scan.
            it->second->queueFull = false;
            if (EqualsNoCase(queueFullName_, objectName)) queueFullName_.clear();
            return Completion::Ignored;
        } else {
            s = it->second;
            sessions_.erase(it);
        }
    }
    if (!s) {
        ListIds();
        return Completion::Missing;
    }
    {
        Exclusive l(s->lock);
        s->status = status;
        s->completed = true;
    }
    // Woken outside the session's lock, so that the waiter does not wake only
    // to block on it; should the waiter have seen the flag already and ended,
    // the session is back in the pool and this is a spurious wake-up there.
    WakeConditionVariable(&s->completion);
    return Completion::Completed;
}

DWORD ScanSessionTable::LastId() {
    Shared l(lock_);
    return lastId_;
}

size_t ScanSessionTable::Count() {
    Shared l(lock_);
    return sessions_.size();
}

ScanSessionTable& SessionTable() {
    static ScanSessionTable table;
    return table;
}

SessionEntry::SessionEntry(ScanSessionTable& table, const char* objectName)
    : table_(table), session_(table.Acquire()), id_(0) {
    try {
        if (objectName) session_->objectName = objectName;
        id_ = table_.Add(session_);
    } catch (...) {
        table_.Release(session_);
        throw;
    }
}

SessionEntry::~SessionEntry() {
    if (inTable_) {
        inTable_ = false;
        if (!table_.Remove(id_) && !AwaitTakenCompletion()) return;  // the session is left to its completion
    }
    table_.Release(session_);
}

bool SessionEntry::AwaitTakenCompletion() {
    // The completion that took the session out of the table marks it
    // completed right after; this wait only bridges those few steps.
    const ULONGLONG deadline = GetTickCount64() + kTakenCompletionWaitMs;
    Exclusive l(session_->lock);
    while (!session_->completed) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        SleepConditionVariableSRW(&session_->completion, &session_->lock, static_cast<DWORD>(deadline - now), 0);
    }
    return true;
}

bool SessionEntry::Wait(DWORD timeoutMs, LONG& status) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    {
        Exclusive l(session_->lock);
        for (;;) {
            if (session_->completed) {
                inTable_ = false;  // the completion took it out
                status = session_->status;
                return true;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) break;
            SleepConditionVariableSRW(&session_->completion, &session_->lock,
                                      static_cast<DWORD>(deadline - now), 0);
        }
    }
    // Not completed in time: the session leaves the table. When it is gone
    // already, a completion has just taken it and its status follows at once.
    if (table_.Remove(id_)) {
        inTable_ = false;
        return false;
    }
    inTable_ = false;
    if (!AwaitTakenCompletion()) {
        session_ = nullptr;  // left to its completion, never reused
        return false;
    }
    Shared l(session_->lock);
    status = session_->status;
    return true;
}

void WriteDefinitionInfo() {
    DefinitionInfo info = ReadDefinitionInfo();
    std::string ini = RegGetStdString("Quillmar", "AppPath", "", "SOFTWARE\\Orvane Technologies", 0);
    if (ini.empty() || ini.back() != '\\') ini += '\\';
    ini += "siftix.ini";
    IniWriteString("VirusScanner", "EngineVersion", info.engineVersion, ini.c_str());
    IniWriteString("VirusScanner", "EngineDate", info.engineDate, ini.c_str());
    IniWriteString("VirusScanner", "DBCount", info.count, ini.c_str());
    IniWriteString("VirusScanner", "DBLastUpdate", info.date, ini.c_str());
    RegSetString(kVirusScannerSubKey, "EngineVersion", info.engineVersion, kSiftcoreKey, 0);
    RegSetString(kVirusScannerSubKey, "EngineDate", info.engineDate, kSiftcoreKey, 0);
    RegSetString(kVirusScannerSubKey, "DBCount", info.count, kSiftcoreKey, 0);
    RegSetString(kVirusScannerSubKey, "DBLastUpdate", info.date, kSiftcoreKey, 0);
    DebugText("*** wrote definition info ****");
}

LONG KAV_CALL EngineEventCallback(LONG event, LONG code, LONG_PTR, const char* objectName,
                                  const char* detail, LONG_PTR, LONG_PTR, DWORD sessionId) {
    try {
        const char* object = objectName ? objectName : "";
        ScanSessionTable& table = SessionTable();
        switch (event) {
        case KAV_EVENT_NOTICE:
            if (code == KAV_E_QUEUE_FULL) {
                table.NoteQueueFull(sessionId, object);
                DebugText("The queue is full******");
            }
            break;
        case KAV_EVENT_DETAIL:
            table.SetDetail(sessionId, detail ? detail : "");
            break;
        case KAV_EVENT_SCAN_COMPLETE: {
            DebugText("about to get session %lu...", sessionId);
            switch (table.Complete(sessionId, code, object)) {
            case ScanSessionTable::Completion::Missing:
                DebugText("ERROR: could not find %lu - %s", sessionId, object);
                break;
            case ScanSessionTable::Completion::Completed:
                DebugText("found session %lu", sessionId);
                break;
            case ScanSessionTable::Completion::Ignored:
                break;
            }
            break;
        }
        case KAV_EVENT_RELOAD_START:
            SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
            DebugText("Castrel is starting database reload...");
            RegSetDword(kVirusScannerSubKey, "IsReloading", 1, kSiftcoreKey, 0);
            break;
        case KAV_EVENT_RELOAD_END:
            SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
            WriteDefinitionInfo();
            RegSetDword(kVirusScannerSubKey, "IsReloading", 0, kSiftcoreKey, 0);
            DebugText("Castrel database reload finished.");
            break;
        default:
            break;
        }
    } catch (...) {
    }
    return 0;
}
