// Test-only exports of the classification SDK's stand-in "asapsdk.dll".
//
// A message steers its own verdict with one directive line anywhere in it:
//   X-Asap-Test: class=<n> level=<n> flags=<n> ref=<text> delay=<ms> timeout=<ms>
// (every field optional; a message without the line is clean: class 0, level
// 0, flags 0, a reference id "ASAP-<number>"). delay waits that long before
// the verdict; timeout waits that long and then fails with ASAP_E_TIMEOUT.
//
// Failures on request: AsapTest_FailNext(name, n) fails the named entry point
// for its next n calls ("CSDKMain_Create" included). A host in another process
// sets the environment variable ASAPSDK_DOUBLE_FAIL to
// "<entry point>:<n>[;<entry point>:<n>...]" before it loads the SDK.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Object kinds for AsapTest_LiveObjects.
#define ASAP_KIND_MAIN       0
#define ASAP_KIND_MESSAGE    1
#define ASAP_KIND_ENVELOPE   2
#define ASAP_KIND_RECIPIENTS 3
#define ASAP_KIND_STREAM     4
#define ASAP_KIND_CLASS      5
#define ASAP_KIND_COUNT      6

// What one classification saw (the record of the n-th ClassifyMessage call).
typedef struct AsapTestMessage {
    char mailfrom[512];
    char senderIp[128];
    char recipients[2048];      // in order, each followed by "\n"
    int classifyFlag;
    unsigned long long sizeReported;
    unsigned long long bytesRead;
    char refId[256];            // the reference id handed back ("" on a failure)
    int result;                 // ASAP_OK or the failure code
} AsapTestMessage;

typedef void (__stdcall *PFN_AsapTest_Reset)(void);
typedef void (__stdcall *PFN_AsapTest_FailNext)(const char* entryPoint, int count);
typedef long (__stdcall *PFN_AsapTest_CallCount)(const char* entryPoint);
typedef long (__stdcall *PFN_AsapTest_LiveObjects)(int kind);
typedef long (__stdcall *PFN_AsapTest_PeakClassifications)(void);
// Time spent inside the SDK's entry points since the last reset, in microseconds.
typedef unsigned long long (__stdcall *PFN_AsapTest_InsideMicroseconds)(void);
typedef void (__stdcall *PFN_AsapTest_LastConnection)(char* buffer, unsigned long bufferSize);
typedef long (__stdcall *PFN_AsapTest_MessageCount)(void);
typedef int (__stdcall *PFN_AsapTest_GetMessage)(long index, AsapTestMessage* out);

#ifdef __cplusplus
}
#endif
