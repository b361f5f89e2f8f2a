// Finds the plug-in's settings dialog among this process's top-level windows.
#pragma once
#include <windows.h>

#include <cstring>

namespace doubles {

struct ConfigDialogSearch { HWND found; };

// A named callback: the platform calls it with its own calling convention.
inline BOOL CALLBACK ConfigDialogSearchProc(HWND w, LPARAM lp)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    char title[64] = "", cls[16] = "";
    ::GetWindowTextA(w, title, sizeof title);
    ::GetClassNameA(w, cls, sizeof cls);
    if (pid == ::GetCurrentProcessId() && std::strcmp(cls, "#32770") == 0 &&
        std::strcmp(title, "Flarewatch Protection") == 0) {
        reinterpret_cast<ConfigDialogSearch*>(lp)->found = w;
        return FALSE;
    }
    return TRUE;
}

inline HWND FindConfigDialog()
{
    ConfigDialogSearch s = {nullptr};
    ::EnumWindows(ConfigDialogSearchProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

}  // namespace doubles
