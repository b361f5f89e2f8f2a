// Classification of one message through the classification SDK: the start of
// the SDK with its connection string (proxy settings from the configuration
// server), the pass-over rules, the control file, the message stream, the
// findings, refusals and the report lines.
#pragma once
#include <windows.h>

#include <string>

#include "ASAPSDK.h"
#include "Raii.h"

namespace brenvik {

struct ProxySettings {
    bool use = false;
    std::string address;
    long port = 80;
    std::string mode = "NoAuth";
    std::string user;
    std::string password;
};

// The proxy settings of the configuration object "Corvastel.OrvaneAVCfg"; false when they may not be used.
bool ReadProxySettings(ProxySettings& proxy);

// The SDK's connection string from the plug-in folder, the settings file and
// (when proxyUsable, switched on and with an address) the proxy.
std::string BuildConnectionString(const std::string& pluginFolder, const std::string& settingsFile,
                                  bool proxyUsable, const ProxySettings& proxy);

// Creates the SDK main object (replacing any earlier one); true when it exists.
bool StartEngine(HWND hostWindow);
bool EngineReady();
// The SDK's version text; false (an error line logged) when the call failed.
bool EngineVersion(HWND hostWindow, std::string& version);
// Forgets the main object; the SDK closes it with its last user.
void ReleaseEngine();
// Releases the engine and frees its state (the library's unload).
void FreeEngineState();
void MakeEngineState();

// The control file of a message: the file name's extension replaced by
// ".ctl" (appended to a name without "."). Empty for a null path or one of
// 260 characters or more.
std::string ControlPathFor(const char* messagePath);

// The body of FlarewatchInline.
void ClassifyOneMessage(HWND hostWindow, const char* messagePath);

// The report lines of one classified message.
void LogClassification(HWND hostWindow, ASAPSDK::CSDKClass& classObject, const char* messageId);

// The message file as the SDK reads it. It holds one reference of its own
// from construction, which Release gives up; the SDK's references come and
// go beside it, and the last one destroys the object.
class CFileStream : public ASAPSDK::IStream {
public:
    explicit CFileStream(const char* path);
    long AddRef() override;
    long Release() override;
    ~CFileStream() override;
    bool Seek(unsigned long long offset) override;
    unsigned long long GetSize() override;
    bool Read(void* buffer, unsigned long count, unsigned long* countRead) override;
    // Closes the file; later reads read nothing.
    void Close();

private:
    volatile LONG refs_ = 1;
    raii::FileHandle file_;
};

}  // namespace brenvik
