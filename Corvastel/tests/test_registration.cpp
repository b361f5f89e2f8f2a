// End to end: Corvastel.dll registered and unregistered by regsvr32, the
// object created by its ProgID from this and from other apartments, and a
// VBScript client run by Wine's own cscript.
#include <gtest/gtest.h>
#include "CfgTestSupport.h"
#include "CfgObject.h"
#include <atomic>
#include <thread>

using namespace cfgtest;

namespace {

const char kClsidKey[] = "CLSID\\{103B1DEA-4EBD-48D4-BE0F-4CD548C3E71B}";
const char kLibKey[] = "TypeLib\\{4F56B62B-04B4-4D4B-8F23-8CC58F96EB1B}";
const char kIfaceKey[] = "Interface\\{BE1184F8-F4DF-442C-9AA5-C29467805B11}";

bool KeyExists(const char* path) {
    HKEY k = nullptr;
    if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    ::RegCloseKey(k);
    return true;
}

std::string Value(const std::string& path, const char* name) {
    HKEY k = nullptr;
    if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<missing>";
    char buf[MAX_PATH * 2] = {};
    DWORD size = sizeof buf;
    LONG rc = ::RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    ::RegCloseKey(k);
    return rc == ERROR_SUCCESS ? buf : "<novalue>";
}

std::string Dll() { return BinDir() + "\\Corvastel.dll"; }

int RegSvr(bool unregister) {
    return cfgtest::Run(std::string("regsvr32.exe /s ") + (unregister ? "/u " : "") + "\"" + Dll() + "\"", 60000);
}

HRESULT CreateByProgId(IOrvaneAVCfg** out) {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid);
    if (FAILED(hr)) return hr;
    return ::CoCreateInstance(clsid, nullptr, 0x17, IID_IOrvaneAVCfg, reinterpret_cast<void**>(out));
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = UseFreshCommonFolder(std::string("reg_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        RegSvr(true);
    }
    void TearDown() override {
        ::CoFreeUnusedLibraries();
        RegSvr(true);
    }
    std::string folder;
};

} // namespace

TEST_F(RegistrationTest, CreationFailsCleanlyWhileNothingIsRegistered) {
    IOrvaneAVCfg* p = reinterpret_cast<IOrvaneAVCfg*>(1);
    CLSID clsid;
    EXPECT_EQ(CO_E_CLASSSTRING, ::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid));
    p = reinterpret_cast<IOrvaneAVCfg*>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              ::CoCreateInstance(CLSID_OrvaneAVCfg, nullptr, 0x17, IID_IOrvaneAVCfg, reinterpret_cast<void**>(&p)));
    EXPECT_EQ(nullptr, p);
}

