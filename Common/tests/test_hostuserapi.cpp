// The host user-API loader against the stand-in libraries DORodo*.dll of the
// bin folder, with the real registry and ini files of the scratch prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "HostUserApi.h"
#include "Raii.h"

namespace {

// The registry path under HKEY_LOCAL_MACHINE where the loader reads AppPath and IniPath. The
// fixture deletes it before and after each test.
const char* const kHostKey = "Software\\Orvane Technologies\\Quillmar";

// Stores a REG_SZ value whose size includes the terminator. An ASSERT failure here only returns
// from this helper; the calling test goes on.
void SetHostValue(const char* name, const std::string& value)
{
    raii::RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHostKey, 0, nullptr, 0, KEY_WRITE,
                                             nullptr, key.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.get(), name, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>(value.size() + 1)));
}

// Makes the key with no values, which tells the "no key" case apart from the "key without values"
// cases.
void CreateHostKey()
{
    raii::RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHostKey, 0, nullptr, 0, KEY_WRITE,
                                             nullptr, key.put(), nullptr));
}

// GetModuleFileNameA returns the number of characters copied, 0 on failure, which gives an empty
// string.
std::string ModulePath(HMODULE module)
{
    char path[MAX_PATH] = "";
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, n);
}

// Paths are compared without regard to case, because the module path may differ in case from the
// built one.
bool SamePath(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// Watches this process for the loader's "Fatal Error" box, records its texts
// and presses OK, so a box never blocks a test.
class ErrorBoxWatcher {
public:
    // thread_ is declared last, so stop_, seen_ and texts_ are set up before Run starts reading
    // them.
    ErrorBoxWatcher() : thread_([this] { Run(); }) {}
    ~ErrorBoxWatcher() { Stop(); }
    void Stop()
    {
        // Stop joins the thread, so texts_ can be read afterwards without a race. A second call
        // does nothing, since the thread is no longer joinable.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Seen() const { return seen_; }
    const std::vector<std::string>& Texts() const { return texts_; }
    bool HasText(const std::string& t) const
    {
        for (const auto& s : texts_)
            if (s == t)
                return true;
        return false;
    }

private:
    // Enumeration callback. The LPARAM carries the vector, and only non-empty texts are kept.
    static BOOL CALLBACK Child(HWND hwnd, LPARAM param)
    {
        // Read without a message: the box's thread may be the one joining.
        const std::string text = testsupport::WindowText(hwnd);
        if (!text.empty())
            reinterpret_cast<std::vector<std::string>*>(param)->push_back(text);
        return TRUE;
    }
    void Run()
    {
        while (!stop_) {
            // "#32770" is the system dialog class that message boxes use. The process check
            // ignores boxes of the same title from other programs.
            HWND box = FindWindowA("#32770", "Fatal Error");
            if (box) {
                DWORD pid = 0;
                GetWindowThreadProcessId(box, &pid);
                if (pid == GetCurrentProcessId()) {
                    seen_ = true;
                    // The box is found by its title, which its set-up puts
                    // in just before its text: a watcher that reads at once
                    // can meet a box without its text yet (seen once on a
                    // loaded machine). Its texts are read once it is shown,
                    // which the set-up ends with (bounded).
                    for (int i = 0; i < 1000 && IsWindow(box) && !IsWindowVisible(box); ++i)
                        Sleep(10);
                    EnumChildWindows(box, Child, reinterpret_cast<LPARAM>(&texts_));
                    // Posting, rather than sending, pressing OK keeps the watcher from blocking on
                    // the box's thread.
                    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                    // Wait (bounded) for the box to go before looking again.
                    for (int i = 0; i < 200 && IsWindow(box); ++i)
                        Sleep(10);
                }
            }
            // Polls every 10 ms until Stop is called.
            Sleep(10);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    // Written only by the watcher thread. Tests read it after Stop has joined that thread.
    std::vector<std::string> texts_;
    std::thread thread_;
};

// Fixture with no host key and a new scratch folder. QM_USERAPI_RECORD points the loaded library
// at a record file, which Calls reads back.
class HostUserApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kHostKey);
        scratch_ = doubles::ScratchFolder("hostuserapi");
        record_ = scratch_ + "\\calls.txt";
        ini_ = scratch_ + "\\quillmar.ini";
        SetEnvironmentVariableA("QM_USERAPI_RECORD", record_.c_str());
        SetEnvironmentVariableA("QM_USERAPI_SETTINGS", nullptr);
    }
    void TearDown() override
    {
        // Unloading here means each test starts with no library bound.
        UnloadHostUserApi();
        SetEnvironmentVariableA("QM_USERAPI_RECORD", nullptr);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kHostKey);
    }
    // A host installed in the bin folder, whose ini file names the library type.
    void InstallHost(const char* userDllType)
    {
        // AppPath points at the bin folder holding the DORodo libraries, and IniPath at the
        // scratch ini.
        SetHostValue("AppPath", doubles::BinFolder());
        SetHostValue("IniPath", ini_);
        // Without a type, a domain name is still written, so the ini exists and QM_GetStringKey
        // has a setting to read.
        if (userDllType)
            WritePrivateProfileStringA("Advanced", "UserDllType", userDllType, ini_.c_str());
        else
            WritePrivateProfileStringA("Domain", "DomainName", "example.test", ini_.c_str());
    }
    std::vector<std::string> Calls() { return doubles::ReadRecordLines(record_); }

    std::string scratch_, record_, ini_;
};

