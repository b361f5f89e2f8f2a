// Seams into the wrapper's linked-in logic for its tests: shorter fixed waits,
// the debugger texts, and a look at the module's counters.
#pragma once
#include "DebugText.h"
#include <cstddef>

namespace avtest {
inline void SetScanWaitMs(DWORD ms) { Timings().scanWaitMs = ms; }
inline void SetInitRetryWaitMs(DWORD ms) { Timings().initRetryWaitMs = ms; }
inline void SetUninitPollMs(DWORD ms) { Timings().uninitPollMs = ms; }
inline void RestoreTimings() { Timings() = WrapperTimings(); }
inline void SetDebugSink(DebugTextSink sink) { SetDebugTextSink(sink); }
LONG InFlightScans();
LONG UseCount();
LONG EngineInitCount();
DWORD LastSessionId();
size_t RunningSessions();
}
