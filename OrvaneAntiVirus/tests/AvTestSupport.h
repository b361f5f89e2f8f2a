// Shared fixture of the wrapper's tests: a scratch set of folders and registry
// values for the engine, the stand-in engine's steering exports, and a
// recorder of the wrapper's debugger texts.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AntiVirusTesting.h"
#include "Kave8Control.h"
#include "OrvaneAntiVirus.h"
#include "Registry.h"
#include "SuiteTestSupport.h"

namespace avt {

std::string BinDir();  // folder of the test program, with a final "\"
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
using testsupport::WaitUntil;
// A directive for the stand-in engine, e.g. Directive("status=1;detail=X").
std::string Directive(const std::string& body);

// Debugger texts of the wrapper since the last Clear.
void ClearTexts();
std::vector<std::string> Texts();
int CountTexts(const std::string& text);  // exact, without the line feed
bool HasTextStartingWith(const std::string& prefix);

struct Kave8 {
    HMODULE module = nullptr;
    PFN_TestDouble_Reset Reset = nullptr;
    PFN_TestDouble_SetInitResults SetInitResults = nullptr;
    PFN_TestDouble_SetUnloadPositives SetUnloadPositives = nullptr;
    PFN_TestDouble_GetCallCount CallCount = nullptr;
    PFN_TestDouble_GetLastSequence LastSequence = nullptr;
    PFN_TestDouble_GetInitCall InitCall = nullptr;
    PFN_TestDouble_GetScanCalls ScanCalls = nullptr;
    PFN_TestDouble_SetReloadDelayMs SetReloadDelayMs = nullptr;
    PFN_TestDouble_SetBasesSettleMs SetBasesSettleMs = nullptr;
    PFN_TestDouble_GetThreadCount ThreadCount = nullptr;
    PFN_TestDouble_GetReloadCount ReloadCount = nullptr;
    PFN_TestDouble_IsVariant IsVariant = nullptr;
    bool Bind(HMODULE m);
    std::vector<Kave8ScanCall> Scans() const;
};

class AvFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lets go of the test's own reference to bin\kave8.dll (for tests that
    // check when the wrapper frees the library).
    void ReleaseEngine();
    std::string ResultOfMemoryScan(const std::string& text, int* code, bool fullScan = true);

    std::string root_;     // scratch folder of this test, with a final "\"
    std::string common_;   // CommonFilesPath
    std::string data_;     // AVCommon\Folder, with a final "\"
    std::string bases_;    // data_ + "bases"
    std::string host_;     // the host's AppPath (ends in "\App")
    Kave8 kave_;
};

}  // namespace avt
