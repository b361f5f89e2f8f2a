// Downloads from the loopback update server, reached through the proxy
// setting for the host "updates.invalid": replacement at once and deferred,
// every failing answer, the request itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "LoopbackServer.h"
#include "Raii.h"
#include "RunProcess.h"
#include "UpdateActions.h"

using namespace enginetest;

namespace {

class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        www = doubles_www();
        ASSERT_TRUE(ServeUpdates(server, www));
        for (const char* f : {"lib-1.0.0.1.signed.dll", "lib-1.0.0.2.signed.dll", "lib-1.0.0.1.unsigned.dll", "lib-1.0.0.1.impostor.dll",
                              "lib-1.0.0.1.crafted.dll", "lib-1.0.0.1.changed.dll", "data.txt", "data.txt.p7s",
                              "data-changed.txt", "data-changed.txt.p7s", "data-impostor.txt",
                              "data-impostor.txt.p7s"})
            ::CopyFileA(FixturePath(f).c_str(), (www + "\\" + f).c_str(), FALSE);
        ::CopyFileA(FixturePath("data.txt").c_str(), (www + "\\unsigned.txt").c_str(), FALSE);
        saved = DownloadLimits();
    }
    void TearDown() override
    {
        DownloadLimits() = saved;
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
    HttpLimits saved;
};

const std::string kUrl = "http://updates.invalid/";

struct Move {
    std::string staged, target;
};

// The MOVE lines of "Preprocess.bat", in order; a line of another form is
// reported as a failure.
std::vector<Move> MoveLines(const std::string& batch)
{
    std::vector<Move> moves;
    std::size_t at = 0;
    while (at < batch.size()) {
        std::size_t end = batch.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without its end: " << batch.substr(at);
            break;
        }
        const std::string line = batch.substr(at, end - at);
        at = end + 2;
        const std::size_t a = line.find('"', 9), b = line.find('"', a + 1);
        if (line.compare(0, 9, "MOVE /Y \"") != 0 || a == std::string::npos || b != a + 2 ||
            line.compare(a, 3, "\" \"") != 0 || line.back() != '"') {
            ADD_FAILURE() << "not a MOVE line: " << line;
            continue;
        }
        moves.push_back(Move{line.substr(9, a - 9), line.substr(b + 1, line.size() - b - 2)});
    }
    return moves;
}

bool RunBatch(const std::string& batch)
{
    std::string command;
    return BuildBatchCommand(batch, command) && RunProcess(command, "", true, true, 120000);
}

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
    EXPECT_FALSE(FileExists(app / "New.dll"));
    // Four deferrals (held twice, missing once, and the data file whose
    // folder is made for it), each with its own line and its staged copy.
    EXPECT_TRUE(DirectoryExists(app.Path() + "Data"));
    const std::string data = ReadText(FixturePath("data.txt"));
    const std::string batch = ReadText(app / "Temp\\Preprocess.bat");
    const std::vector<Move> moves = MoveLines(batch);
    ASSERT_EQ(moves.size(), 4u) << batch;
    const char* targets[] = {"Loaded.dll", "Open.dll", "New.dll", "Data\\data.txt"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(moves[i].target, app.Path() + targets[i]);
        EXPECT_EQ(moves[i].staged.compare(0, app.Path().size() + 5, app.Path() + "Temp\\"), 0) << moves[i].staged;
        EXPECT_TRUE(ReadText(moves[i].staged) == (i < 3 ? fresh : data)) << moves[i].staged;
    }
    EXPECT_TRUE(ListFolder(DownloadFolder()).empty());

    // Once the files are let go, the batch file puts every one in place.
    loaded.reset();
    open.reset();
    ASSERT_TRUE(RunBatch(app / "Temp\\Preprocess.bat"));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(ReadText(app / targets[i]) == (i < 3 ? fresh : data)) << targets[i];
        EXPECT_FALSE(FileExists(moves[i].staged)) << moves[i].staged;
    }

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
    DownloadLimits().receiveMs = 3000;
    DownloadLimits().totalMs = 4000;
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
    // A target outside the program folder, and a target that is a folder,
    // are refused before any request: the next request the server records
    // is the marker's, made after them.
    ASSERT_TRUE(::CreateDirectoryA((app / "Folder.dll").c_str(), nullptr));
    const std::size_t before = server.Requests().size();
    EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|" + kUrl + "lib-1.0.0.1.signed.dll|..\\x.dll\n"
                             "Action=download_file|" + kUrl + "lib-1.0.0.1.signed.dll|Folder.dll\n"), 0);
    ASSERT_EQ(Reports().size(), 3u);
    EXPECT_EQ(Reports()[1].flag, 0u);
    EXPECT_EQ(Reports()[2].flag, 0u);
    EXPECT_FALSE(FileExists(app.Scratch() + "\\Program Files (x86)\\x.dll"));
    EXPECT_EQ(ListFolder(app / "Folder.dll"), std::vector<std::string>());
    const std::string marker = doubles_www() + "\\marker.bin";
    EXPECT_GT(HttpGet(kUrl + "data.txt?marker", marker), 0);
    ::DeleteFileA(marker.c_str());
    const auto requests = server.WaitForRequests(before + 1);
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, "/data.txt");
}

