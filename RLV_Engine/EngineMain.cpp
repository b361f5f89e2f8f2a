// RLV_Engine.dll: the start-up routine; the export lives with the logic.
#include <windows.h>

#include "EngineModule.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ::DisableThreadLibraryCalls(instance);
        SetEngineModule(instance);
    }
    return TRUE;
}
