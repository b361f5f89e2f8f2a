// Entry point of "OrvaneAntiVirus.dll". Nothing is loaded here (the loader
// lock is held): the host's user-API library is bound at its first use.
#include <windows.h>

#include "AntiVirusModule.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        OrvaneModuleDetach(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}
