// COM server support: module lock count, class factory, registration and the
// module's own type library.
#include "ComServer.h"
#include "Raii.h"
#include <vector>

namespace {

// Each factory holds one module lock from construction until its last Release deletes it, so
// ComDllCanUnloadNow answers S_FALSE while any factory is alive; the reference count starts at
// zero and the creator of the factory takes the first reference.
class ComClassFactory final : public IClassFactory {
public:
    explicit ComClassFactory(ComCreatorFn create) : create_(create) { ComGetModule().Lock(); }
    ~ComClassFactory() { ComGetModule().Unlock(); }

    // Answers only IUnknown and IClassFactory, both through the same pointer, and adds a reference
    // for the caller on success.
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    // Returns the count after the decrement; at zero the object deletes itself, which also gives
    // back its module lock.
    STDMETHOD_(ULONG, Release)() override {
        LONG r = InterlockedDecrement(&refs_);
        if (r == 0) delete this;
        return static_cast<ULONG>(r);
    }
    // The out pointer is cleared before the creator runs, so a creator that fails without touching
    // it still leaves null; the outer unknown is passed on as it is.
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return create_(outer, iid, ppv);
    }
    // Uses the same module count as the factories' own locks; an extra unlock is held at zero by
    // CComModule::Unlock.
    STDMETHOD(LockServer)(BOOL lock) override {
        if (lock) ComGetModule().Lock();
        else ComGetModule().Unlock();
        return S_OK;
    }

private:
    volatile LONG refs_ = 0;
    ComCreatorFn create_;
};

// Returns an empty string if the GUID text does not fit the buffer.
std::wstring GuidText(const GUID& g) {
    wchar_t buf[40] = {};
    if (::StringFromGUID2(g, buf, 40) == 0) return std::wstring();
    return buf;
}

// The next search starts after the inserted path, so a path that itself contains %MODULE% is not
// expanded again; for example "\"%MODULE%\" /x" with path C:\a.dll gives "\"C:\a.dll\" /x".
std::wstring ReplaceModule(const wchar_t* value, const std::wstring& modulePath) {
    std::wstring v = value;
    const std::wstring token = L"%MODULE%";
    for (size_t at = v.find(token); at != std::wstring::npos; at = v.find(token, at + modulePath.size()))
        v.replace(at, token.size(), modulePath);
    return v;
}

// RegDeleteTreeW empties the key but leaves the key itself, hence the second call; a key that is
// already absent counts as success, so unregistering twice does not fail.
LONG DeleteKeyTree(HKEY root, const std::wstring& path) {
    LONG rc = ::RegDeleteTreeW(root, path.c_str());
    if (rc == ERROR_SUCCESS) rc = ::RegDeleteKeyW(root, path.c_str());
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) rc = ERROR_SUCCESS;
    return rc;
}

#ifdef _WIN64
const SYSKIND kSysKind = SYS_WIN64;
const wchar_t* const kSysKindKey = L"win64";
#else
const SYSKIND kSysKind = SYS_WIN32;
const wchar_t* const kSysKindKey = L"win32";
#endif

} // namespace

// Built on the first call and destroyed when the module unloads, which runs Term.
CComModule& ComGetModule() {
    static CComModule module;
    return module;
}

CComModule::~CComModule() {
    Term();
    if (csReady_) ::DeleteCriticalSection(&cs_);
}

// Can be called again: the critical section is created only once, and the class map is kept by
// pointer, not copied, so it must stay valid while the module is in use. Without a library
// identifier, loading the own type library fails.
HRESULT CComModule::Init(const ComObjectEntry* map, size_t count, HINSTANCE inst, const GUID* libid) {
    if (!csReady_) {
        ::InitializeCriticalSection(&cs_);
        csReady_ = true;
    }
    map_ = map;
    count_ = count;
    inst_ = inst;
    hasLib_ = libid != nullptr;
    libid_ = libid ? *libid : GUID_NULL;
    return S_OK;
}

// The cached library is taken out under the lock but released outside it; a second call finds null
// and does nothing.
void CComModule::Term() {
    if (!csReady_) return;
    ::EnterCriticalSection(&cs_);
    ITypeLib* tl = typeLib_;
    typeLib_ = nullptr;
    ::LeaveCriticalSection(&cs_);
    if (tl) tl->Release();
}

LONG CComModule::Lock() noexcept { return InterlockedIncrement(&locks_); }

