// The SDK run over the network: the SDK's stand-in fetches from the loopback
// update server (directly or through its proxy) what differs from bases\,
// and the run's callback logs and counts what happened.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "DoubleRecord.h"
#include "LoopbackServer.h"
#include "PelvaroApp.h"
#include "Raii.h"
#include "UpdSdkControl.h"
#include "UpdaterLog.h"
#include "UpdaterSdk.h"
#include "road_support.h"
#include "test_support.h"

namespace {

const char kSdkRoadRoot[] = "C:\\pelvaro-sdkroad";
const char kSdkRoadCommon[] = "C:\\pelvaro-sdkroad\\common";
const char kSdkRoadRunLog[] = "C:\\pelvaro-sdkroad\\run.log";
const char kSdkRoadRecord[] = "C:\\pelvaro-sdkroad\\sdk-record.txt";

class SdkRoad : public ::testing::Test {
protected:
    CPelvaroApp app;
    loopback::LoopbackServer server;
    DefinitionSet defs = DefinitionSet::Sample();

    void SetUp() override
    {
        RemoveTree(kSdkRoadRoot);
        MakeFolders(std::string(kSdkRoadCommon) + "\\bases");
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        SetHklmString("SOFTWARE\\Orvane Technologies\\AntiVirus", "CommonFilesPath", kSdkRoadCommon);
        ASSERT_TRUE(::CopyFileA((BinFolder() + "\\UpdSdk.dll").c_str(), (std::string(kSdkRoadCommon) + "\\UpdSdk.dll").c_str(),
                                FALSE));
        AllowLogWritesFromAllThreads();
        WithLogs([](UpdaterShared& u) {
            u.useUpdateLog = false;
            u.runLog.Close();
            u.runLog.Open(kSdkRoadRunLog, TabLogFile::Write);
            u.sdkSettingsPath = std::string(kSdkRoadCommon) + "\\Pelvaror.xml";
            u.sdkDataFolder = std::string(kSdkRoadCommon) + "\\";
        });
        SdkRun() = SdkRunState{};
        EnsureCancelEvent();
        ::ResetEvent(GetCancelEvent());
        ::SetEnvironmentVariableA(UPDSDK_CONTROL_VARIABLE, nullptr);
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, kSdkRoadRecord);
        // Old definitions: one file differs, one is missing.
        WriteBytes(std::string(kSdkRoadCommon) + "\\bases\\kavbase.ini", "[Bases]\r\nRecords=1\r\n");
    }
    void TearDown() override
    {
        server.Stop();
        ::ResetEvent(GetCancelEvent());
        CloseCancelEvent();
        WithLogs([](UpdaterShared& u) {
            u.runLog.Close();
            u.useUpdateLog = true;
        });
        ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, nullptr);
    }
    void Serve(const loopback::ServerOptions& extra = loopback::ServerOptions())
    {
        loopback::ServerOptions o = extra;
        o.root = std::string(kSdkRoadRoot) + "\\srv";
        defs.WriteSource(o.root + "\\AntiVirus\\Updates");
        ASSERT_TRUE(server.Start(o)) << server.Error();
    }
    std::string Source() const { return server.BaseUrl() + "/AntiVirus/Updates/"; }
    static std::vector<std::string> Entries() { return RunLogRows(kSdkRoadRunLog); }
    static bool HasEntry(const std::string& e)
    {
        for (const std::string& x : Entries())
            if (x == e)
                return true;
        return false;
    }
    static std::string Bases(const char* name) { return ReadAll(std::string(kSdkRoadCommon) + "\\bases\\" + name); }
};

} // namespace

TEST_F(SdkRoad, WhatDiffersIsDownloadedAndInstalledThenNothingIsNew)
{
    Serve();
    WriteSdkSettings(std::string(kSdkRoadCommon) + "\\Pelvaror.xml", {Source()});
    EXPECT_EQ(0, RunSdkUpdate());
    for (const DefinitionFile& f : defs.files)
        EXPECT_TRUE(f.data == Bases(f.name.c_str())) << f.name;
    EXPECT_EQ(static_cast<int>(defs.files.size()), SdkRun().downloaded);
    EXPECT_EQ(static_cast<int>(defs.files.size()), SdkRun().installed);
    EXPECT_TRUE(HasEntry("Connect to server|OK|" + Source()));
    EXPECT_TRUE(HasEntry("Getting file list||"));
    EXPECT_TRUE(HasEntry("Download file|OK|kavbase.ini"));
    EXPECT_TRUE(HasEntry("Install file|OK|daily.avc"));
    std::string list = ReadAll(std::string(kSdkRoadCommon) + "\\newupd.lst");
    EXPECT_NE(std::string::npos, list.find("kavbase.ini"));
    // The index and each file once, over the direct road.
    std::vector<loopback::RecordedRequest> requests = server.WaitForRequests(1 + defs.files.size());
    ASSERT_EQ(1 + defs.files.size(), requests.size());
    EXPECT_EQ("/AntiVirus/Updates/index.lst", requests[0].path);
    EXPECT_EQ("", requests[0].proxied);

    // Again: nothing differs.
    SdkRun() = SdkRunState{};
    EXPECT_EQ(10, RunSdkUpdate());
    EXPECT_EQ(0, SdkRun().downloaded);
}

