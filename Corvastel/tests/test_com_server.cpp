// The COM server support in-process: class factory, aggregation, interfaces,
// the dispatch side served from the type library, and the unload answer.
#include <gtest/gtest.h>
#include "CfgTestSupport.h"
#include "CorvastelModule.h"
#include "ComServer.h"
#include "CfgMember.h"
#include "AfxCore.h"
#include <new>
#include <stdexcept>
#include <vector>

using namespace cfgtest;

namespace {

// Fixture that gives each test a fresh common folder named after the test, so settings written by
// one test never reach another.
class ComServerTest : public ::testing::Test {
protected:
    void SetUp() override { UseFreshCommonFolder("com_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())); }
};

// An outer object that aggregates the configuration object.
class Outer : public IUnknown {
public:
    // Returns itself only for IUnknown and passes every other request to the inner object's
    // nondelegating IUnknown, which is how an aggregating object exposes the inner object's
    // interfaces.
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
    }
    // Counts without ever deleting: the object lives on the test's stack, refs starts at 1 for
    // that, and the tests read refs to see which object received a reference.
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    ULONG refs = 1;
    // Filled by CreateInstance with IID_IUnknown; the test releases it itself.
    IUnknown* inner = nullptr;
};

} // namespace

TEST_F(ComServerTest, FactoryServesOnlyItsClassAndInterfaces) {
    raii::ComPtr<IClassFactory> cf;
    // p starts as a non-null value, so the check that follows proves the failing call cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, CorvastelGetClassObject(IID_IOrvaneAVCfg, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    ASSERT_EQ(S_OK, CorvastelGetClassObject(CLSID_OrvaneAVCfg, IID_IClassFactory, cf.put_void()));

    raii::ComPtr<IUnknown> unk;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IUnknown, unk.put_void()));
    raii::ComPtr<IOrvaneAVCfg> cfg;
    raii::ComPtr<IDispatch> disp;
    raii::ComPtr<ISupportErrorInfo> sei;
    EXPECT_EQ(S_OK, unk->QueryInterface(IID_IOrvaneAVCfg, cfg.put_void()));
    EXPECT_EQ(S_OK, unk->QueryInterface(IID_IDispatch, disp.put_void()));
    EXPECT_EQ(S_OK, unk->QueryInterface(IID_ISupportErrorInfo, sei.put_void()));
    raii::ComPtr<IClassFactory> none;
    // The object is not a factory, so asking it for IClassFactory must fail.
    EXPECT_EQ(E_NOINTERFACE, unk->QueryInterface(IID_IClassFactory, none.put_void()));

    // One identity: every interface answers the same IUnknown.
    raii::ComPtr<IUnknown> fromDisp;
    ASSERT_EQ(S_OK, disp->QueryInterface(IID_IUnknown, fromDisp.put_void()));
    EXPECT_EQ(unk.get(), fromDisp.get());

    EXPECT_EQ(S_OK, sei->InterfaceSupportsErrorInfo(IID_IOrvaneAVCfg));
    // Error info is declared only for the class's own interface; S_FALSE for IDispatch.
    EXPECT_EQ(S_FALSE, sei->InterfaceSupportsErrorInfo(IID_IDispatch));
}

