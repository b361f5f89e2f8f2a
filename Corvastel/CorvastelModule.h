// The server's module: the object map of OrvaneAVCfg with its registration
// keys, the application object and the logic of the library's exports.
#pragma once
#include <windows.h>
#include "ComServer.h"
#include "WinApp.h"

class CCorvastelApp : public CWinApp {
public:
    CCorvastelApp();
    // Initialises the COM module with the object map, the module and the
    // type library; ExitInstance terminates it.
    bool InitInstance() override;
    int ExitInstance() override;
};

// The module that carries the server's resources (its type library, dialogs
// and icons): the DLL, or a program that links the server in.
HINSTANCE CorvastelResourceModule();

// Start and end of the server inside a program that links it in (the DLL's
// entry does the same through its application object).
void CorvastelInit(HINSTANCE module);
void CorvastelTerm();

// The registration table (exposed for the tests).
const ComRegEntry* CorvastelRegTable(size_t* count);

HRESULT CorvastelCanUnloadNow();
HRESULT CorvastelGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
HRESULT CorvastelRegisterServer();
HRESULT CorvastelUnregisterServer();
