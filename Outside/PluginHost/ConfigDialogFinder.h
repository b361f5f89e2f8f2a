// Finds the plug-in's settings dialog among this process's top-level windows.
#pragma once
#include <windows.h>

#include <cstring>
#include <cwchar>

namespace doubles {

inline BOOL CALLBACK FindConfigDialogStep(HWND w, LPARAM lp)
{
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            // The title is read without a message to the window, which a
            // thread of a test's helper could not get answered.
            WCHAR title[64] = L"";
            char cls[16] = "";
            ::InternalGetWindowText(w, title, 64);
            ::GetClassNameA(w, cls, sizeof cls);
            if (pid == ::GetCurrentProcessId() && std::strcmp(cls, "#32770") == 0 &&
                std::wcscmp(title, L"Flarewatch Protection") == 0) {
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
