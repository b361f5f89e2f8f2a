// Entry point of "Brenvik.dll": the attach maps the shared settings block
// (refusing the load without it) and fixes the folders, files and the host's
// version; the detach unmaps it.
#include <windows.h>

#include "BrenvikModule.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    try {
        switch (reason) {
        case DLL_PROCESS_ATTACH:
            ::DisableThreadLibraryCalls(instance);
            return brenvik::AttachModule(instance) ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            brenvik::DetachModule(reserved != nullptr);
            break;
        default:
            break;
        }
    } catch (...) {
        return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
    }
    return TRUE;
}
