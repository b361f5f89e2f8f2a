// The four exports of the classification plug-in "Brenvik.dll", as the host
// mail server binds them by name. All are __stdcall and return nothing.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the classification engine, the address lists and their watcher; log lines go to hostWindow.
void __stdcall FlarewatchStartup(HWND hostWindow);
// Stops the watcher and releases the engine.
void __stdcall FlarewatchShutdown(HWND hostWindow);
// Classifies the message file at messagePath (its control file lies beside it).
void __stdcall FlarewatchInline(HWND hostWindow, const char* messagePath);
// Shows the modeless settings dialog owned by parentWindow.
void __stdcall FlarewatchConfig(HWND parentWindow);

#ifdef __cplusplus
}
#endif

typedef void (__stdcall *PFN_FlarewatchStartup)(HWND);
typedef void (__stdcall *PFN_FlarewatchShutdown)(HWND);
typedef void (__stdcall *PFN_FlarewatchInline)(HWND, const char*);
typedef void (__stdcall *PFN_FlarewatchConfig)(HWND);

// The shared settings block's name, and the settings section of "Plugins.dat".
#define BRENVIK_SHARED_BLOCK_NAME "Global\\Brenvik Shared Memory"
#define BRENVIK_SETTINGS_SECTION  "Flarewatch Protection"
