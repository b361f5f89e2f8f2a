// The loopback update server as WinInet sees it: files served, steering
// through the control file, the proxy modes, the record and the stop.
#include <windows.h>
#include <wininet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "Raii.h"

namespace {

using InetHandle = raii::InternetHandle;

// The User-Agent every fetch sends; the record test compares the server's userAgent field with it
// character for character.
const char kAgent[] = "LoopbackServerTest/1";

// A status of 0 means no HTTP answer was read (the state after Stop), contentLength stays -1 when
// the answer had no Content-Length, and error holds GetLastError of a failed open or resend.
struct Fetched {
    DWORD status = 0;
    long long contentLength = -1;
    std::string body;
    DWORD error = 0;
};

struct FetchOptions {
    std::string proxy;     // "127.0.0.1:port": through that proxy; empty: direct
    std::string user, password;  // proxy login set on the request handle
};

// Opens a fresh WinInet session for each call, so no connection, cache or proxy login carries over
// from one fetch to the next.
Fetched Fetch(const std::string& url, const FetchOptions& o = FetchOptions())
{
    Fetched out;
    // "http=" plus host:port makes WinInet send only http URLs through that proxy, in absolute
    // form, so the proxy sees the full target.
    InetHandle inet(o.proxy.empty()
                        ? InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)
                        : InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, ("http=" + o.proxy).c_str(), "<local>-", 0));
    if (!inet) {
        out.error = GetLastError();
        return out;
    }
    // RELOAD and NO_CACHE_WRITE make every fetch reach the server, so the number of recorded
    // requests matches the number of fetches.
    InetHandle req(InternetOpenUrlA(inet.get(), url.c_str(), nullptr, 0,
                                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 0));
    if (!req) {
        out.error = GetLastError();
        return out;
    }
    // InternetOpenUrlA has already sent the request, so this time-out governs the body reads and
    // the resend with the login.
    DWORD timeout = 10000;
    InternetSetOptionA(req.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    DWORD size = sizeof out.status;
    // If the query fails, status keeps 0, which the tests read as no answer.
    HttpQueryInfoA(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &out.status, &size, nullptr);
    // Only a 407 with a user given triggers the single resend; without a user the 407 itself is
    // returned, as the first login check expects.
    if (out.status == HTTP_STATUS_PROXY_AUTH_REQ && !o.user.empty()) {
        InternetSetOptionA(req.get(), INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(o.user.c_str()),
                           static_cast<DWORD>(o.user.size()));
        InternetSetOptionA(req.get(), INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(o.password.c_str()),
                           static_cast<DWORD>(o.password.size()));
        if (!HttpSendRequestA(req.get(), nullptr, 0, nullptr, 0)) {
            out.error = GetLastError();
            return out;
        }
        size = sizeof out.status;
        HttpQueryInfoA(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &out.status, &size, nullptr);
    }
    DWORD length = 0;
    size = sizeof length;
    // Without a Content-Length header, contentLength keeps its -1.
    if (HttpQueryInfoA(req.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr))
        out.contentLength = length;
    char buf[4096];
    DWORD got = 0;
    // A failing read just ends the loop, so a body cut short by the server comes back as a shorter
    // body with no error set.
    while (InternetReadFile(req.get(), buf, sizeof buf, &got) && got > 0)
        out.body.append(buf, got);
    return out;
}

// ASSERT in a void helper leaves only the helper; the test is marked failed but the caller goes
// on.
void WriteFileText(const std::string& path, const std::string& text)
{
    raii::FileHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(static_cast<bool>(f));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
}

