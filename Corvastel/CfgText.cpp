/*
 * Converts between COM strings and narrow text in a given code page, packs and unpacks string
 * arrays held in variants, and turns passwords into a protected stored form and back. Narrow and
 * Widen call the platform conversion twice, first to measure and then to fill a string of exactly
 * that size. ReadStringArray takes arrays of strings or of variants, by value or by reference, and
 * follows one reference level through Deref. ProtectSecret writes the protected bytes as uppercase
 * hex after kProtectedMarker, and UnprotectSecret reverses that while returning any other text as
 * it stands.
 */
#include "CfgText.h"
#include "Raii.h"
#include "StringUtil.h"
#include <wincrypt.h>
#include <new>

namespace cfg {

namespace {

// The prefix that separates a protected stored password from a clear one; kMarkerLength leaves out
// the terminating NUL, so here it is 6.
const char kProtectedMarker[] = "DPAPI:";
const size_t kMarkerLength = sizeof(kProtectedMarker) - 1;

// A null or empty input gives the empty string, and so does a failed measure (n <= 0), so a
// conversion failure never throws here; for L"abc" in the ANSI page the measure is 3 and a 3-byte
// string is filled.
std::string Narrow(const wchar_t* w, size_t len, UINT codePage) {
    if (!w || len == 0) return std::string();
    int n = ::WideCharToMultiByte(codePage, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, w, static_cast<int>(len), &s[0], n, nullptr, nullptr);
    return s;
}

// Releases the data access of a safe array at the end of a scope.
class ArrayAccess {
public:
    // ok_ is true only when the lock succeeded, and the destructor unlocks only then, so a failed
    // access is never unlocked.
    explicit ArrayAccess(SAFEARRAY* a) : a_(a) { ok_ = SUCCEEDED(::SafeArrayAccessData(a_, &data_)); }
    ~ArrayAccess() { if (ok_) ::SafeArrayUnaccessData(a_); }
    ArrayAccess(const ArrayAccess&) = delete;
    ArrayAccess& operator=(const ArrayAccess&) = delete;
    bool ok() const { return ok_; }
    void* data() const { return data_; }
private:
    SAFEARRAY* a_;
    void* data_ = nullptr;
    bool ok_ = false;
};

// Only one level of reference is followed; a reference to a reference comes back still by
// reference and is rejected by the type checks of the caller.
const VARIANT* Deref(const VARIANT* v) {
    // A script passes its variables by reference; one level is followed.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) return v->pvarVal;
    return v;
}

} // namespace

// SysStringLen counts embedded NULs, so they reach the scan below; the length test comes first, so
// a 4097-character value returns CFG_E_VALUE_TOO_LONG without being scanned.
HRESULT CheckIniValue(BSTR value) {
    const UINT length = value ? ::SysStringLen(value) : 0;
    if (length > kMaxIniValueLength) return CFG_E_VALUE_TOO_LONG;
    for (UINT i = 0; i < length; ++i)
        if (value[i] == L'\r' || value[i] == L'\n' || value[i] == L'\0') return E_INVALIDARG;
    return S_OK;
}

std::wstring Widen(const std::string& s, UINT codePage) {
    if (s.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string FromBstr(BSTR s, UINT codePage) { return Narrow(s, s ? ::SysStringLen(s) : 0, codePage); }

// SysAllocStringLen with length 0 gives an empty, non-null string, so only a failed allocation
// throws; text that fails to convert comes back as an empty string.
BSTR ToBstr(const std::string& s, UINT codePage) {
    std::wstring w = Widen(s, codePage);
    BSTR b = ::SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

void MakeStringArray(const std::vector<std::string>& items, UINT codePage, VARIANT* out) {
    // The vector has lower bound 0; raii::SafeArray owns it until detach, so a throw inside the
    // loop frees the array and out is never written.
    raii::SafeArray arr(::SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size())));
    if (!arr.get()) throw std::bad_alloc();
    for (size_t i = 0; i < items.size(); ++i) {
        // Each element's temporary string is freed at the end of its iteration, since the array
        // keeps its own copy.
        raii::Bstr b = raii::Bstr::attach(ToBstr(items[i], codePage));
        LONG index = static_cast<LONG>(i);
        // SafeArrayPutElement copies the string.
        if (FAILED(::SafeArrayPutElement(arr.get(), &index, b.get()))) throw std::bad_alloc();
    }
    ::VariantInit(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = arr.detach();
}

bool ReadStringArray(const VARIANT& in, UINT codePage, std::vector<std::string>* items) {
    const VARIANT* v = Deref(&in);
    SAFEARRAY* arr = nullptr;
    VARTYPE elem = VT_EMPTY;
    // VT_TYPEMASK strips the array and by-reference bits, so elem is VT_BSTR or VT_VARIANT and
    // decides how each element is read below.
    if (v->vt == (VT_ARRAY | VT_BSTR) || v->vt == (VT_ARRAY | VT_VARIANT)) {
        arr = v->parray;
        elem = v->vt & VT_TYPEMASK;
    } else if (v->vt == (VT_BYREF | VT_ARRAY | VT_BSTR) || v->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
        arr = v->pparray ? *v->pparray : nullptr;
        elem = v->vt & VT_TYPEMASK;
    } else {
        return false;
    }
    if (!arr || ::SafeArrayGetDim(arr) != 1) return false;
    // With hi preset below lo, an array with no elements (lo 0, hi -1) skips the loop and returns
    // true with an empty list.
    LONG lo = 0, hi = -1;
    if (FAILED(::SafeArrayGetLBound(arr, 1, &lo)) || FAILED(::SafeArrayGetUBound(arr, 1, &hi))) return false;
    std::vector<std::string> result;
    if (hi >= lo) {
        ArrayAccess access(arr);
        if (!access.ok()) return false;
        // For lower bound 1 and upper bound 3 this gives 3 elements, indexed 0 to 2 from the start
        // of the data.
        size_t count = static_cast<size_t>(hi - lo) + 1;
        for (size_t i = 0; i < count; ++i) {
            BSTR s = nullptr;
            if (elem == VT_BSTR) {
                s = static_cast<BSTR*>(access.data())[i];
            } else {
                // A variant element may itself hold a reference; an element that is not a string
                // fails the whole read.
                const VARIANT* e = Deref(&static_cast<VARIANT*>(access.data())[i]);
                if (e->vt == VT_BSTR) s = e->bstrVal;
                else if (e->vt == (VT_BYREF | VT_BSTR) && e->pbstrVal) s = *e->pbstrVal;
                else return false;
            }
            result.push_back(FromBstr(s, codePage));
        }
    }
    // items is replaced only here, after every element converted, so a failure part-way leaves it
    // as it was.
    items->swap(result);
    return true;
}

// The byte count is characters times sizeof(wchar_t); the machine scope lets any account on this
// machine unprotect it, and UI_FORBIDDEN makes the call fail instead of prompting.
bool ProtectSecret(const std::wstring& clear, std::string* stored) {
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(clear.size() * sizeof(wchar_t));
    in.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(clear.data()));
    DATA_BLOB out = {0, nullptr};
    if (!::CryptProtectData(&in, L"Corvastel", nullptr, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    static const char hex[] = "0123456789ABCDEF";
    std::string text(kProtectedMarker);
    // Each byte becomes two digits, high nibble first, so byte 0x3A gives "3A" and the text is 6 +
    // 2 × cbData long.
    text.reserve(kMarkerLength + out.cbData * 2);
    for (DWORD i = 0; i < out.cbData; ++i) {
        text += hex[out.pbData[i] >> 4];
        text += hex[out.pbData[i] & 15];
    }
    ::LocalFree(out.pbData);
    stored->swap(text);
    return true;
}

std::wstring UnprotectSecret(const std::string& stored) {
    // The marker in any letter case (a hand-edited file) still marks the
    // protected form: such a text is never handed out as the password.
    if (!StartsWithNoCase(stored, kProtectedMarker)) {
        std::wstring clear = Widen(stored, CP_ACP);
        // Longer than any password a put stores: not one to hand out.
        if (clear.size() > kMaxIniValueLength) return std::wstring();
        return clear;
    }
    // Digits after the marker: zero digits, or an odd count that cannot form whole bytes, reads as
    // no password.
    size_t digits = stored.size() - kMarkerLength;
    if (digits == 0 || digits % 2 != 0) return std::wstring();
    std::vector<BYTE> bytes(digits / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = stored[kMarkerLength + i * 2 + k];
            // Digits of either letter case are accepted; any other character rejects the whole
            // value.
            int d = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0) return std::wstring();
            // For "3A" this gives 3 × 16 + 10 = 58.
            v = v * 16 + d;
        }
        bytes[i] = static_cast<BYTE>(v);
    }
    DATA_BLOB in = {static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB out = {0, nullptr};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::wstring();
    // An odd byte count cannot be whole UTF-16 characters; the buffer is still wiped and freed
    // before returning.
    if (out.cbData % sizeof(wchar_t) != 0) {  // not a password this object protected
        ::SecureZeroMemory(out.pbData, out.cbData);
        ::LocalFree(out.pbData);
        return std::wstring();
    }
    std::wstring clear(reinterpret_cast<const wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return clear;
}

} // namespace cfg
