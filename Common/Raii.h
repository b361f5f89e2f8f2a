// Small owning types for the platform's handles and COM values. Every handle,
// key, library, find handle, COM pointer, BSTR and VARIANT in the suite is held
// by one of these so that every path releases it.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wininet.h>
#include <type_traits>
#include <utility>

namespace raii {

// A handle closed by its traits' Close; Traits::invalid() is "no handle".
template <typename Traits>
class UniqueHandleT {
public:
    using H = typename Traits::Type;
    UniqueHandleT() noexcept = default;
    explicit UniqueHandleT(H h) noexcept : h_(h) {}
    ~UniqueHandleT() { reset(); }
    UniqueHandleT(const UniqueHandleT&) = delete;
    UniqueHandleT& operator=(const UniqueHandleT&) = delete;
    UniqueHandleT(UniqueHandleT&& o) noexcept : h_(o.release()) {}
    UniqueHandleT& operator=(UniqueHandleT&& o) noexcept { if (this != &o) reset(o.release()); return *this; }

    H get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Traits::invalid(); }
    H release() noexcept { H h = h_; h_ = Traits::invalid(); return h; }
    void reset(H h = Traits::invalid()) noexcept { if (h_ != Traits::invalid()) Traits::close(h_); h_ = h; }
    H* put() noexcept { reset(); return &h_; }

private:
    H h_ = Traits::invalid();
};

struct KernelTraits { using Type = HANDLE; static HANDLE invalid() noexcept { return nullptr; } static void close(HANDLE h) noexcept { ::CloseHandle(h); } };
struct FileTraits { using Type = HANDLE; static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; } static void close(HANDLE h) noexcept { ::CloseHandle(h); } };
struct FindTraits { using Type = HANDLE; static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; } static void close(HANDLE h) noexcept { ::FindClose(h); } };
struct LibraryTraits { using Type = HMODULE; static HMODULE invalid() noexcept { return nullptr; } static void close(HMODULE h) noexcept { ::FreeLibrary(h); } };
struct RegKeyTraits { using Type = HKEY; static HKEY invalid() noexcept { return nullptr; } static void close(HKEY h) noexcept { ::RegCloseKey(h); } };
struct GdiTraits { using Type = HGDIOBJ; static HGDIOBJ invalid() noexcept { return nullptr; } static void close(HGDIOBJ h) noexcept { ::DeleteObject(h); } };
struct ViewTraits { using Type = void*; static void* invalid() noexcept { return nullptr; } static void close(void* p) noexcept { ::UnmapViewOfFile(p); } };
struct LocalTraits { using Type = HLOCAL; static HLOCAL invalid() noexcept { return nullptr; } static void close(HLOCAL h) noexcept { ::LocalFree(h); } };
struct IconTraits { using Type = HICON; static HICON invalid() noexcept { return nullptr; } static void close(HICON h) noexcept { ::DestroyIcon(h); } };
struct InternetTraits { using Type = HINTERNET; static HINTERNET invalid() noexcept { return nullptr; } static void close(HINTERNET h) noexcept { ::InternetCloseHandle(h); } };

// Kernel objects (events, mutexes, threads, processes, mappings): null is "none".
using Handle = UniqueHandleT<KernelTraits>;
// CreateFile results: INVALID_HANDLE_VALUE is "none".
using FileHandle = UniqueHandleT<FileTraits>;
using FindHandle = UniqueHandleT<FindTraits>;
using Library = UniqueHandleT<LibraryTraits>;
using RegKey = UniqueHandleT<RegKeyTraits>;
using GdiObject = UniqueHandleT<GdiTraits>;
using Icon = UniqueHandleT<IconTraits>;
// A view of a file mapping (MapViewOfFile), unmapped at the end of its life.
using MappedView = UniqueHandleT<ViewTraits>;
// Memory the platform allocated with LocalAlloc for the caller.
using LocalMemory = UniqueHandleT<LocalTraits>;
// WinInet session, connection and request handles.
using InternetHandle = UniqueHandleT<InternetTraits>;