// Compare-and-swap loop: if another thread changed the count between the read and the exchange, it
// reads again. With a count of 1 and two racing unlocks, one returns 0 and the other sees 0 and
// also returns 0.
LONG CComModule::Unlock() noexcept {
    // An unbalanced LockServer(FALSE) never takes the count below zero.
    for (;;) {
        LONG cur = locks_;
        if (cur <= 0) return 0;
        if (InterlockedCompareExchange(&locks_, cur - 1, cur) == cur) return cur - 1;
    }
}

LONG CComModule::GetLockCount() const noexcept { return locks_; }

// A truncated result returns the buffer size, so only a count smaller than the buffer is a whole
// path; sizes tried are 260, 520, up to 33280, after which an empty string is returned.
std::wstring CComModule::GetModulePath() const {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(inst_, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::wstring();
        if (n < buf.size()) return std::wstring(buf.data(), n);
        if (buf.size() >= 32768) return std::wstring();
        buf.resize(buf.size() * 2);
    }
}

// The first entry with a matching class identifier wins. The temporary reference keeps the factory
// alive across QueryInterface: if that fails, Release deletes it; if it succeeds, the caller holds
// the only reference.
HRESULT CComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < count_; ++i) {
        if (!IsEqualCLSID(*map_[i].clsid, clsid)) continue;
        auto* cf = new (std::nothrow) ComClassFactory(map_[i].create);
        if (!cf) return E_OUTOFMEMORY;
        cf->AddRef();
        HRESULT hr = cf->QueryInterface(iid, ppv);
        cf->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Unregistering walks the table backwards, deletes only COMREG_DELETE keys, goes on past failures
// and reports the error of the last failing delete in that walk. Registering first deletes
// COMREG_RECREATE keys so no stale subkeys survive, then creates every key in order, stopping at
// the first error.
HRESULT ComApplyRegTable(const ComRegEntry* keys, size_t count, const std::wstring& modulePath, bool doRegister) {
    if (!doRegister) {
        LONG worst = ERROR_SUCCESS;
        for (size_t i = count; i-- > 0;) {
            if (!(keys[i].flags & COMREG_DELETE)) continue;
            LONG rc = DeleteKeyTree(HKEY_CLASSES_ROOT, keys[i].key);
            if (rc != ERROR_SUCCESS) worst = rc;
        }
        return worst == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(worst);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!(keys[i].flags & COMREG_RECREATE)) continue;
        LONG rc = DeleteKeyTree(HKEY_CLASSES_ROOT, keys[i].key);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    }
    for (size_t i = 0; i < count; ++i) {
        raii::RegKey key;
        LONG rc = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, keys[i].key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_WRITE, nullptr, key.put(), nullptr);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        // An entry without a value only makes sure the key exists; the written size includes the
        // terminating null.
        if (!keys[i].value) continue;
        std::wstring v = ReplaceModule(keys[i].value, modulePath);
        rc = ::RegSetValueExW(key.get(), keys[i].name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                              static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
}

// Stops at the first class whose table fails; the type library is registered only after all
// classes succeed.
HRESULT CComModule::RegisterServer(bool withTypeLib) {
    std::wstring path = GetModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(::GetLastError());
    for (size_t i = 0; i < count_; ++i) {
        HRESULT hr = ComApplyRegTable(map_[i].keys, map_[i].keyCount, path, true);
        if (FAILED(hr)) return hr;
    }
    return withTypeLib ? RegisterTypeLib() : S_OK;
}

// Goes through every class and the type library even after a failure and returns the last failure;
// no values are written, so no module path is needed.
HRESULT CComModule::UnregisterServer(bool withTypeLib) {
    HRESULT result = S_OK;
    for (size_t i = 0; i < count_; ++i) {
        HRESULT hr = ComApplyRegTable(map_[i].keys, map_[i].keyCount, std::wstring(), false);
        if (FAILED(hr)) result = hr;
    }
    if (withTypeLib) {
        HRESULT hr = UnregisterTypeLib();
        if (FAILED(hr)) result = hr;
    }
    return result;
}

// Loads the type library stored in the module file by its path; REGKIND_NONE keeps the load itself
// from registering anything.
HRESULT CComModule::LoadOwnTypeLib(ITypeLib** out) {
    *out = nullptr;
    if (!hasLib_) return TYPE_E_LIBNOTREGISTERED;
    std::wstring path = GetModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(::GetLastError());
    return ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, out);
}

