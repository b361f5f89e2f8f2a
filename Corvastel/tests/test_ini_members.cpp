// The members kept in "AntiVirus.ini": every one through the vtable and
// through IDispatch by name, checked in the file itself.
#include <gtest/gtest.h>
#include "CfgTestSupport.h"

using namespace cfgtest;

namespace {

struct LongCase {
    const wchar_t* name;
    GetLong get;
    PutLong put;
    const char* section;
    const char* key;
    bool isBool;
    LONG def;
};

#define LONG_CASE(n, s, k, b, d) {L## #n, &IOrvaneAVCfg::get_##n, &IOrvaneAVCfg::put_##n, s, k, b, d}
const LongCase kLongs[] = {
    LONG_CASE(ConnectionType, "Connection", "Type", false, 0),
    LONG_CASE(HangUpAfterUpdate, "Connection", "HangUpAfterUpdate", true, 0),
    LONG_CASE(UseHTTPProxy, "HTTP", "UseProxy", true, 0),
    LONG_CASE(HTTPProxyPort, "HTTP", "ProxyPort", false, 0),
    LONG_CASE(UseHTTPProxyAuth, "HTTP", "UseProxyAuth", true, 0),
    LONG_CASE(RandomURLStartingPoint, "Updater", "RandomURLStartingPoint", true, -1),
    LONG_CASE(UseLogFile, "LogFile", "UseLogFile", true, -1),
    LONG_CASE(LogFileMaxSize, "LogFile", "MaxLogFileSize", false, 0),
    LONG_CASE(NotificationType, "Notification", "Type", false, 0),
    LONG_CASE(UseExtendedDefinitions, "Updater", "UseExtended", true, 0),
    LONG_CASE(AutoUpdate, "Updater", "AutoUpdate", true, -1),
    LONG_CASE(AutoUpdateTime, "Updater", "AutoUpdateTime", false, 20),
    LONG_CASE(UseAutoUpdateTime, "Updater", "UseAutoUpdateTime", true, 0),
};

struct StrCase {
    const wchar_t* name;
    GetStr get;
    PutStr put;
    const char* section;
    const char* key;
    bool secret;
};

#define STR_CASE(n, s, k, secret) {L## #n, &IOrvaneAVCfg::get_##n, &IOrvaneAVCfg::put_##n, s, k, secret}
const StrCase kStrings[] = {
    STR_CASE(DialupConnection, "Connection", "DialupConnection", false),
    STR_CASE(DialupUsername, "Connection", "DialupUsername", false),
    STR_CASE(DialupPassword, "Connection", "DialupPassword", true),
    STR_CASE(HTTPProxyAddress, "HTTP", "ProxyAddress", false),
    STR_CASE(HTTPProxyUsername, "HTTP", "ProxyUsername", false),
    STR_CASE(HTTPProxyPassword, "HTTP", "ProxyPassword", true),
};

class IniMembersTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = UseFreshCommonFolder(std::string("ini_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ini = folder + "\\AntiVirus.ini";
        cfg = NewCfg();
        ASSERT_TRUE(cfg);
        ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IDispatch, disp.put_void()));
    }
    std::string folder, ini;
    raii::ComPtr<IOrvaneAVCfg> cfg;
    raii::ComPtr<IDispatch> disp;
};

} // namespace

TEST_F(IniMembersTest, EveryLongReadsItsDefaultAndStoresItsKey) {
    for (const auto& c : kLongs) {
        SCOPED_TRACE(Narrow(c.name));
        LONG v = 12345;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(&v));
        EXPECT_EQ(c.def, v);

        // Through the vtable.
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(7));
        EXPECT_EQ(c.isBool ? "Yes" : "7", IniRaw(ini, c.section, c.key));
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(&v));
        EXPECT_EQ(c.isBool ? -1 : 7, v);
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(0));
        EXPECT_EQ(c.isBool ? "No" : "0", IniRaw(ini, c.section, c.key));

        // Through IDispatch by name.
        EXPECT_EQ(S_OK, DispPutLong(disp.get(), c.name, c.isBool ? 1 : -42));
        EXPECT_EQ(c.isBool ? "Yes" : "-42", IniRaw(ini, c.section, c.key));
        raii::Variant got;
        EXPECT_EQ(S_OK, DispGet(disp.get(), c.name, got.get()));
        EXPECT_EQ(VT_I4, got->vt);
        EXPECT_EQ(c.isBool ? -1 : -42, got->lVal);
    }
}

