// Shared helpers of the configuration server's tests.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "Corvastel_h.h"
#include "Raii.h"
#include "SuiteTestSupport.h"

namespace cfgtest {

// The folder of the test program (the build's bin folder).
std::string BinDir();

// A fresh folder for one test under C:\cfgtest, with neither settings file
// in it, made the suite's common folder (CommonFilesPath).
std::string UseFreshCommonFolder(const std::string& name);
void SetCommonFolderValue(const char* value);   // null removes the value

bool WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
using testsupport::FileExists;
FILETIME WriteTime(const std::string& path);

// The settings document the tests start from (UTF-8 text without a mark).
std::string SampleXml();

// The members' accessors, for tables of members checked one by one.
typedef HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*GetLong)(LONG*);
typedef HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*PutLong)(LONG);
typedef HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*GetStr)(BSTR*);
typedef HRESULT (STDMETHODCALLTYPE IOrvaneAVCfg::*PutStr)(BSTR);

// A member name (plain ASCII) as a narrow string, for test traces.
inline std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; *w; ++w) s += static_cast<char>(*w);
    return s;
}

// A new object of the class, created through the module's class factory.
raii::ComPtr<IOrvaneAVCfg> NewCfg();

// Property get and put by name through IDispatch.
HRESULT DispGet(IDispatch* d, const wchar_t* name, VARIANT* result);
HRESULT DispPut(IDispatch* d, const wchar_t* name, const VARIANT& value);
HRESULT DispPutLong(IDispatch* d, const wchar_t* name, LONG value);           // as VT_I4
HRESULT DispPutString(IDispatch* d, const wchar_t* name, const wchar_t* value);  // as VT_BSTR
HRESULT DispCall(IDispatch* d, const wchar_t* name, VARIANT* args, UINT argCount, VARIANT* result);

// Strings of a VT_ARRAY|VT_BSTR variant (fails the test for anything else).
std::vector<std::wstring> ArrayStrings(const VARIANT& v);
// A variant holding a one-dimensional array of strings or of variants.
void MakeBstrArray(const std::vector<std::wstring>& items, VARIANT* out);
void MakeVariantArray(const std::vector<std::wstring>& items, VARIANT* out);

// Runs a command line, waits at most timeoutMs; the exit code, or -1 on a
// failure to start or a time-out (the process is then ended). Standard output
// and error are collected into *output when given.
int Run(const std::string& commandLine, DWORD timeoutMs, std::string* output = nullptr);

// Ini value read directly with the platform's profile functions.
std::string IniRaw(const std::string& file, const char* section, const char* key, const char* def = "<none>");

// Steers the remote access double.
void RasSetEntries(const std::vector<std::string>& names);
void RasSetError(DWORD code);   // 0 clears the forced error
DWORD RasCounter(const char* name);
void RasReset();

} // namespace cfgtest
