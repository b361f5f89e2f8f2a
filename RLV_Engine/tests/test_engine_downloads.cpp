// Downloads from the loopback update server, reached through the proxy
// setting for the host "updates.invalid": replacement at once and deferred,
// every failing answer, the request itself.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "LoopbackServer.h"
#include "Raii.h"
#include "UpdateActions.h"

using namespace enginetest;

namespace {

class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        www = doubles_www();
        loopback::ServerOptions o;
        o.root = www;
        o.lifetimeSeconds = 300;
        ASSERT_TRUE(server.Start(o)) << server.Error();
        UseProxy(server.Port());
        for (const char* f : {"lib-1.0.0.1.signed.dll", "lib-1.0.0.1.unsigned.dll", "lib-1.0.0.1.impostor.dll",
                              "lib-1.0.0.1.crafted.dll", "lib-1.0.0.1.changed.dll", "data.txt", "data.txt.p7s",
                              "data-changed.txt", "data-changed.txt.p7s", "data-impostor.txt",
                              "data-impostor.txt.p7s"})
            ::CopyFileA(FixturePath(f).c_str(), (www + "\\" + f).c_str(), FALSE);
        ::CopyFileA(FixturePath("data.txt").c_str(), (www + "\\unsigned.txt").c_str(), FALSE);
        saved = DownloadTimeouts();
    }
    void TearDown() override
    {
        DownloadTimeouts() = saved;
        UseProxy(0);
        server.Stop();
    }
    static std::string doubles_www()
    {
        char temp[MAX_PATH];
        ::GetTempPathA(MAX_PATH, temp);
        const std::string folder = std::string(temp) + "rlv-www-" + std::to_string(::GetCurrentProcessId());
        CreateDirectoryTree(folder);
        return folder;
    }
    std::vector<std::string> Leftovers(const AppFolder& app)
    {
        std::vector<std::string> left = ListFolder(app.Path() + "Temp");
        for (const std::string& f : ListFolder(DownloadFolder()))
            left.push_back("download folder: " + f);
        return left;
    }

    std::string www;
    loopback::LoopbackServer server;
    HttpTimeouts saved;
};

const std::string kUrl = "http://updates.invalid/";

} // namespace

