// Helpers of the tray applet's tests: registry values, bounded pumping, the
// host's stand-ins and the launcher's steering.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "SuiteTestSupport.h"

// The applet's window title.
constexpr char kTitle[] = "Castrel for Quillmar";
constexpr char kQuillmarKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";
constexpr char kVirusScannerKey[] = "SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner";
constexpr char kAntiVirusKeyPath[] = "SOFTWARE\\Orvane Technologies\\AntiVirus";

void SetValue(const char* key, const char* name, const std::string& value);
void RemoveValue(const char* key, const char* name);
std::string GetValue(const char* key, const char* name);
inline bool Pump(const std::function<bool()>& done, DWORD ms = 10000) { return testsupport::PumpUntil(done, ms); }
using testsupport::PumpFor;
void SetEnv(const char* name, const std::string& value);   // empty: unset
using testsupport::FileExists;
bool WaitForFile(const std::string& path, DWORD ms = 15000);
// Windows of process `pid` with class and title (null: any).
std::vector<HWND> WindowsOf(DWORD pid, const char* cls, const char* title);
// Registers (or unregisters) the built Corvastel.dll with regsvr32; true
// when regsvr32 ended with 0.
bool RegisterConfigurationServer(bool registerIt);
