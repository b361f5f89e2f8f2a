// Shared helpers of the plug-in's tests: files, a scratch host installation,
// the SDK stand-in's test exports.
#pragma once
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AsapSdkTesting.h"
#include "DoubleProcess.h"
#include "SuiteTestSupport.h"

namespace bt {

std::string BinDir();   // without a final "\"

// Looks up an export of `m` into a function pointer of its type.
template <typename Fn>
bool Resolve(HMODULE m, const char* name, Fn& fn)
{
    FARPROC p = ::GetProcAddress(m, name);
    std::memcpy(&fn, &p, sizeof fn);
    return fn != nullptr;
}
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
using testsupport::FileExists;
using doubles::WaitUntil;

// The number of open handles of this process: every handle value that the
// system answers for (GetProcessHandleCount under Wine gives 0).
unsigned CountProcessHandles();
// The handle values of this process, and a line naming the kind of each
// given value that is not in `before` ("Event 0x1a4, Thread 0x1b0").
std::vector<uintptr_t> ProcessHandles();
std::string NewHandleKinds(const std::vector<uintptr_t>& before);
// Waits at most 10 s (a thread may still be on its way out) until the
// process holds no more handles than `before`: "" then, else a line of how
// many were there before and after and the kinds of the new ones.
std::string HandlesKeptSince(const std::vector<uintptr_t>& before);
// The thread storage slot the process would give out next: slots go from
// the lowest free one, so a slot a load kept moves it on.
DWORD NextFreeSlot();

// A host installation under a scratch folder: <root>\App\ is the host
// folder, <root>\SpamAssassin\Rules\ the rules folder. Sets the host's
// AppPath and Version.
struct HostInstall {
    std::string root;        // without a final "\"
    std::string app;         // with a final "\"
    std::string rules;       // with a final "\"
    std::string queue;       // with a final "\"
    void Create(const std::string& name, const std::string& version = "9.6.0");
    std::string Settings() const { return app + "Plugins.dat"; }
    void SetSetting(const char* key, const char* value) const;
};

void SetHostValue(const char* name, const char* value);   // null removes it

// A message file and its control file in the queue folder.
struct MessageSpec {
    std::string name = "msg";                // file name without extension
    std::string body = "Subject: hello\r\n\r\nA clean message.\r\n";
    std::string directive;                   // "class=4 level=2 ..." (none when empty)
    std::string envelopeSender = "alice@sender.example";
    std::string sender = "alice@sender.example";
    std::vector<std::string> recipients = {"bob@rcpt.example"};
    std::string remoteIp = "192.0.2.10";
    std::string messageId = "<id@sender.example>";
    std::string extraParameters;             // more lines of [Parameters]
};
// Writes both files; returns the message path.
std::string WriteMessage(const std::string& queueFolder, const MessageSpec& spec);

// The SDK stand-in's test exports (the library is loaded and held).
struct AsapSdk {
    HMODULE module = nullptr;
    PFN_AsapTest_Reset Reset = nullptr;
    PFN_AsapTest_FailNext FailNext = nullptr;
    PFN_AsapTest_CallCount CallCount = nullptr;
    PFN_AsapTest_LiveObjects LiveObjects = nullptr;
    PFN_AsapTest_PeakClassifications Peak = nullptr;
    PFN_AsapTest_InsideMicroseconds InsideMicroseconds = nullptr;
    PFN_AsapTest_LastConnection LastConnectionRaw = nullptr;
    PFN_AsapTest_MessageCount MessageCount = nullptr;
    PFN_AsapTest_GetMessage GetMessage = nullptr;
    bool Load(const std::string& path);
    void Free();
    std::string LastConnection() const;
    long LiveTotal() const;   // every kind but the main object
    std::vector<AsapTestMessage> Messages() const;
};

}  // namespace bt
