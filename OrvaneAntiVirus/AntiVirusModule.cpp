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
    std::atomic<KAVScanner*> scanner{nullptr};  // read by scans without the lock
    bool hostApiBound = false;           // this module loaded the host's user-API library
};

ModuleState& Module() {
    static ModuleState state;
    return state;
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
LONG InFlightScans() { return InFlightScanCount(); }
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
            // Every scan is bounded by its own wait, so this wait ends.
            while (InFlightScanCount() > 0) Sleep(Timings().uninitPollMs);
            m.owner->DeinitEngine();
            m.owner->UnloadEngine();
            m.scanner.store(nullptr);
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
        KAVScanner* scanner = Module().scanner.load();
        return scanner ? scanner->ScanFile(path, resultText, fullScan) : AV_RESULT_NO_SCANNER;
    } catch (...) {
        return AV_RESULT_ERROR;
    }
}

int ORVANE_AV_CALL AV_ScanMemory(const char* text, char* resultText, bool fullScan) {
    try {
        KAVScanner* scanner = Module().scanner.load();
        return scanner ? scanner->ScanMemory(text, resultText, fullScan) : AV_RESULT_NO_SCANNER;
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
