// The scanner that owns the engine's state: the abstract AVScanner and its one
// implementation over the scanning engine library, KAVScanner.
#pragma once
#include "KavEngineApi.h"

#include <cstddef>
#include <string>

class AVScanner {
public:
    virtual ~AVScanner() = default;
    virtual int ScanFile(const char* path, char* resultText, bool fullScan) = 0;
    virtual int ScanMemory(const char* text, char* resultText, bool fullScan) = 0;
    virtual bool GetVersionInfo(char* engineVersion, char* engineDate, char* definitionCount,
                                char* definitionDate) = 0;
    virtual bool GetVersionSummary(char* text, size_t size) = 0;
    virtual bool InitEngine() = 0;
    virtual bool DeinitEngine() = 0;
    virtual bool LoadEngine() = 0;
    virtual bool UnloadEngine() = 0;
    virtual void GetErrorText(KAVRESULT code, char* text) = 0;
};

// Engine initialisations of this process (raised by each successful one).
LONG EngineInitCount();

class KAVScanner : public AVScanner {
public:
    explicit KAVScanner(KavEventCallback callback);
    ~KAVScanner() override = default;
    KAVScanner(const KAVScanner&) = delete;
    KAVScanner& operator=(const KAVScanner&) = delete;

    int ScanFile(const char* path, char* resultText, bool fullScan) override;
    int ScanMemory(const char* text, char* resultText, bool fullScan) override;
    bool GetVersionInfo(char* engineVersion, char* engineDate, char* definitionCount,
                        char* definitionDate) override;
    bool GetVersionSummary(char* text, size_t size) override;
    bool InitEngine() override;
    bool DeinitEngine() override;
    bool LoadEngine() override;
    bool UnloadEngine() override;
    void GetErrorText(KAVRESULT code, char* text) override;

    bool IsValid() const { return valid_; }
    bool IsLoaded() const { return loaded_; }
    bool IsInitialised() const { return initialised_; }
    const char* LastError() const { return lastError_; }
    const std::string& SettingsFile() const { return settingsFile_; }

private:
    int Scan(bool isFile, const char* object, char* resultText, bool fullScan);

    bool valid_ = false;
    char lastError_[1024] = {};
    bool initialised_ = false;
    bool loaded_ = false;
    DWORD scanOptions_ = 0x23E3;
    KavEventCallback callback_;
    std::string settingsFile_;
    // This scanner raised the engine initialisation count (and lowers it once).
    bool countedInit_ = false;
};

// Result code of an engine scan status, and the fixed result text that
// replaces the detail text for some statuses (null: the detail text stays).
int ResultCodeForStatus(LONG status);
const char* FixedResultText(LONG status);

// The definition values: engine version and date, count and date from the
// engine's database record.
struct DefinitionInfo {
    char engineVersion[32];
    char engineDate[8];
    char count[16];
    char date[48];
};
DefinitionInfo ReadDefinitionInfo();
