// OrvaneAVCfg: the configuration object. Ini settings are read and written
// key by key in "AntiVirus.ini"; the updater SDK's settings live in
// "pelvaror.xml", loaded once at creation and written back after each change
// (a change whose save failed is dropped and its put returns the failure; a
// file that exists and could not be read at creation makes every member of
// it fail with the read's error).
#pragma once
#include <windows.h>
#include <string>
#include "Corvastel_h.h"
#include "CfgMembers.h"
#include "ComServer.h"
#include "SettingsDocument.h"
#include "WinString.h"

class COrvaneAVCfg : public CComDualImpl<IOrvaneAVCfg, &IID_IOrvaneAVCfg>, public ISupportErrorInfo {
public:
    COrvaneAVCfg();
    virtual ~COrvaneAVCfg();
    COrvaneAVCfg(const COrvaneAVCfg&) = delete;
    COrvaneAVCfg& operator=(const COrvaneAVCfg&) = delete;

    HRESULT InternalQueryInterface(REFIID iid, void** ppv);

    // ISupportErrorInfo
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

    // IOrvaneAVCfg
#define CFG_DECLARE_LONG(Name, ...)                 \
    STDMETHOD(get_##Name)(LONG* pVal) override;     \
    STDMETHOD(put_##Name)(LONG newVal) override;
#define CFG_DECLARE_STR(Name, ...)                  \
    STDMETHOD(get_##Name)(BSTR* pVal) override;     \
    STDMETHOD(put_##Name)(BSTR newVal) override;
    CFG_INI_MEMBERS(CFG_DECLARE_LONG, CFG_DECLARE_LONG, CFG_DECLARE_STR, CFG_DECLARE_STR)
    CFG_XML_MEMBERS(CFG_DECLARE_LONG, CFG_DECLARE_LONG, CFG_DECLARE_STR)
#undef CFG_DECLARE_LONG
#undef CFG_DECLARE_STR
    STDMETHOD(DoModal)(LONG hwndParent) override;
    STDMETHOD(GetRASConnections)(VARIANT* pConnections) override;
    STDMETHOD(get_SetupFile)(BSTR* pVal) override;
    STDMETHOD(put_SetupFile)(BSTR newVal) override;
    STDMETHOD(get_UpdateURLs)(VARIANT* pVal) override;
    STDMETHOD(put_UpdateURLs)(VARIANT newVal) override;

    // For the server's tests: what creation found.
    bool IsLoaded() const { return loaded_; }
    const std::string& XmlPath() const { return xmlPath_; }

private:
    void InitSettings();
    bool FindXmlChild(const char* path, const char* child);
    HRESULT GetXmlLong(const char* path, const char* child, bool asBool, LONG* out);
    HRESULT PutXmlLong(const char* path, const char* child, bool asBool, LONG value);
    HRESULT GetXmlString(const char* path, const char* child, BSTR* out);
    HRESULT PutXmlString(const char* path, const char* child, BSTR value);
    void GetIniString(const char* section, const char* key, BSTR* out);
    HRESULT PutIniString(const char* section, const char* key, BSTR value);
    void GetIniSecret(const char* section, const char* key, BSTR* out);
    HRESULT PutIniSecret(const char* section, const char* key, BSTR value);
    // Writes the document to the settings file. When that fails the file is
    // as it was, the document gets back the text `before` (what the file
    // holds) and the result is the failure (HRESULT_FROM_WIN32 of the error).
    HRESULT Save(const std::string& before);

    CString iniPath_;
    std::string xmlPath_;
    CSettingsDocument doc_;
    bool loaded_ = false;
    // S_OK, or the error of a settings file that exists and could not be
    // read at creation: every member of that file then fails with it.
    HRESULT readFailure_ = S_OK;
};

// The creator of the object map.
HRESULT CreateOrvaneAVCfg(IUnknown* outer, REFIID iid, void** ppv);
