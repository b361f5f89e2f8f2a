// Steering and recording channel of the stand-in scanning engine "kave8.dll".
//
// Scan results are steered per object by the object's own data: a buffer or a
// file holding the test signature is reported infected; a directive of the form
//   #KAVE8{key=value;key=value;...}
// anywhere in the data sets the outcome of that one scan:
//   status=N      scan status reported with the completion (default: 1 when the
//                 test signature is present, else 0)
//   detail=TEXT   detail text (the name of what was found); reported before the
//                 completion when not empty (default: the signature's name when
//                 infected)
//   detaillen=N   detail text of N characters instead of detail=
//   delay=MS      the completion comes MS milliseconds after the scan call
//   complete=MODE normal (one completion), none (no completion at all),
//                 twice (a second completion follows the first after again=MS)
//   again=MS      distance of the second completion (default 0)
//   queuefull=1   the engine first reports its queue as full for the object,
//                 then sends a completion for it that the caller must ignore
//                 (status 8, object name in upper case), and then the real one
//   refuse=CODE   the scan call itself answers CODE (decimal or 0x hex) and no
//                 completion comes
//   objname=TEXT  object name reported in the callback (default: the path for
//                 files, empty for buffers)
//
// Everything else is reached through the TestDouble_* exports below, resolved
// with GetProcAddress from the loaded "kave8.dll".
#pragma once
#include <windows.h>
#include "KavEngineApi.h"

#define KAVE8_TEST_SIGNATURE "X5O!KAVE8-STANDARD-ANTIVIRUS-TEST-SIGNATURE!$H+H*"
#define KAVE8_TEST_SIGNATURE_NAME "KAVE8-Test-Signature"
#define KAVE8_DIRECTIVE_OPEN "#KAVE8{"

// The stand-in's own answers.
#define KAVE8_E_NOT_INITIALISED     ((KAVRESULT)0x80004005L)
#define KAVE8_E_ALREADY_INITIALISED ((KAVRESULT)0x8004025FL)
#define KAVE8_E_INVALID_ARGUMENT    ((KAVRESULT)0x80070057L)
// Pending scans beyond this number are refused with KAV_E_QUEUE_FULL.
#define KAVE8_QUEUE_LIMIT 4096
// Threads that run the scans and deliver the completions.
#define KAVE8_WORKER_THREADS 8
// The stand-in looks at its bases folder for changes this often.
#define KAVE8_BASES_POLL_MS 100
// A change of the bases folder starts a reload once the folder has stayed
// unchanged this long (by default; see TestDouble_SetBasesSettleMs).
#define KAVE8_BASES_SETTLE_MS 400
// File in the bases folder that holds the database record:
// [Bases] Records=, Year=, Month=, Day=
#define KAVE8_BASES_FILE "kavbase.ini"

// One recorded call of kavef53.
struct Kave8InitCall {
    char tempFolder[MAX_PATH];
    char basesFolder[MAX_PATH];
    LONG engineMode;
    LONG_PTR reserved4, reserved5, reserved6;
    BOOL callbackGiven;
    char dataFolder[MAX_PATH];
    LONG reserved9;
    KAVRESULT result;
};

// One recorded scan call (kavef05: kind 5, kavef07: kind 7). Object holds the
// path for files and the first bytes of the data for buffers.
struct Kave8ScanCall {
    LONG kind;
    char object[MAX_PATH];
    DWORD length;
    LONG objectType;
    DWORD options;
    LONG scanMode;
    DWORD timeoutMs;
    DWORD sessionId;
    LONG_PTR reserved8, reserved9;
    KAVRESULT result;
};

extern "C" {
// Forgets steering and records (the engine state itself stays).
typedef void(WINAPI* PFN_TestDouble_Reset)(void);
// Answers of the next kavef53 calls, in order; a negative answer fails that
// call, a non-negative one lets it initialise normally. After the list the
// calls behave normally.
typedef void(WINAPI* PFN_TestDouble_SetInitResults)(const LONG* results, LONG count);
// kavef03 answers 1 this many times before it answers a negative value.
typedef void(WINAPI* PFN_TestDouble_SetUnloadPositives)(LONG count);
// Calls of an entry point ("kavef53") or deliveries of an event ("event32").
typedef LONG(WINAPI* PFN_TestDouble_GetCallCount)(const char* name);
// Sequence number (over all calls and events) of the last call of the name; 0: never.
typedef LONG(WINAPI* PFN_TestDouble_GetLastSequence)(const char* name);
// The index-th recorded kavef53 call; FALSE when there is none.
typedef BOOL(WINAPI* PFN_TestDouble_GetInitCall)(LONG index, Kave8InitCall* call);
// Copies up to max recorded scan calls (the first 4096 are kept); returns how many were recorded.
typedef LONG(WINAPI* PFN_TestDouble_GetScanCalls)(Kave8ScanCall* calls, LONG max);
// How long a definition reload takes between its two events (default 50 ms).
typedef void(WINAPI* PFN_TestDouble_SetReloadDelayMs)(LONG ms);
// How long the bases folder must stay unchanged before a reload starts
// (default KAVE8_BASES_SETTLE_MS; 0: at the first poll that sees a change).
typedef void(WINAPI* PFN_TestDouble_SetBasesSettleMs)(LONG ms);
// Engine threads now running (workers and the bases watcher).
typedef LONG(WINAPI* PFN_TestDouble_GetThreadCount)(void);
// Number of finished automatic reloads.
typedef LONG(WINAPI* PFN_TestDouble_GetReloadCount)(void);
// TRUE in the variant built without kavef207.
typedef BOOL(WINAPI* PFN_TestDouble_IsVariant)(void);
}