TEST_F(ComServerTest, AggregationDelegatesToTheOuterObject) {
    raii::ComPtr<IClassFactory> cf;
    ASSERT_EQ(S_OK, CorvastelGetClassObject(CLSID_OrvaneAVCfg, IID_IClassFactory, cf.put_void()));
    Outer outer;
    void* p = nullptr;
    // With an outer object, any interface other than IUnknown is refused and the out pointer comes
    // back null.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, cf->CreateInstance(&outer, IID_IOrvaneAVCfg, &p));
    EXPECT_EQ(nullptr, p);

    ASSERT_EQ(S_OK, cf->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    ASSERT_NE(nullptr, outer.inner);
    // The aggregated inner object alone keeps the server from unloading.
    EXPECT_EQ(S_FALSE, CorvastelCanUnloadNow());

    IOrvaneAVCfg* cfg = nullptr;
    ULONG before = outer.refs;
    // A query made through the inner unknown returns an interface whose AddRef goes to the outer
    // object, so refs grows by one.
    ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IOrvaneAVCfg, reinterpret_cast<void**>(&cfg)));
    EXPECT_EQ(before + 1, outer.refs);   // the reference went to the outer object
    // Asking the inner interface for IUnknown gives the outer identity.
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    LONG v = 0;
    EXPECT_EQ(S_OK, cfg->get_AutoUpdateTime(&v));
    // With the fresh folder holding no settings files, AutoUpdateTime reads as 20.
    EXPECT_EQ(20, v);
    cfg->Release();
    // Releasing cfg also goes to the outer object and returns its count to where it was.
    EXPECT_EQ(before, outer.refs);
    outer.inner->Release();
    cf.reset();
    // Once the inner object and the factory are both released, nothing holds the server.
    EXPECT_EQ(S_OK, CorvastelCanUnloadNow());
}

// The unload answer is S_FALSE while any object, held factory or LockServer lock remains.
TEST_F(ComServerTest, CanUnloadOnlyWithoutObjectsAndLocks) {
    ASSERT_EQ(S_OK, CorvastelCanUnloadNow());
    raii::ComPtr<IClassFactory> cf;
    ASSERT_EQ(S_OK, CorvastelGetClassObject(CLSID_OrvaneAVCfg, IID_IClassFactory, cf.put_void()));
    EXPECT_EQ(S_FALSE, CorvastelCanUnloadNow());   // a factory held keeps the server
    raii::ComPtr<IOrvaneAVCfg> a, b;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IOrvaneAVCfg, a.put_void()));
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IOrvaneAVCfg, b.put_void()));
    EXPECT_EQ(S_OK, cf->LockServer(TRUE));
    cf.reset();
    a.reset();
    EXPECT_EQ(S_FALSE, CorvastelCanUnloadNow());   // b and the lock
    b.reset();
    EXPECT_EQ(S_FALSE, CorvastelCanUnloadNow());   // the lock
    ASSERT_EQ(S_OK, CorvastelGetClassObject(CLSID_OrvaneAVCfg, IID_IClassFactory, cf.put_void()));
    EXPECT_EQ(S_OK, cf->LockServer(FALSE));
    // An unbalanced unlock never makes the count negative.
    EXPECT_EQ(S_OK, cf->LockServer(FALSE));
    cf.reset();
    // Lock count zero, no objects and no factory: S_OK.
    EXPECT_EQ(S_OK, CorvastelCanUnloadNow());
    ASSERT_EQ(S_OK, CorvastelGetClassObject(CLSID_OrvaneAVCfg, IID_IClassFactory, cf.put_void()));
    // A newly obtained factory counts again until it is released.
    EXPECT_EQ(S_FALSE, CorvastelCanUnloadNow());
    cf.reset();
    EXPECT_EQ(S_OK, CorvastelCanUnloadNow());
}

