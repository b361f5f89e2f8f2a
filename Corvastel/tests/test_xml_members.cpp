// The members kept in "pelvaror.xml": loading at creation, every member
// through the vtable and through IDispatch, what reaches the file, and the
// settings file missing, damaged or with byte-order marks.
#include <gtest/gtest.h>
#include <thread>
#include "CfgTestSupport.h"

using namespace cfgtest;

namespace {

struct XmlLongCase {
    const wchar_t* name;
    GetLong get;
    PutLong put;
    const char* element;
    bool isBool;
    LONG initial;   // in the sample file
};

// XL builds a row from the bare member name: L## #n turns the name into a wide string, which the
// IDispatch tests look up by name. The pasted get_##n and put_##n select vtable members of
// IOrvaneAVCfg, so a name that matches no member fails to compile rather than failing at run time.
#define XL(n, e, b, i) {L## #n, &IOrvaneAVCfg::get_##n, &IOrvaneAVCfg::put_##n, e, b, i}
// Each row ties a long member to its getter, its setter, the XML element that stores it and
// whether it is a flag. The loops below call through these pointers, so one loop body covers every
// long member.
const XmlLongCase kXmlLongs[] = {
    XL(UseFTPProxy, "UseProxy", true, 0),
    XL(FTPProxyPort, "ProxyPort", false, 0),
    XL(UseFTPProxyAuth, "ProxyRequiresAuthorization", true, 0),
    XL(UsePassiveFTP, "UsePassiveFtpMode", true, 0),
    XL(AutoDetectProxyServer, "AutomaticallyDetectProxyServerAddress", true, -1),
    XL(UseNTLMAuth, "NtlmAuthorization", true, 0),
    XL(UseKasperskyServersFirst, "InetUpdate", true, -1),
};

// The string counterpart of XmlLongCase. Strings have no flag form, and the tests expect no fixed
// initial value, so only the name, the accessors and the element are kept.
struct XmlStrCase {
    const wchar_t* name;
    GetStr get;
    PutStr put;
    const char* element;
};

#define XS(n, e) {L## #n, &IOrvaneAVCfg::get_##n, &IOrvaneAVCfg::put_##n, e}
const XmlStrCase kXmlStrings[] = {
    XS(FTPProxyAddress, "ProxyUrl"),
    XS(FTPProxyUsername, "ProxyLogin"),
    XS(FTPProxyPassword, "ProxyPassword"),
};

// Builds the explicit open and close form with no attributes or spaces; Element("ProxyPort", "0")
// gives "<ProxyPort>0</ProxyPort>". The tests search the raw file bytes for this text, so a match
// requires the file to use exactly this form and not a self-closed tag.
std::string Element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

// Only the first occurrence is replaced. When from is absent, s comes back unchanged, so a test
// built on a substitution would quietly run against the plain sample.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Every test gets a fresh common folder named after the test, so settings files never carry over
// between tests. xml is the path inside it where the object looks for its settings file.
class XmlMembersTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = UseFreshCommonFolder(std::string("xml_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        xml = folder + "\\pelvaror.xml";
    }
    // The content is written before the object is made because the object reads the file at
    // creation. Text written afterwards is not seen, and the next put overwrites it, as
    // MissingSettingLeavesThePresetAndStillSaves shows.
    raii::ComPtr<IOrvaneAVCfg> Create(const std::string& content) {
        EXPECT_TRUE(WriteBytes(xml, content));
        return NewCfg();
    }
    std::string folder, xml;
};

} // namespace

TEST_F(XmlMembersTest, EveryLongThroughVtableAndDispatch) {
    auto cfg = Create(SampleXml());
    raii::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IDispatch, disp.put_void()));
    // For each long member the test checks the loaded value, puts through the vtable and checks
    // both the file and the read-back value, then puts 0 by name through IDispatch and expects the
    // file to change and a VT_I4 result.
    for (const auto& c : kXmlLongs) {
        SCOPED_TRACE(Narrow(c.name));
        // 555 is a marker that no row's initial value equals, so a getter that leaves v untouched
        // is caught.
        LONG v = 555;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(&v));
        EXPECT_EQ(c.initial, v);

        // Flags get 5 to show that any nonzero value is stored as "1" and read back as -1. Plain
        // longs get 8080, which is stored and returned unchanged.
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(c.isBool ? 5 : 8080));
        // The file is read straight after the put, so each successful put must already have saved.
        EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element(c.element, c.isBool ? "1" : "8080")));
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(&v));
        EXPECT_EQ(c.isBool ? -1 : 8080, v);

        EXPECT_EQ(S_OK, DispPutLong(disp.get(), c.name, 0));
        EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element(c.element, "0")));
        raii::Variant got;
        EXPECT_EQ(S_OK, DispGet(disp.get(), c.name, got.get()));
        EXPECT_EQ(VT_I4, got->vt);
        EXPECT_EQ(0, got->lVal);
    }
    // A later object reads what this one saved.
    cfg->put_FTPProxyPort(3128);
    // A second object reads the file at its own creation, so it sees 3128 only if the put above
    // reached the disk.
    auto other = NewCfg();
    LONG port = 0;
    other->get_FTPProxyPort(&port);
    EXPECT_EQ(3128, port);
}

