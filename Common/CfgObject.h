// The one road by which the suite's programs use the configuration server:
// create an object by the ProgID "Corvastel.OrvaneAVCfg" for one task inside
// this thread's own COM initialisation, and release it at once.
//
//   HRESULT hr = WithCfgObject<IOrvaneAVCfg>([&](IOrvaneAVCfg* cfg) {
//       LONG useLog = 0;
//       cfg->get_UseLogFile(&useLog);
//   });
//
// The interface comes from the server's own header (target CorvastelIface).
#pragma once
#include <windows.h>
#include <objbase.h>
#include <utility>
#include "Raii.h"

// The ProgID and the creation contexts of every caller.
constexpr const wchar_t kCfgProgId[] = L"Corvastel.OrvaneAVCfg";
constexpr DWORD kCfgContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Creates one object by the ProgID and asks it for `iid`. Needs COM
// initialised on this thread. The class not registered gives
// CO_E_CLASSSTRING (or REGDB_E_CLASSNOTREG); *ppv is then null.
HRESULT CreateCfgObject(REFIID iid, void** ppv);

// Initialises COM (single-threaded apartment; an apartment the thread
// already has is used as it is), creates the object, runs task(object),
// releases the object and ends the COM initialisation. Returns the creation
// result; the task does not run when it failed.
template <class I, class Task>
HRESULT WithCfgObject(Task&& task) {
    raii::ComInit com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.result()) && com.result() != RPC_E_CHANGED_MODE) return com.result();
    raii::ComPtr<I> object;
    HRESULT hr = CreateCfgObject(__uuidof(I), object.put_void());
    if (FAILED(hr)) return hr;
    std::forward<Task>(task)(object.get());
    return hr;
}