// Failures in the registry part of the lookup: the result, the error code and,
// with error boxes on, the box's exact text.
struct LookupFailure {
    const char* name;
    bool createKey;
    const char* appPath;  // null: value absent
    const char* iniPath;  // null: value absent
    // The error code expected in the loader's output argument.
    DWORD error;
    // The start of the box text; the test adds the key path to it.
    const char* boxText;
};

TEST_F(HostUserApiTest, RegistryFailuresGiveTheirErrorCodeAndBoxText)
{
    const std::string key = kHostKey;
    const std::string bin = doubles::BinFolder();
    // "BIN" stands for the real bin folder, filled in below. An empty value gives error 0, because
    // the read itself succeeded.
    const LookupFailure cases[] = {
        {"no key", false, nullptr, nullptr, ERROR_FILE_NOT_FOUND, "Err: 2, Can't open registry for key: "},
        {"no AppPath", true, nullptr, "x.ini", ERROR_FILE_NOT_FOUND, "Err: 2, Can't open registry for key: "},
        {"empty AppPath", true, "", "x.ini", 0, "Err: 0, Can't get AppPath value from key: "},
        {"no IniPath", true, "BIN", nullptr, ERROR_FILE_NOT_FOUND, "Err: 2, Can't get IniPath value from key: "},
        {"empty IniPath", true, "BIN", "", 0, "Err: 0, Can't get IniPath value from key: "},
    };
    for (const auto& c : cases) {
        for (bool showErrors : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (showErrors ? " with boxes" : " without boxes"));
            // Each pass starts from a deleted key, since the previous pass left values behind.
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, kHostKey);
            if (c.createKey)
                CreateHostKey();
            if (c.appPath)
                SetHostValue("AppPath", std::string(c.appPath) == "BIN" ? bin : c.appPath);
            if (c.iniPath)
                SetHostValue("IniPath", c.iniPath);

            ErrorBoxWatcher watcher;
            // Seeding 12345 shows the loader always writes the error code.
            DWORD error = 12345;
            // The last argument turns error boxes on, and the watcher presses OK on any box that
            // appears.
            EXPECT_FALSE(LoadHostUserApi(error, nullptr, false, true, showErrors));
            // Stopping first makes Seen and the texts final before they are checked.
            watcher.Stop();
            EXPECT_EQ(c.error, error);
            EXPECT_EQ(nullptr, HostUserApi().module);
            EXPECT_EQ(nullptr, HostUserApi().QM_PostAppMessage);
            EXPECT_EQ(showErrors, watcher.Seen());
            if (showErrors) {
                EXPECT_TRUE(watcher.HasText(c.boxText + key)) << "box texts: " << watcher.Texts().size();
            }
        }
    }
}

TEST_F(HostUserApiTest, WithoutUserDllTypeLoadsDORodoFromTheHostFolder)
{
    InstallHost(nullptr);
    DWORD error = 77;
    ASSERT_TRUE(LoadHostUserApi(error, nullptr, false, false, false));
    EXPECT_EQ(0u, error);
    ASSERT_NE(nullptr, HostUserApi().module);
    // With no UserDllType, the library is DORodo.dll in the AppPath folder.
    EXPECT_TRUE(SamePath(doubles::BinFolder() + "\\DORodo.dll", ModulePath(HostUserApi().module)));
    EXPECT_NE(nullptr, HostUserApi().QM_GetStringKey);
    EXPECT_NE(nullptr, HostUserApi().QM_PostAppMessage);
    EXPECT_NE(nullptr, HostUserApi().QM_ReloadUsers);
    // Reloading is off here, so the record file stays empty.
    EXPECT_TRUE(Calls().empty()) << "loading alone calls nothing";
}

