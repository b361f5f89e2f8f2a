/*
 * Resolves the ProgID to a class ID, then creates one object asking for iid.
 */
#include "CfgObject.h"

HRESULT CreateCfgObject(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(kCfgProgId, &clsid);
    if (FAILED(hr)) return hr;
    return ::CoCreateInstance(clsid, nullptr, kCfgContexts, iid, ppv);
}
