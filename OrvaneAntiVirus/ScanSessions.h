// Running scans: one session per synchronous scan call, kept in the process's
// session table under a unique id until its completion is taken or its call
// ends; the engine's event callback completes them, and publishes the
// definition values around every automatic reload.
//
// Scans in parallel share only the table's slim lock, held for the insert
// and for each find of a callback. A scan waits on a lock and a condition of
// its own session, so a completion wakes only its own waiter. Sessions come
// from a pool and go back to it when their call ends: no allocation per scan
// once the pool holds as many sessions as there are scans at once.
#pragma once
#include "KavEngineApi.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct alignas(MEMORY_ALLOCATION_ALIGNMENT) ScanSession {
    SLIST_ENTRY poolLink;  // the pool's link (first, aligned as the pool needs)
    // Guards `status` and `completed` and pairs with `completion`.
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE completion = CONDITION_VARIABLE_INIT;
    LONG status = 0;           // the engine's status for the object
    bool completed = false;    // the completion has been taken from the table
    // Written by the callbacks under the table's lock while the session is in
    // the table; read by the scan once it is completed or out of the table.
    std::string objectName;    // the path for file scans, empty for buffers
    std::string detail;        // the engine's detail (what was found)
    bool queueFull = false;    // the engine reported its queue full for this scan
};

// Sessions by id, in ascending order. A completion takes its session out of
// the table (under the table's lock) before it marks it completed (under the
// session's lock); a scan that gives up takes its session out itself. Either
// way no callback reaches a session once it is out of the table, and a
// session is given back to the pool only then. Pooled sessions are never
// freed while the table lives, so a wake-up that reaches a session already
// handed to the next scan is only a spurious wake-up there.
class ScanSessionTable {
public:
    ScanSessionTable();
    ~ScanSessionTable();
    ScanSessionTable(const ScanSessionTable&) = delete;
    ScanSessionTable& operator=(const ScanSessionTable&) = delete;

    // A cleared session from the pool (a new one when the pool is empty), and
    // back into it.
    ScanSession* Acquire();
    void Release(ScanSession* session);

    // Enters the session under the next free id and returns that id.
    DWORD Add(ScanSession* session);
    // Takes the session out; false (and "Could not find %d to delete!") when
    // it is not in the table any more.
    bool Remove(DWORD id);

    // The engine's events for a session id.
    void NoteQueueFull(DWORD id, const char* objectName);
    void SetDetail(DWORD id, const char* detail);
    enum class Completion { Missing, Ignored, Completed };
    Completion Complete(DWORD id, LONG status, const char* objectName);

    DWORD LastId();
    size_t Count();

private:
    typedef std::vector<std::pair<DWORD, ScanSession*>> Entries;
    // Caller holds the lock.
    Entries::iterator FindLocked(DWORD id);
    // Writes "map contains id %d" for every id (caller does not hold the lock).
    void ListIds();

    SRWLOCK lock_ = SRWLOCK_INIT;
    Entries sessions_;             // sorted by id
    DWORD lastId_ = 0;
    std::string queueFullName_;    // the object name of the last full-queue report

    SLIST_HEADER pool_;            // sessions not in use (a lock-free list)
};

ScanSessionTable& SessionTable();

// Keeps a pooled session in the table for the life of a scan call; the
// session leaves the table and goes back to the pool when this object ends.
class SessionEntry {
public:
    SessionEntry(ScanSessionTable& table, const char* objectName);
    ~SessionEntry();
    SessionEntry(const SessionEntry&) = delete;
    SessionEntry& operator=(const SessionEntry&) = delete;
    DWORD id() const { return id_; }
    // Waits at most timeoutMs for the engine's completion; true (with the
    // engine's status) when the engine completed the scan. Afterwards the
    // session is out of the table.
    bool Wait(DWORD timeoutMs, LONG& status);
    // The engine's detail text; valid after Wait returned true.
    const std::string& Detail() const { return session_->detail; }

private:
    // Waits (bounded) until the completion that took the session out of the
    // table has marked it; false when it did not.
    bool AwaitTakenCompletion();

    ScanSessionTable& table_;
    ScanSession* session_;  // null once left to a completion that did not finish
    DWORD id_;
    bool inTable_ = true;
};

// The engine's event callback.
LONG KAV_CALL EngineEventCallback(LONG event, LONG code, LONG_PTR reserved3, const char* objectName,
                                  const char* detail, LONG_PTR reserved6, LONG_PTR reserved7,
                                  DWORD sessionId);

// Writes the definition values to the host's "siftix.ini" and the registry.
void WriteDefinitionInfo();
