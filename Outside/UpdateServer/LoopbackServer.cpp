/*
 * Runs a Python HTTP server script as a separate program under Wine and talks to it only through
 * files in a temp folder made for each Start: control.json, which tests write; record.jsonl, one
 * JSON object per request; and port, holding "port pid". Start makes the folder, turns paths into
 * Unix form through Wine's kernel32 exports, launches the interpreter and polls for the port file.
 * Stop asks for /__stop and probes until connections fail. Requests parses record lines with a
 * small field reader, and the destructor stops the server and removes the folder.
 */
#include "LoopbackServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace loopback {

namespace {

// Empty when the variable is unset or too long; GetEnvironmentVariableA then returns the size
// needed, which is at least the buffer size.
std::string Env(const char* name)
{
    char buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string();
}

// Looked up at run time, so outside Wine the result is simply empty. Wine returns the name from
// the process heap, freed here; out is zeroed, so a long name is cut but still terminated.
std::string DosPath(const std::string& unixPath)
{
    typedef WCHAR*(CDECL * PFN)(const char*);
    auto fn = reinterpret_cast<PFN>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (!fn)
        return std::string();
    WCHAR* w = fn(unixPath.c_str());
    if (!w)
        return std::string();
    char out[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, w, -1, out, sizeof out - 1, nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, w);
    return out;
}

// Puts a backslash before each quote, so a"b becomes "a\"b"; backslashes are left as they are.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A missing file yields an empty string.
std::string ReadWhole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool WriteWhole(const std::string& path, const std::string& text)
{
    // Written aside and renamed, so the server never reads half a file.
    std::string tmp = path + ".new";
    {
        // The inner scope closes the stream before the rename; MOVEFILE_REPLACE_EXISTING lets the
        // rename overwrite the old file.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f)
            return false;
        f << text;
        if (!f)
            return false;
    }
    return MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Pairs each successful WSAStartup with one WSACleanup when the scope ends.
struct WinsockUser {
    WinsockUser() { WSADATA d; ok = WSAStartup(MAKEWORD(2, 2), &d) == 0; }
    ~WinsockUser() { if (ok) WSACleanup(); }
    bool ok = false;
};

// One plain request to 127.0.0.1:port with a bound on each step; true when
// a connection was made.
bool PlainRequest(int port, const char* path, DWORD timeoutMs)
{
    WinsockUser ws;
    if (!ws.ok)
        return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    // Receive and send timeouts make recv and send return instead of blocking past timeoutMs.
    DWORD t = timeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // With a null path this is only a probe: connect, then close. Otherwise the reply is read and
    // dropped until the server closes or recv times out.
    if (connected && path) {
        std::string req = std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send(s, req.data(), static_cast<int>(req.size()), 0);
        char buf[512];
        while (recv(s, buf, sizeof buf, 0) > 0) {
        }
    }
    closesocket(s);
    return connected;
}

void RemoveFolder(const std::string& folder)
{
    WIN32_FIND_DATAA fd;
    // Deletes only files directly inside; RemoveDirectoryA succeeds only once the folder is empty.
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

} // namespace

std::string UnixPath(const std::string& windowsPath)
{
    // Same pattern as DosPath in the other direction; empty outside Wine or for an empty path.
    typedef char*(CDECL * PFN)(const WCHAR*);
    auto fn = reinterpret_cast<PFN>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn || windowsPath.empty())
        return std::string();
    WCHAR w[MAX_PATH * 2] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, w, MAX_PATH * 2 - 1))
        return std::string();
    char* u = fn(w);
    if (!u)
        return std::string();
    std::string out = u;
    HeapFree(GetProcessHeap(), 0, u);
    return out;
}

std::string JsonField(const std::string& line, const char* key)
{
    // Matches `"key": ` with exactly one space, taking the first match in the line. Unquoted
    // values run to the next comma or brace and "null" gives empty. For {"status": 200, "path":
    // "/a\"b"}, status gives "200" and path gives /a"b.
    std::string pat = std::string("\"") + key + "\": ";
    size_t p = line.find(pat);
    if (p == std::string::npos)
        return std::string();
    p += pat.size();
    if (p >= line.size())
        return std::string();
    if (line[p] != '"') {
        size_t e = line.find_first_of(",}", p);
        std::string v = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
        return v == "null" ? std::string() : v;
    }
    std::string out;
    for (++p; p < line.size() && line[p] != '"'; ++p) {
        if (line[p] != '\\' || p + 1 >= line.size()) {
            out += line[p];
            continue;
        }
        char c = line[++p];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            if (p + 4 < line.size()) {
                out += static_cast<char>(strtol(line.substr(p + 1, 4).c_str(), nullptr, 16) & 0xFF);
                p += 4;
            }
            break;
        default: out += c; break;
        }
    }
    return out;
}

LoopbackServer::~LoopbackServer()
{
    // Stop first, so the server no longer holds files in the folder when it is removed.
    Stop();
    if (!folder_.empty())
        RemoveFolder(folder_);
}

