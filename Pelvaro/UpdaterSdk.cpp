#include "UpdaterSdk.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "DefinitionValues.h"
#include "Raii.h"
#include "Registry.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "WinString.h"
#include "resource.h"

namespace {

// The binding: the library, its reference count and the twelve entry points.
struct SdkBinding {
    raii::Library module;
    LONG refs = 0;
    PFN_UpdSdkInitializeA InitializeA = nullptr;
    PFN_UpdSdkInitializeExA InitializeExA = nullptr;
    PFN_UpdSdkGetUpdateDateA GetUpdateDateA = nullptr;
    PFN_UpdSdkGetBlackListFilesA GetBlackListFilesA = nullptr;
    PFN_UpdSdkGetErrorDescriptionA GetErrorDescriptionA = nullptr;
    PFN_UpdSdkUninitialize Uninitialize = nullptr;
    PFN_UpdSdkDoDownload DoDownload = nullptr;
    PFN_UpdSdkCheckLocalFiles CheckLocalFiles = nullptr;
    PFN_UpdSdkSetLogCallback SetLogCallback = nullptr;
    PFN_UpdSdkSetJournalCallback SetJournalCallback = nullptr;
    PFN_UpdSdkGetCurrentVersion GetCurrentVersion = nullptr;
    PFN_UpdSdkRepairBases RepairBases = nullptr;
};

SdkBinding g_sdk;

void ClearEntryPoints()
{
    raii::Library module = std::move(g_sdk.module);
    LONG refs = g_sdk.refs;
    g_sdk = SdkBinding{};
    g_sdk.module = std::move(module);
    g_sdk.refs = refs;
}

template <typename Fn>
bool Resolve(Fn& slot, const char* name)
{
    return raii::ResolveExport(g_sdk.module.get(), name, slot);
}

// The forwarders: E_NOTIMPL while an entry point is missing.
constexpr LONG kNotImplemented = static_cast<LONG>(0x80004001L);

LONG SdkInitializeEx(const char* settings, const char* dataFolder)
{
    if (!g_sdk.InitializeExA)
        return kNotImplemented;
    return g_sdk.InitializeExA(0, settings, SdkEventCallback, dataFolder, 1);
}

LONG SdkDoDownload() { return g_sdk.DoDownload ? g_sdk.DoDownload() : kNotImplemented; }

LONG SdkGetErrorDescription(LONG code, char* buffer, DWORD* size)
{
    return g_sdk.GetErrorDescriptionA ? g_sdk.GetErrorDescriptionA(code, buffer, size) : kNotImplemented;
}

LONG SdkUninitialize() { return g_sdk.Uninitialize ? g_sdk.Uninitialize() : kNotImplemented; }

// A text of the event record: an absent text is the empty one.
std::string EventText(const char* text) { return text ? MaskUrlPassword(text) : std::string(); }

// Sends a status text to the progress page unless the run was cancelled.
void SendStatusUnlessCancelled(UINT formatId, const std::string& a, const char* b = nullptr)
{
    if (CancelRequested())
        return;
    CString text;
    if (b)
        text.Format(CString::Load(formatId).GetString(), a.c_str(), b);
    else
        text.Format(CString::Load(formatId).GetString(), a.c_str());
    HWND target = SdkRun().targetWindow;
    if (target)
        ::SendMessageA(target, WM_UPD_STATUS, reinterpret_cast<WPARAM>(text.GetString()), 0);
}

void PostStatusId(UINT id)
{
    if (HWND target = SdkRun().targetWindow)
        ::PostMessageA(target, WM_UPD_STATUS, id, 0);
}

struct ActionText {
    LONG action;
    UINT id;
};

const ActionText kActionTexts[] = {
    {1, 127},  {2, 128},  {3, 170},  {6, 171},  {9, 172},  {11, 173}, {14, 174}, {15, 175}, {17, 176},
    {18, 177}, {19, 178}, {20, 179}, {21, 180}, {22, 181}, {27, 182}, {28, 183}, {29, 184}, {30, 185},
    {31, 186}, {32, 187}, {33, 188}, {34, 189}, {35, 190}, {36, 191}, {37, 192}, {38, 193}, {39, 194},
    {41, 195}, {42, 196}, {43, 197}, {44, 198}, {45, 199}, {46, 200}, {47, 201}, {48, 202}, {49, 203},
    {50, 204}, {51, 205},
};

void OnActionEvent(const UpdaterSdkEvent& ev)
{
    SdkRunState& run = SdkRun();
    const std::string text1 = EventText(ev.text1);
    const std::string text2 = EventText(ev.text2);
    if (UINT id = ActionStringId(ev.value)) {
        if (!text1.empty()) {
            std::string object = text1;
            if (!text2.empty())
                object += " " + text2;
            if (!(ev.value == UPDSDK_ACTION_NOT_ALL_UPDATED && run.logLevel == 0))
                LogActionId(id, IDS_STATUS_FAILED, object.c_str());
        } else {
            LogActionId(id);
        }
        return;
    }
    switch (ev.value) {
    case UPDSDK_ACTION_SOURCE_CHOSEN:
        SendStatusUnlessCancelled(IDS_CONNECTING_TO, text1);
        LogActionId(IDS_CONNECT_TO_SERVER, IDS_STATUS_OK, text1.c_str());
        break;
    case UPDSDK_ACTION_DOWNLOAD_STARTED:
        SendStatusUnlessCancelled(IDS_DOWNLOADING, text1);
        break;
    case UPDSDK_ACTION_FILE_DOWNLOADED:
        LogActionId(IDS_DOWNLOAD_FILE, IDS_STATUS_OK, text1.c_str());
        ++run.downloaded;
        break;
    case UPDSDK_ACTION_FILE_INSTALLED:
    case UPDSDK_ACTION_FILE_UPDATED:
        LogActionId(IDS_INSTALL_FILE, IDS_STATUS_OK, text1.c_str());
        SendStatusUnlessCancelled(IDS_INSTALLING_FILE, text1, CString::Load(IDS_STATUS_OK).GetString());
        ++run.installed;
        break;
    case UPDSDK_ACTION_INSTALLING:
        PostStatusId(IDS_INSTALLING_FILES);
        break;
    case UPDSDK_ACTION_COMPONENT_NOT_UPDATED:
        if (run.logLevel > 0) {
            LogActionId(IDS_COMPONENT_UPDATE, IDS_STATUS_FAILED, text1.c_str());
            SendStatusUnlessCancelled(IDS_COMPONENT_NOT_UPDATED, text1);
        }
        break;
    case UPDSDK_ACTION_GETTING_FILE_LIST:
        LogActionId(IDS_GETTING_FILE_LIST);
        PostStatusId(IDS_GETTING_FILE_LIST);
        break;
    default:
        break;
    }
}

} // namespace

