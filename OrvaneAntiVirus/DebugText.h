// Diagnostics of the wrapper: texts for the debugger output, each ending with
// a line feed, and the fixed waits that tests may shorten.
#pragma once
#include <windows.h>

// Writes a formatted text (at most 2047 characters) and a line feed to the
// debugger output.
void DebugText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The fixed waits, in milliseconds.
struct WrapperTimings {
    DWORD scanWaitMs = 540000;     // a scan's wait for its completion
    DWORD initRetryWaitMs = 2000;  // between engine initialisations refused with access denied
    DWORD uninitPollMs = 500;      // steps of the last AV_Uninit's wait for running scans
};
WrapperTimings& Timings();

// Receiver of every debugger text as well (tests); null for none.
typedef void (*DebugTextSink)(const char* text);
void SetDebugTextSink(DebugTextSink sink);
