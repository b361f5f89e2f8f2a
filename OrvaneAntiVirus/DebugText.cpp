#include "DebugText.h"

#include <cstdarg>
#include <cstdio>

namespace {
volatile DebugTextSink g_sink = nullptr;
}

WrapperTimings& Timings() {
    static WrapperTimings timings;
    return timings;
}

void SetDebugTextSink(DebugTextSink sink) { g_sink = sink; }

void DebugText(const char* format, ...) {
    char text[2049];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, 2048, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n > 2047) n = 2047;
    text[n] = '\n';
    text[n + 1] = 0;
    OutputDebugStringA(text);
    DebugTextSink sink = g_sink;
    if (sink) sink(text);
}
