// COM server support of the class library: the module with its lock count,
// the class factory, registration from a key table, the type library that the
// module carries as its resource 1 of type "TYPELIB", and the object shells
// (stand-alone and aggregated) around an implementing class.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <new>
#include <string>

// One key (and optionally one value) of the registration table, under
// HKEY_CLASSES_ROOT. "%MODULE%" in a value becomes the module's full path.
enum ComRegFlags : unsigned {
    COMREG_NONE = 0,
    COMREG_DELETE = 0x1,    // the key (with its sub-keys) goes at unregistration
    COMREG_RECREATE = 0x2,  // the key (with its sub-keys) is deleted before it is written
};

struct ComRegEntry {
    const wchar_t* key;     // path under HKEY_CLASSES_ROOT
    const wchar_t* name;    // value name; nullptr = the key's default value
    const wchar_t* value;   // nullptr = the key only, no value
    unsigned flags;
};

typedef HRESULT (*ComCreatorFn)(IUnknown* outer, REFIID iid, void** ppv);

// One entry of the module's object map.
struct ComObjectEntry {
    const CLSID* clsid;
    ComCreatorFn create;
    const ComRegEntry* keys;
    size_t keyCount;
};

class CComModule {
public:
    CComModule() = default;
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;
    ~CComModule();

    // inst: the module whose resources hold the type library (the DLL, or the
    // program that links the server in). libid may be null (no type library).
    HRESULT Init(const ComObjectEntry* map, size_t count, HINSTANCE inst, const GUID* libid);
    void Term();

    LONG Lock() noexcept;
    LONG Unlock() noexcept;
    LONG GetLockCount() const noexcept;

    HINSTANCE GetModuleInstance() const noexcept { return inst_; }
    std::wstring GetModulePath() const;

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
    HRESULT RegisterServer(bool withTypeLib);
    HRESULT UnregisterServer(bool withTypeLib);
    HRESULT RegisterTypeLib();
    HRESULT UnregisterTypeLib();

    // The type information of one interface or class from the module's type
    // library (loaded once, kept until Term).
    HRESULT GetTypeInfo(REFGUID guid, ITypeInfo** out);

private:
    HRESULT LoadOwnTypeLib(ITypeLib** out);

    const ComObjectEntry* map_ = nullptr;
    size_t count_ = 0;
    HINSTANCE inst_ = nullptr;
    GUID libid_ = GUID_NULL;
    bool hasLib_ = false;
    volatile LONG locks_ = 0;
    ITypeLib* typeLib_ = nullptr;
    CRITICAL_SECTION cs_;
    bool csReady_ = false;
};

// The module of this binary (one COM server per DLL).
CComModule& ComGetModule();

// Applies one registration table (register or unregister); exposed for the
// server's tests. modulePath replaces "%MODULE%".
HRESULT ComApplyRegTable(const ComRegEntry* keys, size_t count, const std::wstring& modulePath, bool doRegister);

// Stand-alone object: Base implements its interfaces and
// InternalQueryInterface; this shell owns the reference count.
template <class Base>
class CComObject final : public Base {
public:
    CComObject() { ComGetModule().Lock(); }
    ~CComObject() override { ComGetModule().Unlock(); }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        return this->InternalQueryInterface(iid, ppv);
    }
private:
    ULONG refs_ = 0;   // single-threaded apartment: a plain counter
};

// The inner object of an aggregate: its IUnknown calls go to the outer object.
template <class Base>
class CComContainedObject final : public Base {
public:
    explicit CComContainedObject(IUnknown* outer) : outer_(outer) {}
    STDMETHOD_(ULONG, AddRef)() override { return outer_->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return outer_->Release(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return outer_->QueryInterface(iid, ppv); }
    HRESULT InnerQuery(REFIID iid, void** ppv) { return this->InternalQueryInterface(iid, ppv); }
private:
    IUnknown* outer_;
};

// The non-delegating unknown that an outer object holds.
template <class Base>
class CComAggObject final : public IUnknown {
public:
    explicit CComAggObject(IUnknown* outer) : contained_(outer) { ComGetModule().Lock(); }
    virtual ~CComAggObject() { ComGetModule().Unlock(); }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return contained_.InnerQuery(iid, ppv);
    }
private:
    ULONG refs_ = 0;
    CComContainedObject<Base> contained_;
};

// Creator for the object map: stand-alone, or aggregated when outer is given
// (then only IID_IUnknown may be asked for). No exception leaves it.
template <class Base>
HRESULT ComCreateInstance(IUnknown* outer, REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    try {
        if (outer) {
            if (!IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
            auto* agg = new (std::nothrow) CComAggObject<Base>(outer);
            if (!agg) return E_OUTOFMEMORY;
            agg->AddRef();
            HRESULT hr = agg->QueryInterface(iid, ppv);
            agg->Release();
            return hr;
        }
        auto* obj = new (std::nothrow) CComObject<Base>();
        if (!obj) return E_OUTOFMEMORY;
        obj->AddRef();
        HRESULT hr = obj->QueryInterface(iid, ppv);
        obj->Release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Dual interface: IDispatch served from the module's type library through
// ITypeInfo::Invoke on the vtable of I.
template <class I, const IID* piid>
class CComDualImpl : public I {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return ComGetModule().GetTypeInfo(*piid, info);
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* ti = nullptr;
        HRESULT hr = ComGetModule().GetTypeInfo(*piid, &ti);
        if (FAILED(hr)) return hr;
        hr = ti->GetIDsOfNames(names, count, ids);
        ti->Release();
        return hr;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* ti = nullptr;
        HRESULT hr = ComGetModule().GetTypeInfo(*piid, &ti);
        if (FAILED(hr)) return hr;
        hr = ti->Invoke(static_cast<I*>(this), id, flags, params, result, excep, argErr);
        ti->Release();
        return hr;
    }
};

// The standard exports' logic, for a DLL's thin entry points.
HRESULT ComDllCanUnloadNow();
HRESULT ComDllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
HRESULT ComDllRegisterServer();
HRESULT ComDllUnregisterServer();