TEST_F(XmlMembersTest, EveryStringThroughVtableAndDispatch) {
    auto cfg = Create(SampleXml());
    raii::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IDispatch, disp.put_void()));
    for (const auto& c : kXmlStrings) {
        SCOPED_TRACE(Narrow(c.name));
        // The input holds the three XML special characters and two non-ASCII characters, so one
        // put checks both escaping and encoding.
        raii::Bstr in(L"a&b<c>d \x00E9\x20AC");
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(in.get()));
        // Escaped in the file, and UTF-8 there.
        EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element(c.element, "a&amp;b&lt;c&gt;d \xC3\xA9\xE2\x82\xAC")))
            << ReadBytes(xml);
        raii::Bstr out;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(out.put()));
        // The getter returns the original unescaped text, so escaping exists only on disk.
        EXPECT_STREQ(L"a&b<c>d \x00E9\x20AC", out.get());

        EXPECT_EQ(S_OK, DispPutString(disp.get(), c.name, L"via dispatch"));
        EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element(c.element, "via dispatch")));
        raii::Variant got;
        EXPECT_EQ(S_OK, DispGet(disp.get(), c.name, got.get()));
        ASSERT_EQ(VT_BSTR, got->vt);
        EXPECT_STREQ(L"via dispatch", got->bstrVal);

        // A null string counts as empty.
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(nullptr));
        // Element(c.element, "") is the open and close pair with nothing between the tags.
        EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element(c.element, ""))) << ReadBytes(xml);
    }
}

TEST_F(XmlMembersTest, NumbersReadByTheCLibraryRule) {
    // The same text is placed in UseProxy and ProxyPort and read both as a flag and as a number.
    // Reading skips leading spaces, accepts a sign and stops at the first non-digit, and no digits
    // means 0. So "  42abc" gives 42, whose flag is -1, while "true" and "" give 0, whose flag is
    // 0.
    struct { const char* text; LONG asBool; LONG asLong; } table[] = {
        {"true", 0, 0}, {"2", -1, 2}, {"-1", -1, -1}, {"", 0, 0}, {"  42abc", -1, 42}, {"+7", -1, 7}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.text);
        std::string text = Replace(Replace(SampleXml(), "<UseProxy>0</UseProxy>", Element("UseProxy", t.text)),
                                   "<ProxyPort>0</ProxyPort>", Element("ProxyPort", t.text));
        auto cfg = Create(text);
        // 77 appears in no row's expected values, so a getter that leaves its output alone fails
        // the check.
        LONG b = 77, l = 77;
        cfg->get_UseFTPProxy(&b);
        cfg->get_FTPProxyPort(&l);
        EXPECT_EQ(t.asBool, b);
        EXPECT_EQ(t.asLong, l);
    }
}

TEST_F(XmlMembersTest, NamesMatchWithoutRegardToCase) {
    // The element is written in capitals and still matched.
    auto cfg = Create(Replace(SampleXml(), "<ProxyPort>0</ProxyPort>", "<PROXYPORT>21</PROXYPORT>"));
    LONG port = 0;
    cfg->get_FTPProxyPort(&port);
    EXPECT_EQ(21, port);
}

TEST_F(XmlMembersTest, MissingSettingLeavesThePresetAndStillSaves) {
    // The indentation and CRLF are part of the search text. If the sample's layout differed,
    // nothing would be removed and the port would read 0 instead of 1234.
    std::string text = Replace(SampleXml(), "        <ProxyPort>0</ProxyPort>\r\n", "");
    auto cfg = Create(text);
    // Creation itself rewrites the file, so the baseline is the content after creation and not
    // text.
    std::string afterCreate = ReadBytes(xml);
    LONG port = 1234;
    // The element is absent, yet the getter reports S_OK and leaves the caller's 1234 in place.
    EXPECT_EQ(S_OK, cfg->get_FTPProxyPort(&port));
    EXPECT_EQ(1234, port);
    // A child with children of its own gives empty data.
    {
        std::string nested = Replace(SampleXml(), "<ProxyLogin></ProxyLogin>", "<ProxyLogin><x/></ProxyLogin>");
        std::string keep = xml;
        // The second object needs its own folder. SetCommonFolderValue points object creation
        // there, and xml is pointed at the new file so that Create writes it.
        xml = folder + "\\nested";
        ::CreateDirectoryA(xml.c_str(), nullptr);
        SetCommonFolderValue(xml.c_str());
        xml += "\\pelvaror.xml";
        auto nestedCfg = Create(nested);
        BSTR preset = ::SysAllocString(L"preset");
        // out starts as preset. The getter must replace it with a new empty string, so the check
        // on the next lines confirms the replacement and only the new string is freed there, with
        // preset freed separately.
        BSTR out = preset;
        nestedCfg->get_FTPProxyUsername(&out);
        EXPECT_NE(preset, out);
        EXPECT_EQ(0u, ::SysStringLen(out));
        if (out != preset) ::SysFreeString(out);
        ::SysFreeString(preset);
        raii::Bstr login(L"user");
        nestedCfg->put_FTPProxyUsername(login.get());   // refused, the file is still saved
        // The element with its own child is written back unchanged.
        EXPECT_NE(std::string::npos, ReadBytes(xml).find("<ProxyLogin><x/></ProxyLogin>"));
        xml = keep;
    }

    // The put adds nothing but rewrites the file (the object's own copy).
    ASSERT_TRUE(WriteBytes(xml, "changed by someone else"));
    // The object saves its own loaded copy, in which ProxyPort is missing, so the outside text is
    // overwritten, the file returns byte for byte to afterCreate and 8080 appears nowhere.
    EXPECT_EQ(S_OK, cfg->put_FTPProxyPort(8080));
    EXPECT_EQ(afterCreate, ReadBytes(xml));
    EXPECT_EQ(std::string::npos, ReadBytes(xml).find("8080"));
}

