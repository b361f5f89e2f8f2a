#include "OrvaneAVCfg.h"
#include "AfxCore.h"
#include "CfgMember.h"
#include "CfgText.h"
#include "IniFile.h"
#include "RasDialer.h"
#include "Registry.h"
#include "SettingsSheet.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Room for a stored password read back: its protected form of a password of
// the longest length, with room to spare for the protection's own data.
const DWORD kStoredSecretRoom = 8 * cfg::kMaxIniValueLength + 4096;

const UINT kIniCodePage = CP_ACP;    // "AntiVirus.ini" is in the ANSI code page
const UINT kXmlCodePage = CP_UTF8;   // the settings document holds UTF-8

LONG AsLongBool(bool b) { return b ? -1 : 0; }

// The result of an ini write: a write that failed left the file as it was
// and is the put's failure.
HRESULT IniWritten(bool written) {
    if (written) return S_OK;
    const DWORD error = ::GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

} // namespace

COrvaneAVCfg::COrvaneAVCfg() { InitSettings(); }

COrvaneAVCfg::~COrvaneAVCfg() = default;

void COrvaneAVCfg::InitSettings() {
    char folder[260];
    RegGetString(nullptr, "CommonFilesPath", "", folder, sizeof folder, kAntiVirusKey);
    std::string base = folder;
    if (!base.empty()) base += "\\";
    xmlPath_ = base + "pelvaror.xml";
    iniPath_ = CString(base + "AntiVirus.ini");

    loaded_ = doc_.LoadFile(xmlPath_.c_str());
    if (!loaded_) {
        // A missing file is no settings file: its members do nothing. One
        // that exists and could not be read (held by another program, say)
        // is not missing: its members fail with the read's error, so that no
        // put is taken as done and no get's preset as the setting.
        const DWORD error = doc_.LoadError();
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            readFailure_ = HRESULT_FROM_WIN32(error);
        return;
    }
    // Names match without regard to case; saves write no byte-order mark.
    doc_.SetDocFlags(XMLDOC_IGNORE_CASE);

    if (doc_.FindElement(CFG_XML_PRODUCT)) {
        char country[255] = {};
        if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, sizeof country) <= 0)
            country[0] = '\0';
        country[3] = '\0';
        if (doc_.FindChildElement("SelfRegion")) {
            if (doc_.GetChildData().empty()) doc_.SetDataAt(doc_.GetChildPos(), country);
        } else if (doc_.AddElement(XMLADD_AS_CHILD, nullptr, "SelfRegion")) {
            doc_.SetDataAt(doc_.GetChildPos(), country);
        }
    }
    // A creation that cannot write the file still makes the object; the file
    // stays as it was.
    Save(doc_.GetText());
}

HRESULT COrvaneAVCfg::Save(const std::string& before) {
    if (doc_.SaveFile(xmlPath_.c_str())) return S_OK;
    const DWORD error = ::GetLastError();
    // The file kept its old text: so does the object, so that a change that
    // was refused does not come back with the next save.
    doc_.Document().SetDocumentText(before);
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT COrvaneAVCfg::InternalQueryInterface(REFIID iid, void** ppv) {
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IOrvaneAVCfg))
        *ppv = static_cast<IOrvaneAVCfg*>(this);
    else if (IsEqualIID(iid, IID_ISupportErrorInfo))
        *ppv = static_cast<ISupportErrorInfo*>(this);
    else
        return E_NOINTERFACE;
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
}

STDMETHODIMP COrvaneAVCfg::InterfaceSupportsErrorInfo(REFIID riid) {
    return IsEqualIID(riid, IID_IOrvaneAVCfg) ? S_OK : S_FALSE;
}

// ---- settings document

bool COrvaneAVCfg::FindXmlChild(const char* path, const char* child) {
    return loaded_ && doc_.FindElement(path) && doc_.FindChildElement(child);
}