TEST_F(ComServerTest, TheDllsOwnExportsCountItsObjects) {
    // A private copy: a module of its own whose counts no other test touched.
    char tmp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, tmp);
    std::string copy = std::string(tmp) + "CorvastelExports.dll";
    // FALSE lets the copy overwrite a file left from an earlier run; loading it under a new name
    // gives a separate module instance whose counts start at zero.
    ASSERT_TRUE(::CopyFileA((BinDir() + "\\Corvastel.dll").c_str(), copy.c_str(), FALSE));
    raii::Library dll(::LoadLibraryA(copy.c_str()));
    ASSERT_TRUE(dll) << ::GetLastError();
    typedef HRESULT(WINAPI * CanUnload)();
    typedef HRESULT(WINAPI * GetClassObject)(REFCLSID, REFIID, void**);
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(dll.get(), "DllCanUnloadNow")));
    auto getClass = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(dll.get(), "DllGetClassObject")));
    ASSERT_TRUE(canUnload && getClass);
    EXPECT_NE(nullptr, ::GetProcAddress(dll.get(), "DllRegisterServer"));
    EXPECT_NE(nullptr, ::GetProcAddress(dll.get(), "DllUnregisterServer"));

    EXPECT_EQ(S_OK, canUnload());
    {
        raii::ComPtr<IClassFactory> cf;
        ASSERT_EQ(S_OK, getClass(CLSID_OrvaneAVCfg, IID_IClassFactory, cf.put_void()));
        raii::ComPtr<IOrvaneAVCfg> cfg;
        ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IOrvaneAVCfg, cfg.put_void()));
        cf.reset();
        // The object alone, with its factory released, keeps the copy loaded.
        EXPECT_EQ(S_FALSE, canUnload());
        // The DLL serves IDispatch from its own embedded type library.
        raii::ComPtr<IDispatch> disp;
        ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IDispatch, disp.put_void()));
        raii::Variant v;
        // The lowercase name resolves because type-library name lookup ignores case; the fresh
        // folder's value comes back as VT_I4 20.
        EXPECT_EQ(S_OK, DispGet(disp.get(), L"autoupdatetime", v.get()));
        EXPECT_EQ(VT_I4, v->vt);
        EXPECT_EQ(20, v->lVal);
    }
    // Leaving the block released cfg and disp, so the count is back to zero.
    EXPECT_EQ(S_OK, canUnload());
    void* p = nullptr;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClass(IID_IOrvaneAVCfg, IID_IClassFactory, &p));
}

TEST_F(ComServerTest, DispatchComesFromTheTypeLibrary) {
    auto cfg = NewCfg();
    ASSERT_TRUE(cfg);
    UINT count = 0;
    // One type info: index 0 describes the class interface, and any other index gives
    // DISP_E_BADINDEX.
    EXPECT_EQ(S_OK, cfg->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    raii::ComPtr<ITypeInfo> ti;
    EXPECT_EQ(DISP_E_BADINDEX, cfg->GetTypeInfo(1, 0, ti.put()));
    ASSERT_EQ(S_OK, cfg->GetTypeInfo(0, 0, ti.put()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, ti->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(IID_IOrvaneAVCfg, attr->guid));
    ti->ReleaseTypeAttr(attr);

    // The dispatch identifiers of the contract; names match in any case.
    struct { const wchar_t* name; DISPID id; } names[] = {
        {L"ConnectionType", 1}, {L"DoModal", 6}, {L"UseFTPProxy", 13}, {L"GetRASConnections", 20},
        {L"SetupFile", 21}, {L"UpdateURLs", 22}, {L"NotificationType", 26}, {L"UseExtendedDefinitions", 30},
        {L"USENTLMAUTH", 32}, {L"useautoupdatetime", 36}};
    // Each name, mixed case included, must resolve to its fixed DISPID, since late-bound callers
    // may store these numbers.
    for (const auto& n : names) {
        LPOLESTR s = const_cast<LPOLESTR>(n.name);
        DISPID id = -1;
        EXPECT_EQ(S_OK, cfg->GetIDsOfNames(IID_NULL, &s, 1, 0, &id)) << n.name;
        EXPECT_EQ(n.id, id) << n.name;
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, cfg->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id));

    // A put needs the named argument of a property put.
    VARIANT arg;
    ::VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 1;
    // No named DISPID_PROPERTYPUT argument is given, so the put is refused; the test requires only
    // a failure, not a particular code.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXPECT_NE(S_OK, cfg->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
    // Invoke accepts only IID_NULL as its riid.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, cfg->Invoke(1, IID_IOrvaneAVCfg, 0, DISPATCH_PROPERTYGET, &params, nullptr, nullptr, nullptr));
    // 99 is not one of the contract's identifiers.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, cfg->Invoke(99, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, nullptr, nullptr, nullptr));

    // The help strings of the contract travel with the library.
    raii::ComPtr<ITypeLib> lib;
    UINT index = 0;
    ASSERT_EQ(S_OK, ti->GetContainingTypeLib(lib.put(), &index));
    raii::Bstr doc;
    // Index -1 asks for the library's own documentation rather than a type's.
    ASSERT_EQ(S_OK, lib->GetDocumentation(-1, nullptr, doc.put(), nullptr, nullptr));
    EXPECT_STREQ(L"Corvastel 1.0 Type Library", doc.get());
    TLIBATTR* la = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&la));
    // The library is marked with lcid 1033 and major version 1.
    EXPECT_EQ(1033u, la->lcid);
    EXPECT_EQ(1, la->wMajorVerNum);
    lib->ReleaseTLibAttr(la);
    raii::Bstr member;
    // Member 6 is DoModal, as in the table above.
    ASSERT_EQ(S_OK, ti->GetDocumentation(6, nullptr, member.put(), nullptr, nullptr));
    EXPECT_STREQ(L"method DoModal", member.get());
}