TEST_F(XmlMembersTest, SettingsFileHeldOpenByAnotherProgram) {
    ASSERT_TRUE(WriteBytes(xml, SampleXml()));
    {
        // A writer that keeps the file open (as the C library opens files).
        raii::FileHandle writer(::CreateFileA(xml.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        // The writer's handle shares reading and writing, so the object can still read the file at
        // creation; port 0 comes from the sample.
        auto cfg = NewCfg();
        LONG port = 77;
        cfg->get_FTPProxyPort(&port);
        EXPECT_EQ(0, port) << "the settings file was not loaded";
    }
    {
        // A reader that keeps it open: the file cannot be replaced while it
        // is open, so the put fails and changes nothing, in the file or in
        // the object; once the file is free the next put is saved.
        auto cfg = NewCfg();
        const std::string before = ReadBytes(xml);
        {
            // This handle's share mode leaves out FILE_SHARE_DELETE.
            raii::FileHandle reader(::CreateFileA(xml.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(reader);
            EXPECT_TRUE(FAILED(cfg->put_FTPProxyPort(8080)));
            EXPECT_EQ(before, ReadBytes(xml));
            LONG port = 5;
            EXPECT_EQ(S_OK, cfg->get_FTPProxyPort(&port));
            // The failed put is rolled back in memory as well, so the getter still reports the
            // sample's 0.
            EXPECT_EQ(0, port);
        }
        // The reader's handle has closed, so this save succeeds. Its content shows that the
        // refused 8080 did not remain in the object: ProxyPort stays 0 while UseProxy becomes 1.
        EXPECT_EQ(S_OK, cfg->put_UseFTPProxy(1));
        const std::string after = ReadBytes(xml);
        EXPECT_NE(std::string::npos, after.find(Element("ProxyPort", "0"))) << after;
        EXPECT_NE(std::string::npos, after.find(Element("UseProxy", "1"))) << after;
    }
}

TEST_F(XmlMembersTest, MissingFileLeavesPresetsAndIsNeverWritten) {
    // No settings file exists in the fresh folder. Every getter then reports S_OK and leaves its
    // output alone, every put reports S_OK, and the file is never created.
    auto cfg = NewCfg();
    ASSERT_TRUE(cfg);
    for (const auto& c : kXmlLongs) {
        LONG v = 5;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(&v));
        EXPECT_EQ(5, v);
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(1));
    }
    for (const auto& c : kXmlStrings) {
        BSTR preset = ::SysAllocString(L"preset");
        BSTR v = preset;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(&v));
        // The same pointer comes back, so the getter allocated nothing and only preset has to be
        // freed.
        EXPECT_EQ(preset, v);
        ::SysFreeString(preset);
        raii::Bstr in(L"x");
        EXPECT_EQ(S_OK, (cfg.get()->*c.put)(in.get()));
    }
    raii::Variant urls;
    EXPECT_EQ(S_OK, cfg->get_UpdateURLs(urls.get()));
    EXPECT_TRUE(ArrayStrings(*urls.get()).empty());
    raii::Variant put;
    MakeBstrArray({L"http://x/"}, put.get());
    EXPECT_EQ(S_OK, cfg->put_UpdateURLs(*put.get()));
    EXPECT_FALSE(FileExists(xml));
}

TEST_F(XmlMembersTest, DamagedFileIsLeftUntouched) {
    // The inputs are an unclosed element, two root elements, text that is not XML, an empty file
    // and a bare UTF-16 mark with nothing after it. For each one nothing is read, so 9 stays, and
    // no put changes the bytes.
    const std::string damaged[] = {
        "<Settings><Required></Settings>",
        "<Settings/><Second/>",
        "not xml at all",
        "",
        std::string("\xFF\xFE", 2),
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        auto cfg = Create(text);
        LONG v = 9;
        cfg->get_UseFTPProxy(&v);
        EXPECT_EQ(9, v);
        cfg->put_UseFTPProxy(1);
        raii::Variant put;
        MakeBstrArray({L"http://x/"}, put.get());
        cfg->put_UpdateURLs(*put.get());
        EXPECT_EQ(text, ReadBytes(xml));
    }
}

TEST_F(XmlMembersTest, CreationRewritesTheFileWithoutByteOrderMark) {
    const std::string plain = SampleXml();
    // UTF-8 with its mark: written back without it.
    auto a = Create("\xEF\xBB\xBF" + plain);
    // Releasing the object is not what writes the file, because creation already did; the file
    // begins with "<?xml", so the three mark bytes were dropped while the content was kept.
    a.reset();
    std::string written = ReadBytes(xml);
    EXPECT_EQ(0u, written.find("<?xml"));
    EXPECT_NE(std::string::npos, written.find("<SelfRegion>"));

    // UTF-16LE with its mark: written back as UTF-8 without a mark.
    std::wstring wide = L"<?xml version=\"1.0\" encoding=\"utf-16\"?><Settings><Auxiliary><ConnectionSettings>"
                        L"<ProxySettings><ProxyUrl>\x00E9t\x00E9</ProxyUrl><ProxyPort>21</ProxyPort></ProxySettings>"
                        L"</ConnectionSettings></Auxiliary></Settings>";
    // UTF-16LE is built by hand with the mark first, then the low byte and the high byte of each
    // character. This relies on every character here fitting in 16 bits.
    std::string utf16("\xFF\xFE", 2);
    for (wchar_t ch : wide) {
        utf16 += static_cast<char>(ch & 0xFF);
        utf16 += static_cast<char>(ch >> 8);
    }
    auto b = Create(utf16);
    LONG port = 0;
    b->get_FTPProxyPort(&port);
    EXPECT_EQ(21, port);
    raii::Bstr url;
    b->get_FTPProxyAddress(url.put());
    EXPECT_STREQ(L"\x00E9t\x00E9", url.get());
    written = ReadBytes(xml);
    EXPECT_EQ(0u, written.find("<?xml"));
    // The non-ASCII characters are written back as UTF-8, and the mark and the utf-16 declaration
    // do not lead the file.
    EXPECT_NE(std::string::npos, written.find("<ProxyUrl>\xC3\xA9t\xC3\xA9</ProxyUrl>"));

    // Without a mark and unchanged: the same bytes again (the file is still written).
    std::string noRegion = Replace(plain, "      <SelfRegion></SelfRegion>\r\n", "");
    noRegion = Replace(noRegion, "<ProductSettings>", "<ProductSettingsX>");
    noRegion = Replace(noRegion, "</ProductSettings>", "</ProductSettingsX>");
    ASSERT_TRUE(WriteBytes(xml, noRegion));
    // A fixed old write time is set with no sharing, then the object is created. Equal bytes
    // together with a changed write time prove the file was written even though nothing in it
    // changed.
    HANDLE h = ::CreateFileA(xml.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME old = {0, 0x01000000};
    ::SetFileTime(h, nullptr, nullptr, &old);
    ::CloseHandle(h);
    auto c = NewCfg();
    EXPECT_EQ(noRegion, ReadBytes(xml));
    FILETIME now = WriteTime(xml);
    EXPECT_NE(0, ::CompareFileTime(&old, &now));
}

TEST_F(XmlMembersTest, SelfRegionIsFilledWithTheCountryCode) {
    char country[16] = {};
    ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, sizeof country);
    // The country code is cut to at most three characters. The assert stops the test when the
    // locale gives no code, since every check below would then prove nothing.
    country[3] = '\0';
    ASSERT_NE('\0', country[0]);

    auto a = Create(SampleXml());   // empty element
    EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element("SelfRegion", country)));

    // Missing: added as the last child of ProductSettings.
    Create(Replace(SampleXml(), "      <SelfRegion></SelfRegion>\r\n", ""));
    std::string text = ReadBytes(xml);
    size_t region = text.find(Element("SelfRegion", country));
    ASSERT_NE(std::string::npos, region) << text;
    // The filled element must lie after ProductName and before the closing ProductSettings tag,
    // that is, as the last child.
    EXPECT_GT(region, text.find("<ProductName>"));
    EXPECT_LT(region, text.find("</ProductSettings>"));

    // An empty element written as "<SelfRegion/>" is filled too.
    Create(Replace(SampleXml(), "<SelfRegion></SelfRegion>", "<SelfRegion/>"));
    EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element("SelfRegion", country)));

    // A region already set stays.
    Create(Replace(SampleXml(), "<SelfRegion></SelfRegion>", "<SelfRegion>ZZ</SelfRegion>"));
    // An existing value is not replaced by the locale's code.
    EXPECT_NE(std::string::npos, ReadBytes(xml).find("<SelfRegion>ZZ</SelfRegion>"));
}

