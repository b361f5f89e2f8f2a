/*
 * Support for the configuration server's tests, which run the server in the test program itself. A
 * global gtest environment opens a single-threaded COM apartment and starts the module once before
 * all cases, and ends them in reverse order. The helpers point the common-files registry value at
 * a fresh folder and read and write raw file bytes. They create the object through its class
 * factory and drive it through IDispatch or the interface. They build the SAFEARRAY shapes the
 * server takes and gives back, run a child process collecting its output, read INI values
 * directly, and control a RAS API double through registry values under HKEY_CURRENT_USER.
 */
#include "CfgTestSupport.h"
#include "CorvastelModule.h"
#include "RasApiDouble.h"
#include "Registry.h"
#include "SuiteTestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

// The server runs inside this program: its resources are linked in here.
class CfgEnvironment : public ::testing::Environment {
public:
    // COM is opened before CorvastelInit, and TearDown ends the module before closing COM. The
    // module is started with the test program's own handle, since its resources are linked into
    // the program.
    void SetUp() override {
        com_.reset(new raii::ComInit(COINIT_APARTMENTTHREADED));
        CorvastelInit(::GetModuleHandleA(nullptr));
    }
    void TearDown() override {
        CorvastelTerm();
        com_.reset();
    }
private:
    // Held by pointer so that COM opens in SetUp and closes in TearDown, not when the environment
    // is built.
    std::unique_ptr<raii::ComInit> com_;
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new CfgEnvironment);

} // namespace

namespace cfgtest {

// Returns the program's folder without a trailing backslash: "C:\t\a.exe" gives "C:\t".
std::string BinDir() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\'));
}

// A null value removes the registry value instead of setting it, for cases that need the folder to
// be absent.
void SetCommonFolderValue(const char* value) {
    if (value) RegSetString(nullptr, "CommonFilesPath", value, kAntiVirusKey);
    else RegRemoveValue(nullptr, "CommonFilesPath", kAntiVirusKey);
}

// Each case gets its own folder under C:\cfgtest. The folder is emptied and recreated, and the
// registry value is pointed at it.
std::string UseFreshCommonFolder(const std::string& name) {
    ::CreateDirectoryA("C:\\cfgtest", nullptr);
    std::string folder = "C:\\cfgtest\\" + name;
    // Empty each time: a case run again finds no file of its run before.
    testsupport::RemoveTree(folder);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    SetCommonFolderValue(folder.c_str());
    return folder;
}

// The file is opened without sharing and truncated by CREATE_ALWAYS. The result is true only when
// every byte was written.
bool WriteBytes(const std::string& path, const std::string& bytes) {
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    DWORD written = 0;
    return ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

std::string ReadBytes(const std::string& path) {
    // Sharing read and write lets the file be read while another handle still has it open. A file
    // that cannot be opened gives the same empty result as an empty file.
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return std::string();
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}


// Returns a zero FILETIME when the attributes cannot be read, because data starts zeroed.
FILETIME WriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// A UTF-8 settings document with CRLF line ends, holding two update URLs, the connection settings
// and the proxy settings.
std::string SampleXml() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<Settings>\r\n"
           "  <Required>\r\n"
           "    <ProductSettings>\r\n"
           "      <ProductName>Updater</ProductName>\r\n"
           "      <SelfRegion></SelfRegion>\r\n"
           "    </ProductSettings>\r\n"
           "    <SourceSettings>\r\n"
           "      <InetUpdate>1</InetUpdate>\r\n"
           "      <UpdateSrvUrls>\r\n"
           "        <Url>http://one.example/upd</Url>\r\n"
           "        <Url>http://two.example/upd</Url>\r\n"
           "      </UpdateSrvUrls>\r\n"
           "    </SourceSettings>\r\n"
           "  </Required>\r\n"
           "  <Auxiliary>\r\n"
           "    <ConnectionSettings>\r\n"
           "      <UsePassiveFtpMode>0</UsePassiveFtpMode>\r\n"
           "      <ProxySettings>\r\n"
           "        <UseProxy>0</UseProxy>\r\n"
           "        <ProxyUrl></ProxyUrl>\r\n"
           "        <ProxyPort>0</ProxyPort>\r\n"
           "        <ProxyRequiresAuthorization>0</ProxyRequiresAuthorization>\r\n"
           "        <ProxyLogin></ProxyLogin>\r\n"
           "        <ProxyPassword></ProxyPassword>\r\n"
           "        <AutomaticallyDetectProxyServerAddress>1</AutomaticallyDetectProxyServerAddress>\r\n"
           "        <NtlmAuthorization>0</NtlmAuthorization>\r\n"
           "      </ProxySettings>\r\n"
           "    </ConnectionSettings>\r\n"
           "  </Auxiliary>\r\n"
           "</Settings>\r\n";
}

