#include "AntiVirusModule.h"

#include "AVScanner.h"
#include "AntiVirusTesting.h"
#include "DebugText.h"
#include "HostUserApi.h"
#include "OrvaneAntiVirus.h"
#include "Raii.h"
#include "ScanSessions.h"

#include <memory>

namespace {

struct ModuleState {
    raii::CriticalSection lock;          // the module lock
    volatile LONG useCount = 0;          // changed under the lock
    std::unique_ptr<KAVScanner> owner;   // the scanner, owned under the lock
    bool hostApiBound = false;           // this module loaded the host's user-API library

    // The scans' gate, held only to look at or change the three fields below
    // (never while a scan runs). A scan enters before it touches the scanner
    // and leaves after it is done with it; the last AV_Uninit closes the gate,
    // waits for the scans inside, and only then ends the scanner.
    raii::CriticalSection gate;
    KAVScanner* scanner = nullptr;  // the scanner scans may use
    bool closing = false;           // the last AV_Uninit has begun
    LONG inside = 0;                // scans that entered and have not left
};

ModuleState& Module() {
    static ModuleState state;
    return state;
}

LONG ScansInside() {
    ModuleState& m = Module();
    raii::CsLock g(m.gate);
    return m.inside;
}

// Runs one scan on the scanner through the gate: 0 without a scanner, 4 once
// the last AV_Uninit has begun.
template <typename ScanCall>
int GatedScan(ScanCall scan) {
    ModuleState& m = Module();
    KAVScanner* scanner;
    {
        raii::CsLock g(m.gate);
        if (m.closing) return AV_RESULT_NOT_READY;
        scanner = m.scanner;
        if (!scanner) return AV_RESULT_NO_SCANNER;
        ++m.inside;
    }
    struct Leave {
        ModuleState& m;
        ~Leave() {
            raii::CsLock g(m.gate);
            --m.inside;
        }
    } leave{m};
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
            raii::CsLock g(m.gate);
            m.scanner = m.owner.get();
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
            {
                raii::CsLock g(m.gate);
                m.closing = true;
            }
            // No scan enters any more and every scan inside is bounded by its
            // own wait, so this wait ends.
            while (ScansInside() > 0) Sleep(Timings().uninitPollMs);
            m.owner->DeinitEngine();
            m.owner->UnloadEngine();
            {
                raii::CsLock g(m.gate);
                m.scanner = nullptr;
                m.closing = false;
            }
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