// Each test gets its own served folder, named after the process id, with bases\index.txt and
// bases\big.bin.
class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its result with a backslash, so the name is appended directly.
        root_ = std::string(temp) + "update-server-root-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(root_.c_str(), nullptr);
        CreateDirectoryA((root_ + "\\bases").c_str(), nullptr);
        index_ = "kavbase.ini 12\r\nbig.bin 5000\r\n";
        WriteFileText(root_ + "\\bases\\index.txt", index_);
        big_.clear();
        // A repeating a..z pattern, so a body cut at 1000 bytes can be compared as an exact prefix
        // of big_.
        for (int i = 0; i < 5000; ++i)
            big_ += static_cast<char>('a' + i % 26);
        WriteFileText(root_ + "\\bases\\big.bin", big_);
    }
    void TearDown() override
    {
        // Removes just the two files SetUp wrote; RemoveDirectoryA fails if anything else was left
        // inside.
        DeleteFileA((root_ + "\\bases\\index.txt").c_str());
        DeleteFileA((root_ + "\\bases\\big.bin").c_str());
        RemoveDirectoryA((root_ + "\\bases").c_str());
        RemoveDirectoryA(root_.c_str());
    }
    void StartServer(loopback::LoopbackServer& s, const loopback::ServerOptions& o)
    {
        ASSERT_TRUE(s.Start(o)) << s.Error();
        ASSERT_GT(s.Port(), 0);
    }
    std::string root_, index_, big_;
};

TEST_F(UpdateServerTest, ServesFilesAndRecordsEachRequest)
{
    loopback::LoopbackServer server;
    loopback::ServerOptions o;
    o.root = root_;
    StartServer(server, o);

    Fetched f = Fetch(server.BaseUrl() + "/bases/index.txt");
    EXPECT_EQ(200u, f.status);
    EXPECT_EQ(index_, f.body);
    EXPECT_EQ(static_cast<long long>(index_.size()), f.contentLength);

    Fetched missing = Fetch(server.BaseUrl() + "/bases/none.txt");
    EXPECT_EQ(404u, missing.status);
    // The encoded dot segments climb above the served folder; the server must answer 404 rather
    // than serve a file outside it.
    Fetched outside = Fetch(server.BaseUrl() + "/%2e%2e/%2e%2e/etc/passwd");
    EXPECT_EQ(404u, outside.status);

    // Records are written after each answer is out, so the test waits for them instead of reading
    // the record at once.
    auto r = server.WaitForRequests(3);
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ("GET", r[0].method);
    EXPECT_EQ("/bases/index.txt", r[0].target);
    EXPECT_EQ("/bases/index.txt", r[0].path);
    EXPECT_EQ("127.0.0.1:" + std::to_string(server.Port()), r[0].host);
    EXPECT_EQ(kAgent, r[0].userAgent);
    EXPECT_EQ("", r[0].proxyAuthorization);
    EXPECT_EQ(200, r[0].status);
    EXPECT_EQ(static_cast<long long>(index_.size()), r[0].bytes);
    // Above 1e9 shows a real clock value was written, not the default 0.
    EXPECT_GT(r[0].time, 1.0e9);
    EXPECT_EQ(404, r[1].status);
    EXPECT_EQ(404, r[2].status);

    // The stop request ends it: the port no longer answers.
    EXPECT_TRUE(server.Stop());
    Fetched after = Fetch(server.BaseUrl() + "/bases/index.txt");
    // After the stop nothing answers, so no status is read and it stays 0.
    EXPECT_EQ(0u, after.status);
    // The stop request is the fourth record; the refused fetch after it adds none.
    auto all = server.WaitForRequests(4);
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ("/__stop", all[3].path);
}

