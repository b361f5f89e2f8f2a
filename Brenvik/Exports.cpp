// The four exports the host binds by name. Nothing thrown inside leaves them.
#include "Brenvik.h"

#include "BrenvikModule.h"
#include "Classify.h"
#include "ConfigDialog.h"

extern "C" {

void __stdcall FlarewatchStartup(HWND hostWindow)
{
    try {
        brenvik::Startup(hostWindow);
    } catch (...) {
    }
}

void __stdcall FlarewatchShutdown(HWND hostWindow)
{
    try {
        brenvik::Shutdown(hostWindow);
    } catch (...) {
    }
}

void __stdcall FlarewatchInline(HWND hostWindow, const char* messagePath)
{
    try {
        brenvik::ClassifyOneMessage(hostWindow, messagePath);
    } catch (...) {
    }
}

void __stdcall FlarewatchConfig(HWND parentWindow)
{
    try {
        brenvik::ShowConfigDialog(parentWindow);
    } catch (...) {
    }
}

}  // extern "C"