SdkRunState& SdkRun()
{
    static SdkRunState state;
    return state;
}

UpdaterWaits& Waits()
{
    static UpdaterWaits waits;
    return waits;
}

bool CancelRequested() noexcept
{
    return ::WaitForSingleObject(GetCancelEvent(), 0) != WAIT_TIMEOUT;
}

bool WaitUnlessCancelled(DWORD ms) noexcept
{
    HANDLE cancel = GetCancelEvent();
    if (!cancel) {
        ::Sleep(ms);
        return false;
    }
    return ::WaitForSingleObject(cancel, ms) == WAIT_OBJECT_0;
}

std::string MaskUrlPassword(const std::string& text)
{
    size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    size_t start = scheme + 3;
    size_t end = text.find_first_of("/?#", start);
    size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return text;
    size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at)
        return text;
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

UINT ActionStringId(LONG action)
{
    for (const ActionText& a : kActionTexts)
        if (a.action == action)
            return a.id;
    return 0;
}

bool LoadUpdaterSdk(const char* folder)
{
    if (g_sdk.refs > 0) {
        ++g_sdk.refs;
        return true;
    }
    const size_t kPathSize = 260;
    std::string dir = folder ? folder : "";
    if (dir.size() > kPathSize) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    std::string path = dir.empty() ? std::string() : dir + "\\";
    path += UPDSDK_LIBRARY_NAME;
    if (path.size() >= kPathSize) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    g_sdk.module.reset(::LoadLibraryA(path.c_str()));
    if (!g_sdk.module)
        return false;
    bool all = Resolve(g_sdk.InitializeA, "InitializeA");
    all = Resolve(g_sdk.InitializeExA, "InitializeExA") && all;
    all = Resolve(g_sdk.GetUpdateDateA, "GetUpdateDateA") && all;
    all = Resolve(g_sdk.GetBlackListFilesA, "GetBlackListFilesA") && all;
    all = Resolve(g_sdk.GetErrorDescriptionA, "GetErrorDescriptionA") && all;
    all = Resolve(g_sdk.Uninitialize, "Uninitialize") && all;
    all = Resolve(g_sdk.DoDownload, "DoDownload") && all;
    all = Resolve(g_sdk.CheckLocalFiles, "CheckLocalFiles") && all;
    all = Resolve(g_sdk.SetLogCallback, "SetLogCallback") && all;
    all = Resolve(g_sdk.SetJournalCallback, "SetJournalCallback") && all;
    all = Resolve(g_sdk.GetCurrentVersion, "GetCurrentVersion") && all;
    all = Resolve(g_sdk.RepairBases, "RepairBases") && all;
    if (!all) {
        ClearEntryPoints();
        g_sdk.module.reset();
        return false;
    }
    g_sdk.refs = 1;
    return true;
}