// The export `name` of a loaded library as Fn, the function pointer type of
// the library's interface header (which carries the calling convention);
// null when the library does not export it.
template <typename Fn>
Fn ResolveExport(HMODULE module, const char* name) noexcept
{
    static_assert(std::is_pointer<Fn>::value && std::is_function<typename std::remove_pointer<Fn>::type>::value,
                  "an export resolves to a function pointer type");
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Resolves into a slot of an entry-point table; true when the export exists.
template <typename Fn>
bool ResolveExport(HMODULE module, const char* name, Fn& slot) noexcept
{
    slot = ResolveExport<Fn>(module, name);
    return slot != nullptr;
}

// A mutex this thread owns, released at the end of the scope.
class MutexOwnership {
public:
    explicit MutexOwnership(HANDLE m) noexcept : m_(m) {}
    ~MutexOwnership() { if (m_) ::ReleaseMutex(m_); }
    MutexOwnership(const MutexOwnership&) = delete;
    MutexOwnership& operator=(const MutexOwnership&) = delete;
private:
    HANDLE m_;
};

// A critical section and its scoped lock.
class CriticalSection {
public:
    CriticalSection() noexcept { ::InitializeCriticalSection(&cs_); }
    ~CriticalSection() { ::DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void lock() noexcept { ::EnterCriticalSection(&cs_); }
    void unlock() noexcept { ::LeaveCriticalSection(&cs_); }
    // For the platform calls that take the section itself (condition variables).
    CRITICAL_SECTION* native() noexcept { return &cs_; }
private:
    CRITICAL_SECTION cs_;
};

class CsLock {
public:
    explicit CsLock(CriticalSection& cs) noexcept : cs_(cs) { cs_.lock(); }
    ~CsLock() { cs_.unlock(); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;
private:
    CriticalSection& cs_;
};

// A COM interface pointer.
template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(T* p) noexcept : p_(p) { if (p_) p_->AddRef(); }
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& o) noexcept : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr& operator=(const ComPtr& o) noexcept { ComPtr(o).swap(*this); return *this; }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr&& o) noexcept { ComPtr(std::move(o)).swap(*this); return *this; }

    // Takes over a reference the caller already owns.
    static ComPtr attach(T* p) noexcept { ComPtr c; c.p_ = p; return c; }
    T* detach() noexcept { T* p = p_; p_ = nullptr; return p; }
    void reset() noexcept { if (p_) { T* p = p_; p_ = nullptr; p->Release(); } }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** put() noexcept { reset(); return &p_; }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

// A BSTR owned by this object.
class Bstr {
public:
    Bstr() noexcept = default;
    explicit Bstr(const wchar_t* s) : b_(s ? ::SysAllocString(s) : nullptr) {}
    Bstr(const wchar_t* s, UINT len) : b_(::SysAllocStringLen(s, len)) {}
    ~Bstr() { reset(); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : b_(o.detach()) {}
    Bstr& operator=(Bstr&& o) noexcept { if (this != &o) { reset(); b_ = o.detach(); } return *this; }

    static Bstr attach(BSTR b) noexcept { Bstr r; r.b_ = b; return r; }
    BSTR get() const noexcept { return b_; }
    BSTR detach() noexcept { BSTR b = b_; b_ = nullptr; return b; }
    BSTR* put() noexcept { reset(); return &b_; }
    void reset() noexcept { if (b_) { ::SysFreeString(b_); b_ = nullptr; } }
    UINT length() const noexcept { return b_ ? ::SysStringLen(b_) : 0; }

private:
    BSTR b_ = nullptr;
};

// A VARIANT cleared at the end of its life.
class Variant {
public:
    Variant() noexcept { ::VariantInit(&v_); }
    ~Variant() { ::VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() noexcept { return &v_; }
    const VARIANT* get() const noexcept { return &v_; }
    VARIANT* operator&() noexcept { return &v_; }
    VARIANT* operator->() noexcept { return &v_; }
    void clear() noexcept { ::VariantClear(&v_); }
    VARIANT detach() noexcept { VARIANT v = v_; ::VariantInit(&v_); return v; }
private:
    VARIANT v_;
};

// A SAFEARRAY destroyed at the end of its life.
class SafeArray {
public:
    SafeArray() noexcept = default;
    explicit SafeArray(SAFEARRAY* a) noexcept : a_(a) {}
    ~SafeArray() { reset(); }
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    SAFEARRAY* get() const noexcept { return a_; }
    SAFEARRAY* detach() noexcept { SAFEARRAY* a = a_; a_ = nullptr; return a; }
    void reset(SAFEARRAY* a = nullptr) noexcept { if (a_) ::SafeArrayDestroy(a_); a_ = a; }
private:
    SAFEARRAY* a_ = nullptr;
};

// COM initialised on this thread for the scope.
class ComInit {
public:
    explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) noexcept
        : hr_(::CoInitializeEx(nullptr, model)) {}
    ~ComInit() { if (SUCCEEDED(hr_)) ::CoUninitialize(); }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;
    HRESULT result() const noexcept { return hr_; }
private:
    HRESULT hr_;
};

} // namespace raii
