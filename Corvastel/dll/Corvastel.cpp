// Entry points of Corvastel.dll.
#include <windows.h>
#include "CorvastelModule.h"
#include "WinApp.h"

namespace {
// The single application object, built when the DLL is loaded; through AfxDllMain it starts and
// ends the COM module.
CCorvastelApp theApp;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Thread attach and detach notifications are turned off, so DllMain hears only process attach
    // and detach.
    if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(instance);
    // The application object initialises the COM module (and ends it).
    return AfxDllMain(instance, reason);
}

// Each export forwards to the module's function of the same role.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return CorvastelCanUnloadNow(); }

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv) {
    return CorvastelGetClassObject(clsid, iid, ppv);
}

extern "C" HRESULT WINAPI DllRegisterServer() { return CorvastelRegisterServer(); }

extern "C" HRESULT WINAPI DllUnregisterServer() { return CorvastelUnregisterServer(); }