bool UnloadUpdaterSdk()
{
    if (g_sdk.refs == 0)
        return false;
    if (--g_sdk.refs == 0) {
        g_sdk = SdkBinding{};  // frees the library
    }
    return true;
}

bool WarmUpEngine()
{
    if (!BindWrapper(nullptr))
        return false;
    const WrapperBinding& w = Wrapper();
    if (w.AV_Init)
        w.AV_Init();
    if (w.AV_Uninit)
        w.AV_Uninit();
    UnbindWrapper();
    return true;
}

int RunSdkUpdate()
{
    // 1. The cancel event, unless the progress page made it.
    EnsureCancelEvent();

    // 2./3. The library from the common-files folder.
    int result = -1;
    char common[260] = "";
    RegGetString(nullptr, "CommonFilesPath", "", common, sizeof common, kAntiVirusKey);
    if (!LoadUpdaterSdk(common)) {
        LogActionId(IDS_SDK_NOT_LOADED, IDS_STATUS_FAILED);
        return -1;
    }
    const std::string settings = Updater().sdkSettingsPath;
    const std::string dataFolder = Updater().sdkDataFolder;

    // 4. Up to 15 attempts, 5000 ms apart; a cancel skips the remaining waits.
    int attempts = 0;
    LONG code = -1;
    bool ready = false;
    for (;;) {
        ++attempts;
        code = SdkInitializeEx(settings.c_str(), dataFolder.c_str());
        if (code >= 0) {
            ready = true;
            break;
        }
        // A cancel, also one that ends the wait, goes straight to the warm-up.
        if (CancelRequested() || WaitUnlessCancelled(Waits().retryMs))
            break;
        if (attempts >= 15) {
            ++attempts;
            break;
        }
    }
    // 5. The engine warm-up and one last attempt.
    if (!ready && WarmUpEngine()) {
        code = SdkInitializeEx(settings.c_str(), dataFolder.c_str());
        ready = code >= 0;
    }
    // 6. Initialisation failed.
    if (!ready) {
        if (code == UPDSDK_E_INVALID_APPINFO)
            LogAction("Invalid AppInfo", IDS_STATUS_FAILED);
        LogActionId(IDS_SDK_NOT_INITIALISED, IDS_STATUS_FAILED);
        char hex[32];
        std::snprintf(hex, sizeof hex, "ERROR CODE: %lx", static_cast<unsigned long>(static_cast<DWORD>(code)));
        LogAction(hex, IDS_STATUS_FAILED);
        char description[512] = "";
        DWORD size = sizeof description;
        if (SdkGetErrorDescription(code, description, &size) >= 0) {
            description[sizeof description - 1] = '\0';
            std::string message = description;
            for (char& c : message)
                if (c == '\n')
                    c = ' ';
            LogAction(("ERROR MSG: " + message).c_str(), IDS_STATUS_FAILED);
        }
        // No SDK session to end; the library itself is released.
        UnloadUpdaterSdk();
        return -1;
    }

    // 7. The download; code 27 is retried on the same counter.
    for (;;) {
        code = SdkDoDownload();
        if (code < 0)
            break;
        result = code;
        if (code == UPDSDK_LOGIC_ERROR) {
            bool below = attempts < 15;
            ++attempts;
            if (below && !CancelRequested()) {
                WaitUnlessCancelled(Waits().retryMs);
                continue;
            }
        }
        break;
    }
    SdkUninitialize();
    UnloadUpdaterSdk();
    return result;
}

int __cdecl SdkEventCallback(int type, const UpdaterSdkEvent* event)
{
    try {
        // The cancel poll carries no record; every other event without one
        // asks nothing of us.
        if (!event && type != UPDSDK_EVENT_CANCEL_POLL)
            return 1;
        HWND target = SdkRun().targetWindow;
        switch (type) {
        case UPDSDK_EVENT_PROGRESS_PERCENT:
            if (target)
                ::PostMessageA(target, WM_UPD_PROGRESS, static_cast<WPARAM>(event->value), 0);
            return 1;
        case UPDSDK_EVENT_PROGRESS_BYTES:
            if (target)
                ::PostMessageA(target, WM_UPD_PROGRESS, static_cast<WPARAM>(event->value), static_cast<LPARAM>(-1));
            return 1;
        case UPDSDK_EVENT_CANCEL_POLL:
            if (!CancelRequested())
                return 1;
            LogActionId(IDS_USER_CANCELLED);
            return 0;
        case UPDSDK_EVENT_ACTION:
            OnActionEvent(*event);
            return 1;
        default:
            return 1;
        }
    } catch (...) {
        return 1;
    }
}
