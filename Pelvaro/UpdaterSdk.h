// The updater SDK "UpdSdk.dll" as the run uses it: the binding by name, the
// one SDK run of a worker (initialisation with its retries and the engine
// warm-up, the download with its retries, the uninitialisation) and the
// event callback that reports to the progress page and the logs.
#pragma once
#include <windows.h>
#include <string>
#include "UpdaterSdkApi.h"

// Binds "UpdSdk.dll" from the folder (null or empty: the system's search
// order); all twelve entry points must resolve. Counted: a second load only
// raises the count.
bool LoadUpdaterSdk(const char* folder);
// False when nothing was loaded; frees the library with the last reference.
bool UnloadUpdaterSdk();

// One SDK run: the last update code of DoDownload, or -1 when the SDK could
// not be loaded or initialised or the first DoDownload failed.
int RunSdkUpdate();
// Binds the engine wrapper, initialises and deinitialises it once, releases it.
bool WarmUpEngine();
// The SDK's event callback (runs on the thread that called into the SDK).
int __cdecl SdkEventCallback(int type, const UpdaterSdkEvent* event);
// The log text of a failure action 1 to 51, or 0.
UINT ActionStringId(LONG action);

// A URL's password (scheme://user:password@host) shown as "***"; other texts
// come back as they are.
std::string MaskUrlPassword(const std::string& text);

// What one run shares between the worker and the SDK callback.
struct SdkRunState {
    HWND targetWindow = nullptr;   // the progress page
    int logLevel = 0;              // [Updater] LogLevel of the engine ini file
    int downloaded = 0;
    int installed = 0;
};
SdkRunState& SdkRun();

// The fixed waits of a run. The shipped values stay; tests shorten them here.
struct UpdaterWaits {
    DWORD retryMs = 5000;          // between initialisation attempts and code-27 retries
    DWORD firstRunMs = 10000;      // before the first run after installation
    DWORD reportPauseMs = 250;     // before the report mail
};
UpdaterWaits& Waits();

// True when the cancel event is set, or missing (a 0-ms wait that does not
// time out).
bool CancelRequested() noexcept;
// Waits `ms`, or less when the cancel event is set meanwhile; true when it
// was set. Without the event it is a plain wait (false).
bool WaitUnlessCancelled(DWORD ms) noexcept;
