// The proxy part of the SDK's connection string, read from a registered
// configuration server (Corvastel.dll) in this test's prefix.
#include "PluginFixture.h"

#include <thread>

#include "DoubleProcess.h"
#include "Raii.h"
#include "Registry.h"

using namespace bt;

namespace {

int RunWait(const std::string& commandLine)
{
    // The command line is copied into a writable, null-terminated buffer because CreateProcessA
    // takes a non-const one.
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    // The code stays -1 both when the process cannot start and when it does not end within 60 s.
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// The seven values go into the ProxySettings element in this order, inserted as given.
std::string Xml(const char* use, const char* url, const char* port, const char* auth, const char* login,
                const char* password, const char* ntlm)
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Settings>\r\n  <Auxiliary>\r\n"
                       "    <ConnectionSettings>\r\n      <ProxySettings>\r\n") +
           "        <UseProxy>" + use + "</UseProxy>\r\n        <ProxyUrl>" + url + "</ProxyUrl>\r\n" +
           "        <ProxyPort>" + port + "</ProxyPort>\r\n" +
           "        <ProxyRequiresAuthorization>" + auth + "</ProxyRequiresAuthorization>\r\n" +
           "        <ProxyLogin>" + login + "</ProxyLogin>\r\n        <ProxyPassword>" + password + "</ProxyPassword>\r\n" +
           "        <NtlmAuthorization>" + ntlm + "</NtlmAuthorization>\r\n" +
           "      </ProxySettings>\r\n    </ConnectionSettings>\r\n  </Auxiliary>\r\n</Settings>\r\n";
}

std::string ProxyPart(const std::string& connection)
{
    size_t at = connection.find(";ProxyAccess=");
    // This keeps everything from ";ProxyAccess=" to the end, or gives an empty string when no
    // proxy part was sent, so "no proxy" compares equal to "".
    return at == std::string::npos ? std::string() : connection.substr(at);
}

}  // namespace

TEST_F(PluginTest, ProxySettingsFromTheConfigurationServer)
{
    const std::string dll = BinDir() + "\\Corvastel.dll";
    const std::string common = doubles::ScratchFolder("common");
    // The configuration files below are written into this scratch folder, which the registry value
    // names as the common files path.
    ASSERT_TRUE(RegSetString(nullptr, "CommonFilesPath", common.c_str(), "SOFTWARE\\Orvane Technologies\\AntiVirus"));

    // Not registered: the plug-in starts without a proxy.
    RunWait("regsvr32.exe /s /u \"" + dll + "\"");
    // This settings file has the proxy switched on, so the empty proxy part expected below comes
    // from the server being unregistered.
    WriteFileBytes(common + "\\pelvaror.xml", Xml("1", "proxy.example", "3128", "1", "user", "pw", "0"));
    ASSERT_TRUE(LoadPlugin());
    Start(1);
    EXPECT_EQ("", ProxyPart(sdk_.LastConnection()));
    Stop();
    plugin_.Unload();

    // Registration must succeed, with exit code 0, before any case runs.
    ASSERT_EQ(0, RunWait("regsvr32.exe /s \"" + dll + "\""));
    // As the table shows, UseProxyAuth=No gives NoAuth with empty credentials whatever the XML
    // holds. With Yes, NtlmAuthorization 1 gives NTLM. With Yes, ProxyRequiresAuthorization 1 and
    // NtlmAuthorization 0 give Basic with the login and password. With Yes and
    // ProxyRequiresAuthorization 0, the result is NoAuth. An empty address or UseProxy 0 sends no
    // proxy part at all.
    const struct {
        const char* name;
        const char* httpAuth;   // AntiVirus.ini [HTTP] UseProxyAuth
        std::string xml;
        const char* part;
    } cases[] = {
        {"no authentication", "No", Xml("1", "proxy.example", "3128", "1", "user", "pw", "1"),
         ";ProxyAccess=1;ProxyServerAddress=proxy.example;ProxyPort=3128;UseProxyAuth=NoAuth;ProxyUserName=;ProxyPassword="},
        {"NTLM", "Yes", Xml("1", "proxy.example", "8080", "1", "user", "pw", "1"),
         ";ProxyAccess=1;ProxyServerAddress=proxy.example;ProxyPort=8080;UseProxyAuth=NTLM;ProxyUserName=;ProxyPassword="},
        {"Basic", "Yes", Xml("1", "proxy.example", "8080", "1", "user", "secret", "0"),
         ";ProxyAccess=1;ProxyServerAddress=proxy.example;ProxyPort=8080;UseProxyAuth=Basic;ProxyUserName=user;ProxyPassword=secret"},
        {"HTTP authentication without the FTP one", "Yes", Xml("1", "proxy.example", "80", "0", "user", "pw", "0"),
         ";ProxyAccess=1;ProxyServerAddress=proxy.example;ProxyPort=80;UseProxyAuth=NoAuth;ProxyUserName=;ProxyPassword="},
        {"switched on without an address", "No", Xml("1", "", "3128", "0", "", "", "0"), ""},
        {"switched off", "No", Xml("0", "proxy.example", "3128", "0", "", "", "0"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(common + "\\pelvaror.xml", c.xml);
        WriteFileBytes(common + "\\AntiVirus.ini", std::string("[HTTP]\r\nUseProxyAuth=") + c.httpAuth + "\r\n");
        // Resetting the SDK double before each load makes LastConnection this round's.
        sdk_.Reset();
        ASSERT_TRUE(LoadPlugin());
        Start(1);
        const auto lines = Texts(MainLines());
        EXPECT_EQ(c.part, ProxyPart(sdk_.LastConnection()));
        // The connection string (with its password) never reaches the host.
        for (const auto& l : lines)
            EXPECT_EQ(std::string::npos, l.find("ProxyPassword")) << l;
        Stop();
        plugin_.Unload();
    }

    // A start-up on a thread already in the multi-threaded apartment cannot
    // initialise COM as it needs: no proxy. One already in a single-threaded
    // apartment reads it.
    WriteFileBytes(common + "\\pelvaror.xml", cases[0].xml);
    WriteFileBytes(common + "\\AntiVirus.ini", "[HTTP]\r\nUseProxyAuth=No\r\n");
    for (DWORD model : {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED}) {
        SCOPED_TRACE(model == COINIT_MULTITHREADED ? "multi-threaded apartment" : "single-threaded apartment");
        sdk_.Reset();
        ASSERT_TRUE(LoadPlugin());
        // COM's apartment is set for each thread, so Start runs on a new thread that has entered
        // the chosen apartment first.
        std::thread host([&] {
            raii::ComInit com(model);
            EXPECT_TRUE(SUCCEEDED(com.result()));
            Start(1);
        });
        // The thread is joined before the connection is read, so Start has finished.
        host.join();
        EXPECT_EQ(model == COINIT_MULTITHREADED ? std::string() : std::string(cases[0].part),
                  ProxyPart(sdk_.LastConnection()));
        Stop();
        plugin_.Unload();
    }
    // The server is unregistered again at the end, as at the start of this test.
    RunWait("regsvr32.exe /s /u \"" + dll + "\"");
}