TEST_F(IniMembersTest, BooleanValuesAsTheyAreWritten) {
    struct { const char* text; LONG expect; } table[] = {
        {"yes", -1}, {"True", -1}, {"1", -1}, {"t", -1}, {"Y", -1},
        {"No", 0}, {"0", 0}, {"false", 0}, {"", 0}, {"2", 0}, {"-1", 0}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.text);
        ASSERT_TRUE(::WritePrivateProfileStringA("LogFile", "UseLogFile", t.text, ini.c_str()));
        LONG v = 99;
        EXPECT_EQ(S_OK, cfg->get_UseLogFile(&v));
        EXPECT_EQ(t.expect, v);
    }
    // A put of any non-zero value writes "Yes" and reads back as -1.
    EXPECT_EQ(S_OK, cfg->put_UseHTTPProxy(7));
    EXPECT_EQ("Yes", IniRaw(ini, "HTTP", "UseProxy"));
    LONG v = 0;
    cfg->get_UseHTTPProxy(&v);
    EXPECT_EQ(-1, v);
    // Numbers read by the profile functions' rule.
    ASSERT_TRUE(::WritePrivateProfileStringA("Updater", "AutoUpdateTime", "  15 minutes", ini.c_str()));
    cfg->get_AutoUpdateTime(&v);
    EXPECT_EQ(15, v);
}

TEST_F(IniMembersTest, EveryStringThroughVtableAndDispatch) {
    for (const auto& c : kStrings) {
        SCOPED_TRACE(Narrow(c.name));
        raii::Bstr out;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
        ASSERT_NE(nullptr, out.get());   // a new empty string, never null
        EXPECT_EQ(0u, out.length());

        raii::Bstr in(L"Value \xE9t\xE9 & <x>");
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(in.get()));
        std::string raw = IniRaw(ini, c.section, c.key);
        if (c.secret) {
            EXPECT_EQ(std::string::npos, raw.find("Value")) << "stored in clear: " << raw;
            EXPECT_FALSE(raw.empty());
        } else {
            EXPECT_EQ("Value \xE9t\xE9 & <x>", raw);   // ANSI code page 1252
        }
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
        EXPECT_STREQ(L"Value \xE9t\xE9 & <x>", out.get());

        EXPECT_EQ(S_OK, DispPutString(disp.get(), c.name, L"by name"));
        raii::Variant got;
        EXPECT_EQ(S_OK, DispGet(disp.get(), c.name, got.get()));
        ASSERT_EQ(VT_BSTR, got->vt);
        EXPECT_STREQ(L"by name", got->bstrVal);

        // A null string removes the key; it then reads as empty.
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(nullptr));
        EXPECT_EQ("<none>", IniRaw(ini, c.section, c.key));
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
        EXPECT_EQ(0u, out.length());
    }
}

TEST_F(IniMembersTest, LongStringsAreCutButPasswordsAreReadWhole) {
    std::string longText(300, 'a');
    longText += "END";
    ASSERT_TRUE(::WritePrivateProfileStringA("HTTP", "ProxyAddress", longText.c_str(), ini.c_str()));
    raii::Bstr out;
    cfg->get_HTTPProxyAddress(out.put());
    EXPECT_EQ(255u, out.length());

    // A password written in clear before reads back unchanged, whole.
    ASSERT_TRUE(::WritePrivateProfileStringA("Connection", "DialupPassword", longText.c_str(), ini.c_str()));
    cfg->get_DialupPassword(out.put());
    EXPECT_EQ(303u, out.length());

    std::wstring longSecret(1000, L'p');
    raii::Bstr secret(longSecret.c_str());
    cfg->put_HTTPProxyPassword(secret.get());
    cfg->get_HTTPProxyPassword(out.put());
    EXPECT_EQ(longSecret, std::wstring(out.get(), out.length()));

    // Another object (another caller) reads the same stored password.
    auto other = NewCfg();
    raii::Bstr again;
    other->get_HTTPProxyPassword(again.put());
    EXPECT_EQ(longSecret, std::wstring(again.get(), again.length()));
}