TEST_F(HostUserApiTest, UserDllTypeNamesTheLibrary)
{
    InstallHost("NoPost");
    DWORD error = 77;
    ASSERT_TRUE(LoadHostUserApi(error, nullptr, false, true, false));
    EXPECT_EQ(0u, error);
    // The type is inserted into the name: "NoPost" gives DORodoNoPost.dll.
    EXPECT_TRUE(SamePath(doubles::BinFolder() + "\\DORodoNoPost.dll", ModulePath(HostUserApi().module)));
    EXPECT_NE(nullptr, HostUserApi().QM_GetStringKey);
    EXPECT_EQ(nullptr, HostUserApi().QM_PostAppMessage) << "partial table: the missing one stays null";
    EXPECT_NE(nullptr, HostUserApi().QM_ReloadUsers);
}

TEST_F(HostUserApiTest, MissingEntryPointWithoutPartialLoadingFreesTheLibrary)
{
    InstallHost("NoKey");
    DWORD error = 77;
    // Partial loading is off here, so a missing entry point refuses the whole library and gives
    // error 1.
    EXPECT_FALSE(LoadHostUserApi(error, nullptr, true, false, true));
    EXPECT_EQ(1u, error);
    EXPECT_EQ(nullptr, HostUserApi().module);
    EXPECT_EQ(nullptr, GetModuleHandleA("DORodoNoKey.dll")) << "the refused library stays loaded";
    EXPECT_TRUE(Calls().empty()) << "a refused library gets no reload call";
    // Nothing was bound, so unloading reports false.
    EXPECT_FALSE(UnloadHostUserApi());
}

TEST_F(HostUserApiTest, AbsentLibraryGivesTheLoadersError)
{
    InstallHost("Absent");
    ErrorBoxWatcher watcher;
    DWORD error = 0;
    EXPECT_FALSE(LoadHostUserApi(error, nullptr, false, true, true));
    watcher.Stop();
    // The error is the system's error for the failed library load. No box is shown even with boxes
    // on.
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), error);
    EXPECT_FALSE(watcher.Seen()) << "a library that does not load shows no box";
    EXPECT_EQ(nullptr, HostUserApi().module);
    EXPECT_EQ(nullptr, HostUserApi().QM_GetStringKey);
}

TEST_F(HostUserApiTest, GivenPathSkipsRegistryAndIni)
{
    // No host key at all: the given path is all the loader needs.
    DWORD error = 77;
    std::string path = doubles::BinFolder() + "\\DORodoNoPost.dll";
    // A given path is used as it is, with no registry key present.
    ASSERT_TRUE(LoadHostUserApi(error, path.c_str(), false, true, false));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(SamePath(path, ModulePath(HostUserApi().module)));
    ASSERT_TRUE(UnloadHostUserApi());

    std::string missing = scratch_ + "\\DORodo.dll";
    EXPECT_FALSE(LoadHostUserApi(error, missing.c_str(), false, true, false));
    // The scratch folder has no such library, so loading it fails with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), error);
}

TEST_F(HostUserApiTest, ReloadUsersOnlyOnRequest)
{
    InstallHost(nullptr);
    // This form of the call has no error argument. The second argument asks for the single
    // QM_ReloadUsers call.
    ASSERT_TRUE(LoadHostUserApi(nullptr, false, true, false));
    EXPECT_TRUE(Calls().empty());
    ASSERT_TRUE(UnloadHostUserApi());
    ASSERT_TRUE(LoadHostUserApi(nullptr, true, true, false));
    EXPECT_EQ(std::vector<std::string>{"QM_ReloadUsers"}, Calls());
}

