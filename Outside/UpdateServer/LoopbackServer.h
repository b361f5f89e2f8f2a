// Test-side control of the loopback update server (update_server.py): starts
// it from a Windows test program, steers it through its control file, reads
// its record of requests and stops it.
//
// A Windows program can start a Linux program but gets no handle for it, so
// the server is stopped by a request for "/__stop"; its lifetime ends it in
// any case. The Unix paths of python3 and of the script come from the test
// environment: SUITE_PYTHON3 and SUITE_UPDATE_SERVER.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace loopback {

struct ServerOptions {
    std::string root;        // Windows path of the folder served; empty: none
    std::string proxy;       // "", "forward", "refuse407" or "refuse403"
    std::string proxyLogin;  // "USER:PASS" demanded by the forwarding proxy
    std::string control;     // control file text written before the start
    int lifetimeSeconds = 120;
};

// One request as the server recorded it. Absent headers are empty texts.
struct RecordedRequest {
    std::string method, target, path, host, userAgent, proxyAuthorization, authorization, proxied, rule;
    int status = 0;
    long long bytes = 0;
    double time = 0;
};

// The Unix path of a Windows path (Wine's own mapping); empty when none.
std::string UnixPath(const std::string& windowsPath);

// One text value of a flat JSON object line ("key": "text" or number);
// empty when the key is absent or null.
std::string JsonField(const std::string& line, const char* key);

class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Starts the server with a private folder for its port, record and
    // control files and waits at most timeoutMs for its port file. False
    // (with Error() telling why) when it did not come up.
    bool Start(const ServerOptions& options, DWORD timeoutMs = 30000);
    // Asks the server to end ("/__stop") and waits at most timeoutMs until
    // its port no longer answers. True when it ended.
    bool Stop(DWORD timeoutMs = 10000);

    int Port() const { return port_; }
    unsigned long Pid() const { return pid_; }
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;
    // The private folder (Windows path, no final "\").
    const std::string& Folder() const { return folder_; }
    const std::string& Error() const { return error_; }

    // Replaces the control file (read again by the server at every request).
    bool SetControl(const std::string& json);
    // The record's lines as written so far, and their parsed form.
    std::vector<std::string> RecordLines() const;
    std::vector<RecordedRequest> Requests() const;
    // A request is recorded once its answer is out, so a client can be done
    // before the line is: waits at most timeoutMs for `count` requests.
    std::vector<RecordedRequest> WaitForRequests(size_t count, DWORD timeoutMs = 5000) const;

private:
    std::string folder_, error_;
    int port_ = 0;
    unsigned long pid_ = 0;
    bool running_ = false;
};

} // namespace loopback
