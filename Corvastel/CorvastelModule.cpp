/*
 * Registers the configuration class with the shared COM module and routes the library's exports to
 * it. CCorvastelApp's start and end call CorvastelInit and CorvastelTerm, which a program that
 * links the server in calls itself. Init stores the module handle that CorvastelResourceModule
 * hands out, then gives the object map, the module and the type library id to ComGetModule. The
 * four export functions only delegate to the ComDll helpers, which act on that map, so Init must
 * run before any of them.
 */
#include "CorvastelModule.h"
#include "Corvastel_h.h"
#include "OrvaneAVCfg.h"

namespace {

#define CFG_CLSID L"{103B1DEA-4EBD-48D4-BE0F-4CD548C3E71B}"
#define CFG_LIBID L"{4F56B62B-04B4-4D4B-8F23-8CC58F96EB1B}"
// Adjacent literals join into the class key under CLSID, and the rows below build their subkeys
// the same way.
#define CFG_CLSKEY L"CLSID\\" CFG_CLSID

const ComRegEntry kRegTable[] = {
    {L"Corvastel.OrvaneAVCfg.1", nullptr, L"OrvaneAVCfg Class", COMREG_DELETE},
    {L"Corvastel.OrvaneAVCfg.1\\CLSID", nullptr, CFG_CLSID, COMREG_NONE},
    {L"Corvastel.OrvaneAVCfg", nullptr, L"OrvaneAVCfg Class", COMREG_DELETE},
    {L"Corvastel.OrvaneAVCfg\\CLSID", nullptr, CFG_CLSID, COMREG_NONE},
    {L"Corvastel.OrvaneAVCfg\\CurVer", nullptr, L"Corvastel.OrvaneAVCfg.1", COMREG_NONE},
    {L"CLSID", nullptr, nullptr, COMREG_NONE},
    {CFG_CLSKEY, nullptr, L"OrvaneAVCfg Class", COMREG_DELETE | COMREG_RECREATE},
    {CFG_CLSKEY L"\\ProgID", nullptr, L"Corvastel.OrvaneAVCfg.1", COMREG_NONE},
    {CFG_CLSKEY L"\\VersionIndependentProgID", nullptr, L"Corvastel.OrvaneAVCfg", COMREG_NONE},
    {CFG_CLSKEY L"\\Programmable", nullptr, nullptr, COMREG_RECREATE},
    {CFG_CLSKEY L"\\InprocServer32", nullptr, L"%MODULE%", COMREG_NONE},
    {CFG_CLSKEY L"\\InprocServer32", L"ThreadingModel", L"Apartment", COMREG_NONE},
    {CFG_CLSKEY L"\\TypeLib", nullptr, CFG_LIBID, COMREG_NONE},
};

// One entry for the only class: its id, its factory, and its registration rows with their count.
const ComObjectEntry kObjectMap[] = {
    {&CLSID_OrvaneAVCfg, &CreateOrvaneAVCfg, kRegTable, sizeof(kRegTable) / sizeof(kRegTable[0])},
};

// Null until CorvastelInit runs, so CorvastelResourceModule returns null before then.
HINSTANCE g_module = nullptr;

} // namespace

CCorvastelApp::CCorvastelApp() : CWinApp("Corvastel") {}

bool CCorvastelApp::InitInstance() {
    // The COM module is set up before the base start runs.
    CorvastelInit(m_hInstance);
    return CWinApp::InitInstance();
}

int CCorvastelApp::ExitInstance() {
    // Termination mirrors the start: the COM module ends first, then the base class.
    CorvastelTerm();
    return CWinApp::ExitInstance();
}

HINSTANCE CorvastelResourceModule() { return g_module; }

void CorvastelInit(HINSTANCE module) {
    g_module = module;
    ComGetModule().Init(kObjectMap, sizeof(kObjectMap) / sizeof(kObjectMap[0]), module, &LIBID_CORVASTELLib);
}

void CorvastelTerm() { ComGetModule().Term(); }

// The count comes from the array's size, so a row added to kRegTable is counted without other
// edits.
const ComRegEntry* CorvastelRegTable(size_t* count) {
    *count = sizeof(kRegTable) / sizeof(kRegTable[0]);
    return kRegTable;
}

HRESULT CorvastelCanUnloadNow() { return ComDllCanUnloadNow(); }
HRESULT CorvastelGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) { return ComDllGetClassObject(clsid, iid, ppv); }
HRESULT CorvastelRegisterServer() { return ComDllRegisterServer(); }
HRESULT CorvastelUnregisterServer() { return ComDllUnregisterServer(); }