std::string LoopbackServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool LoopbackServer::Start(const ServerOptions& options, DWORD timeoutMs)
{
    // A second Start while running is refused; error_ gives the reason for each false return.
    if (running_) {
        error_ = "already started";
        return false;
    }
    const std::string python = Env("SUITE_PYTHON3");
    const std::string script = Env("SUITE_UPDATE_SERVER");
    if (python.empty() || script.empty()) {
        error_ = "SUITE_PYTHON3 or SUITE_UPDATE_SERVER is not set";
        return false;
    }
    const std::string pythonDos = DosPath(python);
    if (pythonDos.empty()) {
        error_ = "no Windows path for " + python;
        return false;
    }

    // The process id, a shared counter and the tick count keep folder names apart across instances
    // and processes.
    static LONG sequence = 0;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    char name[96];
    snprintf(name, sizeof name, "loopback-%lu-%ld-%lu", GetCurrentProcessId(), InterlockedIncrement(&sequence),
             GetTickCount());
    folder_ = std::string(temp) + name;
    if (!CreateDirectoryA(folder_.c_str(), nullptr)) {
        error_ = "cannot create " + folder_;
        return false;
    }
    const std::string folderUnix = UnixPath(folder_);
    if (folderUnix.empty()) {
        error_ = "no Unix path for " + folder_;
        return false;
    }
    // The server gets "{}" when no control is given, and starts with an empty record.
    WriteWhole(folder_ + "\\control.json", options.control.empty() ? std::string("{}") : options.control);
    WriteWhole(folder_ + "\\record.jsonl", std::string());

    // The script runs as a native program, so every path it receives is in Unix form.
    std::string cmd = Quote(python) + " " + Quote(script) + " --port-file " + Quote(folderUnix + "/port") +
                      " --record " + Quote(folderUnix + "/record.jsonl") + " --control " +
                      Quote(folderUnix + "/control.json") + " --lifetime " +
                      std::to_string(options.lifetimeSeconds);
    if (!options.root.empty()) {
        const std::string rootUnix = UnixPath(options.root);
        if (rootUnix.empty()) {
            error_ = "no Unix path for " + options.root;
            return false;
        }
        cmd += " --root " + Quote(rootUnix);
    }
    if (!options.proxy.empty())
        cmd += " --proxy " + Quote(options.proxy);
    if (!options.proxyLogin.empty())
        cmd += " --proxy-login " + Quote(options.proxyLogin);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    // A Linux program starts, but no process handle comes back, and Wine
    // leaves the rest of the record as the stack held it: its "thread
    // handle" may be another thread's and is never closed.
    if (CreateProcessA(pythonDos.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) &&
        pi.hProcess) {
        // Handles are closed only when a process handle came back.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }

    const std::string portFile = folder_ + "\\port";
    const DWORD start = GetTickCount();
    for (;;) {
        std::string text = ReadWhole(portFile);
        int port = 0;
        unsigned long pid = 0;
        // The server writes "port pid", for example "8123 4567"; both numbers and a positive port
        // are needed, and the file is polled every 50 ms.
        if (!text.empty() && sscanf(text.c_str(), "%d %lu", &port, &pid) == 2 && port > 0) {
            port_ = port;
            pid_ = pid;
            running_ = true;
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) {
            // The command line goes into the error so a failed launch can be retried by hand.
            error_ = "no port file within the time allowed: " + cmd;
            return false;
        }
        Sleep(50);
    }
}

bool LoopbackServer::Stop(DWORD timeoutMs)
{
    if (!running_)
        return true;
    // After /__stop, probes with 1-second timeouts every 50 ms; running_ turns false only once
    // connecting fails, and stays true if the port still accepts when time runs out.
    PlainRequest(port_, "/__stop", timeoutMs);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        if (!PlainRequest(port_, nullptr, 1000)) {
            running_ = false;
            return true;
        }
        Sleep(50);
    }
    return false;
}

bool LoopbackServer::SetControl(const std::string& json)
{
    // Needs the folder from Start; the write goes through a rename.
    return !folder_.empty() && WriteWhole(folder_ + "\\control.json", json);
}

std::vector<std::string> LoopbackServer::RecordLines() const
{
    std::vector<std::string> out;
    std::istringstream in(ReadWhole(folder_ + "\\record.jsonl"));
    std::string line;
    // Only lines ending in '}' are kept, so a last line still being written is skipped.
    while (std::getline(in, line))
        if (!line.empty() && line.back() == '}')
            out.push_back(line);
    return out;
}

std::vector<RecordedRequest> LoopbackServer::Requests() const
{
    std::vector<RecordedRequest> out;
    for (const std::string& l : RecordLines()) {
        RecordedRequest r;
        r.method = JsonField(l, "method");
        r.target = JsonField(l, "target");
        r.path = JsonField(l, "path");
        r.host = JsonField(l, "host");
        r.userAgent = JsonField(l, "user_agent");
        r.proxyAuthorization = JsonField(l, "proxy_authorization");
        r.authorization = JsonField(l, "authorization");
        r.proxied = JsonField(l, "proxied");
        r.rule = JsonField(l, "rule");
        // A missing field becomes 0 through atoi, atoll and atof.
        r.status = atoi(JsonField(l, "status").c_str());
        r.bytes = atoll(JsonField(l, "bytes").c_str());
        r.time = atof(JsonField(l, "time").c_str());
        out.push_back(r);
    }
    return out;
}

std::vector<RecordedRequest> LoopbackServer::WaitForRequests(size_t count, DWORD timeoutMs) const
{
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<RecordedRequest> r = Requests();
        // At timeout it returns whatever is recorded, which may be fewer than count.
        if (r.size() >= count || GetTickCount() - start >= timeoutMs)
            return r;
        Sleep(20);
    }
}

} // namespace loopback
