// The members kept in "AntiVirus.ini": every one through the vtable and
// through IDispatch by name, checked in the file itself.
#include <gtest/gtest.h>
#include "CfgTestSupport.h"
#include "CfgText.h"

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

    std::wstring longSecret(cfg::kMaxIniValueLength, L'p');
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

// A value stays one value: a line break or NUL could end it and start other
// keys or sections of the file. Such a value is refused and nothing is written.
TEST_F(IniMembersTest, LineBreaksAndNulAreRefusedByEveryStringMember) {
    const std::wstring injected[] = {
        std::wstring(L"alice\r\n[HTTP]\r\nUseProxy=Yes\r\nProxyAddress=evil\r\n[LogFile]\r\nUseLogFile=No"),
        std::wstring(L"a\nUseProxy=Yes"), std::wstring(L"a\rUseProxy=Yes"), std::wstring(L"\n"),
        std::wstring(L"tail\r"), std::wstring(L"a\0UseProxy=Yes", 15), std::wstring(L"\0", 1),
    };
    for (const auto& c : kStrings) {
        SCOPED_TRACE(Narrow(c.name));
        raii::Bstr before(L"before");
        ASSERT_EQ(S_OK, (cfg.get()->*c.put)(before.get()));
        const std::string bytes = ReadBytes(ini);
        for (const std::wstring& value : injected) {
            raii::Bstr in(value.data(), static_cast<UINT>(value.size()));
            EXPECT_EQ(E_INVALIDARG, (cfg.get()->*c.put)(in.get()));
            EXPECT_EQ(bytes, ReadBytes(ini)) << "nothing is written";
            raii::Bstr out;
            EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
            EXPECT_STREQ(L"before", out.get());
        }
        // Through IDispatch (a script's road) the put fails as well.
        EXPECT_TRUE(FAILED(DispPutString(disp.get(), c.name, L"x\r\n[HTTP]\r\nUseProxy=Yes")));
        EXPECT_EQ(bytes, ReadBytes(ini));
    }
    LONG use = 99;
    cfg->get_UseHTTPProxy(&use);
    EXPECT_EQ(0, use);
    cfg->get_UseLogFile(&use);
    EXPECT_EQ(-1, use);
    // Tabs and other control characters are plain text of the value.
    raii::Bstr tab(L"a\tb");
    EXPECT_EQ(S_OK, cfg->put_DialupUsername(tab.get()));
    EXPECT_EQ("a\tb", IniRaw(ini, "Connection", "DialupUsername"));
}

// Values up to the limit are stored (plain strings read back cut to 255
// characters, passwords whole); longer ones are refused before the platform
// sees them.
TEST_F(IniMembersTest, ValuesLongerThanTheLimitAreRefused) {
    const size_t limit = cfg::kMaxIniValueLength;
    struct { size_t length; bool stored; } lengths[] = {
        {255, true}, {256, true}, {limit - 1, true}, {limit, true},
        {limit + 1, false}, {8200, false}, {32767, false}, {32768, false}, {65537, false}, {100000, false}};
    for (const auto& c : kStrings) {
        for (const auto& l : lengths) {
            SCOPED_TRACE(Narrow(c.name) + " " + std::to_string(l.length));
            raii::Bstr before(L"before");
            ASSERT_EQ(S_OK, (cfg.get()->*c.put)(before.get()));
            const std::string bytes = ReadBytes(ini);
            std::wstring value(l.length, L'v');
            value[l.length - 1] = L'E';
            raii::Bstr in(value.c_str());
            raii::Bstr out;
            if (l.stored) {
                EXPECT_EQ(S_OK, (cfg.get()->*c.put)(in.get()));
                EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
                const std::wstring want = c.secret ? value : value.substr(0, 255);
                EXPECT_EQ(want, std::wstring(out.get(), out.length()));
            } else {
                EXPECT_EQ(cfg::CFG_E_VALUE_TOO_LONG, (cfg.get()->*c.put)(in.get()));
                EXPECT_EQ(bytes, ReadBytes(ini)) << "nothing is written";
                EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
                EXPECT_STREQ(L"before", out.get());
            }
        }
    }
}

// A protected password that does not decode (damaged, cut, or protected on
// another machine) reads back as no password, never as its protected text.
TEST_F(IniMembersTest, UndecodableProtectedPasswordsReadAsNone) {
    raii::Bstr secret(L"s3cret");
    ASSERT_EQ(S_OK, cfg->put_HTTPProxyPassword(secret.get()));
    const std::string good = IniRaw(ini, "HTTP", "ProxyPassword");
    ASSERT_EQ(0u, good.compare(0, 6, "DPAPI:"));
    // One digit of the protected data's end (its signature) altered.
    std::string flipped = good;
    char& digit = flipped[flipped.size() - 3];
    digit = digit == '0' ? '1' : '0';
    const std::string bad[] = {
        "DPAPI:", "DPAPI:00", "DPAPI:0", "DPAPI:ZZ", "DPAPI:00112233445566778899AABBCCDDEEFF",
        good.substr(0, good.size() - 10), good.substr(0, good.size() / 2), flipped,
    };
    for (const auto& c : kStrings) {
        if (!c.secret) continue;
        for (const std::string& stored : bad) {
            SCOPED_TRACE(Narrow(c.name) + " " + stored.substr(0, 40));
            ASSERT_TRUE(::WritePrivateProfileStringA(c.section, c.key, stored.c_str(), ini.c_str()));
            raii::Bstr out;
            EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
            ASSERT_NE(nullptr, out.get());
            EXPECT_EQ(0u, out.length()) << "read as: " << Narrow(out.get());
        }
        // A text written in clear before still reads back as it is.
        ASSERT_TRUE(::WritePrivateProfileStringA(c.section, c.key, "DPAPIX:plain", ini.c_str()));
        raii::Bstr out;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
        EXPECT_STREQ(L"DPAPIX:plain", out.get());
    }
}

