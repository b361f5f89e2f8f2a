// The definitions updater SDK "UpdSdk.dll": its twelve entry points, its event
// record and its event callback. Included by the updater, which binds the
// library by name, and by the SDK's stand-in alike.
//
// Every entry point and the callback use the caller-cleans-up convention
// (__cdecl). Results are signed 32-bit values; a negative one is a failure.
#pragma once
#include <windows.h>

// One event of the SDK. `value` is the action number of an action event
// (type 3) and the progress value of the progress events (types 0 and 1);
// each text may be absent (null) or empty.
struct UpdaterSdkEvent {
    LONG value;
    const char* text1;
    const char* text2;
};

// Event types.
enum UpdaterSdkEventType : int {
    UPDSDK_EVENT_PROGRESS_PERCENT = 0,
    UPDSDK_EVENT_PROGRESS_BYTES = 1,
    UPDSDK_EVENT_CANCEL_POLL = 2,
    UPDSDK_EVENT_ACTION = 3,
    UPDSDK_EVENT_RESULT = 4,
    UPDSDK_EVENT_RESULT_DETAIL = 5,
};

// Action numbers of type-3 events that the updater acts on (besides the
// failure actions 1 to 51).
enum UpdaterSdkAction : LONG {
    UPDSDK_ACTION_NOT_ALL_UPDATED = 11,
    UPDSDK_ACTION_DOWNLOAD_ERROR = 28,
    UPDSDK_ACTION_PROXY_AUTH_FAILED = 32,
    UPDSDK_ACTION_NO_CONNECTION = 38,
    UPDSDK_ACTION_PROXY_CONNECT_FAILED = 41,
    UPDSDK_ACTION_SOURCE_CHOSEN = 100,
    UPDSDK_ACTION_DOWNLOAD_STARTED = 103,
    UPDSDK_ACTION_FILE_DOWNLOADED = 104,
    UPDSDK_ACTION_FILE_INSTALLED = 105,
    UPDSDK_ACTION_FILE_UPDATED = 107,
    UPDSDK_ACTION_INSTALLING = 112,
    UPDSDK_ACTION_COMPONENT_NOT_UPDATED = 117,
    UPDSDK_ACTION_GETTING_FILE_LIST = 118,
};

// Update codes of DoDownload.
enum UpdaterSdkCode : LONG {
    UPDSDK_OK = 0,
    UPDSDK_NOTHING_TO_UPDATE = 10,
    UPDSDK_OK_11 = 11,
    UPDSDK_CANCELLED = 19,
    UPDSDK_LOGIC_ERROR = 27,
};

// The SDK's answer to a bad application description.
#define UPDSDK_E_INVALID_APPINFO ((LONG)0x8004025CL)

// 1: go on; 0: stop.
typedef int(__cdecl* UpdaterSdkCallback)(int type, const UpdaterSdkEvent* event);
// Log and journal callbacks of SetLogCallback and SetJournalCallback.
typedef void(__cdecl* UpdaterSdkTextCallback)(const char* text);

// The twelve entry points (the updater calls only InitializeExA, DoDownload,
// GetErrorDescriptionA and Uninitialize).
typedef LONG(__cdecl* PFN_UpdSdkInitializeA)(const char* settingsPath, UpdaterSdkCallback callback,
                                             const char* dataFolder);
typedef LONG(__cdecl* PFN_UpdSdkInitializeExA)(LONG reserved, const char* settingsPath,
                                               UpdaterSdkCallback callback, const char* dataFolder,
                                               LONG flags);
typedef LONG(__cdecl* PFN_UpdSdkGetUpdateDateA)(char* buffer, DWORD* size);
typedef LONG(__cdecl* PFN_UpdSdkGetBlackListFilesA)(char* buffer, DWORD* size);
typedef LONG(__cdecl* PFN_UpdSdkGetErrorDescriptionA)(LONG code, char* buffer, DWORD* size);
typedef LONG(__cdecl* PFN_UpdSdkUninitialize)(void);
typedef LONG(__cdecl* PFN_UpdSdkDoDownload)(void);
typedef LONG(__cdecl* PFN_UpdSdkCheckLocalFiles)(void);
typedef LONG(__cdecl* PFN_UpdSdkSetLogCallback)(UpdaterSdkTextCallback callback);
typedef LONG(__cdecl* PFN_UpdSdkSetJournalCallback)(UpdaterSdkTextCallback callback);
typedef LONG(__cdecl* PFN_UpdSdkGetCurrentVersion)(char* buffer, DWORD* size);
typedef LONG(__cdecl* PFN_UpdSdkRepairBases)(void);

#define UPDSDK_LIBRARY_NAME "UpdSdk.dll"