HRESULT COrvaneAVCfg::GetXmlLong(const char* path, const char* child, bool asBool, LONG* out) {
    if (!loaded_) return readFailure_;
    if (!FindXmlChild(path, child)) return S_OK;
    std::string data = doc_.GetChildData();
    LONG v = static_cast<LONG>(std::strtol(data.c_str(), nullptr, 10));
    *out = asBool ? AsLongBool(v != 0) : v;
    return S_OK;
}

HRESULT COrvaneAVCfg::PutXmlLong(const char* path, const char* child, bool asBool, LONG value) {
    if (!loaded_) return readFailure_;
    const std::string before = doc_.GetText();
    if (FindXmlChild(path, child)) doc_.SetDataAt(doc_.GetChildPos(), asBool ? (value != 0 ? 1 : 0) : static_cast<int>(value));
    return Save(before);
}

HRESULT COrvaneAVCfg::GetXmlString(const char* path, const char* child, BSTR* out) {
    if (!loaded_) return readFailure_;
    if (!FindXmlChild(path, child)) return S_OK;
    // An out-argument is never the object's to free: the preset is replaced.
    *out = cfg::ToBstr(doc_.GetChildData(), kXmlCodePage);
    return S_OK;
}

HRESULT COrvaneAVCfg::PutXmlString(const char* path, const char* child, BSTR value) {
    // The element's data is a C string: a NUL would end the value there, so
    // a value holding one is refused as the ini members refuse it.
    const UINT length = value ? ::SysStringLen(value) : 0;
    for (UINT i = 0; i < length; ++i)
        if (value[i] == L'\0') return E_INVALIDARG;
    if (!loaded_) return readFailure_;
    const std::string before = doc_.GetText();
    if (FindXmlChild(path, child)) doc_.SetDataAt(doc_.GetChildPos(), cfg::FromBstr(value, kXmlCodePage).c_str());
    return Save(before);
}

// ---- ini file

void COrvaneAVCfg::GetIniString(const char* section, const char* key, BSTR* out) {
    char buffer[256];
    IniGetString(section, key, "", buffer, sizeof buffer, iniPath_);
    *out = cfg::ToBstr(buffer, kIniCodePage);
}

HRESULT COrvaneAVCfg::PutIniString(const char* section, const char* key, BSTR value) {
    const HRESULT check = cfg::CheckIniValue(value);
    if (FAILED(check)) return check;
    if (!value) return IniWritten(IniWriteString(section, key, nullptr, iniPath_));
    return IniWritten(IniWriteString(section, key, cfg::FromBstr(value, kIniCodePage).c_str(), iniPath_));
}

void COrvaneAVCfg::GetIniSecret(const char* section, const char* key, BSTR* out) {
    // One bounded read: a value too long for it is not one this object
    // stored, and the profile functions are never asked for more. A value
    // that fills the room may have been cut: it reads as no password.
    std::vector<char> stored(kStoredSecretRoom, '\0');
    IniGetString(section, key, "", stored.data(), kStoredSecretRoom, iniPath_);
    const bool whole = std::strlen(stored.data()) < kStoredSecretRoom - 1;
    std::wstring clear = whole ? cfg::UnprotectSecret(stored.data()) : std::wstring();
    ::SecureZeroMemory(stored.data(), stored.size());
    BSTR b = ::SysAllocStringLen(clear.data(), static_cast<UINT>(clear.size()));
    ::SecureZeroMemory(&clear[0], clear.size() * sizeof(wchar_t));
    if (!b) throw std::bad_alloc();
    *out = b;
}

HRESULT COrvaneAVCfg::PutIniSecret(const char* section, const char* key, BSTR value) {
    const HRESULT check = cfg::CheckIniValue(value);
    if (FAILED(check)) return check;
    if (!value) return IniWritten(IniWriteString(section, key, nullptr, iniPath_));
    std::string stored;
    // The password is never written in clear: when the platform refuses to
    // protect it, the stored value stays as it was.
    if (cfg::ProtectSecret(std::wstring(value, ::SysStringLen(value)), &stored) &&
        stored.size() < kStoredSecretRoom)
        return IniWritten(IniWriteString(section, key, stored.c_str(), iniPath_));
    return S_OK;
}

