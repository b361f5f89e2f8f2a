// Public interface of the anti-virus engine wrapper "OrvaneAntiVirus.dll", as
// its callers (the host's content filter and the definitions updater) include
// it. Every export uses the standard calling convention and is exported
// undecorated. Buffers passed in belong to the caller.
#pragma once
#include <windows.h>

#define ORVANE_AV_CALL __stdcall

// Size of the result text buffer that AV_ScanFile and AV_ScanMemory fill.
#define AV_RESULT_TEXT_SIZE 1023
// Size of each buffer the updater passes to AV_GetVersionInfo.
#define AV_VERSION_TEXT_SIZE 256

// Result codes of the scans (interpreted by the host's content filter).
#define AV_RESULT_NO_SCANNER     0     // AV_Init has not made a scanner
#define AV_RESULT_NOT_READY      4     // engine not loaded or not initialised
#define AV_RESULT_SCAN_FAILED    8     // the engine refused the scan or never completed it
#define AV_RESULT_CLEAN          7750
#define AV_RESULT_INFECTED       7751
#define AV_RESULT_ERROR          7756
#define AV_RESULT_NOT_SCANNED    7757
#define AV_RESULT_SUSPICIOUS     7758

extern "C" {

// Creates the scanner and loads the engine on the first call; counted.
// 0 when a valid scanner exists afterwards, else -1.
int ORVANE_AV_CALL AV_Init(void);
// Ends the scanner on the call that balances the first AV_Init (after the
// scans in flight have ended). Always 0.
int ORVANE_AV_CALL AV_Uninit(void);
// A scanner exists and is valid.
bool ORVANE_AV_CALL AV_IsValid(void);
// Scans a file synchronously. resultText: at least AV_RESULT_TEXT_SIZE bytes;
// fullScan selects the engine's thorough scan mode.
int ORVANE_AV_CALL AV_ScanFile(const char* path, char* resultText, bool fullScan);
// Scans a NUL-terminated text buffer synchronously (its length is measured up
// to the NUL).
int ORVANE_AV_CALL AV_ScanMemory(const char* text, char* resultText, bool fullScan);
// Fills the engine version, engine date, definition count and definition date
// (caller buffers of AV_VERSION_TEXT_SIZE bytes each).
bool ORVANE_AV_CALL AV_GetVersionInfo(char* engineVersion, char* engineDate,
                                      char* definitionCount, char* definitionDate);

typedef int(ORVANE_AV_CALL* PFN_AV_Init)(void);
typedef int(ORVANE_AV_CALL* PFN_AV_Uninit)(void);
typedef bool(ORVANE_AV_CALL* PFN_AV_IsValid)(void);
typedef int(ORVANE_AV_CALL* PFN_AV_ScanFile)(const char* path, char* resultText, bool fullScan);
typedef int(ORVANE_AV_CALL* PFN_AV_ScanMemory)(const char* text, char* resultText, bool fullScan);
typedef bool(ORVANE_AV_CALL* PFN_AV_GetVersionInfo)(char* engineVersion, char* engineDate,
                                                   char* definitionCount, char* definitionDate);

} // extern "C"
