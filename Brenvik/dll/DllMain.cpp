// Entry point of "Brenvik.dll": the attach maps the shared settings block
// (refusing the load without it) and fixes the folders, files and the host's
// version; the detach unmaps it and, at an unload, frees every thread's
// storage in this library and the runtime's reserve for exceptions. The end
// of each thread frees what it kept in the thread storage, so thread calls
// stay on.
#include <windows.h>

#include "BrenvikModule.h"
#include "RuntimeLocks.h"
#include "ThreadStorage.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    try {
        switch (reason) {
        case DLL_PROCESS_ATTACH:
            return brenvik::AttachModule(instance) ? TRUE : FALSE;
        case DLL_THREAD_DETACH:
            brenvik::EndThreadStorage();
            break;
        case DLL_PROCESS_DETACH:
            // At the process's end the other threads were stopped where they
            // stood, and what the process keeps goes with it.
            if (reserved)
                brenvik::RuntimeLocksAtProcessEnd();
            brenvik::DetachModule(reserved != nullptr);
            if (!reserved)
                brenvik::Unloading();
            break;
        default:
            break;
        }
    } catch (...) {
        return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
    }
    return TRUE;
}