TEST_F(ComServerTest, RegistrationTableWritesAndRemovesItsKeys) {
    size_t count = 0;
    const ComRegEntry* table = CorvastelRegTable(&count);
    ASSERT_EQ(S_OK, ComApplyRegTable(table, count, L"C:\\x\\Corvastel.dll", true));
    // Gives "<missing>" for an absent key and "<novalue>" for a key without the named value, so
    // the checks can tell the two apart.
    auto read = [](const char* key, const char* name) {
        char buf[512] = {};
        DWORD dsize = sizeof buf;
        HKEY k = nullptr;
        if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string("<missing>");
        LONG rc = ::RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &dsize);
        ::RegCloseKey(k);
        return rc == ERROR_SUCCESS ? std::string(buf) : std::string("<novalue>");
    };
    const char* cls = "CLSID\\{103B1DEA-4EBD-48D4-BE0F-4CD548C3E71B}";
    EXPECT_EQ("OrvaneAVCfg Class", read("Corvastel.OrvaneAVCfg.1", nullptr));
    EXPECT_EQ("{103B1DEA-4EBD-48D4-BE0F-4CD548C3E71B}", read("Corvastel.OrvaneAVCfg.1\\CLSID", nullptr));
    EXPECT_EQ("OrvaneAVCfg Class", read("Corvastel.OrvaneAVCfg", nullptr));
    EXPECT_EQ("Corvastel.OrvaneAVCfg.1", read("Corvastel.OrvaneAVCfg\\CurVer", nullptr));
    EXPECT_EQ("{103B1DEA-4EBD-48D4-BE0F-4CD548C3E71B}", read("Corvastel.OrvaneAVCfg\\CLSID", nullptr));
    EXPECT_EQ("OrvaneAVCfg Class", read(cls, nullptr));
    EXPECT_EQ("Corvastel.OrvaneAVCfg.1", read((std::string(cls) + "\\ProgID").c_str(), nullptr));
    EXPECT_EQ("Corvastel.OrvaneAVCfg", read((std::string(cls) + "\\VersionIndependentProgID").c_str(), nullptr));
    // Programmable must exist as a key but have no default value.
    EXPECT_EQ("<novalue>", read((std::string(cls) + "\\Programmable").c_str(), nullptr));
    EXPECT_EQ("C:\\x\\Corvastel.dll", read((std::string(cls) + "\\InprocServer32").c_str(), nullptr));
    EXPECT_EQ("Apartment", read((std::string(cls) + "\\InprocServer32").c_str(), "ThreadingModel"));
    EXPECT_EQ("{4F56B62B-04B4-4D4B-8F23-8CC58F96EB1B}", read((std::string(cls) + "\\TypeLib").c_str(), nullptr));

    // The class key is re-created at every registration: stray sub-keys go.
    HKEY stray = nullptr;
    // A sub-key the table does not list, put there to show that re-registering removes it.
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string(cls) + "\\Stray").c_str(), &stray));
    ::RegCloseKey(stray);
    ASSERT_EQ(S_OK, ComApplyRegTable(table, count, L"C:\\y\\Corvastel.dll", true));
    EXPECT_EQ("<missing>", read((std::string(cls) + "\\Stray").c_str(), nullptr));
    EXPECT_EQ("C:\\y\\Corvastel.dll", read((std::string(cls) + "\\InprocServer32").c_str(), nullptr));

    // Removing keys needs no server path, so an empty one is passed.
    ASSERT_EQ(S_OK, ComApplyRegTable(table, count, std::wstring(), false));
    EXPECT_EQ("<missing>", read("Corvastel.OrvaneAVCfg.1", nullptr));
    EXPECT_EQ("<missing>", read("Corvastel.OrvaneAVCfg", nullptr));
    EXPECT_EQ("<missing>", read(cls, nullptr));
    // Only the class's own key goes; the shared CLSID parent key stays.
    EXPECT_NE("<missing>", read("CLSID", nullptr));
    // Unregistering twice is not an error.
    EXPECT_EQ(S_OK, ComApplyRegTable(table, count, std::wstring(), false));
}