TEST_F(Downloads, TargetFoldersAreMadeAndFoldersAreNoTargets)
{
    AppFolder app("folders");
    ASSERT_TRUE(::CreateDirectoryA((app / "Plugin.dll").c_str(), nullptr));
    ASSERT_TRUE(WriteText(app / "Plugin.dll\\keep.txt", "kept"));
    ASSERT_TRUE(WriteText(app / "file.txt", "a file"));
    const std::string lib = kUrl + "lib-1.0.0.1.signed.dll";
    const std::string fresh = ReadText(FixturePath("lib-1.0.0.1.signed.dll"));
    struct Case {
        std::string target;
        bool result;
    } cases[] = {
        {"Plugin.dll", false},               // a folder: nothing goes inside it
        {"file.txt\\x.dll", false},          // a file where a folder would have to be
        {"sub\\New2.dll", true},             // a missing folder is made
        {"a\\b\\c\\Deep.dll", true},
    };
    std::string script = "[R]\n";
    for (const Case& c : cases)
        script += "Action=download_file|" + lib + "|" + c.target + "\n";
    EXPECT_EQ(RunScript(app, script), 0);
    ASSERT_EQ(Reports().size(), 1 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Reports()[i + 1].flag, cases[i].result ? 1u : 0u) << cases[i].target;
    EXPECT_EQ(ListFolder(app / "Plugin.dll"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(ReadText(app / "file.txt"), "a file");
    EXPECT_TRUE(DirectoryExists(app / "sub"));
    EXPECT_TRUE(DirectoryExists(app / "a\\b\\c"));
    // The two that were scheduled land when the batch file runs.
    const std::vector<Move> moves = MoveLines(ReadText(app / "Temp\\Preprocess.bat"));
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].target, app / "sub\\New2.dll");
    EXPECT_EQ(moves[1].target, app / "a\\b\\c\\Deep.dll");
    ASSERT_TRUE(RunBatch(app / "Temp\\Preprocess.bat"));
    EXPECT_TRUE(ReadText(app / "sub\\New2.dll") == fresh);
    EXPECT_TRUE(ReadText(app / "a\\b\\c\\Deep.dll") == fresh);
    // Nothing staged is left for the refused ones.
    std::vector<std::string> left = ListFolder(app / "Temp");
    EXPECT_EQ(left, std::vector<std::string>{"Preprocess.bat"});
    EXPECT_TRUE(ListFolder(DownloadFolder()).empty());
}

