#include "DefinitionValues.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HostUserApi.h"
#include "IniFile.h"
#include "PelvaroApp.h"
#include "Raii.h"
#include "Registry.h"
#include "StringUtil.h"
#include "SuiteMessages.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "UpdaterSdk.h"
#include "WinString.h"
#include "resource.h"

namespace {

WrapperBinding g_wrapper;
// Owns the library g_wrapper.module names while a wrapper is bound.
raii::Library g_wrapperLibrary;
ReloadWaitTimings g_timings;

constexpr char kVirusScannerSubKey[] = "VirusScanner";
constexpr char kIsReloading[] = "IsReloading";
constexpr const char* kValueNames[4] = {"EngineVersion", "EngineDate", "DBCount", "DBLastUpdate"};

void LogDefinitionCount(const std::string& count)
{
    CString text;
    text.Format(CString::Load(IDS_DEFINITION_COUNT).GetString(), count.c_str());
    LogAction(text.GetString());
}

void SendWaitStatus()
{
    CWinApp* app = AfxGetApp();
    HWND page = app ? static_cast<CPelvaroApp*>(app)->m_hProgressWnd : nullptr;
    if (!page)
        return;
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutA(page, WM_UPD_STATUS, reinterpret_cast<WPARAM>(kReloadWaitStatus), 0, SMTO_NORMAL,
                          g_timings.statusSendMs, &answer);
}

bool ReadIsReloading(bool defaultValue)
{
    return RegGetBool(kVirusScannerSubKey, kIsReloading, defaultValue, kSiftcoreKey);
}

// One poll's wait; true when a stop ended it.
bool PollWait(bool rising)
{
    if (g_timings.beforePoll)
        g_timings.beforePoll(rising);
    return WaitUnlessCancelled(g_timings.pollMs);
}

// A stop (the cancel event) ends the wait within one poll: the definitions
// are installed by then, only the wait is cut short, and nothing is logged.
void WaitForFilterReload()
{
    bool reloading = ReadIsReloading(false);
    for (int poll = 0; !reloading && poll < g_timings.risePolls; ++poll) {
        if (PollWait(true))
            return;
        reloading = ReadIsReloading(false);
    }
    if (!reloading)
        return;
    for (int wait = 0; wait < g_timings.reloadPolls && ReadIsReloading(true); ++wait)
        if (PollWait(false))
            return;
    std::string count = RegGetStdString(kVirusScannerSubKey, "DBCount", "", kSiftcoreKey);
    if (!count.empty())
        LogDefinitionCount(count);
}

bool ReadVersions(char (&texts)[4][AV_VERSION_TEXT_SIZE])
{
    for (auto& t : texts)
        t[0] = '\0';
    bool ok = false;
    if (BindWrapper(nullptr)) {
        if (g_wrapper.AV_Init() == 0) {
            ok = g_wrapper.AV_GetVersionInfo(texts[0], texts[1], texts[2], texts[3]);
            g_wrapper.AV_Uninit();
        }
    }
    UnbindWrapper();
    for (auto& t : texts)
        t[AV_VERSION_TEXT_SIZE - 1] = '\0';
    return ok;
}

void WriteValuesOurselves()
{
    std::string ini = RegGetStdString("", "AppPath", "", HOST_REGISTRY_KEY);
    AppendCharIfMissing(ini, '\\');
    ini += "siftix.ini";

    char texts[4][AV_VERSION_TEXT_SIZE];
    if (ReadVersions(texts)) {
        LogDefinitionCount(texts[2]);
        // The four go into the file in one replacement: it holds the old four
        // or the new four, never a mix; when they could not be written (a
        // full disk, the file held by another program) the log says so.
        std::vector<IniValue> values;
        for (int i = 0; i < 4; ++i)
            values.push_back(IniValue{kValueNames[i], texts[i]});
        if (!IniWriteStrings(kVirusScannerSubKey, values, ini.c_str()))
            LogActionId(IDS_VALUES_NOT_WRITTEN, IDS_STATUS_FAILED, ini.c_str());
        for (int i = 0; i < 4; ++i)
            RegSetString(kVirusScannerSubKey, kValueNames[i], texts[i], kSiftcoreKey);
        return;
    }
    // Values that no longer describe the bases go; IsReloading and the key
    // belong to the content filter's wrapper and stay.
    IniWriteString(kVirusScannerSubKey, nullptr, nullptr, ini.c_str());
    for (const char* name : kValueNames)
        RegRemoveValue(kVirusScannerSubKey, name, kSiftcoreKey);
}

} // namespace

const WrapperBinding& Wrapper()
{
    return g_wrapper;
}

ReloadWaitTimings& ReloadWaitTiming()
{
    return g_timings;
}

int ReadAntiVirusAppPath(char* buffer)
{
    if (!buffer)
        return -1;
    buffer[0] = '\0';
    raii::RegKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAntiVirusKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return -1;
    DWORD size = kAntiVirusAppPathSize;
    LONG rc = ::RegQueryValueExA(key.get(), "AppPath", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    if (rc != ERROR_SUCCESS) {
        buffer[0] = '\0';
        return -1;
    }
    // Data stored without a terminator is terminated here; data that fills
    // the whole buffer without one is no whole path.
    if (size == 0 || buffer[size - 1] != '\0') {
        if (size >= kAntiVirusAppPathSize) {
            buffer[kAntiVirusAppPathSize - 1] = '\0';
            return -1;
        }
        buffer[size] = '\0';
    }
    return static_cast<int>(size);
}

bool BindWrapper(const char* libraryPath)
{
    UnbindWrapper();
    char path[kAntiVirusAppPathSize] = "";
    if (libraryPath && *libraryPath) {
        if (std::strlen(libraryPath) >= sizeof path)
            return false;
        CopyString(path, libraryPath, sizeof path);
    } else {
        char folder[kAntiVirusAppPathSize];
        if (ReadAntiVirusAppPath(folder) < 0)
            return false;
        // A folder too long for the library path fails the binding.
        int n = std::snprintf(path, sizeof path, "%s\\%s", folder, kWrapperFileName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            return false;
    }
    raii::Library library(::LoadLibraryA(path));
    if (!library)
        return false;
    WrapperBinding b;
    b.module = library.get();
    using raii::ResolveExport;
    if (!ResolveExport(b.module, "AV_Init", b.AV_Init) || !ResolveExport(b.module, "AV_Uninit", b.AV_Uninit) ||
        !ResolveExport(b.module, "AV_IsValid", b.AV_IsValid) ||
        !ResolveExport(b.module, "AV_ScanFile", b.AV_ScanFile) ||
        !ResolveExport(b.module, "AV_ScanMemory", b.AV_ScanMemory) ||
        !ResolveExport(b.module, "AV_GetVersionInfo", b.AV_GetVersionInfo))
        return false;
    g_wrapperLibrary = std::move(library);
    g_wrapper = b;
    return true;
}

bool UnbindWrapper()
{
    g_wrapperLibrary.reset();
    g_wrapper = WrapperBinding();
    return true;
}

void ReloadWait()
{
    SendWaitStatus();
    if (::FindWindowA(nullptr, HOST_CONTENT_FILTER_TITLE))
        WaitForFilterReload();
    else
        WriteValuesOurselves();
}