TEST_F(IniMembersTest, AnEmptyPasswordReplacesTheStoredOne) {
    for (const auto& c : kStrings) {
        if (!c.secret) continue;
        SCOPED_TRACE(Narrow(c.name));
        raii::Bstr old(L"old secret");
        ASSERT_EQ(S_OK, (cfg.get()->*c.put)(old.get()));
        raii::Bstr empty(L"");
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(empty.get()));
        raii::Bstr out;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
        ASSERT_NE(nullptr, out.get());
        EXPECT_EQ(0u, out.length()) << "still stored: " << IniRaw(ini, c.section, c.key);
    }
}

TEST_F(IniMembersTest, SetupFileRedirectsOnlyThisObject) {
    raii::Bstr path;
    cfg->get_SetupFile(path.put());
    std::wstring expected;
    for (char ch : ini) expected += static_cast<wchar_t>(ch);
    EXPECT_EQ(expected, std::wstring(path.get(), path.length()));

    std::string otherIni = folder + "\\Other.ini";
    std::wstring otherW(otherIni.begin(), otherIni.end());
    raii::Bstr newPath(otherW.c_str());
    EXPECT_EQ(S_OK, cfg->put_SetupFile(newPath.get()));
    EXPECT_FALSE(FileExists(otherIni));   // nothing is written by the put
    cfg->put_HTTPProxyPort(8080);
    EXPECT_EQ("8080", IniRaw(otherIni, "HTTP", "ProxyPort"));
    EXPECT_EQ("<none>", IniRaw(ini, "HTTP", "ProxyPort"));

    auto fresh = NewCfg();
    LONG port = -1;
    fresh->get_HTTPProxyPort(&port);
    EXPECT_EQ(0, port);
}

TEST_F(IniMembersTest, WithoutCommonFolderThePathsAreBareNames) {
    SetCommonFolderValue(nullptr);
    auto bare = NewCfg();
    raii::Bstr path;
    bare->get_SetupFile(path.put());
    EXPECT_STREQ(L"AntiVirus.ini", path.get());

    // A folder that already ends with a separator gets a second one.
    SetCommonFolderValue((folder + "\\").c_str());
    auto doubled = NewCfg();
    doubled->get_SetupFile(path.put());
    std::string want = folder + "\\\\AntiVirus.ini";
    EXPECT_EQ(std::wstring(want.begin(), want.end()), std::wstring(path.get(), path.length()));
    doubled->put_NotificationType(3);
    EXPECT_EQ("3", IniRaw(ini, "Notification", "Type"));
}

TEST_F(IniMembersTest, ReturnedStringsOutliveTheObject) {
    raii::Bstr in(L"kept");
    cfg->put_DialupUsername(in.get());
    BSTR out = nullptr;
    cfg->get_DialupUsername(&out);
    cfg.reset();
    disp.reset();
    EXPECT_STREQ(L"kept", out);
    ::SysFreeString(out);
}

TEST_F(IniMembersTest, NullOutArgumentsAreRefused) {
    EXPECT_EQ(E_POINTER, cfg->get_ConnectionType(nullptr));
    EXPECT_EQ(E_POINTER, cfg->get_DialupConnection(nullptr));
    EXPECT_EQ(E_POINTER, cfg->get_UpdateURLs(nullptr));
    EXPECT_EQ(E_POINTER, cfg->GetRASConnections(nullptr));
}