TEST_F(Downloads, RedirectsAreFollowedAndTheSignatureDecides)
{
    AppFolder app("redirects");
    ASSERT_TRUE(server.SetControl(R"({"paths": {
        "/to-signed": {"redirect": "http://mirror.invalid/lib-1.0.0.1.signed.dll"},
        "/to-unsigned": {"redirect": "http://mirror.invalid/lib-1.0.0.1.unsigned.dll"}}})"));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "A.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "B.dll").c_str(), FALSE));
    const std::string old = ReadText(app / "B.dll");
    EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|" + kUrl + "to-signed|A.dll\n"
                             "Action=download_file|" + kUrl + "to-unsigned|B.dll\n"), 0);
    ASSERT_EQ(Reports().size(), 3u);
    EXPECT_EQ(Reports()[1].flag, 1u);
    EXPECT_EQ(Reports()[2].flag, 0u);
    EXPECT_TRUE(ReadText(app / "A.dll") == ReadText(FixturePath("lib-1.0.0.1.signed.dll")));
    EXPECT_TRUE(ReadText(app / "B.dll") == old);
    // The server records each request once its answer is out, so a redirect
    // and the request that follows it may be recorded in either order.
    const auto requests = server.WaitForRequests(4);
    ASSERT_GE(requests.size(), 4u);
    for (const char* path : {"/lib-1.0.0.1.signed.dll", "/lib-1.0.0.1.unsigned.dll"})
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                                [&](const loopback::RecordedRequest& r) { return r.host == "mirror.invalid" && r.path == path; }))
            << "no request for " << path << " at the redirect's host";
    EXPECT_TRUE(Leftovers(app).empty());
}

TEST_F(Downloads, SizeLimit)
{
    AppFolder app("size");
    const uint64_t signedSize = ReadText(FixturePath("lib-1.0.0.1.signed.dll")).size();
    const long long flood = 64ll << 20;
    ASSERT_TRUE(server.SetControl(R"({"paths": {
        "/huge": {"flood": 67108864, "length": "1099511627776"},
        "/chunked": {"flood": 67108864, "flood_chunked": true},
        "/plain": {"flood": 67108864}}})"));
    struct Case {
        const char* path;
        uint64_t limit;
        int64_t count;        // of HttpGet
        bool fileUntouched;   // refused before the file was opened
    } cases[] = {
        // Announced beyond the limit: refused before the file is opened (its
        // old text stays), and so before a byte is read.
        {"/huge", kMaxDownloadBytes, -1, true},
        {"/lib-1.0.0.1.signed.dll", signedSize - 1, -1, true},
        // A body without a length that runs past the limit is stopped there
        // (each would be read whole without the limit: 64 MB).
        {"/chunked", 1u << 20, -1, false},
        {"/plain", 1u << 20, -1, false},
        {"/chunked", static_cast<uint64_t>(flood), flood, false},
        // The limit itself still passes.
        {"/lib-1.0.0.1.signed.dll", signedSize, static_cast<int64_t>(signedSize), false},
    };
    const std::string file = app.Scratch() + "\\got.bin";
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(file, "old text"));
        DownloadLimits().maxBytes = c.limit;
        const std::size_t before = server.Requests().size();
        EXPECT_EQ(HttpGet("http://updates.invalid" + std::string(c.path), file), c.count) << c.path << " " << c.limit;
        EXPECT_EQ(ReadText(file) == "old text", c.fileUntouched) << c.path << " " << c.limit;
        const auto requests = server.WaitForRequests(before + 1, 30000);
        ASSERT_EQ(requests.size(), before + 1) << c.path;
        // The body without any length was left before the server could send
        // all it had. (Wine's WinInet reads an announced or chunked body to
        // its end when the request is closed; none of it is written.)
        if (std::string(c.path) == "/plain") {
            EXPECT_LT(requests.back().bytes, flood) << c.path;
        }
    }
    // Through the action: the limit refuses, the limit itself installs.
    for (uint64_t limit : {signedSize - 1, signedSize}) {
        ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Target.dll").c_str(), FALSE));
        const std::string old = ReadText(app / "Target.dll");
        DownloadLimits().maxBytes = limit;
        EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|" + kUrl + "lib-1.0.0.1.signed.dll|Target.dll\n"), 0);
        ASSERT_EQ(Reports().size(), 2u);
        EXPECT_EQ(Reports()[1].flag, limit == signedSize ? 1u : 0u) << limit;
        EXPECT_EQ(ReadText(app / "Target.dll") == old, limit != signedSize) << limit;
        EXPECT_TRUE(Leftovers(app).empty()) << limit;
    }
}

