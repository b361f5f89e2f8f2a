// Helpers of the viewer's tests: scratch files with exact bytes, the viewer
// started in-process, bounded message pumping.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "SuiteTestSupport.h"

std::string ScratchDir();                       // fresh per test program
void PutBytes(const std::string& path, const std::string& bytes);
std::string GetBytes(const std::string& path);
using testsupport::FileExists;
// Runs this thread's messages until `done` holds or `ms` have passed.
inline bool Pump(const std::function<bool()>& done, DWORD ms = 5000) { return testsupport::PumpUntil(done, ms); }
using testsupport::PumpFor;
// A log of the updater's format: `runs` sections of `rows` entries each,
// run i titled "Update session at 10:00:<i> on 2026-12-<day>".
std::string UpdaterLog(int runs, int rows, int firstRun = 0);
