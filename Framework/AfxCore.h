// Module-wide state of the class library: the module whose resources the
// windows and strings are loaded from, and the application object.
#pragma once
#include <windows.h>

class CWinApp;

// The module this copy of the library is linked into (the program or the DLL).
HINSTANCE AfxGetInstanceHandle() noexcept;
// The module that dialogs, strings and icons are loaded from; starts as the
// instance handle. A DLL showing its own dialogs inside a host switches it
// for the time of the call (CResourceSwitch).
HINSTANCE AfxGetResourceHandle() noexcept;
void AfxSetResourceHandle(HINSTANCE module) noexcept;

// The one application object of the module (null before it is constructed).
CWinApp* AfxGetApp() noexcept;

// Asks the message loop of this thread to end with `exitCode`. The first
// request since the loop started decides the code; later ones only repeat
// the request (PostQuitMessage alone would let the last one win).
void AfxPostQuitMessage(int exitCode) noexcept;
// Whether a quit was requested on this thread since the last reset, and its code.
bool AfxQuitRequested(int* exitCode = nullptr) noexcept;
// Forgets a quit request (a message loop calls it when it starts).
void AfxResetQuitRequest() noexcept;

// Switches the resource module for one scope.
class CResourceSwitch {
public:
    explicit CResourceSwitch(HINSTANCE module) noexcept : old_(AfxGetResourceHandle()) { AfxSetResourceHandle(module); }
    ~CResourceSwitch() { AfxSetResourceHandle(old_); }
    CResourceSwitch(const CResourceSwitch&) = delete;
    CResourceSwitch& operator=(const CResourceSwitch&) = delete;
private:
    HINSTANCE old_;
};