TEST_F(Downloads, AFirstPieceOfOneByteDoesNotSlowTheRest)
{
    // 32 MB whose first byte comes alone: read one byte at a time the body
    // takes far longer than the bound (here under 100 KB/s: about 10 MB in
    // 120 s); in pieces it takes seconds.
    const long long size = 32ll << 20;
    ASSERT_TRUE(server.SetControl(R"({"paths": {
        "/first": {"flood": 33554432, "length": "33554432", "first_byte_ms": 300},
        "/first-chunked": {"flood": 33554432, "flood_chunked": true, "first_byte_ms": 300}}})"));
    DownloadLimits().totalMs = 60000;
    const std::string file = doubles_www() + "\\first.bin";
    for (const char* path : {"/first", "/first-chunked"}) {
        EXPECT_EQ(HttpGet("http://updates.invalid" + std::string(path), file), size) << path;
        EXPECT_EQ(GetFileSize64Of(file), static_cast<unsigned long long>(size)) << path;
    }
    ::DeleteFileA(file.c_str());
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

TEST_F(Downloads, ALaterFileOvertakesAPendingOne)
{
    // Lib.dll at 1.0.0.0. Run 1 while another program holds it: 1.0.0.1 is
    // deferred, and the batch file, run while it is held, is kept. Run 2:
    // 1.0.0.2 at once (the holder has gone) or deferred again (still held).
    // Either way the launcher's batch file can never put 1.0.0.1 back.
    const std::string v1 = ReadText(FixturePath("lib-1.0.0.1.signed.dll"));
    const std::string v2 = ReadText(FixturePath("lib-1.0.0.2.signed.dll"));
    ASSERT_FALSE(v2.empty());
    for (bool heldAgain : {false, true}) {
        AppFolder app(heldAgain ? "overtake-held" : "overtake");
        ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Lib.dll").c_str(), FALSE));
        {
            raii::FileHandle hold(::CreateFileA((app / "Lib.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                                nullptr));
            ASSERT_TRUE(hold);
            EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|" + kUrl + "lib-1.0.0.1.signed.dll|Lib.dll\n"), 0);
            ASSERT_EQ(Reports().size(), 2u);
            EXPECT_EQ(Reports()[1].flag, 1u);
            ASSERT_EQ(MoveLines(ReadText(app / "Temp\\Preprocess.bat")).size(), 1u);
            // The restart's batch file runs while the file is still held, as
            // the launcher's retries do: the move fails, the line is kept.
            ASSERT_TRUE(RunBatch(app / "Temp\\Preprocess.bat"));
            const std::vector<Move> kept = MoveLines(ReadText(app / "Temp\\Preprocess.bat"));
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(ReadText(kept[0].staged) == v1) << "the staged file, not moved";
            if (heldAgain) {
                EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|" + kUrl + "lib-1.0.0.2.signed.dll|lib.dll\n"), 0);
                ASSERT_EQ(Reports().size(), 2u);
                EXPECT_EQ(Reports()[1].flag, 1u);
            }
        }
        if (!heldAgain) {
            EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|" + kUrl + "lib-1.0.0.2.signed.dll|Lib.dll\n"), 0);
            ASSERT_EQ(Reports().size(), 2u);
            EXPECT_EQ(Reports()[1].flag, 1u);
            EXPECT_TRUE(ReadText(app / "Lib.dll") == v2) << "at once";
            // The pending line went with its staged file.
            EXPECT_FALSE(FileExists(app / "Temp\\Preprocess.bat"));
            EXPECT_TRUE(ListFolder(app / "Temp").empty());
        } else {
            const std::vector<Move> moves = MoveLines(ReadText(app / "Temp\\Preprocess.bat"));
            ASSERT_EQ(moves.size(), 1u);
            EXPECT_TRUE(ReadText(moves[0].staged) == v2);
            EXPECT_EQ(ListFolder(app / "Temp").size(), 2u);   // the batch file and the newer staged file
            ASSERT_TRUE(RunBatch(app / "Temp\\Preprocess.bat"));
        }
        EXPECT_TRUE(ReadText(app / "Lib.dll") == v2) << (heldAgain ? "deferred again" : "at once");
        EXPECT_FALSE(ReadText(app / "Lib.dll") == v1);
    }
}

TEST_F(Downloads, LinksAndNamesOutsideAscii)
{
    // A program folder named with letters of the code pages' upper half, a
    // target named so, and one in a folder named so: each lands where the
    // script said, at once or through the batch file.
    AppFolder app("oem", "aud\\S\xe9" "cu");
    const std::string fresh = ReadText(FixturePath("lib-1.0.0.1.signed.dll"));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Caf\xe9.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Held \xfc.dll").c_str(), FALSE));
    const std::string outside = app.Scratch() + "\\outside";
    ASSERT_TRUE(CreateDirectoryTree(outside));
    ASSERT_TRUE(WriteText(outside + "\\victim.txt", "victim"));
    ASSERT_TRUE(MakeLink(app / "link", outside));
    const std::string lib = kUrl + "lib-1.0.0.1.signed.dll";
    {
        raii::FileHandle hold(::CreateFileA((app / "Held \xfc.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                            nullptr));
        ASSERT_TRUE(hold);
        EXPECT_EQ(RunScript(app, "[R]\n"
                                 "Action=download_file|" + lib + "|Caf\xe9.dll\n"
                                 "Action=download_file|" + lib + "|Held \xfc.dll\n"
                                 "Action=download_file|" + lib + "|D\xe9p\xf4t\\\xc5ngstr\xf6m.dll\n"
                                 "Action=download_file|" + lib + "|link\\evil.exe\n"
                                 "Action=download_file|" + lib + "|link\\new\\deep\\evil2.exe\n"
                                 "Action=download_file|" + lib + "|price \x80.dll\n"
                                 "Action=delete_file|link\\victim.txt\n"), 0);
    }
    ASSERT_EQ(Reports().size(), 7u);
    const unsigned flags[] = {1, 1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(Reports()[i + 1].flag, flags[i]) << i;
    EXPECT_TRUE(ReadText(app / "Caf\xe9.dll") == fresh);
    EXPECT_FALSE(FileExists(app / "price \x80.dll"));
    // Nothing landed or was made outside, nothing deleted there.
    EXPECT_EQ(ListFolder(outside), std::vector<std::string>{"victim.txt"});
    // The batch file in the OEM code page: the interpreter puts both files
    // at the names the script gave.
    const std::vector<Move> moves = MoveLines(ReadText(app / "Temp\\Preprocess.bat"));
    ASSERT_EQ(moves.size(), 2u);
    std::string oemFolder;
    ASSERT_TRUE(ToBatchText(app.Path(), oemFolder));
    EXPECT_EQ(moves[0].target, oemFolder + "Held \x81.dll");
    EXPECT_EQ(moves[1].target, oemFolder + "D\x82p\x93t\\\x8fngstr\x94m.dll");
    ASSERT_TRUE(RunBatch(app / "Temp\\Preprocess.bat"));
    EXPECT_TRUE(ReadText(app / "Held \xfc.dll") == fresh);
    EXPECT_TRUE(ReadText(app / "D\xe9p\xf4t\\\xc5ngstr\xf6m.dll") == fresh);
    EXPECT_EQ(ListFolder(app / "Temp"), std::vector<std::string>{"Preprocess.bat"});
    EXPECT_TRUE(RemoveLink(app / "link"));
}
