// Running scans: one session per synchronous scan call, kept in the process's
// session table under a unique id until its call ends; the engine's event
// callback completes them, and publishes the definition values around every
// automatic reload.
#pragma once
#include "KavEngineApi.h"
#include "Raii.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

struct ScanSession {
    // Woken when the engine completes the scan (after the table's lock is
    // released, so that the waiter does not wake only to block on that lock);
    // the scan's one waiter sleeps on it with the table's lock.
    CONDITION_VARIABLE completion = CONDITION_VARIABLE_INIT;
    LONG status = 0;           // the engine's status for the object
    std::string objectName;    // the path for file scans, empty for buffers
    std::string detail;        // the engine's detail (what was found)
    bool completed = false;    // the completion has been taken
    bool queueFull = false;    // the engine reported its queue full for this scan
};

// Sessions by id. Every access to a session's fields, and its removal,
// happens under the table's lock. The table and the callback share ownership
// of a session, so a callback that wakes the waiter after leaving the lock
// still holds the session while the scan call may already have ended.
class ScanSessionTable {
public:
    DWORD Add(std::shared_ptr<ScanSession> session);
    // Caller holds Lock(). Writes "map contains id %d" for every id when the id is missing.
    std::shared_ptr<ScanSession> FindLocked(DWORD id);
    // Caller holds Lock().
    bool RemoveLocked(DWORD id);
    bool Remove(DWORD id);
    raii::CriticalSection& Lock() { return lock_; }
    DWORD LastId();
    size_t Count();
    // The object name of the last full-queue report (guarded by Lock()).
    std::string& QueueFullNameLocked() { return queueFullName_; }

private:
    raii::CriticalSection lock_;
    std::map<DWORD, std::shared_ptr<ScanSession>> sessions_;
    DWORD lastId_ = 0;
    std::string queueFullName_;
};

ScanSessionTable& SessionTable();

// Keeps a session in the table for the life of a scan call; the session is
// removed at the latest when this object ends.
class SessionEntry {
public:
    SessionEntry(ScanSessionTable& table, std::shared_ptr<ScanSession> session);
    ~SessionEntry();
    SessionEntry(const SessionEntry&) = delete;
    SessionEntry& operator=(const SessionEntry&) = delete;
    DWORD id() const { return id_; }
    // Waits at most timeoutMs for the engine's completion, then removes the
    // session and hands out its result; true when the engine had completed it.
    bool WaitAndFinish(DWORD timeoutMs, LONG& status, std::string& detail);

private:
    ScanSessionTable& table_;
    std::shared_ptr<ScanSession> session_;
    DWORD id_;
    bool removed_ = false;
};

// The engine's event callback.
LONG KAV_CALL EngineEventCallback(LONG event, LONG code, LONG_PTR reserved3, const char* objectName,
                                  const char* detail, LONG_PTR reserved6, LONG_PTR reserved7,
                                  DWORD sessionId);

// Writes the definition values to the host's "siftix.ini" and the registry.
void WriteDefinitionInfo();