TEST_F(XmlMembersTest, UpdateUrlsGetSkipsEmptyEntries) {
    // An empty self-closed Url, an empty Url pair, a sibling that is not a Url and a Url holding
    // an escaped ampersand are put between the list's entries.
    std::string text = Replace(SampleXml(), "        <Url>http://two.example/upd</Url>\r\n",
                               "        <Url/>\r\n        <Url></Url>\r\n        <Note>n</Note>\r\n"
                               "        <Url>http://two.example/upd?a=1&amp;b=2</Url>\r\n");
    auto cfg = Create(text);
    raii::Variant v;
    ASSERT_EQ(S_OK, cfg->get_UpdateURLs(v.get()));
    auto urls = ArrayStrings(*v.get());
    // Both empty entries are skipped, the Note is not counted, and &amp; is decoded, leaving two
    // URLs.
    ASSERT_EQ(2u, urls.size());
    EXPECT_EQ(L"http://one.example/upd", urls[0]);
    EXPECT_EQ(L"http://two.example/upd?a=1&b=2", urls[1]);

    raii::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IDispatch, disp.put_void()));
    // Late-bound callers get the same list form: an array of strings.
    raii::Variant byName;
    ASSERT_EQ(S_OK, DispGet(disp.get(), L"UpdateURLs", byName.get()));
    EXPECT_EQ(urls, ArrayStrings(*byName.get()));
}

