#include "BrenvikModule.h"

#include <sddl.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "AddressLists.h"
#include "Brenvik.h"
#include "Classify.h"
#include "ConfigDialog.h"
#include "IniFile.h"
#include "Raii.h"
#include "Registry.h"
#include "StringUtil.h"
#include "SuiteMessages.h"

namespace brenvik {

namespace {

constexpr const char kHostKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";
// Full access for the local system account, the Administrators and the creator owner.
constexpr const char kBlockSecurity[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;CO)";
// How long a shut-down waits for the watcher thread, which wakes every 5000 ms.
constexpr DWORD kWatcherStopWaitMs = 30000;
// How long a line or a result waits for the host window to take it.
constexpr DWORD kHostSendTimeoutMs = 10000;

// Life cycle of the exports: started between FlarewatchStartup and FlarewatchShutdown.
struct LifeCycle {
    raii::CriticalSection lock;
    bool started = false;
    // The watcher and the event it waits on. A watcher that did not end in
    // time keeps both until it is seen to end.
    raii::Handle stopEvent;
    raii::Handle watcher;
};

// Waits for a stopped watcher; true when none runs any more (its handles are closed then).
bool WatcherEnded(LifeCycle& life)
{
    if (life.watcher && ::WaitForSingleObject(life.watcher.get(), kWatcherStopWaitMs) != WAIT_OBJECT_0)
        return false;
    life.watcher.reset();
    life.stopEvent.reset();
    return true;
}

// At namespace scope, not a function's static (see UnloadFreed): a watcher
// may still run at the process's exit.
UnloadFreed<LifeCycle> g_life;
ModuleState g_module;

LifeCycle& Life() { return *g_life; }

}  // namespace

ModuleState& Module() { return g_module; }

int ParseHostVersion(const char* versionText)
{
    if (!versionText)
        return 0;
    std::string text = versionText;
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.erase(0, 1);
    RemoveChar(text, '.');
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF)
            return 0x7FFFFFFF;
    }
    return static_cast<int>(value);
}

bool AttachModule(HINSTANCE instance)
{
    ModuleState& m = Module();
    m.instance = instance;
    g_life.Make();

    MakeEngineState();
    MakeListState();
    MakeDialogState();

    // 1. The shared block, with its security descriptor.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kBlockSecurity, SDDL_REVISION_1, &sd, nullptr))
        return false;
    raii::LocalMemory sdOwner(sd);
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    m.mapping.reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof(SharedSettingsBlock),
                                         BRENVIK_SHARED_BLOCK_NAME));
    if (!m.mapping)
        return false;
    m.view.reset(::MapViewOfFile(m.mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(SharedSettingsBlock)));
    if (!m.view) {
        m.mapping.reset();
        return false;
    }
    m.block = static_cast<SharedSettingsBlock*>(m.view.get());

    // 2. Folders, version, files.
    char path[257] = "";
    DWORD n = ::GetModuleFileNameA(instance, path, sizeof path);
    if (n >= sizeof path)
        path[sizeof path - 1] = '\0';
    CutAtLastChar(path, '\\');
    m.pluginFolder = path;

    char host[256] = "";
    RegGetString(nullptr, "AppPath", "", host, sizeof host, kHostKey);
    m.hostFolder = host;
    AppendCharIfMissing(m.hostFolder, '\\');
    char root[257] = "";
    CopyString(root, m.hostFolder.c_str(), sizeof root);
    CutAtTextNoCase(root, "\\App\\", false);
    m.hostRoot = root;
    // Without an "\App\" part the root is the host folder: its final "\" is
    // not doubled by the paths built on it (a doubled one would name a server).
    RemoveTrailingChar(m.hostRoot, '\\');

    char version[10] = "";
    RegGetString(nullptr, "Version", "", version, sizeof version, kHostKey);
    m.hostVersion = ParseHostVersion(version);

    m.settingsFile = m.hostFolder + "Plugins.dat";
    m.domainsFile = m.hostFolder + "Domains.dat";
    m.gatewaysFile = m.hostFolder + "Gateways.dat";
    m.rulesFile = m.hostRoot + "\\SpamAssassin\\Rules\\local.cf";

    // 3. The settings into the block.
    m.block->Enable = SettingBool("Enable", false) ? 1 : 0;
    m.block->InlineFuncUsesPluginLog = SettingBool("InlineFuncUsesPluginLog", true) ? 1 : 0;
    m.maxScanSize = static_cast<DWORD>(
        IniGetInt(BRENVIK_SETTINGS_SECTION, "MaxScanSize", 0, m.settingsFile.c_str()));
    return true;
}