TEST_F(HostUserApiTest, CallsThroughTheTableReachTheHost)
{
    InstallHost(nullptr);
    ASSERT_TRUE(LoadHostUserApi(nullptr, false, true, false));
    const HostUserApiTable& api = HostUserApi();

    char buffer[256];
    memset(buffer, 'x', sizeof buffer);
    // Each call is written to the record as its name and arguments, separated by tabs, in the form
    // the expected lines below show.
    api.QM_GetStringKey("Domain", "DomainName", "", buffer, 255, 0);
    EXPECT_STREQ("example.test", buffer);
    api.QM_GetStringKey("Domain", "DomainIP", "127.0.0.1", buffer, 255, 0);
    EXPECT_STREQ("127.0.0.1", buffer) << "a setting the host lacks gives the default";
    api.QM_PostAppMessage(941, 24, 0);

    std::vector<std::string> expected = {
        "QM_GetStringKey\tDomain\tDomainName\t\t255\t0",
        "QM_GetStringKey\tDomain\tDomainIP\t127.0.0.1\t255\t0",
        "QM_PostAppMessage\t941\t24\t0",
    };
    EXPECT_EQ(expected, Calls());
}

TEST_F(HostUserApiTest, UnloadFreesTheLibraryOnce)
{
    EXPECT_FALSE(UnloadHostUserApi()) << "nothing loaded";
    InstallHost(nullptr);
    ASSERT_TRUE(LoadHostUserApi(nullptr, false, false, false));
    ASSERT_NE(nullptr, GetModuleHandleA("DORodo.dll"));
    PFN_QM_PostAppMessage post = HostUserApi().QM_PostAppMessage;
    EXPECT_TRUE(UnloadHostUserApi());
    EXPECT_EQ(nullptr, HostUserApi().module);
    EXPECT_EQ(nullptr, GetModuleHandleA("DORodo.dll"));
    // Unloading clears only the module; the function pointers keep pointing into the freed library
    // and must not be called.
    EXPECT_EQ(post, HostUserApi().QM_PostAppMessage) << "pointers keep their values";
    EXPECT_FALSE(UnloadHostUserApi());
}

TEST_F(HostUserApiTest, FailedLoadAfterAnEarlierLoadLeavesNothingBound)
{
    InstallHost(nullptr);
    ASSERT_TRUE(LoadHostUserApi(nullptr, false, true, false));
    ASSERT_TRUE(UnloadHostUserApi());
    WritePrivateProfileStringA("Advanced", "UserDllType", "Absent", ini_.c_str());
    // A failed load clears the pointers that the earlier load left behind.
    EXPECT_FALSE(LoadHostUserApi(nullptr, false, true, false));
    EXPECT_EQ(nullptr, HostUserApi().QM_PostAppMessage);
    EXPECT_EQ(nullptr, HostUserApi().QM_GetStringKey);
}

TEST_F(HostUserApiTest, ReadHostValuesStayInsideTheBuffer)
{
    char buffer[300];
    memset(buffer, 'x', sizeof buffer);
    // The form without a size reads at most 254 bytes, so 253 characters plus the terminator just
    // fit.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadHostAppPath(kHostKey, buffer));
    EXPECT_EQ('\0', buffer[0]) << "the buffer is emptied first";

    const std::string fits(253, 'a');
    SetHostValue("AppPath", fits);
    SetHostValue("IniPath", "c:\\host\\quillmar.ini");
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ERROR_SUCCESS, ReadHostAppPath(kHostKey, buffer));
    EXPECT_EQ(fits, std::string(buffer));
    EXPECT_EQ(ERROR_SUCCESS, ReadHostIniPath(kHostKey, buffer));
    EXPECT_STREQ("c:\\host\\quillmar.ini", buffer);

    // 254 characters and the terminator exceed the 254 bytes read.
    SetHostValue("AppPath", std::string(254, 'b'));
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ERROR_MORE_DATA, ReadHostAppPath(kHostKey, buffer));
    EXPECT_EQ('\0', buffer[0]);
    // Byte 255 keeps its 'x', so nothing was written past the first 255 bytes.
    EXPECT_EQ('x', buffer[255]) << "written past the 255-byte buffer";

    // A smaller buffer is never overrun.
    SetHostValue("AppPath", "c:\\q\\app");
    char small[6];
    memset(small, 'x', sizeof small);
    // The form with a size keeps within that size and still leaves an empty string.
    EXPECT_EQ(ERROR_MORE_DATA, ReadHostAppPath(kHostKey, small, sizeof small));
    EXPECT_EQ('\0', small[0]);
}

} // namespace
