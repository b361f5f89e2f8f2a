// Finds the plug-in's settings dialog among this process's top-level windows.
#pragma once
#include <windows.h>

#include <cstring>

namespace doubles {

inline BOOL CALLBACK FindConfigDialogStep(HWND w, LPARAM lp)
{
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            char title[64] = "", cls[16] = "";
            ::GetWindowTextA(w, title, sizeof title);
            ::GetClassNameA(w, cls, sizeof cls);
            if (pid == ::GetCurrentProcessId() && std::strcmp(cls, "#32770") == 0 &&
                std::strcmp(title, "Flarewatch Protection") == 0) {
                *reinterpret_cast<HWND*>(lp) = w;
                return FALSE;
            }
            return TRUE;
}

inline HWND FindConfigDialog()
{
    HWND found = nullptr;
    ::EnumWindows(&FindConfigDialogStep, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace doubles