TEST_F(XmlMembersTest, UpdateUrlsPutReplacesTheList) {
    auto cfg = Create(SampleXml());
    // An array of strings, the second empty: two Url children in order.
    raii::Variant three;
    // The empty second string is dropped, so only two Url children are written, in the order
    // given.
    MakeBstrArray({L"http://a.example/", L"", L"http://c.example/?x=1&y=2"}, three.get());
    EXPECT_EQ(S_OK, cfg->put_UpdateURLs(*three.get()));
    std::string text = ReadBytes(xml);
    // The sample's URLs are gone, so the put replaced the list and did not append to it.
    EXPECT_EQ(std::string::npos, text.find("one.example"));
    size_t a = text.find(Element("Url", "http://a.example/"));
    size_t c = text.find(Element("Url", "http://c.example/?x=1&amp;y=2"));
    ASSERT_NE(std::string::npos, a) << text;
    ASSERT_NE(std::string::npos, c) << text;
    EXPECT_LT(a, c);
    // Neither empty form appears, so an empty string produces no element at all.
    EXPECT_EQ(std::string::npos, text.find("<Url></Url>"));
    EXPECT_EQ(std::string::npos, text.find("<Url/>"));
    raii::Variant back;
    cfg->get_UpdateURLs(back.get());
    EXPECT_EQ((std::vector<std::wstring>{L"http://a.example/", L"http://c.example/?x=1&y=2"}), ArrayStrings(*back.get()));

    // What script clients pass: an array of variants holding strings.
    raii::Variant variants;
    MakeVariantArray({L"http://v1.example/", L"http://v2.example/"}, variants.get());
    raii::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, cfg->QueryInterface(IID_IDispatch, disp.put_void()));
    EXPECT_EQ(S_OK, DispPut(disp.get(), L"UpdateURLs", *variants.get()));
    cfg->get_UpdateURLs(back.get());
    EXPECT_EQ((std::vector<std::wstring>{L"http://v1.example/", L"http://v2.example/"}), ArrayStrings(*back.get()));

    // ... and the same by reference, as a script passes a variable.
    raii::Variant byRefTarget;
    MakeVariantArray({L"http://r.example/"}, byRefTarget.get());
    VARIANT byRef;
    ::VariantInit(&byRef);
    // The put must follow the reference to the variant that holds the array.
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = byRefTarget.get();
    EXPECT_EQ(S_OK, cfg->put_UpdateURLs(byRef));
    cfg->get_UpdateURLs(back.get());
    EXPECT_EQ((std::vector<std::wstring>{L"http://r.example/"}), ArrayStrings(*back.get()));

    // An empty array removes every Url and saves.
    raii::Variant empty;
    // With zero elements every Url is removed, but the UpdateSrvUrls container stays and the file
    // is still saved.
    MakeBstrArray({}, empty.get());
    EXPECT_EQ(S_OK, cfg->put_UpdateURLs(*empty.get()));
    EXPECT_EQ(std::string::npos, ReadBytes(xml).find("<Url>"));
    EXPECT_NE(std::string::npos, ReadBytes(xml).find("UpdateSrvUrls"));
}

