// The update engine's interface for its callers: the one export of
// RLV_Engine.dll and its two callbacks. Shared by every caller and the
// engine itself.
#pragma once
#include <windows.h>

extern "C" {

// A status report: a text, a flag (1 true, 0 false; only the low byte of the
// 32-bit argument is defined, so callers test `flag & 0xFF`) and a detail
// text. Called on the caller's thread while ExecuteUpdateEngine runs.
typedef void(__stdcall* EngineStatusCallback)(const char* text, DWORD flag, const char* detail);

// Kept for the run and never called by the engine; a caller may pass null.
typedef void(__stdcall* EngineProgressCallback)(DWORD position, DWORD range, const char* text);

// Runs the update script at scriptPath for the caller's window (which the
// restart action asks to stop with WM_STOP_REQUEST). 0 when every rule ran
// (also for a script that cannot be opened or holds no rule), -1 when an
// action ended the run early. A null status callback is never called.
int __stdcall ExecuteUpdateEngine(HWND window, const char* scriptPath, EngineStatusCallback status,
                                  EngineProgressCallback progress);

typedef int(__stdcall* ExecuteUpdateEngineFn)(HWND, const char*, EngineStatusCallback,
                                              EngineProgressCallback);
}