// The EXPECT checks record a failure but let the case go on. When no factory or object is
// obtained, the returned pointer is empty.
raii::ComPtr<IOrvaneAVCfg> NewCfg() {
    raii::ComPtr<IClassFactory> cf;
    EXPECT_EQ(S_OK, CorvastelGetClassObject(CLSID_OrvaneAVCfg, IID_IClassFactory, cf.put_void()));
    raii::ComPtr<IOrvaneAVCfg> cfg;
    if (cf) {
        EXPECT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IOrvaneAVCfg, cfg.put_void()));
    }
    return cfg;
}

// Looks up a single member name in the user's locale.
static HRESULT IdOf(IDispatch* d, const wchar_t* name, DISPID* id) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    return d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, id);
}

// result is initialised before Invoke, so the caller can clear it whatever the call returns.
HRESULT DispGet(IDispatch* d, const wchar_t* name, VARIANT* result) {
    DISPID id = 0;
    HRESULT hr = IdOf(d, name, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ::VariantInit(result);
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
}

// IDispatch requires a property put to name its single argument DISPID_PROPERTYPUT. The VARIANT is
// copied shallowly, so the caller keeps ownership of what it holds.
HRESULT DispPut(IDispatch* d, const wchar_t* name, const VARIANT& value) {
    DISPID id = 0;
    HRESULT hr = IdOf(d, name, &id);
    if (FAILED(hr)) return hr;
    VARIANT arg = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&arg, &named, 1, 1};
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT DispPutLong(IDispatch* d, const wchar_t* name, LONG value) {
    VARIANT arg;
    ::VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    return DispPut(d, name, arg);
}

// VariantClear frees the BSTR made here once the put has returned.
HRESULT DispPutString(IDispatch* d, const wchar_t* name, const wchar_t* value) {
    VARIANT arg;
    ::VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = ::SysAllocString(value);
    HRESULT hr = DispPut(d, name, arg);
    ::VariantClear(&arg);
    return hr;
}

// IDispatch reads rgvarg last argument first, so args must be given in reverse of the method's
// parameter order.
HRESULT DispCall(IDispatch* d, const wchar_t* name, VARIANT* args, UINT argCount, VARIANT* result) {
    DISPID id = 0;
    HRESULT hr = IdOf(d, name, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params = {args, nullptr, argCount, 0};
    if (result) ::VariantInit(result);
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// Checks for a one-dimensional, zero-based BSTR array. An empty array has an upper bound of -1, so
// the loop adds nothing.
std::vector<std::wstring> ArrayStrings(const VARIANT& v) {
    std::vector<std::wstring> out;
    EXPECT_EQ(VT_ARRAY | VT_BSTR, v.vt);
    if (v.vt != (VT_ARRAY | VT_BSTR) || !v.parray) return out;
    EXPECT_EQ(1u, ::SafeArrayGetDim(v.parray));
    LONG lo = -1, hi = -1;
    ::SafeArrayGetLBound(v.parray, 1, &lo);
    ::SafeArrayGetUBound(v.parray, 1, &hi);
    EXPECT_EQ(0, lo);
    for (LONG i = lo; i <= hi; ++i) {
        BSTR b = nullptr;
        ::SafeArrayGetElement(v.parray, &i, &b);
        out.emplace_back(b ? b : L"", b ? ::SysStringLen(b) : 0);
        ::SysFreeString(b);
    }
    return out;
}

// SafeArrayPutElement stores its own copy of each BSTR, so each local one is freed at once. The
// result is a zero-based VT_ARRAY|VT_BSTR variant.
void MakeBstrArray(const std::vector<std::wstring>& items, VARIANT* out) {
    SAFEARRAY* a = ::SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        BSTR b = ::SysAllocStringLen(items[i].data(), static_cast<UINT>(items[i].size()));
        ::SafeArrayPutElement(a, &i, b);
        ::SysFreeString(b);
    }
    ::VariantInit(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = a;
}

// The same as MakeBstrArray, but each element is a VARIANT holding a BSTR, for code that must
// accept VT_ARRAY|VT_VARIANT lists.
void MakeVariantArray(const std::vector<std::wstring>& items, VARIANT* out) {
    SAFEARRAY* a = ::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        VARIANT e;
        ::VariantInit(&e);
        e.vt = VT_BSTR;
        e.bstrVal = ::SysAllocStringLen(items[i].data(), static_cast<UINT>(items[i].size()));
        ::SafeArrayPutElement(a, &i, &e);
        ::VariantClear(&e);
    }
    ::VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = a;
}

// Runs commandLine with no window and returns its exit code, or -1 when the pipe or process cannot
// be made or the timeout passes (the process is then terminated). With output, stdout and stderr
// share one pipe whose text is appended.
int Run(const std::string& commandLine, DWORD timeoutMs, std::string* output) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    raii::Handle readEnd, writeEnd;
    if (output) {
        HANDLE r = nullptr, w = nullptr;
        if (!::CreatePipe(&r, &w, &sa, 0)) return -1;
        readEnd.reset(r);
        writeEnd.reset(w);
        ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd.get();
        si.hStdError = writeEnd.get();
        si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi = {};
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, output ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi))
        return -1;
    raii::Handle process(pi.hProcess), thread(pi.hThread);
    // After CreateProcess the child holds its own copy of the write end. Closing this one leaves
    // the child as the only writer.
    writeEnd.reset();
    DWORD start = ::GetTickCount();
    int code = -1;
    for (;;) {
        if (output) {
            DWORD avail = 0;
            // Whatever the pipe holds is drained before each 50 ms wait, so a child with much
            // output does not block on a full pipe.
            while (::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
                char buf[1024];
                DWORD n = 0;
                if (!::ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
                output->append(buf, n);
            }
        }
        DWORD w = ::WaitForSingleObject(process.get(), 50);
        if (w == WAIT_OBJECT_0) {
            DWORD ec = 0;
            ::GetExitCodeProcess(process.get(), &ec);
            code = static_cast<int>(ec);
            break;
        }
        // The unsigned subtraction of tick counts still gives the elapsed time when GetTickCount
        // wraps.
        if (::GetTickCount() - start > timeoutMs) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
            return -1;
        }
    }
    // Output written just before the child exited is collected after the loop.
    if (output) {
        char buf[1024];
        DWORD n = 0, avail = 0;
        while (::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0 &&
               ::ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) && n > 0)
            output->append(buf, n);
    }
    return code;
}