TEST_F(SdkRoad, FailuresLeaveTheBasesUntouched)
{
    struct Row {
        const char* label;
        std::string proxy;      // "", "refuse407", "refuse403"
        std::string control;
        bool downServer;
        int code;
        const char* entry;
    };
    const std::vector<Row> rows = {
        {"down server", "", "", true, 38, "Connection to source can not be established|FAILED|"},
        {"cut-off file", "", R"({"paths": {"/AntiVirus/Updates/daily.avc": {"cut": 100}}})", false, 28,
         "Download error|FAILED|daily.avc"},
        {"missing index", "", R"({"paths": {"/AntiVirus/Updates/index.lst": {"status": 404}}})", false, 22,
         "Index file damaged. File is not valid XML structure or does not exist|FAILED|"},
        {"proxy asks for a login", "refuse407", "", false, 32, "Failed to authorize on proxy server|FAILED|"},
        {"proxy refuses", "refuse403", "", false, 41, "Failed to establish connection to proxy server|FAILED|"},
    };
    const std::string oldBase = Bases("kavbase.ini");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        WithLogs([](UpdaterShared& u) {
            u.runLog.Close();
            u.runLog.Open(kSdkRoadRunLog, TabLogFile::Write);
        });
        loopback::ServerOptions origin;
        origin.control = r.control;
        Serve(origin);
        std::string source = Source();
        loopback::LoopbackServer proxy;
        int proxyPort = 0;
        if (!r.proxy.empty()) {
            ASSERT_TRUE(StartProxy(proxy, r.proxy)) << proxy.Error();
            proxyPort = proxy.Port();
        }
        if (r.downServer)
            server.Stop();
        WriteSdkSettings(std::string(kSdkRoadCommon) + "\\Pelvaror.xml", {source}, proxyPort);
        EXPECT_EQ(r.code, RunSdkUpdate());
        bool found = false;
        for (const std::string& e : Entries())
            found = found || e.compare(0, std::string(r.entry).size(), r.entry) == 0;
        EXPECT_TRUE(found) << r.entry;
        EXPECT_TRUE(oldBase == Bases("kavbase.ini"));
        EXPECT_FALSE(FileExists(std::string(kSdkRoadCommon) + "\\bases\\daily.avc"));
        EXPECT_FALSE(FileExists(std::string(kSdkRoadCommon) + "\\newupd.lst"));
        proxy.Stop();
        server.Stop();
    }
}

TEST_F(SdkRoad, AForwardingProxyPassesWithItsLogin)
{
    Serve();
    loopback::LoopbackServer proxy;
    ASSERT_TRUE(StartProxy(proxy, "forward", "updater:s3cret")) << proxy.Error();
    WriteSdkSettings(std::string(kSdkRoadCommon) + "\\Pelvaror.xml", {Source()}, proxy.Port(), "updater", "s3cret");
    EXPECT_EQ(0, RunSdkUpdate());
    for (const DefinitionFile& f : defs.files)
        EXPECT_TRUE(f.data == Bases(f.name.c_str())) << f.name;
    // The proxy saw every request, with the login once it asked for it.
    bool loggedIn = false, forwarded = false;
    for (const loopback::RecordedRequest& r : proxy.Requests()) {
        loggedIn = loggedIn || r.proxyAuthorization == "Basic dXBkYXRlcjpzM2NyZXQ=";
        forwarded = forwarded || r.proxied == "127.0.0.1:" + std::to_string(server.Port());
    }
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(forwarded);
    proxy.Stop();
}

TEST_F(SdkRoad, ACancelPollAfterTheCancelStopsTheDownload)
{
    Serve();
    WriteSdkSettings(std::string(kSdkRoadCommon) + "\\Pelvaror.xml", {Source()});
    ::SetEvent(GetCancelEvent());
    EXPECT_EQ(19, RunSdkUpdate());
    EXPECT_TRUE(HasEntry("User cancelled||"));
    EXPECT_FALSE(FileExists(std::string(kSdkRoadCommon) + "\\bases\\daily.avc"));
}
