// The plug-in's module state: the shared settings block, the folders and
// files fixed when the library is loaded, the host's version number, and the
// log routines through which every line and result reaches the host window.
#pragma once
#include <windows.h>

#include <string>

#include "Raii.h"

namespace brenvik {

// "Global\Brenvik Shared Memory": 8 bytes shared by every process that loads the plug-in.
struct SharedSettingsBlock {
    volatile DWORD Enable;
    volatile BYTE InlineFuncUsesPluginLog;
    BYTE reserved[3];
};

// A part of the module's state, made when the library is loaded and freed
// when it is unloaded: not at the process's exit (a thread of the plug-in
// may still use it then), so it has no destructor. Kept at namespace scope
// rather than as a function's static: the runtime's guard of such a static
// makes a condition variable whose two semaphores no unload frees.
template <class T>
class UnloadFreed {
public:
    T& operator*() const { return *object_; }
    // Again after Free (another attach in the same image, as the tests do).
    void Make()
    {
        if (!object_)
            object_ = new T;
    }
    void Free()
    {
        delete object_;
        object_ = nullptr;
    }

private:
    T* object_ = new T;
};

struct ModuleState {
    HINSTANCE instance = nullptr;
    raii::Handle mapping;
    raii::MappedView view;
    SharedSettingsBlock* block = nullptr;   // the view, while it is mapped
    std::string pluginFolder;   // without a final "\"
    std::string hostFolder;     // with a final "\"
    std::string hostRoot;       // the host folder cut before its "\App\"
    int hostVersion = 0;
    std::string settingsFile;   // "Plugins.dat"
    std::string domainsFile;    // "Domains.dat"
    std::string gatewaysFile;   // "Gateways.dat"
    std::string rulesFile;      // SpamAssassin's "local.cf"
    DWORD maxScanSize = 0;      // bytes; 0: no limit
};

ModuleState& Module();

// Library attach: the block (false refuses the load), the paths, the settings into the block.
bool AttachModule(HINSTANCE instance);
// Library detach. During process exit nothing of the classification SDK is called.
void DetachModule(bool processExit);

// The number of a host version text: a leading "v" dropped, every "." removed,
// the decimal value of the leading digits (0 without any).
int ParseHostVersion(const char* versionText);

// The block's fields (Enable off and logging off when no block is mapped).
bool PluginEnabled();
BYTE PluginLogFlag();

// A key of section "Flarewatch Protection" of the settings file.
bool SettingBool(const char* key, bool defaultValue);

// WM_PLUGIN_DATA to a host window.
void LogToHost(HWND window, const char* text, BYTE wParam);
void ReportResultToHost(HWND window, DWORD code, const char* text, BYTE wParam);

// The life cycle behind the exports.
void Startup(HWND hostWindow);
void Shutdown(HWND hostWindow);

}  // namespace brenvik
