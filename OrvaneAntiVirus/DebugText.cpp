#include "DebugText.h"

#include "Raii.h"

#include <cstdarg>
#include <cstdio>

namespace {

volatile DebugTextSink g_sink = nullptr;

// Whether anybody receives debugger output: an attached debugger, or a
// system-wide monitor (which owns the "DBWIN_BUFFER" mapping). Looking for a
// monitor costs a kernel round trip, so its answer is kept for a second; the
// scans would otherwise spend more time on diagnostics than on the scan.
constexpr ULONGLONG kMonitorCheckMs = 1000;
volatile LONG g_monitorPresent = 0;
volatile LONG64 g_monitorCheckedAt = -1;

bool SomebodyListens() {
    if (IsDebuggerPresent()) return true;
    const LONG64 now = static_cast<LONG64>(GetTickCount64());
    const LONG64 checked = g_monitorCheckedAt;
    if (checked < 0 || now - checked >= static_cast<LONG64>(kMonitorCheckMs)) {
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"DBWIN_BUFFER");
        raii::Handle owned(mapping);
        InterlockedExchange(&g_monitorPresent, mapping ? 1 : 0);
        InterlockedExchange64(&g_monitorCheckedAt, now);
    }
    return g_monitorPresent != 0;
}

}  // namespace

WrapperTimings& Timings() {
    static WrapperTimings timings;
    return timings;
}

void SetDebugTextSink(DebugTextSink sink) { g_sink = sink; }

void DebugText(const char* format, ...) {
    DebugTextSink sink = g_sink;
    const bool listened = SomebodyListens();
    if (!sink && !listened) return;
    char text[2049];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, 2048, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n > 2047) n = 2047;
    text[n] = '\n';
    text[n + 1] = 0;
    if (listened) OutputDebugStringA(text);
    if (sink) sink(text);
}
