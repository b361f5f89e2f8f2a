// The scanning engine library "kave8.dll": its entry points, their argument
// lists and calling convention, and the event callback it calls. Declared once
// here and included by the wrapper that loads the engine and by the engine's
// stand-in library used by the tests, so both sides agree on every signature.
#pragma once
#include <windows.h>

// Every engine entry point and the event callback use the platform's standard
// calling convention (the callee removes the arguments).
#define KAV_CALL WINAPI

// Engine results: 32-bit, negative for failure.
typedef LONG KAVRESULT;

// Results of the initialisation entry point.
#define KAV_E_ACCESS_DENIED     ((KAVRESULT)0x80040262L)
#define KAV_E_LOADER_NOT_FOUND  ((KAVRESULT)0x80040259L)
#define KAV_E_BASES_NOT_FOUND   ((KAVRESULT)0x8004025BL)
// Code of event KAV_EVENT_NOTICE when the engine's scan queue is full.
#define KAV_E_QUEUE_FULL        ((KAVRESULT)0x80040258L)
// Answer of an entry point that is not bound.
#define KAV_E_NOTIMPL           ((KAVRESULT)0x80004001L)

// Events passed to the callback.
#define KAV_EVENT_NOTICE          1     // code: a notice such as KAV_E_QUEUE_FULL
#define KAV_EVENT_DETAIL          4     // detail: what was found in the object
#define KAV_EVENT_SCAN_COMPLETE   32    // code: the scan's status
#define KAV_EVENT_RELOAD_START    512   // automatic definition reload begins
#define KAV_EVENT_RELOAD_END      1024  // automatic definition reload ended

// Scan statuses reported with KAV_EVENT_SCAN_COMPLETE.
#define KAV_STATUS_CLEAN              0
#define KAV_STATUS_INFECTED           1
#define KAV_STATUS_SUSPICIOUS         2
#define KAV_STATUS_WARNING            3
#define KAV_STATUS_NOT_SCANNED        4
#define KAV_STATUS_CORRUPTED          5
#define KAV_STATUS_ACCESS_DENIED      6
#define KAV_STATUS_SKIPPED            7
#define KAV_STATUS_ERROR              8
#define KAV_STATUS_ENCRYPTED          9
#define KAV_STATUS_PASSWORD_PROTECTED 10

// Object type passed with every scan call.
#define KAV_OBJECT_TYPE_DEFAULT 4
// Scan modes.
#define KAV_SCAN_MODE_FULL   4
#define KAV_SCAN_MODE_QUICK  1
// Engine modes of the initialisation call.
#define KAV_ENGINE_IN_PROCESS      4
#define KAV_ENGINE_OUT_OF_PROCESS  5

// The engine's database record; the engine fills at least the first four.
struct KavBasesInfo {
    LONG recordCount;   // number of definition records
    LONG year;          // definition date
    LONG month;
    LONG day;
    LONG reserved[12];
};

extern "C" {

// Event callback: event, code, reserved, object name, detail text, two
// reserved values, and the id the scan was started with. Called on the
// engine's own threads; returns 0.
typedef LONG(KAV_CALL* KavEventCallback)(LONG event, LONG code, LONG_PTR reserved3,
                                         const char* objectName, const char* detail,
                                         LONG_PTR reserved6, LONG_PTR reserved7,
                                         DWORD sessionId);

// Entry points without arguments (and those the wrapper only resolves).
typedef KAVRESULT(KAV_CALL* KavFnVoid)(void);
// kavef05: start the scan of a file; completion comes through the callback.
typedef KAVRESULT(KAV_CALL* KavFnScanFile)(const char* path, LONG objectType, DWORD options,
                                           LONG scanMode, DWORD timeoutMs, DWORD sessionId,
                                           LONG_PTR reserved7, LONG_PTR reserved8);
// kavef07: start the scan of a buffer; completion comes through the callback.
typedef KAVRESULT(KAV_CALL* KavFnScanMemory)(const char* data, DWORD length, LONG objectType,
                                             DWORD options, LONG scanMode, DWORD timeoutMs,
                                             DWORD sessionId, LONG_PTR reserved8,
                                             LONG_PTR reserved9);
// kavef14: fill the database record.
typedef KAVRESULT(KAV_CALL* KavFnGetBasesInfo)(KavBasesInfo* info);
// kavef38: switch the automatic definition reload on (1) or off (0).
typedef KAVRESULT(KAV_CALL* KavFnSetAutoReload)(LONG enable);
// kavef53: initialise the engine.
typedef KAVRESULT(KAV_CALL* KavFnInitialize)(const char* tempFolder, const char* basesFolder,
                                             LONG engineMode, LONG_PTR reserved4,
                                             LONG_PTR reserved5, LONG_PTR reserved6,
                                             KavEventCallback callback, const char* dataFolder,
                                             LONG reserved9);

} // extern "C"

