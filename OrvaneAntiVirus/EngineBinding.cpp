#include "EngineBinding.h"

#include "FileUtil.h"
#include "Registry.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Folder texts plus the library's file name must stay below this length.
constexpr size_t kMaxEnginePath = 260;
constexpr size_t kEngineFileNameLength = 9;  // "kave8.dll"
// kavef03 is called until it answers a negative value; an engine that never
// does is given up after this many calls so that unloading always ends.
constexpr int kMaxUnloadCalls = 65536;

KAVRESULT KAV_CALL NotImplVoid(void) { return KAV_E_NOTIMPL; }
KAVRESULT KAV_CALL NotImplScanFile(const char*, LONG, DWORD, LONG, DWORD, DWORD, LONG_PTR, LONG_PTR) {
    return KAV_E_NOTIMPL;
}
KAVRESULT KAV_CALL NotImplScanMemory(const char*, DWORD, LONG, DWORD, LONG, DWORD, DWORD, LONG_PTR,
                                     LONG_PTR) {
    return KAV_E_NOTIMPL;
}
KAVRESULT KAV_CALL NotImplGetBasesInfo(KavBasesInfo*) { return KAV_E_NOTIMPL; }
KAVRESULT KAV_CALL NotImplSetAutoReload(LONG) { return KAV_E_NOTIMPL; }
KAVRESULT KAV_CALL NotImplInitialize(const char*, const char*, LONG, LONG_PTR, LONG_PTR, LONG_PTR,
                                     KavEventCallback, const char*, LONG) {
    return KAV_E_NOTIMPL;
}

KavFnVoid FallbackFor(KavFnVoid) { return NotImplVoid; }
KavFnScanFile FallbackFor(KavFnScanFile) { return NotImplScanFile; }
KavFnScanMemory FallbackFor(KavFnScanMemory) { return NotImplScanMemory; }
KavFnGetBasesInfo FallbackFor(KavFnGetBasesInfo) { return NotImplGetBasesInfo; }
KavFnSetAutoReload FallbackFor(KavFnSetAutoReload) { return NotImplSetAutoReload; }
KavFnInitialize FallbackFor(KavFnInitialize) { return NotImplInitialize; }

void SetFallbacks(EngineEntryPoints& t) {
#define KAV_SET_FALLBACK(name, type) t.name = FallbackFor(static_cast<type>(nullptr));
    KAV_ENGINE_ENTRY_POINTS(KAV_SET_FALLBACK)
#undef KAV_SET_FALLBACK
}

}  // namespace

EngineEntryPoints::EngineEntryPoints() { SetFallbacks(*this); }

EngineEntryPoints& EngineApi() {
    static EngineEntryPoints table;
    return table;
}

void ResetEngineEntryPoints() { SetFallbacks(EngineApi()); }

