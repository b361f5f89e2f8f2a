#include "AntiVirusModule.h"

#include "AVScanner.h"
#include "AntiVirusTesting.h"
#include "DebugText.h"
#include "HostUserApi.h"
#include "OrvaneAntiVirus.h"
#include "Raii.h"
#include "ScanSessions.h"

#include <atomic>
#include <memory>

namespace {

struct ModuleState {
    raii::CriticalSection lock;          // the module lock
    volatile LONG useCount = 0;          // changed under the lock
    std::unique_ptr<KAVScanner> owner;   // the scanner, owned under the lock
    bool hostApiBound = false;           // this module loaded the host's user-API library

    // The scans' gate, without a lock: a scan counts itself in before it
    // looks at `closing` and the scanner, and out when it is done with the
    // scanner. The last AV_Uninit raises `closing` before it waits for the
    // count to reach 0, so every scan either is counted and awaited or sees
    // `closing` and turns away (both sides use sequentially consistent
    // operations). A scan that sees `closing` before counting itself in never
    // touches the count, so callers that keep scanning do not hold the end off.
    // (The count changes with every scan and has a cache line of its own.)
    alignas(64) std::atomic<KAVScanner*> scanner{nullptr};  // the scanner scans may use
    std::atomic<bool> closing{false};                       // the last AV_Uninit has begun
    alignas(64) std::atomic<LONG> inside{0};                // scans counted in and not yet out
};

ModuleState& Module() {
    static ModuleState state;
    return state;
}

LONG ScansInside() { return Module().inside.load(); }

// Runs one scan on the scanner through the gate: 0 without a scanner, 4 once
// the last AV_Uninit has begun.
template <typename ScanCall>
int GatedScan(ScanCall scan) {
    ModuleState& m = Module();
    if (m.closing.load()) return AV_RESULT_NOT_READY;
    m.inside.fetch_add(1);
    struct Leave {
        ModuleState& m;
        ~Leave() { m.inside.fetch_sub(1); }
    } leave{m};
    if (m.closing.load()) return AV_RESULT_NOT_READY;
    KAVScanner* scanner = m.scanner.load();
    if (!scanner) return AV_RESULT_NO_SCANNER;
    return scan(*scanner);
}

}  // namespace

void EnsureHostUserApi() {
    ModuleState& m = Module();
    if (m.hostApiBound || HostUserApi().module) return;
    m.hostApiBound = LoadHostUserApi(nullptr, false, true, false);
}

void OrvaneModuleDetach(bool processTerminating) {
    ModuleState& m = Module();
    // At process end the library's threads are gone and the loader lock is
    // held: leave the host's library to the system.
    if (processTerminating) return;
    if (m.hostApiBound) {
        UnloadHostUserApi();
        m.hostApiBound = false;
    }
}

namespace avtest {
LONG InFlightScans() { return ScansInside(); }
LONG UseCount() { return Module().useCount; }
LONG EngineInitCount() { return ::EngineInitCount(); }
DWORD LastSessionId() { return SessionTable().LastId(); }
size_t RunningSessions() { return SessionTable().Count(); }
}  // namespace avtest

extern "C" {

int ORVANE_AV_CALL AV_Init(void) {
    try {
        ModuleState& m = Module();
        raii::CsLock l(m.lock);
        if (!m.owner && m.useCount == 0) {
            auto scanner = std::make_unique<KAVScanner>(EngineEventCallback);
            scanner->LoadEngine();
            scanner->InitEngine();
            m.owner = std::move(scanner);
            m.scanner.store(m.owner.get());
            DebugText("KAV intialization finished");
        }
        InterlockedIncrement(&m.useCount);
        return m.owner && m.owner->IsValid() ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int ORVANE_AV_CALL AV_Uninit(void) {
    try {
        ModuleState& m = Module();
        raii::CsLock l(m.lock);
        if (m.owner && m.useCount == 1) {
            m.closing.store(true);
            // No scan enters any more and every scan inside is bounded by its
            // own wait, so this wait ends.
            while (ScansInside() > 0) Sleep(Timings().uninitPollMs);
            m.owner->DeinitEngine();
            m.owner->UnloadEngine();
            // The scanner goes before the gate opens again, so that a scan
            // that finds the gate open finds no scanner.
            m.scanner.store(nullptr);
            m.closing.store(false);
            m.owner.reset();
            DebugText("KAV unintialization finished");
        }
        InterlockedDecrement(&m.useCount);
    } catch (...) {
    }
    return 0;
}

bool ORVANE_AV_CALL AV_IsValid(void) {
    try {
        ModuleState& m = Module();
        raii::CsLock l(m.lock);
        return m.owner && m.owner->IsValid();
    } catch (...) {
        return false;
    }
}

int ORVANE_AV_CALL AV_ScanFile(const char* path, char* resultText, bool fullScan) {
    try {
        return GatedScan([&](KAVScanner& s) { return s.ScanFile(path, resultText, fullScan); });
    } catch (...) {
        return AV_RESULT_ERROR;
    }
}

int ORVANE_AV_CALL AV_ScanMemory(const char* text, char* resultText, bool fullScan) {
    try {
        return GatedScan([&](KAVScanner& s) { return s.ScanMemory(text, resultText, fullScan); });
    } catch (...) {
        return AV_RESULT_ERROR;
    }
}

bool ORVANE_AV_CALL AV_GetVersionInfo(char* engineVersion, char* engineDate, char* definitionCount,
                                      char* definitionDate) {
    try {
        ModuleState& m = Module();
        raii::CsLock l(m.lock);
        return m.owner && m.owner->GetVersionInfo(engineVersion, engineDate, definitionCount,
                                                  definitionDate);
    } catch (...) {
        return false;
    }
}

}  // extern "C"