// Replacing a long list costs time in proportion to its length: 20,000
// sources replaced by 2 take about as long as putting them did.
TEST_F(XmlMembersTest, ReplacingALongUrlListIsLinear) {
    auto cfg = Create(SampleXml());
    std::vector<std::wstring> many;
    for (int i = 0; i < 20000; ++i) many.push_back(L"http://mirror" + std::to_wstring(i) + L".example/upd");
    raii::Variant list, two;
    MakeBstrArray(many, list.get());
    MakeBstrArray({L"http://a.example/", L"http://b.example/"}, two.get());
    ULONGLONG start = ::GetTickCount64();
    ASSERT_EQ(S_OK, cfg->put_UpdateURLs(*list.get()));
    // The put's time is used only in the failure message; the bound below is a fixed 2000 ms and
    // does not depend on it.
    const ULONGLONG put = ::GetTickCount64() - start;
    raii::Variant back;
    cfg->get_UpdateURLs(back.get());
    EXPECT_EQ(many, ArrayStrings(*back.get()));

    start = ::GetTickCount64();
    ASSERT_EQ(S_OK, cfg->put_UpdateURLs(*two.get()));
    const ULONGLONG replace = ::GetTickCount64() - start;
    cfg->get_UpdateURLs(back.get());
    EXPECT_EQ((std::vector<std::wstring>{L"http://a.example/", L"http://b.example/"}), ArrayStrings(*back.get()));
    EXPECT_EQ(std::string::npos, ReadBytes(xml).find("mirror"));
    // The quadratic removal took seconds here; a linear one takes about what the put took.
    EXPECT_LT(replace, 2000u) << "put " << put << " ms";
}

TEST_F(XmlMembersTest, UpdateUrlsPutIgnoresWhatIsNoStringArray) {
    auto cfg = Create(SampleXml());
    const std::string before = ReadBytes(xml);
    // The five inputs are empty, a single string that is not an array, a number, a numeric array
    // and a variant array with a number in it. Each put reports S_OK and leaves the file bytes
    // exactly as they were.
    std::vector<raii::Variant> odd(5);
    odd[0]->vt = VT_EMPTY;
    odd[1]->vt = VT_BSTR;
    odd[1]->bstrVal = ::SysAllocString(L"http://single.example/");
    odd[2]->vt = VT_I4;
    odd[2]->lVal = 3;
    odd[3]->vt = VT_ARRAY | VT_I4;
    odd[3]->parray = ::SafeArrayCreateVector(VT_I4, 0, 2);
    // A variant array with something that is no string in it.
    odd[4]->vt = VT_ARRAY | VT_VARIANT;
    // Index 0 holds a valid URL string and index 1 a number, so one element that is not a string
    // makes the whole list ignored.
    odd[4]->parray = ::SafeArrayCreateVector(VT_VARIANT, 0, 2);
    {
        LONG i = 0;
        VARIANT s;
        ::VariantInit(&s);
        s.vt = VT_BSTR;
        s.bstrVal = ::SysAllocString(L"http://ok.example/");
        ::SafeArrayPutElement(odd[4]->parray, &i, &s);
        ::VariantClear(&s);
        i = 1;
        VARIANT n;
        ::VariantInit(&n);
        n.vt = VT_I4;
        n.lVal = 1;
        ::SafeArrayPutElement(odd[4]->parray, &i, &n);
    }
    for (auto& v : odd) {
        EXPECT_EQ(S_OK, cfg->put_UpdateURLs(*v.get()));
        EXPECT_EQ(before, ReadBytes(xml));
    }
    // Two dimensions: ignored too.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    raii::Variant twoDim;
    twoDim->vt = VT_ARRAY | VT_BSTR;
    twoDim->parray = ::SafeArrayCreate(VT_BSTR, 2, bounds);
    EXPECT_EQ(S_OK, cfg->put_UpdateURLs(*twoDim.get()));
    EXPECT_EQ(before, ReadBytes(xml));
}

TEST_F(XmlMembersTest, UpdateUrlsPutKeepsOtherChildrenAndNeedsTheList) {
    // A Note sits between the second and third Url, so the list's entries are not contiguous.
    std::string text = Replace(SampleXml(), "        <Url>http://two.example/upd</Url>\r\n",
                               "        <Url>http://two.example/upd</Url>\r\n        <Note>keep</Note>\r\n"
                               "        <Url>http://three.example/</Url>\r\n");
    auto cfg = Create(text);
    raii::Variant v;
    MakeBstrArray({L"http://new1/", L"http://new2/"}, v.get());
    cfg->put_UpdateURLs(*v.get());
    std::string out = ReadBytes(xml);
    EXPECT_NE(std::string::npos, out.find("<Note>keep</Note>"));
    // The Url after the Note is removed too, so every Url goes, wherever it is.
    EXPECT_EQ(std::string::npos, out.find("three.example"));
    size_t n1 = out.find("http://new1/"), n2 = out.find("http://new2/");
    ASSERT_NE(std::string::npos, n1);
    ASSERT_NE(std::string::npos, n2);
    EXPECT_LT(n1, n2);
    // The new list follows the sibling that preceded the last removed Url.
    EXPECT_LT(out.find("<Note>keep</Note>"), n1) << out;

    // Without UpdateSrvUrls nothing changes and nothing is saved.
    std::string noList = Replace(SampleXml(), "UpdateSrvUrls>", "ServerList>");
    noList = Replace(noList, "UpdateSrvUrls>", "ServerList>");
    auto other = Create(noList);
    // The sentinel is written after creation. A put that needs the missing list must not save, or
    // the object's copy would overwrite the sentinel.
    ASSERT_TRUE(WriteBytes(xml, "sentinel"));
    other->put_UpdateURLs(*v.get());
    EXPECT_EQ("sentinel", ReadBytes(xml));
}

