#include "ScanSessions.h"

#include "AVScanner.h"
#include "DebugText.h"
#include "IniFile.h"
#include "Registry.h"

#include <cstring>
#include <new>

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

constexpr const char kVirusScannerSubKey[] = "VirusScanner";

}  // namespace

DWORD ScanSessionTable::Add(std::shared_ptr<ScanSession> session) {
    raii::CsLock l(lock_);
    do {
        ++lastId_;
    } while (lastId_ == 0 || sessions_.count(lastId_));
    sessions_[lastId_] = std::move(session);
    return lastId_;
}

std::shared_ptr<ScanSession> ScanSessionTable::FindLocked(DWORD id) {
    auto it = sessions_.find(id);
    if (it != sessions_.end()) return it->second;
    for (const auto& entry : sessions_) DebugText("map contains id %lu", entry.first);
    return nullptr;
}

bool ScanSessionTable::RemoveLocked(DWORD id) {
    if (sessions_.erase(id) == 0) {
        DebugText("Could not find %lu to delete!", id);
        return false;
    }
    return true;
}

bool ScanSessionTable::Remove(DWORD id) {
    raii::CsLock l(lock_);
    return RemoveLocked(id);
}

DWORD ScanSessionTable::LastId() {
    raii::CsLock l(lock_);
    return lastId_;
}

size_t ScanSessionTable::Count() {
    raii::CsLock l(lock_);
    return sessions_.size();
}

ScanSessionTable& SessionTable() {
    static ScanSessionTable table;
    return table;
}

SessionEntry::SessionEntry(ScanSessionTable& table, std::shared_ptr<ScanSession> session)
    : table_(table), session_(std::move(session)), id_(table.Add(session_)) {}

SessionEntry::~SessionEntry() {
    if (!removed_) table_.Remove(id_);
}

bool SessionEntry::WaitAndFinish(DWORD timeoutMs, LONG& status, std::string& detail) {
    raii::CsLock l(table_.Lock());
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!session_->completed) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableCS(&session_->completion, table_.Lock().native(),
                                 static_cast<DWORD>(deadline - now));
    }
    table_.RemoveLocked(id_);
    removed_ = true;
    status = session_->status;
    detail.swap(session_->detail);
    return session_->completed;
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
                raii::CsLock l(table.Lock());
                table.QueueFullNameLocked() = object;
                std::shared_ptr<ScanSession> s = table.FindLocked(sessionId);
                if (s) s->queueFull = true;
            }
            if (code == KAV_E_QUEUE_FULL) DebugText("The queue is full******");
            break;
        case KAV_EVENT_DETAIL: {
            raii::CsLock l(table.Lock());
            std::shared_ptr<ScanSession> s = table.FindLocked(sessionId);
            if (s && !s->completed) s->detail = detail ? detail : "";
            break;
        }
        case KAV_EVENT_SCAN_COMPLETE: {
            DebugText("about to get session %lu...", sessionId);
            enum { kMissing, kIgnored, kDuplicate, kCompleted } outcome;
            std::shared_ptr<ScanSession> toWake;  // kept alive until it is woken
            {
                raii::CsLock l(table.Lock());
                std::shared_ptr<ScanSession> s = table.FindLocked(sessionId);
                if (!s) {
                    outcome = kMissing;
                } else if (s->queueFull) {
                    // The completion that follows a full-queue report does not end the scan.
                    s->queueFull = false;
                    if (EqualsIgnoringCase(table.QueueFullNameLocked(), object))
                        table.QueueFullNameLocked().clear();
                    outcome = kIgnored;
                } else if (s->completed) {
                    outcome = kDuplicate;
                } else {
                    s->status = code;
                    s->completed = true;
                    toWake = std::move(s);
                    outcome = kCompleted;
                }
            }
            // Woken outside the lock: a waiter woken inside it would at once
            // block on the lock again until this callback leaves it.
            if (toWake) WakeConditionVariable(&toWake->completion);
            if (outcome == kMissing) DebugText("ERROR: could not find %lu - %s", sessionId, object);
            else if (outcome == kDuplicate) DebugText("session %lu already completed", sessionId);
            else if (outcome == kCompleted) DebugText("found session %lu", sessionId);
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