HRESULT CComModule::RegisterTypeLib() {
    raii::ComPtr<ITypeLib> tl;
    HRESULT hr = LoadOwnTypeLib(tl.put());
    if (FAILED(hr)) return hr;
    std::wstring path = GetModulePath();
    hr = ::RegisterTypeLib(tl.get(), const_cast<LPOLESTR>(path.c_str()), nullptr);
    if (FAILED(hr)) return hr;

    // The library's own locale (1033) alone is not found by every marshaler
    // for a caller in another apartment: register it under the neutral
    // locale too, so that multi-threaded callers can create the object.
    TLIBATTR* attr = nullptr;
    hr = tl->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    wchar_t ver[32];
    // Versions are written in hexadecimal as in the registry, so version 1.10 becomes "1.a".
    wsprintfW(ver, L"%x.%x", attr->wMajorVerNum, attr->wMinorVerNum);
    LCID lcid = attr->lcid;
    tl->ReleaseTLibAttr(attr);
    // A library already built for locale 0 was registered under the neutral key by the call above.
    if (lcid == 0) return S_OK;
    // For example TypeLib\{libid}\1.0\0\win64, whose default value becomes the module path.
    std::wstring key = L"TypeLib\\" + GuidText(libid_) + L"\\" + ver + L"\\0\\" + kSysKindKey;
    const ComRegEntry neutral[] = {{key.c_str(), nullptr, L"%MODULE%", COMREG_NONE}};
    return ComApplyRegTable(neutral, 1, path, true);
}

// Even when the library cannot be loaded, the whole TypeLib key of the identifier is still removed
// below.
HRESULT CComModule::UnregisterTypeLib() {
    if (!hasLib_) return S_OK;
    raii::ComPtr<ITypeLib> tl;
    HRESULT hr = LoadOwnTypeLib(tl.put());
    if (SUCCEEDED(hr)) {
        TLIBATTR* attr = nullptr;
        if (SUCCEEDED(tl->GetLibAttr(&attr))) {
            ::UnRegisterTypeLib(libid_, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, kSysKind);
            tl->ReleaseTLibAttr(attr);
        }
        // The interfaces' keys that the registration wrote.
        UINT n = tl->GetTypeInfoCount();
        for (UINT i = 0; i < n; ++i) {
            TYPEKIND kind;
            if (FAILED(tl->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH))
                continue;
            raii::ComPtr<ITypeInfo> ti;
            if (FAILED(tl->GetTypeInfo(i, ti.put()))) continue;
            TYPEATTR* ta = nullptr;
            if (FAILED(ti->GetTypeAttr(&ta))) continue;
            DeleteKeyTree(HKEY_CLASSES_ROOT, L"Interface\\" + GuidText(ta->guid));
            ti->ReleaseTypeAttr(ta);
        }
    }
    // This library's identifier is its own: nothing of it stays behind.
    LONG rc = DeleteKeyTree(HKEY_CLASSES_ROOT, L"TypeLib\\" + GuidText(libid_));
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

// Loads the library once under the lock and caches it for later calls; a failed load leaves the
// cache empty, so the next call tries again. Before Init the lock does not exist, hence
// E_UNEXPECTED.
HRESULT CComModule::GetTypeInfo(REFGUID guid, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!csReady_) return E_UNEXPECTED;
    ::EnterCriticalSection(&cs_);
    HRESULT hr = S_OK;
    if (!typeLib_) hr = LoadOwnTypeLib(&typeLib_);
    if (SUCCEEDED(hr)) hr = typeLib_->GetTypeInfoOfGuid(guid, out);
    ::LeaveCriticalSection(&cs_);
    return hr;
}

HRESULT ComDllCanUnloadNow() { return ComGetModule().GetLockCount() == 0 ? S_OK : S_FALSE; }

// Exceptions must not leave a COM entry point; any exception is reported here as out of memory.
HRESULT ComDllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    try {
        return ComGetModule().GetClassObject(clsid, iid, ppv);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Registers the classes and the type library; any exception becomes E_FAIL, and likewise for
// unregistering below.
HRESULT ComDllRegisterServer() {
    try {
        return ComGetModule().RegisterServer(true);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ComDllUnregisterServer() {
    try {
        return ComGetModule().UnregisterServer(true);
    } catch (...) {
        return E_FAIL;
    }
}