TEST_F(Downloads, ReplacedAtOnceOrDeferred)
{
    AppFolder app("downloads");
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Free.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Loaded.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Open.dll").c_str(), FALSE));
    const std::string old = ReadText(app / "Free.dll");
    const std::string fresh = ReadText(FixturePath("lib-1.0.0.1.signed.dll"));
    raii::Library loaded(::LoadLibraryA((app / "Loaded.dll").c_str()));
    ASSERT_TRUE(loaded);
    raii::FileHandle open(::CreateFileA((app / "Open.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open);

    const std::string lib = kUrl + "lib-1.0.0.1.signed.dll";
    const std::string script = "[Update]\n"
                               "Action=download_file|" + lib + "|Free.dll\n"
                               "Action=download_file|" + lib + "|Loaded.dll\n"
                               "Action=download_file|" + lib + "|Open.dll\n"
                               "Action=download_file|" + lib + "|New.dll\n"
                               "Action=download_file|" + kUrl + "data.txt|Data\\data.txt\n";
    EXPECT_EQ(RunScript(app, script), 0);
    ASSERT_EQ(Reports().size(), 6u);
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(Reports()[i].text, "Download file");
        EXPECT_EQ(Reports()[i].flag, 1u) << i;
    }
    EXPECT_EQ(Reports()[1].detail, lib);
    EXPECT_TRUE(ReadText(app / "Free.dll") == fresh);   // at once
    EXPECT_TRUE(ReadText(app / "Loaded.dll") == old);
    EXPECT_FALSE(Exists(app / "New.dll"));
    // Three deferrals (held twice, missing once, plus the data file whose
    // folder does not exist yet), each with its own line.
    const std::string batch = ReadText(app / "Temp\\Preprocess.bat");
    std::size_t lines = 0;
    for (std::size_t at = batch.find("MOVE /Y \""); at != std::string::npos; at = batch.find("MOVE /Y \"", at + 1))
        ++lines;
    EXPECT_GE(lines, 3u) << batch;
    EXPECT_NE(batch.find("\" \"" + app.Path() + "Loaded.dll\"\r\n"), std::string::npos) << batch;
    EXPECT_NE(batch.find("\" \"" + app.Path() + "Open.dll\"\r\n"), std::string::npos) << batch;
    EXPECT_NE(batch.find("\" \"" + app.Path() + "New.dll\"\r\n"), std::string::npos) << batch;
    EXPECT_TRUE(ListFolder(DownloadFolder()).empty());

    // The requests: the agent and the host named by the URL.
    const auto requests = server.WaitForRequests(6);
    ASSERT_GE(requests.size(), 6u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.userAgent, "QM_Update");
        EXPECT_EQ(r.host, "updates.invalid");
        EXPECT_EQ(r.method, "GET");
    }
    EXPECT_EQ(requests.back().path, "/data.txt.p7s");
}

TEST_F(Downloads, FailingAnswersLeaveTheTargetAndNothingBehind)
{
    AppFolder app("failing");
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Target.dll").c_str(), FALSE));
    const std::string old = ReadText(app / "Target.dll");
    DownloadTimeouts().receiveMs = 3000;
    DownloadTimeouts().totalMs = 4000;
    ASSERT_TRUE(server.SetControl(R"({"paths": {
        "/e404": {"status": 404}, "/e500": {"status": 500}, "/empty": {"empty": true},
        "/cut": {"cut": 1000}, "/chunked": {"chunked_cut": 1000}, "/slow": {"trickle": 2000},
        "/silent": {"no_answer": true}, "/moved": {"redirect": "http://updates.invalid/e404"}}})"));
    for (const char* f : {"cut", "chunked", "slow", "silent", "empty", "e404", "e500", "moved"})
        ::CopyFileA(FixturePath("lib-1.0.0.1.signed.dll").c_str(), (www + "\\" + f).c_str(), FALSE);
    const char* urls[] = {
        "http://updates.invalid/e404", "http://updates.invalid/e500", "http://updates.invalid/empty",
        "http://updates.invalid/cut", "http://updates.invalid/chunked", "http://updates.invalid/slow",
        "http://updates.invalid/silent", "http://updates.invalid/moved", "http://updates.invalid/none.dll",
        "http://updates.invalid/lib-1.0.0.1.unsigned.dll", "http://updates.invalid/lib-1.0.0.1.impostor.dll",
        "http://updates.invalid/lib-1.0.0.1.crafted.dll", "http://updates.invalid/lib-1.0.0.1.changed.dll",
        "http://updates.invalid/data-changed.txt", "http://updates.invalid/data-impostor.txt",
        "http://updates.invalid/unsigned.txt", "https://updates.invalid/lib-1.0.0.1.signed.dll", "http:/",
        "http://",
    };
    for (const char* url : urls) {
        EXPECT_EQ(RunScript(app, std::string("[R]\nAction=download_file|") + url + "|Target.dll\n"), 0);
        ASSERT_EQ(Reports().size(), 2u) << url;
        EXPECT_EQ(Reports()[1].text, "Download file");
        EXPECT_EQ(Reports()[1].flag, 0u) << url;
        EXPECT_EQ(Reports()[1].detail, url);
        EXPECT_TRUE(ReadText(app / "Target.dll") == old) << url;
        EXPECT_TRUE(Leftovers(app).empty()) << url << ": " << (Leftovers(app).empty() ? "" : Leftovers(app)[0]);
    }
    // A target outside the program folder is refused before any request.
    const std::size_t before = server.Requests().size();
    EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|" + kUrl + "lib-1.0.0.1.signed.dll|..\\x.dll\n"), 0);
    EXPECT_EQ(Reports()[1].flag, 0u);
    EXPECT_FALSE(Exists(app.Scratch() + "\\Program Files (x86)\\x.dll"));
    ::Sleep(300);
    EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(Downloads, UrlFormsTheRequestIsMadeFrom)
{
    EXPECT_EQ(HttpGet("http:", "x"), -1);
    const std::string file = doubles_www() + "\\got.bin";
    ::CopyFileA(FixturePath("data.txt").c_str(), (www + "\\index").c_str(), FALSE);
    // No "/" after the host: "/" is asked for.
    HttpGet("http://updates.invalid", file);
    const auto r = server.WaitForRequests(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].path, "/");
    EXPECT_EQ(HttpGet("http://updates.invalid/data.txt", file), static_cast<int64_t>(ReadText(FixturePath("data.txt")).size()));
    EXPECT_EQ(ReadText(file), ReadText(FixturePath("data.txt")));
}
