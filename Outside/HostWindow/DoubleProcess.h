// Test-side control of the stand-in programs: start one from the bin folder,
// wait (bounded) for its window, synchronise with its record, stop it.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "Raii.h"
#include "SuiteTestSupport.h"

namespace doubles {

// The shared test-side helpers, under the names the doubles' users know.
using testsupport::BinFolder;
using testsupport::ChildProcess;
using testsupport::QuoteArg;
using testsupport::ScratchFolder;
using testsupport::WaitForChildProcesses;
using testsupport::WaitUntil;

// Posts WM_DOUBLE_SYNC to a recording window and waits at most timeoutMs
// until its record shows the answer; everything posted to the window before
// is then recorded. True when the answer came.
bool SyncRecord(HWND window, const std::string& recordPath, DWORD timeoutMs = 10000);

// The record lines without SYNC lines.
std::vector<std::string> ReadMessages(const std::string& recordPath);

} // namespace doubles