// ---- the members

#define CFG_INI_LONG(Name, section, key, def)                                                          \
    STDMETHODIMP COrvaneAVCfg::get_##Name(LONG* pVal) {                                                \
        if (!pVal) return E_POINTER;                                                                   \
        return cfg::RunMember([&] { *pVal = IniGetInt(section, key, def, iniPath_); });                \
    }                                                                                                  \
    STDMETHODIMP COrvaneAVCfg::put_##Name(LONG newVal) {                                               \
        return cfg::RunMember([&] { return IniWritten(IniWriteInt(section, key, static_cast<int>(newVal), iniPath_)); }); \
    }
#define CFG_INI_BOOL(Name, section, key, def)                                                          \
    STDMETHODIMP COrvaneAVCfg::get_##Name(LONG* pVal) {                                                \
        if (!pVal) return E_POINTER;                                                                   \
        return cfg::RunMember([&] { *pVal = AsLongBool(IniGetBool(section, key, def, iniPath_)); });   \
    }                                                                                                  \
    STDMETHODIMP COrvaneAVCfg::put_##Name(LONG newVal) {                                               \
        return cfg::RunMember([&] { return IniWritten(IniWriteBool(section, key, newVal != 0, iniPath_)); }); \
    }
#define CFG_INI_STR(Name, section, key)                                                                \
    STDMETHODIMP COrvaneAVCfg::get_##Name(BSTR* pVal) {                                                \
        if (!pVal) return E_POINTER;                                                                   \
        *pVal = nullptr;                                                                               \
        return cfg::RunMember([&] { GetIniString(section, key, pVal); });                              \
    }                                                                                                  \
    STDMETHODIMP COrvaneAVCfg::put_##Name(BSTR newVal) {                                               \
        return cfg::RunMember([&] { return PutIniString(section, key, newVal); });                     \
    }
#define CFG_INI_SECRET(Name, section, key)                                                             \
    STDMETHODIMP COrvaneAVCfg::get_##Name(BSTR* pVal) {                                                \
        if (!pVal) return E_POINTER;                                                                   \
        *pVal = nullptr;                                                                               \
        return cfg::RunMember([&] { GetIniSecret(section, key, pVal); });                              \
    }                                                                                                  \
    STDMETHODIMP COrvaneAVCfg::put_##Name(BSTR newVal) {                                               \
        return cfg::RunMember([&] { return PutIniSecret(section, key, newVal); });                     \
    }
#define CFG_XML_LONG_IMPL(Name, path, child, asBool)                                                   \
    STDMETHODIMP COrvaneAVCfg::get_##Name(LONG* pVal) {                                                \
        if (!pVal) return E_POINTER;                                                                   \
        return cfg::RunMember([&] { return GetXmlLong(path, child, asBool, pVal); });                  \
    }                                                                                                  \
    STDMETHODIMP COrvaneAVCfg::put_##Name(LONG newVal) {                                               \
        return cfg::RunMember([&] { return PutXmlLong(path, child, asBool, newVal); });                \
    }
#define CFG_XML_LONG(Name, path, child) CFG_XML_LONG_IMPL(Name, path, child, false)
#define CFG_XML_BOOL(Name, path, child) CFG_XML_LONG_IMPL(Name, path, child, true)
// The caller presets the output; it stays when the setting is missing.
#define CFG_XML_STR(Name, path, child)                                                                 \
    STDMETHODIMP COrvaneAVCfg::get_##Name(BSTR* pVal) {                                                \
        if (!pVal) return E_POINTER;                                                                   \
        return cfg::RunMember([&] { return GetXmlString(path, child, pVal); });                        \
    }                                                                                                  \
    STDMETHODIMP COrvaneAVCfg::put_##Name(BSTR newVal) {                                               \
        return cfg::RunMember([&] { return PutXmlString(path, child, newVal); });                      \
    }

CFG_INI_MEMBERS(CFG_INI_LONG, CFG_INI_BOOL, CFG_INI_STR, CFG_INI_SECRET)
CFG_XML_MEMBERS(CFG_XML_LONG, CFG_XML_BOOL, CFG_XML_STR)

