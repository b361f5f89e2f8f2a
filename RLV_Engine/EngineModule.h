// The engine's module state for one run: the caller's window and callbacks,
// stored by the script reading and read by the run and the actions; the
// library's module handle, kept at load time for the string table.
#pragma once
#include <windows.h>

#include <string>

#include "UpdateEngine.h"

struct EngineModuleState {
    HWND window = nullptr;
    EngineStatusCallback status = nullptr;
    EngineProgressCallback progress = nullptr;
};

EngineModuleState& EngineState();

// Null until the library is attached: the process's own file is then taken
// (a program that links the engine's logic carries the string table too).
void SetEngineModule(HMODULE module);
HMODULE EngineModule();

// The string-table text with that id (read into 511 characters and its
// terminator); "" when there is none.
std::string LoadResourceString(UINT id);

// The status callback, when the caller gave one.
void ReportEngineStatus(const std::string& text, bool flag, const std::string& detail);