void DetachModule(bool processExit)
{
    ModuleState& m = Module();
    if (!processExit) {
        // The watcher and the dialog's thread hold the library while they
        // run: at an unload neither is left, and what they share goes.
        ReleaseEngine();
        FreeEngineState();
        FreeListState();
        FreeDialogState();
        g_life.Free();
    }
    m.block = nullptr;
    m.view.reset();
    m.mapping.reset();
}

bool PluginEnabled()
{
    const SharedSettingsBlock* b = Module().block;
    return b && b->Enable != 0;
}

BYTE PluginLogFlag()
{
    const SharedSettingsBlock* b = Module().block;
    return b ? b->InlineFuncUsesPluginLog : 0;
}

bool SettingBool(const char* key, bool defaultValue)
{
    return IniGetBool(BRENVIK_SETTINGS_SECTION, key, defaultValue, Module().settingsFile.c_str());
}

namespace {
void SendPluginData(HWND window, DWORD code, const char* text, BYTE wParam)
{
    if (!window || !text)
        return;
    COPYDATASTRUCT cds;
    cds.dwData = code;
    cds.cbData = static_cast<DWORD>(std::strlen(text));
    cds.lpData = const_cast<char*>(text);
    // Bounded, so that a hung host window does not stall every mail thread.
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutA(window, WM_PLUGIN_DATA, wParam, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                          kHostSendTimeoutMs, &answer);
}
}  // namespace

void LogToHost(HWND window, const char* text, BYTE wParam)
{
    SendPluginData(window, PLUGIN_LOG, text, wParam);
}

void ReportResultToHost(HWND window, DWORD code, const char* text, BYTE wParam)
{
    SendPluginData(window, code, text, wParam);
}

void Startup(HWND hostWindow)
{
    LifeCycle& life = Life();
    raii::CsLock guard(life.lock);
    if (life.started)
        return;
    LogToHost(hostWindow, "*  Flarewatch Protection engine is starting up...", 1);
    // The watcher of an earlier run that did not end in time: a second one
    // never runs beside it.
    if (!WatcherEnded(life)) {
        LogToHost(hostWindow, "*  Flarewatch Protection Error: the list watcher of the last run has not ended.", 1);
        LogToHost(hostWindow, "*  Flarewatch Protection engine could not start.", 1);
        return;
    }
    bool ready = false;
    try {
        life.stopEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ready = StartEngine(hostWindow);
        if (ready) {
            std::string version;
            if (EngineVersion(hostWindow, version)) {
                EraseThroughFirstChar(version, '=');
                std::string line = "*  Flarewatch Protection engine version: " + version;
                LogToHost(hostWindow, line.c_str(), 1);
            }
        }
        LoadExcludeLists(hostWindow);
    } catch (const std::exception& ex) {
        // Nothing stays half set up: no engine, no watcher; the messages pass over.
        ReleaseEngine();
        life.stopEvent.reset();
        const std::string line = std::string("*  Flarewatch Protection Error: the start-up failed (") +
                                 (dynamic_cast<const std::bad_alloc*>(&ex) ? "out of memory" : ex.what()) + ").";
        LogToHost(hostWindow, line.c_str(), 1);
        LogToHost(hostWindow, "*  Flarewatch Protection engine could not start.", 1);
        life.started = true;
        return;
    }
    if (life.stopEvent)
        life.watcher.reset(StartWatcher(life.stopEvent.get()));
    if (!life.watcher) {
        life.stopEvent.reset();
        LogToHost(hostWindow, "*  Flarewatch Protection Error: the list watcher could not start; the lists stay as loaded.",
                  1);
    }

    LogToHost(hostWindow,
              ready ? "*  Flarewatch Protection engine is ready for use."
                    : "*  Flarewatch Protection engine could not start.",
              1);
    life.started = true;
}

void Shutdown(HWND hostWindow)
{
    LifeCycle& life = Life();
    raii::CsLock guard(life.lock);
    if (!life.started)
        return;
    LogToHost(hostWindow, "*  Flarewatch Protection engine is shutting down...", 1);
    // The settings dialog ends first, as with Cancel: nothing of this library
    // runs in the host's user interface once it may be unloaded.
    EndConfigDialog();
    if (life.stopEvent)
        ::SetEvent(life.stopEvent.get());
    // A watcher that does not end in time keeps its event (it may still wait
    // on it) and its handle; the next start-up waits for it again.
    const bool ended = WatcherEnded(life);
    ReleaseEngine();
    LogToHost(hostWindow,
              ended ? "*  Flarewatch Protection engine has shutdown successfully."
                    : "*  Flarewatch Protection Error: the list watcher has not ended; the shut-down is not complete.",
              1);
    life.started = false;
}

}  // namespace brenvik