// The edge of every member: a body that completes gives S_OK or its own
// result; one that throws gives a failure, never S_OK, and the resource
// module is put back either way.
TEST(MemberEdge, ThrownBodiesFailAndCompletedOnesReportTheirResult) {
    // Each case must restore this handle, whether its body returned or threw.
    const HINSTANCE before = AfxGetResourceHandle();
    HINSTANCE during = nullptr;
    struct Case {
        const char* what;
        HRESULT (*run)(HINSTANCE* during);
        HRESULT expected;
    };
    // Each case wraps a body in cfg::RunMember: a void body that returns gives S_OK, an HRESULT
    // body passes its own value through, std::bad_alloc gives E_OUTOFMEMORY, and any other
    // exception gives E_UNEXPECTED.
    const Case cases[] = {
        {"completes", [](HINSTANCE* d) { return cfg::RunMember([&] { *d = AfxGetResourceHandle(); }); }, S_OK},
        {"gives its result", [](HINSTANCE*) { return cfg::RunMember([] { return E_INVALIDARG; }); }, E_INVALIDARG},
        {"gives S_FALSE", [](HINSTANCE*) { return cfg::RunMember([] { return S_FALSE; }); }, S_FALSE},
        {"runs out of memory", [](HINSTANCE*) { return cfg::RunMember([] { throw std::bad_alloc(); }); }, E_OUTOFMEMORY},
        {"runs out of memory in a vector",
         [](HINSTANCE*) {
             // Reserving max_size() elements asks for more memory than the allocator can supply,
             // so it throws std::bad_alloc or a type derived from it, which must also map to
             // E_OUTOFMEMORY.
             return cfg::RunMember([] { std::vector<char> v; v.reserve(v.max_size()); });
         },
         E_OUTOFMEMORY},
        {"throws a run-time error",
         [](HINSTANCE*) { return cfg::RunMember([]() -> HRESULT { throw std::runtime_error("x"); }); }, E_UNEXPECTED},
        {"throws something else", [](HINSTANCE*) { return cfg::RunMember([] { throw 7; }); }, E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.run(&during));
        // Checked after every case, including the ones that throw.
        EXPECT_EQ(before, AfxGetResourceHandle());
    }
    // during is set only by the first case, from inside its body, so it records the handle that
    // was in effect while the body ran.
    EXPECT_EQ(ComGetModule().GetModuleInstance(), during) << "the body runs with the server's resources";
}
