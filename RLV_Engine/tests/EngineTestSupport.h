// Shared steps of the engine's tests: a program folder with blanks, "(x86)"
// and "&" registered as AppPath, the fixtures, small file helpers and a
// recorder of the status reports.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "SuiteTestSupport.h"
#include "TestLinks.h"

#include <gtest/gtest.h>

namespace enginetest {

// The scratch key (under HKEY_LOCAL_MACHINE) of the scripts' registry cases.
constexpr const char kTestKey[] = "SOFTWARE\\Orvane Technologies\\RLVTest";

struct Report {
    std::string text;
    unsigned flag;
    std::string detail;
};

// Reports of the recording callback since the last Clear.
std::vector<Report>& Reports();
void __stdcall RecordStatus(const char* text, DWORD flag, const char* detail);

std::string FixturePath(const std::string& name);
bool WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
using testsupport::FileExists;
// The files of a folder (names only, sorted).
std::vector<std::string> ListFolder(const std::string& folder);

// A fresh program folder, "<scratch>\Program Files (x86)\Orvane & Co\" by
// default, registered as AppPath while the object lives.
class AppFolder {
public:
    explicit AppFolder(const std::string& name, const std::string& leaf = "Program Files (x86)\\Orvane & Co");
    ~AppFolder();
    const std::string& Path() const { return path_; }       // ends in "\"
    const std::string& Scratch() const { return scratch_; }
    std::string operator/(const std::string& file) const { return path_ + file; }

private:
    std::string scratch_;
    std::string path_;
};

// Writes the script to the scratch folder and runs it.
int RunScript(const AppFolder& folder, const std::string& script, HWND window = nullptr);

} // namespace enginetest

namespace enginetest {
// WinInet of this process and its children reach the server through the
// proxy at that port (the prefix's settings and http_proxy both set); 0 clears.
void UseProxy(int port);
}

namespace enginetest {
// Starts the update server on the folder (for 300 s at most) and points
// WinInet at it (UseProxy).
::testing::AssertionResult ServeUpdates(loopback::LoopbackServer& server, const std::string& root);
}