// Reads one value as the INI API returns it, into a 70000-byte buffer; def is returned when the
// key is absent.
std::string IniRaw(const std::string& file, const char* section, const char* key, const char* def) {
    std::vector<char> buf(70000);
    ::GetPrivateProfileStringA(section, key, def, buf.data(), static_cast<DWORD>(buf.size()), file.c_str());
    return buf.data();
}

// Opens the double's key under HKEY_CURRENT_USER with full access, creating it when it is absent.
static HKEY RasKey() {
    HKEY k = nullptr;
    ::RegCreateKeyExA(HKEY_CURRENT_USER, RASAPI_DOUBLE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    return k;
}

// Stores the names as REG_MULTI_SZ, each name ended by a NUL and the list by one more. {"A","B"}
// becomes "A\0B\0\0", 5 bytes.
void RasSetEntries(const std::vector<std::string>& names) {
    raii::RegKey k(RasKey());
    std::string multi;
    for (const auto& n : names) multi += n + '\0';
    multi += '\0';
    ::RegSetValueExA(k.get(), "Entries", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                     static_cast<DWORD>(multi.size()));
}

// A code of 0 deletes the Error value instead of storing zero.
void RasSetError(DWORD code) {
    raii::RegKey k(RasKey());
    if (code) ::RegSetValueExA(k.get(), "Error", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&code), sizeof(code));
    else ::RegDeleteValueA(k.get(), "Error");
}

// Returns 0 when the counter value is absent or cannot be read.
DWORD RasCounter(const char* name) {
    raii::RegKey k(RasKey());
    DWORD v = 0, size = sizeof(v);
    if (::RegQueryValueExA(k.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return 0;
    return v;
}

// Deletes the whole key of the double, with its entries, error and counters.
void RasReset() {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, RASAPI_DOUBLE_KEY);
}

} // namespace cfgtest