// A stored password far longer than any this object writes (a damaged or
// hand-edited file) is read within bounds: no crash, no password.
TEST_F(IniMembersTest, OverlongStoredPasswordIsReadWithinBounds) {
    std::string text = "[HTTP]\r\nProxyPassword=DPAPI:" + std::string(100000, 'A') + "\r\n";
    ASSERT_TRUE(WriteBytes(ini, text));
    raii::Bstr out;
    EXPECT_EQ(S_OK, cfg->get_HTTPProxyPassword(out.put()));
    ASSERT_NE(nullptr, out.get());
    EXPECT_EQ(0u, out.length());
}

// What a hand-edited file may hold: a protected password whose marker is in
// another letter case is still the protected form (it decodes, or reads as no
// password), and a stored value longer than any put stores reads as no
// password, never cut to what the read has room for.
TEST_F(IniMembersTest, StoredPasswordsOfAnyMarkerCaseOrLengthReadWholeOrNotAtAll) {
    raii::Bstr secret(L"s3cret");
    ASSERT_EQ(S_OK, cfg->put_DialupPassword(secret.get()));
    const std::string good = IniRaw(ini, "Connection", "DialupPassword");
    ASSERT_EQ(0u, good.compare(0, 6, "DPAPI:"));
    const std::string digits = good.substr(6);
    std::string lowerDigits = digits;
    for (char& ch : lowerDigits) ch = static_cast<char>(::tolower(static_cast<unsigned char>(ch)));
    std::string flipped = digits;
    char& digit = flipped[flipped.size() - 3];
    digit = digit == '0' ? '1' : '0';
    const std::wstring atLimit(cfg::kMaxIniValueLength, L'k');

    struct Case {
        std::string stored;
        std::wstring expected;
    };
    const Case cases[] = {
        {"dpapi:" + digits, L"s3cret"},
        {"Dpapi:" + lowerDigits, L"s3cret"},
        {"DPAPI:" + lowerDigits, L"s3cret"},
        {"dpapi:" + flipped, L""},
        {"dpapi:" + digits.substr(0, digits.size() - 10), L""},
        {"dPaPi:ZZ", L""},
        {"dpapi:", L""},
        // Clear text up to the limit reads back unchanged; beyond it, no password.
        {std::string(atLimit.begin(), atLimit.end()), atLimit},
        {std::string(cfg::kMaxIniValueLength + 1, 'k'), L""},
        {std::string(40000, 'k'), L""},
        {"dpapi:" + std::string(40000, 'A'), L""},
    };
    for (const auto& c : kStrings) {
        if (!c.secret) continue;
        for (const Case& k : cases) {
            SCOPED_TRACE(Narrow(c.name) + " " + k.stored.substr(0, 40) + " (" + std::to_string(k.stored.size()) + ")");
            const std::string text = "[" + std::string(c.section) + "]\r\n" + c.key + "=" + k.stored + "\r\n";
            ASSERT_TRUE(WriteBytes(ini, text));
            raii::Bstr out;
            EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
            ASSERT_NE(nullptr, out.get());
            EXPECT_EQ(k.expected.size(), out.length());
            EXPECT_TRUE(k.expected == std::wstring(out.get(), out.length()))
                << "read as: " << Narrow(out.get()).substr(0, 60);
        }
    }
}

TEST_F(IniMembersTest, AFullDiskLeavesTheIniFileWholeAndThePutFails) {
    // A settings file just below the limit: every other setting after the
    // one that is put must survive a put that does not fit.
    std::string text = "[Connection]\r\nDialupUsername=dialer\r\n[HTTP]\r\nProxyAddress=proxy.example\r\n[Padding]\r\n";
    for (int i = 0; text.size() < 8000; ++i) text += "Line" + std::to_string(i) + "=kept value " + std::to_string(i) + "\r\n";
    text += "[Log]\r\nUseLogFile=Yes\r\n";
    ASSERT_TRUE(WriteBytes(ini, text));
    const std::wstring longValue(250, L'x');
    {
        testsupport::FileSizeLimit full(8192);
        ASSERT_TRUE(full.ok()) << full.error();
        for (const auto& c : kStrings) {
            SCOPED_TRACE(Narrow(c.name));
            raii::Bstr value(longValue.c_str());
            EXPECT_TRUE(FAILED((cfg.get()->*c.put)(value.get())));
            EXPECT_TRUE(text == ReadBytes(ini)) << "the file changed";
        }
    }
    raii::Bstr user, address;
    EXPECT_EQ(S_OK, cfg->get_DialupUsername(user.put()));
    EXPECT_STREQ(L"dialer", user.get());
    EXPECT_EQ(S_OK, cfg->get_HTTPProxyAddress(address.put()));
    EXPECT_STREQ(L"proxy.example", address.get());
    EXPECT_EQ("Yes", IniRaw(ini, "Log", "UseLogFile"));
    // With room again the put lands and the rest stays.
    raii::Bstr value(longValue.c_str());
    EXPECT_EQ(S_OK, cfg->put_HTTPProxyAddress(value.get()));
    EXPECT_EQ(std::string(250, 'x'), IniRaw(ini, "HTTP", "ProxyAddress"));
    EXPECT_EQ("Yes", IniRaw(ini, "Log", "UseLogFile"));
    EXPECT_EQ("kept value 3", IniRaw(ini, "Padding", "Line3"));
}