TEST_F(RegistrationTest, RegistersCreatesAndUnregistersWithoutTrace) {
    // Wine keeps what this apartment served the multi-threaded caller below
    // (the server stays held however long this thread pumps once that
    // caller has ended), for the rest of the program: the server can be seen
    // unloadable only in the first run of this case in a program; a repeated
    // run finds it held and leaves that check out.
    typedef HRESULT(WINAPI * CanUnload)();
    HMODULE early = ::GetModuleHandleA("Corvastel.dll");
    const bool heldBefore =
        early && reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(early, "DllCanUnloadNow")))() != S_OK;
    ASSERT_EQ(0, RegSvr(false));
    EXPECT_EQ("OrvaneAVCfg Class", Value("Corvastel.OrvaneAVCfg", nullptr));
    EXPECT_EQ("Corvastel.OrvaneAVCfg.1", Value("Corvastel.OrvaneAVCfg\\CurVer", nullptr));
    EXPECT_EQ(0, _stricmp(Dll().c_str(), Value(std::string(kClsidKey) + "\\InprocServer32", nullptr).c_str()));
    EXPECT_EQ("Apartment", Value(std::string(kClsidKey) + "\\InprocServer32", "ThreadingModel"));
    EXPECT_TRUE(KeyExists((std::string(kClsidKey) + "\\Programmable").c_str()));
    EXPECT_EQ("Corvastel 1.0 Type Library", Value(std::string(kLibKey) + "\\1.0", nullptr));
    EXPECT_TRUE(KeyExists((std::string(kLibKey) + "\\1.0\\0").c_str()));
    EXPECT_TRUE(KeyExists(kIfaceKey));

    {
        raii::ComPtr<IOrvaneAVCfg> cfg;
        ASSERT_EQ(S_OK, CreateByProgId(cfg.put()));
        EXPECT_EQ(S_OK, cfg->put_HTTPProxyPort(8081));
        LONG port = 0;
        EXPECT_EQ(S_OK, cfg->get_HTTPProxyPort(&port));
        EXPECT_EQ(8081, port);
        EXPECT_EQ("8081", IniRaw(folder + "\\AntiVirus.ini", "HTTP", "ProxyPort"));
        // The versioned ProgID names the same class.
        CLSID v1;
        ASSERT_EQ(S_OK, ::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg.1", &v1));
        EXPECT_TRUE(IsEqualCLSID(CLSID_OrvaneAVCfg, v1));
    }

    // Every object of this apartment released: the server may be unloaded.
    HMODULE loaded = ::GetModuleHandleA("Corvastel.dll");
    ASSERT_NE(nullptr, loaded);
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(loaded, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, canUnload);
    if (!heldBefore) {
        HRESULT unload = S_FALSE;
        for (DWORD start = ::GetTickCount(); (unload = canUnload()) != S_OK && ::GetTickCount() - start < 10000;) {
            MSG msg;
            while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
            ::Sleep(20);
        }
        EXPECT_EQ(S_OK, unload);
    }

    // A multi-threaded caller gets the object through the marshaler, which
    // finds the type library in the registry.
    HRESULT created = E_FAIL, called = E_FAIL, dispatched = E_FAIL;
    LONG time = 0;
    std::atomic<bool> done(false);
    std::thread mta([&] {
        struct Done { std::atomic<bool>& d; ~Done() { d = true; } } mark{done};
        raii::ComInit com(COINIT_MULTITHREADED);
        raii::ComPtr<IOrvaneAVCfg> cfg;
        created = CreateByProgId(cfg.put());
        if (FAILED(created)) return;
        called = cfg->get_AutoUpdateTime(&time);
        raii::ComPtr<IDispatch> disp;
        if (SUCCEEDED(cfg->QueryInterface(IID_IDispatch, disp.put_void()))) {
            raii::Variant v;
            dispatched = DispGet(disp.get(), L"HTTPProxyPort", v.get());
            if (SUCCEEDED(dispatched) && (v->vt != VT_I4 || v->lVal != 8081)) dispatched = E_UNEXPECTED;
        }
    });
    // This thread is a single-threaded apartment: keep its messages moving
    // while the other apartment calls into it.
    for (DWORD start = ::GetTickCount(); !done && ::GetTickCount() - start < 30000;) {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    EXPECT_TRUE(done) << "the multi-threaded caller did not finish";
    mta.join();
    EXPECT_EQ(S_OK, created);
    EXPECT_EQ(S_OK, called);
    EXPECT_EQ(20, time);
    EXPECT_EQ(S_OK, dispatched);

    // The caller helper of the suite's programs: one object for one task.
    LONG hangUp = 1;
    bool ran = false;
    EXPECT_EQ(S_OK, WithCfgObject<IOrvaneAVCfg>([&](IOrvaneAVCfg* cfg) {
        ran = true;
        cfg->get_HangUpAfterUpdate(&hangUp);
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(0, hangUp);

    ::CoFreeUnusedLibraries();
    ASSERT_EQ(0, RegSvr(true));
    EXPECT_FALSE(KeyExists("Corvastel.OrvaneAVCfg"));
    EXPECT_FALSE(KeyExists("Corvastel.OrvaneAVCfg.1"));
    EXPECT_FALSE(KeyExists(kClsidKey));
    EXPECT_FALSE(KeyExists(kLibKey));
    EXPECT_FALSE(KeyExists(kIfaceKey));
    EXPECT_TRUE(KeyExists("CLSID"));
    raii::ComPtr<IOrvaneAVCfg> none;
    EXPECT_EQ(CO_E_CLASSSTRING, CreateByProgId(none.put()));
    ran = false;
    EXPECT_EQ(CO_E_CLASSSTRING, WithCfgObject<IOrvaneAVCfg>([&](IOrvaneAVCfg*) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST_F(RegistrationTest, ScriptClientSetsReadsAndLists) {
    ASSERT_TRUE(WriteBytes(folder + "\\pelvaror.xml", SampleXml()));
    RasReset();
    RasSetEntries({"Script Dial-up", "Second Line"});
    ASSERT_EQ(0, RegSvr(false));

    // cscript lives in the system folder; a copy of it in a folder of its
    // own beside the remote access double makes the double its library.
    std::string runDir = folder + "\\script";
    ::CreateDirectoryA(runDir.c_str(), nullptr);
    char sys[MAX_PATH];
    ::GetSystemDirectoryA(sys, MAX_PATH);
    ASSERT_TRUE(::CopyFileA((std::string(sys) + "\\cscript.exe").c_str(), (runDir + "\\cscript.exe").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA((BinDir() + "\\RASAPI32.dll").c_str(), (runDir + "\\RASAPI32.dll").c_str(), FALSE));
    std::string script = std::string("Z:") + CFG_TEST_SCRIPT_DIR + "/cfg_client.vbs";
    for (char& ch : script) if (ch == '/') ch = '\\';

    std::string out;
    int rc = cfgtest::Run("\"" + runDir + "\\cscript.exe\" //nologo \"" + script + "\"", 120000, &out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("UseHTTPProxy=-1")) << out;
    EXPECT_NE(std::string::npos, out.find("HTTPProxyAddress=proxy.script.example")) << out;
    EXPECT_NE(std::string::npos, out.find("HTTPProxyPort=3128")) << out;
    EXPECT_NE(std::string::npos, out.find("FTPProxyAddress=ftp.script.example")) << out;
    EXPECT_NE(std::string::npos, out.find("AutoUpdateTime=20")) << out;
    // Both lists reach the script as arrays of strings (vbArray + vbString).
    EXPECT_NE(std::string::npos, out.find("UrlsType=8200")) << out;
    EXPECT_NE(std::string::npos, out.find("EntriesType=8200")) << out;
    EXPECT_NE(std::string::npos, out.find("Done")) << out;

    // What the script saved, in both files.
    std::string ini = folder + "\\AntiVirus.ini";
    EXPECT_EQ("Yes", IniRaw(ini, "HTTP", "UseProxy"));
    EXPECT_EQ("proxy.script.example", IniRaw(ini, "HTTP", "ProxyAddress"));
    EXPECT_EQ("3128", IniRaw(ini, "HTTP", "ProxyPort"));
    std::string xml = ReadBytes(folder + "\\pelvaror.xml");
    EXPECT_NE(std::string::npos, xml.find("<ProxyUrl>ftp.script.example</ProxyUrl>"));
    // The script's array (of variants, by reference) replaced the list.
    size_t s1 = xml.find("<Url>http://s1.example/</Url>"), s2 = xml.find("<Url>http://s2.example/</Url>");
    EXPECT_NE(std::string::npos, s1) << xml;
    EXPECT_NE(std::string::npos, s2) << xml;
    EXPECT_LT(s1, s2);
    EXPECT_EQ(std::string::npos, xml.find("<Url></Url>"));
    EXPECT_EQ(std::string::npos, xml.find("one.example"));
    RasReset();
}