STDMETHODIMP COrvaneAVCfg::get_SetupFile(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return cfg::RunMember([&] { *pVal = cfg::ToBstr(iniPath_.str(), kIniCodePage); });
}

STDMETHODIMP COrvaneAVCfg::put_SetupFile(BSTR newVal) {
    return cfg::RunMember([&] { iniPath_ = CString(cfg::FromBstr(newVal, kIniCodePage)); });
}

STDMETHODIMP COrvaneAVCfg::get_UpdateURLs(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    ::VariantInit(pVal);
    return cfg::RunMember([&]() -> HRESULT {
        // A settings file that could not be read gives no list at all.
        if (FAILED(readFailure_)) return readFailure_;
        std::vector<std::string> urls;
        if (loaded_ && doc_.FindElement(CFG_XML_URLS)) {
            while (doc_.FindChildElement("Url")) {
                std::string data = doc_.GetChildData();
                if (!data.empty()) urls.push_back(data);
            }
        }
        cfg::MakeStringArray(urls, kXmlCodePage, pVal);
        return S_OK;
    });
}

STDMETHODIMP COrvaneAVCfg::put_UpdateURLs(VARIANT newVal) {
    return cfg::RunMember([&]() -> HRESULT {
        std::vector<std::string> urls;
        // Anything but a one-dimensional array of strings changes nothing.
        if (!cfg::ReadStringArray(newVal, kXmlCodePage, &urls)) return S_OK;
        // A NUL would end the element's data there: such a list is refused
        // whole, as the other strings of the settings file are.
        for (const std::string& url : urls)
            if (url.find('\0') != std::string::npos) return E_INVALIDARG;
        if (!loaded_) return readFailure_;
        if (!doc_.FindElement(CFG_XML_URLS)) return S_OK;
        const std::string before = doc_.GetText();
        doc_.RemoveChildElements("Url");
        for (const std::string& url : urls) {
            if (url.empty()) continue;
            doc_.AddElement(XMLADD_AS_CHILD, url.c_str(), "Url");
        }
        return Save(before);
    });
}

STDMETHODIMP COrvaneAVCfg::GetRASConnections(VARIANT* pConnections) {
    if (!pConnections) return E_POINTER;
    ::VariantInit(pConnections);
    return cfg::RunMember([&] {
        std::vector<std::string> names;
        {
            CRasDialer dialer;
            dialer.GetEntryNames(names);
        }
        cfg::MakeStringArray(names, kIniCodePage, pConnections);
    });
}

namespace {

// The libraries only the sheet needs are bound at their first call (see the
// DLL's build). They are loaded here first, so that a library that cannot be
// loaded fails DoModal with the load's error instead of raising the delayed
// bind's exception through the host; and after this thread's windowing is
// set up, so that the libraries' own start (which registers window classes
// under the loader lock) finds it made and never waits on another thread
// that starts COM, and so its windowing, at the same moment.
HRESULT LoadSheetLibraries() {
    ::GetDesktopWindow();
    static const char* const kLibraries[] = {"comctl32.dll", "comdlg32.dll", "shell32.dll"};
    for (const char* name : kLibraries) {
        if (::GetModuleHandleA(name)) continue;
        // Kept for the process's life, as a delayed bind keeps it.
        if (!::LoadLibraryA(name)) {
            const DWORD error = ::GetLastError();
            return HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
        }
    }
    return S_OK;
}

} // namespace

STDMETHODIMP COrvaneAVCfg::DoModal(LONG hwndParent) {
    return cfg::RunMember([&]() -> HRESULT {
        const HRESULT libraries = LoadSheetLibraries();
        if (FAILED(libraries)) return libraries;
        HWND parent = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwndParent));
        ShowSettingsSheet(this, parent);
        return S_OK;
    });
}

HRESULT CreateOrvaneAVCfg(IUnknown* outer, REFIID iid, void** ppv) {
    return ComCreateInstance<COrvaneAVCfg>(outer, iid, ppv);
}