bool ResolveEngineEntryPoints(HMODULE module) {
    if (!module) {
        ResetEngineEntryPoints();
        return false;
    }
    // Resolve into a copy first, so the table never holds a half-resolved set.
    struct Resolved {
#define KAV_DECLARE_ENTRY(name, type) type name;
        KAV_ENGINE_ENTRY_POINTS(KAV_DECLARE_ENTRY)
#undef KAV_DECLARE_ENTRY
    } r;
    bool all = true;
#define KAV_RESOLVE(name, type) \
    r.name = raii::ResolveExport<type>(module, #name); \
    if (!r.name) all = false;
    KAV_ENGINE_ENTRY_POINTS(KAV_RESOLVE)
#undef KAV_RESOLVE
    if (!all) {
        ResetEngineEntryPoints();
        return false;
    }
    EngineEntryPoints& t = EngineApi();
#define KAV_STORE(name, type) t.name = r.name;
    KAV_ENGINE_ENTRY_POINTS(KAV_STORE)
#undef KAV_STORE
    return true;
}

bool LoadEngineLibrary(const wchar_t* folder) {
    EngineEntryPoints& t = EngineApi();
    if (t.refCount > 0) {
        ++t.refCount;
        return true;
    }
    std::wstring path;
    if (folder && *folder) {
        path = folder;
    } else {
        wchar_t exe[kMaxEnginePath + 1];
        DWORD n = GetModuleFileNameW(nullptr, exe, kMaxEnginePath + 1);
        if (n == 0 || n > kMaxEnginePath) return false;
        path.assign(exe, n);
        size_t slash = path.find_last_of(L'\\');
        if (slash == std::wstring::npos) return false;
        path.resize(slash + 1);
    }
    if (path.size() + kEngineFileNameLength >= kMaxEnginePath) return false;
    if (path.back() != L'\\') path += L'\\';
    path += KAV_ENGINE_FILE_NAME;

    raii::Library lib(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!lib) return false;
    if (!ResolveEngineEntryPoints(lib.get())) return false;  // lib frees the library
    t.module = std::move(lib);
    t.refCount = 1;
    return true;
}

bool LoadEngineLibraryA(const char* folder) {
    if (!folder || !*folder) return LoadEngineLibrary(nullptr);
    if (std::strlen(folder) + kEngineFileNameLength >= kMaxEnginePath) return false;
    wchar_t wide[251];
    if (MultiByteToWideChar(CP_ACP, 0, folder, -1, wide, 251) == 0) return false;
    return LoadEngineLibrary(wide);
}

bool UnloadEngineLibrary() {
    EngineEntryPoints& t = EngineApi();
    if (t.refCount == 0) return false;
    if (t.refCount == 1) {
        KavFnVoid unload = t.kavef03;
        for (int i = 0; i < kMaxUnloadCalls && unload() >= 0; ++i) {
        }
        ResetEngineEntryPoints();
        if (t.module && !FreeLibrary(t.module.get())) return false;
        t.module.release();
    }
    --t.refCount;
    return true;
}

namespace {

// The value CommonFilesPath, read afresh on every call through a key handle
// kept open between calls (opening and closing the key for each scan would
// triple the kernel round trips of the check). The handle is opened again when
// the key went away or was never there. Same result as RegGetStdString: the
// stored text without its terminator, or "" when missing or longer than 1024
// bytes. It is read into the caller's buffer: a scan makes no allocation here.
class CommonFolderValue {
public:
    static constexpr DWORD kRoom = 1024;
    // Fills buffer (kRoom + 1 bytes) with the text, terminated.
    void Read(char* buffer) {
        buffer[0] = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0 || !HasKey()) Reopen();
            AcquireSRWLockShared(&lock_);
            LONG rc = ERROR_INVALID_HANDLE;
            DWORD size = kRoom;
            if (key_)
                rc = RegQueryValueExA(key_.get(), "CommonFilesPath", nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(buffer), &size);
            ReleaseSRWLockShared(&lock_);
            if (rc == ERROR_SUCCESS) {
                buffer[size > 0 ? size - 1 : 0] = 0;
                return;
            }
            buffer[0] = 0;
            if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_MORE_DATA) return;
            // No key, or it was deleted and the handle went stale: open it again once.
        }
    }

private:
    bool HasKey() {
        AcquireSRWLockShared(&lock_);
        bool has = static_cast<bool>(key_);
        ReleaseSRWLockShared(&lock_);
        return has;
    }
    void Reopen() {
        AcquireSRWLockExclusive(&lock_);
        key_.reset();
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAntiVirusKey, 0, KEY_QUERY_VALUE, &k) == ERROR_SUCCESS)
            key_.reset(k);
        ReleaseSRWLockExclusive(&lock_);
    }

    SRWLOCK lock_ = SRWLOCK_INIT;  // shared for reads, exclusive to replace the handle
    raii::RegKey key_;
};

CommonFolderValue& CommonFolder() {
    static CommonFolderValue value;
    return value;
}

}  // namespace

bool IsCommonFolderPresent() {
    char folder[CommonFolderValue::kRoom + 1];
    CommonFolder().Read(folder);
    return folder[0] != 0 && DirectoryExists(folder);
}