// The 94 entry points of the engine library, each as X(name, type).
#define KAV_ENGINE_ENTRY_POINTS(X) \
    X(kavef01, KavFnVoid) \
    X(kavef02, KavFnVoid) \
    X(kavef03, KavFnVoid) \
    X(kavef04, KavFnVoid) \
    X(kavef05, KavFnScanFile) \
    X(kavef06, KavFnVoid) \
    X(kavef07, KavFnScanMemory) \
    X(kavef08, KavFnVoid) \
    X(kavef11, KavFnVoid) \
    X(kavef12, KavFnVoid) \
    X(kavef13, KavFnVoid) \
    X(kavef14, KavFnGetBasesInfo) \
    X(kavef15, KavFnVoid) \
    X(kavef16, KavFnVoid) \
    X(kavef17, KavFnVoid) \
    X(kavef18, KavFnVoid) \
    X(kavef19, KavFnVoid) \
    X(kavef20, KavFnVoid) \
    X(kavef21, KavFnVoid) \
    X(kavef22, KavFnVoid) \
    X(kavef23, KavFnVoid) \
    X(kavef24, KavFnVoid) \
    X(kavef25, KavFnVoid) \
    X(kavef26, KavFnVoid) \
    X(kavef27, KavFnVoid) \
    X(kavef28, KavFnVoid) \
    X(kavef29, KavFnVoid) \
    X(kavef30, KavFnVoid) \
    X(kavef31, KavFnVoid) \
    X(kavef32, KavFnVoid) \
    X(kavef33, KavFnVoid) \
    X(kavef34, KavFnVoid) \
    X(kavef35, KavFnVoid) \
    X(kavef36, KavFnVoid) \
    X(kavef37, KavFnVoid) \
    X(kavef38, KavFnSetAutoReload) \
    X(kavef39, KavFnVoid) \
    X(kavef40, KavFnVoid) \
    X(kavef41, KavFnVoid) \
    X(kavef42, KavFnVoid) \
    X(kavef43, KavFnVoid) \
    X(kavef44, KavFnVoid) \
    X(kavef45, KavFnVoid) \
    X(kavef46, KavFnVoid) \
    X(kavef47, KavFnVoid) \
    X(kavef48, KavFnVoid) \
    X(kavef49, KavFnVoid) \
    X(kavef50, KavFnVoid) \
    X(kavef51, KavFnVoid) \
    X(kavef52, KavFnVoid) \
    X(kavef53, KavFnInitialize) \
    X(kavef54, KavFnVoid) \
    X(kavef55, KavFnVoid) \
    X(kavef56, KavFnVoid) \
    X(kavef57, KavFnVoid) \
    X(kavef58, KavFnVoid) \
    X(kavef59, KavFnVoid) \
    X(kavef60, KavFnVoid) \
    X(kavef61, KavFnVoid) \
    X(kavef62, KavFnVoid) \
    X(kavef63, KavFnVoid) \
    X(kavef64, KavFnVoid) \
    X(kavef65, KavFnVoid) \
    X(kavef66, KavFnVoid) \
    X(kavef68, KavFnVoid) \
    X(kavef69, KavFnVoid) \
    X(kavef70, KavFnVoid) \
    X(kavef71, KavFnVoid) \
    X(kavef72, KavFnVoid) \
    X(kavef73, KavFnVoid) \
    X(kavef74, KavFnVoid) \
    X(kavef75, KavFnVoid) \
    X(kavef76, KavFnVoid) \
    X(kavef77, KavFnVoid) \
    X(kavef78, KavFnVoid) \
    X(kavef79, KavFnVoid) \
    X(kavef80, KavFnVoid) \
    X(kavef81, KavFnVoid) \
    X(kavef82, KavFnVoid) \
    X(kavef83, KavFnVoid) \
    X(kavef84, KavFnVoid) \
    X(kavef85, KavFnVoid) \
    X(kavef86, KavFnVoid) \
    X(kavef87, KavFnVoid) \
    X(kavef88, KavFnVoid) \
    X(kavef89, KavFnVoid) \
    X(kavef200, KavFnVoid) \
    X(kavef201, KavFnVoid) \
    X(kavef202, KavFnVoid) \
    X(kavef203, KavFnVoid) \
    X(kavef204, KavFnVoid) \
    X(kavef205, KavFnVoid) \
    X(kavef206, KavFnVoid) \
    X(kavef207, KavFnVoid)

// The engine library's file name.
#define KAV_ENGINE_FILE_NAME L"kave8.dll"