TEST_F(XmlMembersTest, ObjectsInOtherApartmentsAndThreads) {
    // Each caller initialises COM on its own thread and creates its own object.
    ASSERT_TRUE(WriteBytes(xml, SampleXml()));
    LONG seen = 0;
    // hr starts as a failure, so a worker that returns early when NewCfg fails also fails the S_OK
    // check.
    HRESULT hr = E_FAIL;
    std::thread worker([&] {
        raii::ComInit com(COINIT_MULTITHREADED);
        auto cfg = NewCfg();
        if (!cfg) return;
        cfg->put_FTPProxyPort(4242);
        hr = cfg->get_FTPProxyPort(&seen);
    });
    // The join comes before seen and hr, which the worker captured by reference, are read.
    worker.join();
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(4242, seen);
    EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element("ProxyPort", "4242")));
}

TEST_F(XmlMembersTest, AFullDiskLeavesTheSettingsFileWholeAndThePutFails) {
    std::string text = SampleXml();
    // The login, password and port get nonempty values, so the later checks prove that a failed
    // save wiped none of them.
    text = Replace(text, Element("ProxyLogin", ""), Element("ProxyLogin", "proxyuser"));
    text = Replace(text, Element("ProxyPassword", ""), Element("ProxyPassword", "s3cret"));
    text = Replace(text, Element("ProxyPort", "0"), Element("ProxyPort", "3128"));
    auto cfg = Create(text);
    ASSERT_TRUE(cfg);
    const std::string before = ReadBytes(xml);
    // 9000 characters, far more than the 4096 the limit below is given.
    const std::wstring longAddress(9000, L'p');
    {
        testsupport::FileSizeLimit full(4096);
        // ok() must hold first, or the failures expected below would prove nothing about a full
        // disk.
        ASSERT_TRUE(full.ok()) << full.error();
        raii::Bstr address(longAddress.c_str());
        const HRESULT put = cfg->put_FTPProxyAddress(address.get());
        EXPECT_TRUE(FAILED(put)) << std::hex << put;
        raii::Variant urls;
        MakeBstrArray({std::wstring(5000, L'u')}, urls.get());
        EXPECT_TRUE(FAILED(cfg->put_UpdateURLs(*urls.get())));
        // The failed saves left the file exactly as before, neither cut short nor emptied.
        EXPECT_EQ(before, ReadBytes(xml));
        // A new object made meanwhile (its own save fails too) reads every setting.
        auto other = NewCfg();
        ASSERT_TRUE(other);
        raii::Bstr login, password;
        LONG port = 0;
        EXPECT_EQ(S_OK, other->get_FTPProxyUsername(login.put()));
        EXPECT_EQ(S_OK, other->get_FTPProxyPassword(password.put()));
        EXPECT_EQ(S_OK, other->get_FTPProxyPort(&port));
        EXPECT_STREQ(L"proxyuser", login.get());
        EXPECT_STREQ(L"s3cret", password.get());
        EXPECT_EQ(3128, port);
        EXPECT_EQ(before, ReadBytes(xml));
    }
    // The refused value is not in the object either; with room again the
    // next put is saved, whole.
    raii::Bstr address;
    EXPECT_EQ(S_OK, cfg->get_FTPProxyAddress(address.put()));
    // The object holds the sample's empty address again, so the refused put was rolled back in
    // memory.
    EXPECT_STREQ(L"", address.get());
    raii::Bstr again(longAddress.c_str());
    EXPECT_EQ(S_OK, cfg->put_FTPProxyAddress(again.get()));
    const std::string after = ReadBytes(xml);
    EXPECT_NE(std::string::npos, after.find(Element("ProxyUrl", std::string(9000, 'p'))));
    EXPECT_NE(std::string::npos, after.find(Element("ProxyPassword", "s3cret")));
    // The closing root tag shows that the file was written whole.
    EXPECT_NE(std::string::npos, after.find("</Settings>"));
}