TEST_F(UpdateServerTest, ControlFileSteersEachPath)
{
    loopback::LoopbackServer server;
    loopback::ServerOptions o;
    o.root = root_;
    o.control = R"({"paths": {"/bases/big.bin": {"cut": 1000}, "/bases/index.txt": {"status": 503, "times": 1},
                   "/gone": {"redirect": "/bases/index.txt"}, "/empty": {"empty": true}}})";
    StartServer(server, o);

    // Cut short: the full Content-Length, fewer bytes, and WinInet ends it as a normal end.
    Fetched cut = Fetch(server.BaseUrl() + "/bases/big.bin");
    EXPECT_EQ(200u, cut.status);
    // The header still announces all 5000 bytes while only the first 1000 arrive.
    EXPECT_EQ(5000, cut.contentLength);
    EXPECT_EQ(big_.substr(0, 1000), cut.body);

    // A rule with "times" applies to the first requests only.
    EXPECT_EQ(503u, Fetch(server.BaseUrl() + "/bases/index.txt").status);
    EXPECT_EQ(200u, Fetch(server.BaseUrl() + "/bases/index.txt").status);

    // WinInet follows the 302 on its own, so the result shows the final 200 and the index text.
    Fetched redirected = Fetch(server.BaseUrl() + "/gone");
    EXPECT_EQ(200u, redirected.status);
    EXPECT_EQ(index_, redirected.body);
    Fetched empty = Fetch(server.BaseUrl() + "/empty");
    EXPECT_EQ(200u, empty.status);
    EXPECT_EQ(0, empty.contentLength);
    EXPECT_EQ("", empty.body);

    // The control file is read again at every request: a throttle now applies.
    ASSERT_TRUE(server.SetControl(R"({"throttle": 20000})"));
    DWORD t0 = GetTickCount();
    Fetched slow = Fetch(server.BaseUrl() + "/bases/big.bin");
    // Unsigned subtraction keeps the elapsed time right even if GetTickCount wraps between the
    // readings.
    DWORD took = GetTickCount() - t0;
    EXPECT_EQ(big_, slow.body);
    EXPECT_GE(took, 200u);

    auto r = server.WaitForRequests(7);
    // At least seven, since the client may retry and add records.
    ASSERT_GE(r.size(), 7u);
    EXPECT_EQ("/bases/big.bin", r[0].rule);
    // bytes counts what was actually sent, the 1000 of the cut, not the announced length.
    EXPECT_EQ(1000, r[0].bytes);
    // The redirect's own record, wherever the client's retries put it.
    const auto gone = std::find_if(r.begin(), r.end(), [](const auto& q) { return q.path == "/gone"; });
    ASSERT_NE(r.end(), gone) << "no request for /gone was recorded";
    EXPECT_EQ(302, gone->status);
}

TEST_F(UpdateServerTest, AnyHostNameReachesItAsProxy)
{
    loopback::LoopbackServer server;
    loopback::ServerOptions o;
    o.root = root_;
    StartServer(server, o);
    FetchOptions via;
    via.proxy = "127.0.0.1:" + std::to_string(server.Port());
    // The host name is never resolved: WinInet hands the whole URL to the proxy, and the server
    // serves the path from its folder whatever the host.
    Fetched f = Fetch("http://updates.invalid/bases/index.txt", via);
    EXPECT_EQ(200u, f.status);
    EXPECT_EQ(index_, f.body);
    auto r = server.WaitForRequests(1);
    ASSERT_EQ(1u, r.size());
    // WinInet names the port in the target.
    EXPECT_THAT(r[0].target, ::testing::AnyOf("http://updates.invalid/bases/index.txt",
                                              "http://updates.invalid:80/bases/index.txt"));
    EXPECT_EQ("/bases/index.txt", r[0].path);
    EXPECT_EQ("updates.invalid", r[0].host);
}