TEST_F(XmlMembersTest, ANulInAStringIsRefusedAsTheIniMembersRefuseIt) {
    auto cfg = Create(SampleXml());
    ASSERT_TRUE(cfg);
    const std::string before = ReadBytes(xml);
    for (const auto& c : kXmlStrings) {
        SCOPED_TRACE(Narrow(c.name));
        // The explicit length 3 keeps the NUL inside the string. The put reports E_INVALIDARG, and
        // the getter still returns the sample's empty value.
        raii::Bstr nul(L"a\0b", 3);
        EXPECT_EQ(E_INVALIDARG, (cfg.get()->*c.put)(nul.get()));
        raii::Bstr read;
        EXPECT_EQ(S_OK, (cfg.get()->*c.get)(read.put()));
        EXPECT_STREQ(L"", read.get());
    }
    // A list with a NUL in any of its strings is refused whole, whether the
    // array holds strings or variants.
    for (bool variants : {false, true}) {
        SCOPED_TRACE(variants ? "array of variants" : "array of strings");
        raii::Variant put;
        // The length 11 includes the embedded NUL. The valid first URL is refused along with it,
        // and the sample's two URLs stay.
        const std::vector<std::wstring> urls = {L"http://new.example/", std::wstring(L"http://a\0b/", 11)};
        if (variants) MakeVariantArray(urls, put.get());
        else MakeBstrArray(urls, put.get());
        EXPECT_EQ(E_INVALIDARG, cfg->put_UpdateURLs(*put.get()));
        raii::Variant got;
        EXPECT_EQ(S_OK, cfg->get_UpdateURLs(got.get()));
        EXPECT_EQ((std::vector<std::wstring>{L"http://one.example/upd", L"http://two.example/upd"}), ArrayStrings(*got.get()));
    }
    // Every refused put left the file unchanged.
    EXPECT_EQ(before, ReadBytes(xml));
}

// The settings file held by another program without sharing while an object
// is made: a brief hold is waited for and the object works as ever; one that
// outlasts the wait leaves the object without the file, and then every
// member of that file fails (nothing is written, no preset passes for the
// setting), while the ini members work and a later object reads the file.
TEST_F(XmlMembersTest, SettingsFileHeldWithoutSharingWhileTheObjectIsMade) {
    ASSERT_TRUE(WriteBytes(xml, SampleXml()));
    {
        SCOPED_TRACE("held for a moment");
        // The event is manual-reset and is set only once the holder has opened the file with no
        // sharing.
        raii::Handle held(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        std::thread holder([&] {
            raii::FileHandle f(::CreateFileA(xml.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ::SetEvent(held.get());
            // Well inside the 2 s the read waits.
            ::Sleep(200);
        });
        // The test waits until the hold has begun, so NewCfg runs while the file is locked.
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(held.get(), 30000)) << "the holder did not open the file";
        auto cfg = NewCfg();
        holder.join();
        ASSERT_TRUE(cfg);
        EXPECT_EQ(S_OK, cfg->put_FTPProxyPort(8080));
        LONG port = 0;
        EXPECT_EQ(S_OK, cfg->get_FTPProxyPort(&port));
        EXPECT_EQ(8080, port);
        EXPECT_NE(std::string::npos, ReadBytes(xml).find(Element("ProxyPort", "8080")));
    }
    const std::string before = ReadBytes(xml);
    // Every XML member of the object made past the wait must report this error.
    const HRESULT sharing = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    raii::ComPtr<IOrvaneAVCfg> cfg;
    {
        SCOPED_TRACE("held past the wait");
        // The handle stays open for the whole of NewCfg and closes only when this block ends.
        raii::FileHandle f(::CreateFileA(xml.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(f);
        cfg = NewCfg();
        ASSERT_TRUE(cfg);
    }
    // The file is free again; the object still has no copy of it.
    for (const auto& c : kXmlLongs) {
        SCOPED_TRACE(Narrow(c.name));
        LONG v = 5;
        // The error comes with the output untouched, so no preset passes for a value read from the
        // file.
        EXPECT_EQ(sharing, (cfg.get()->*c.get)(&v));
        EXPECT_EQ(5, v);
        EXPECT_EQ(sharing, (cfg.get()->*c.put)(1));
    }
    for (const auto& c : kXmlStrings) {
        SCOPED_TRACE(Narrow(c.name));
        BSTR preset = ::SysAllocString(L"preset");
        BSTR v = preset;
        EXPECT_EQ(sharing, (cfg.get()->*c.get)(&v));
        EXPECT_EQ(preset, v);
        ::SysFreeString(preset);
        raii::Bstr in(L"x");
        EXPECT_EQ(sharing, (cfg.get()->*c.put)(in.get()));
    }
    raii::Variant urls;
    EXPECT_EQ(sharing, cfg->get_UpdateURLs(urls.get()));
    // The failed getter leaves the variant empty and not as an empty array.
    EXPECT_EQ(VT_EMPTY, urls.get()->vt);
    raii::Variant put;
    MakeBstrArray({L"http://x/"}, put.get());
    EXPECT_EQ(sharing, cfg->put_UpdateURLs(*put.get()));
    EXPECT_EQ(before, ReadBytes(xml));
    // The ini file is another file: its members work.
    EXPECT_EQ(S_OK, cfg->put_HTTPProxyPort(3128));
    // IniRaw reads the stored text, so the port is checked in the ini file as written.
    EXPECT_EQ("3128", IniRaw(folder + "\\AntiVirus.ini", "HTTP", "ProxyPort"));
    // Releasing this object lets the next one be made with no earlier object still alive.
    cfg.reset();

    auto later = NewCfg();
    ASSERT_TRUE(later);
    LONG port = 0;
    EXPECT_EQ(S_OK, later->get_FTPProxyPort(&port));
    // 8080 was saved in the first block, and a later object made with the file free reads it.
    EXPECT_EQ(8080, port);
}