TEST_F(UpdateServerTest, ForwardingProxyWithAndWithoutLogin)
{
    loopback::LoopbackServer origin;
    loopback::ServerOptions o;
    o.root = root_;
    StartServer(origin, o);
    const std::string url = origin.BaseUrl() + "/bases/index.txt";

    {
        // The proxy lives in this block only, so it is stopped before the next one starts another
        // on a new port.
        loopback::LoopbackServer proxy;
        loopback::ServerOptions p;
        p.proxy = "forward";
        StartServer(proxy, p);
        FetchOptions via;
        via.proxy = "127.0.0.1:" + std::to_string(proxy.Port());
        Fetched f = Fetch(url, via);
        EXPECT_EQ(200u, f.status);
        EXPECT_EQ(index_, f.body);
        // Only loopback hosts are forwarded.
        EXPECT_EQ(502u, Fetch("http://updates.invalid/bases/index.txt", via).status);
        auto r = proxy.WaitForRequests(2);
        ASSERT_EQ(2u, r.size());
        EXPECT_EQ(url, r[0].target);
        EXPECT_EQ("127.0.0.1:" + std::to_string(origin.Port()), r[0].proxied);
        // proxied names the host:port a request was forwarded to; it stays empty for the refused
        // one.
        EXPECT_EQ("", r[1].proxied);
    }
    {
        loopback::LoopbackServer proxy;
        loopback::ServerOptions p;
        p.proxy = "forward";
        p.proxyLogin = "updater:s3cret";
        StartServer(proxy, p);
        FetchOptions via;
        via.proxy = "127.0.0.1:" + std::to_string(proxy.Port());
        EXPECT_EQ(407u, Fetch(url, via).status);
        via.user = "updater";
        via.password = "wrong";
        // With a wrong password Fetch resends once, and the proxy refuses again with 407.
        EXPECT_EQ(407u, Fetch(url, via).status);
        via.password = "s3cret";
        Fetched f = Fetch(url, via);
        EXPECT_EQ(200u, f.status);
        EXPECT_EQ(index_, f.body);
        // WinInet may ask without the login first each time, and a request's
        // line is written once its answer is out, so the lines of requests
        // that follow each other closely can come in either order: wait for
        // the one that passed.
        std::vector<loopback::RecordedRequest> r;
        const loopback::RecordedRequest* passed = nullptr;
        // Polls for up to 10 s; once a passed record is found the loop ends without reassigning r,
        // so the pointer into r stays valid.
        for (DWORD t0 = GetTickCount(); !passed && GetTickCount() - t0 < 10000; Sleep(20)) {
            r = proxy.WaitForRequests(3);
            for (const loopback::RecordedRequest& q : r)
                if (q.status == 200)
                    passed = &q;
        }
        ASSERT_NE(nullptr, passed);
        size_t refusedWithout = 0;
        for (const loopback::RecordedRequest& q : r)
            refusedWithout += q.status == 407 && q.proxyAuthorization.empty();
        EXPECT_GE(refusedWithout, 1u);
        EXPECT_EQ("Basic dXBkYXRlcjpzM2NyZXQ=", passed->proxyAuthorization);  // updater:s3cret
        EXPECT_EQ("127.0.0.1:" + std::to_string(origin.Port()), passed->proxied);
    }
    // The origin saw the forwarded requests without the proxy's login.
    auto r = origin.WaitForRequests(2);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("/bases/index.txt", r[1].path);
    // The last forwarded request carried the login to the proxy, yet the origin saw no
    // Proxy-Authorization header.
    EXPECT_EQ("", r[1].proxyAuthorization);
}

TEST_F(UpdateServerTest, RefusingProxies)
{
    const struct {
        const char* mode;
        DWORD status;
    } rows[] = {{"refuse407", 407}, {"refuse403", 403}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        loopback::LoopbackServer proxy;
        loopback::ServerOptions p;
        // The folder is served, so a body different from index_ shows the refusing modes hand out
        // no file.
        p.root = root_;
        p.proxy = row.mode;
        StartServer(proxy, p);
        FetchOptions via;
        via.proxy = "127.0.0.1:" + std::to_string(proxy.Port());
        // The login is given so that a 407 leads Fetch to resend; the refusal must hold for that
        // resend too.
        via.user = "updater";
        via.password = "s3cret";
        Fetched f = Fetch("http://updates.invalid/bases/index.txt", via);
        EXPECT_EQ(row.status, f.status);
        EXPECT_NE(index_, f.body);
        auto r = proxy.WaitForRequests(1);
        ASSERT_GE(r.size(), 1u);
        // Every record, the resend with the login included, must carry the refusing status.
        for (auto& q : r)
            EXPECT_EQ(static_cast<int>(row.status), q.status);
    }
}

} // namespace
