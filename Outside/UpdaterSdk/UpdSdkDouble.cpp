// Stand-in for the definitions updater SDK "UpdSdk.dll": downloads the
// definition files that differ from the data folder's bases\ over WinInet
// from the sources of its settings file, installs them and reports what it
// does through the caller's event callback, on the caller's thread. Steered
// and recorded as UpdSdkControl.h tells.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "DoubleRecord.h"
#include "Raii.h"
#include "UpdSdkControl.h"
#include "UpdaterSdkApi.h"

namespace {

using InetHandle = raii::InternetHandle;

// One event= line of the control file; noRecord makes Send pass a null event pointer to the
// callback.
struct ExtraEvent {
    std::string when;
    int type = 0;
    bool noRecord = false;
    LONG value = 0;
    bool noText1 = false, noText2 = false;
    std::string text1, text2;
};

// Parsed from the control file at each InitializeExA and replacing the previous one whole; the
// defaults apply when the file or a key is absent.
struct Control {
    std::vector<LONG> init;
    std::string errorText = "Stand-in SDK error %x";
    LONG errorResult = 0;
    // Kept as text so that "real" can be told apart from a scripted code.
    std::vector<std::string> download;
    std::vector<ExtraEvent> events;
    // Keys are "t<type>", "a<action>" or "f:<name>", as WaitKey is called with them.
    std::map<std::string, DWORD> delays;
    // Each pause fires once: WaitKey erases it when it is reached.
    std::map<std::string, std::string> pauses;
    DWORD cancelPollMs = 0;
    int flood = 0;
    DWORD chunk = 16384;
    DWORD timeoutMs = 10000;
};

// The single state every exported function reads and changes; it lives as long as the module.
struct Session {
    bool initialised = false;
    std::string settingsPath;
    std::string dataFolder;
    UpdaterSdkCallback callback = nullptr;
    // Both counters index the init and download lists; nothing resets them, not Uninitialize and
    // not a reread control file, so a new list is indexed from the running count.
    size_t initCalls = 0;
    size_t downloadCalls = 0;
    // Time of the last cancel poll; DoDownload sets it at its start, so the first timed poll waits
    // a full interval.
    DWORD lastPoll = 0;
    Control control;
};

Session g;

// "\n", "\t" and "\r" become control characters; any other escaped character stands for itself, so
// a doubled backslash gives one, and a backslash at the very end is kept.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// With maxParts the last part holds the rest, separators included: Split("a,b,c,d", ',', 3) gives
// "a", "b", "c,d". An empty string gives one empty part.
std::vector<std::string> Split(const std::string& s, char sep, size_t maxParts = 0)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        if (maxParts && parts.size() + 1 == maxParts) {
            parts.push_back(s.substr(start));
            break;
        }
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            break;
        start = p + 1;
    }
    return parts;
}

// Lines without '=' are skipped; a repeated list key appends, a repeated scalar key overwrites, a
// repeated delay or pause key replaces that key's value.
Control ReadControl()
{
    Control c;
    std::string path = doubles::GetEnv(UPDSDK_CONTROL_VARIABLE);
    if (path.empty())
        return c;
    for (const std::string& raw : doubles::ReadRecordLines(path)) {
        if (raw.empty() || raw[0] == '#')
            continue;
        size_t eq = raw.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = raw.substr(0, eq), value = raw.substr(eq + 1);
        if (key == "init") {
            // Base 0 accepts hexadecimal and negative codes; an empty item, as in "init=", parses
            // to 0, so it scripts one success.
            for (const std::string& v : Split(value, ','))
                c.init.push_back(static_cast<LONG>(std::strtoll(v.c_str(), nullptr, 0)));
        } else if (key == "errortext") {
            c.errorText = Unescape(value);
        } else if (key == "errorresult") {
            c.errorResult = static_cast<LONG>(std::strtol(value.c_str(), nullptr, 0));
        } else if (key == "download") {
            for (const std::string& v : Split(value, ','))
                c.download.push_back(v);
        } else if (key == "event") {
            // At most five parts, so the second text may itself contain commas.
            std::vector<std::string> f = Split(value, ',', 5);
            if (f.size() < 3)
                continue;
            ExtraEvent e;
            e.when = f[0];
            e.type = std::atoi(f[1].c_str());
            e.noRecord = f[2] == "-";
            // "-" parses to 0, but noRecord makes the value unused.
            e.value = static_cast<LONG>(std::strtol(f[2].c_str(), nullptr, 0));
            // A text that is missing counts as absent, not as an empty text.
            e.noText1 = f.size() < 4 || f[3] == "~";
            e.noText2 = f.size() < 5 || f[4] == "~";
            if (!e.noText1)
                e.text1 = Unescape(f[3]);
            if (!e.noText2)
                e.text2 = Unescape(f[4]);
            c.events.push_back(e);
        } else if (key == "delay" || key == "pause") {
            std::vector<std::string> f = Split(value, ',', 2);
            if (f.size() < 2)
                continue;
            if (key == "delay")
                c.delays[f[0]] = static_cast<DWORD>(std::strtoul(f[1].c_str(), nullptr, 10));
            else
                c.pauses[f[0]] = f[1];
        } else if (key == "cancelpoll") {
            c.cancelPollMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "flood") {
            c.flood = std::atoi(value.c_str());
        } else if (key == "chunk") {
            DWORD n = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
            // A chunk of 0 is ignored, so the read buffer is never empty.
            if (n)
                c.chunk = n;
        } else if (key == "timeout") {
            c.timeoutMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        }
    }
    return c;
}

// The variable is read at each line and the file opened per append, so the record can be moved or
// cleared between calls.
void Record(std::vector<std::string> fields)
{
    std::string path = doubles::GetEnv(UPDSDK_RECORD_VARIABLE);
    if (path.empty())
        return;
    doubles::AppendRecordLine(path, doubles::JoinFields(fields));
}

void RecordCall(const char* name, std::vector<std::string> args)
{
    char cwd[MAX_PATH] = "";
    ::GetCurrentDirectoryA(sizeof cwd, cwd);
    std::vector<std::string> fields{"call", name};
    for (std::string& a : args)
        fields.push_back(std::move(a));
    fields.push_back(std::string("cwd=") + doubles::EscapeField(cwd));
    fields.push_back("tid=" + std::to_string(::GetCurrentThreadId()));
    fields.push_back("t=" + std::to_string(::GetTickCount()));
    Record(fields);
}

// The counter difference is multiplied before dividing to keep precision: 3,000,000 ticks at
// 10,000,000 per second give 300000 us. Returning the code lets callers write return
// RecordReturn(...).
LONG RecordReturn(const char* name, LONG code, LARGE_INTEGER start)
{
    LARGE_INTEGER now, freq;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&freq);
    long long us = (now.QuadPart - start.QuadPart) * 1000000LL / (freq.QuadPart ? freq.QuadPart : 1);
    Record({"return", name, std::to_string(code), "us=" + std::to_string(us)});
    return code;
}

// The delay applies every time the key comes up; the pause only the first time.
void WaitKey(const std::string& key)
{
    auto d = g.control.delays.find(key);
    if (d != g.control.delays.end() && d->second)
        ::Sleep(d->second);
    auto p = g.control.pauses.find(key);
    if (p != g.control.pauses.end()) {
        std::string name = p->second;
        g.control.pauses.erase(p);
        // Manual-reset events created or opened by name, so a test waiting on NAME.reached sees
        // the signal and can release NAME; both handles close on return.
        raii::Handle reached(::CreateEventA(nullptr, TRUE, FALSE, (name + ".reached").c_str()));
        raii::Handle go(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        if (reached)
            ::SetEvent(reached.get());
        if (go)
            ::WaitForSingleObject(go.get(), 120000);
    }
}

// Sends one event; `record` false sends no record at all. Returns the answer.
int Send(int type, LONG value, const char* text1, const char* text2, bool record = true)
{
    // The type's delay or pause comes first, then the one for the action number.
    WaitKey("t" + std::to_string(type));
    if (type == UPDSDK_EVENT_ACTION)
        WaitKey("a" + std::to_string(value));
    // Without a callback the answer is 1, so cancel polls go on.
    int answer = 1;
    if (g.callback) {
        UpdaterSdkEvent ev{value, text1, text2};
        answer = g.callback(type, record ? &ev : nullptr);
    }
    // Written after the callback returns, so the record carries its answer; the texts are escaped,
    // with null ones shown as written by EscapeField.
    Record({"event", std::to_string(type), record ? std::to_string(value) : "-",
            doubles::EscapeField(text1), doubles::EscapeField(text2), "answer=" + std::to_string(answer)});
    return answer;
}

int Action(LONG action, const std::string& text1 = std::string(), const char* text2 = nullptr)
{
    // An empty text1 is sent as a null pointer, so an action never carries an empty text.
    return Send(UPDSDK_EVENT_ACTION, action, text1.empty() ? nullptr : text1.c_str(), text2);
}

void SendExtraEvents(const char* when)
{
    // Sent in file order; the answers are recorded but change nothing here.
    for (const ExtraEvent& e : g.control.events) {
        if (e.when != when)
            continue;
        Send(e.type, e.value, e.noText1 ? nullptr : e.text1.c_str(), e.noText2 ? nullptr : e.text2.c_str(),
             !e.noRecord);
    }
}

// True when the caller wants to go on.
bool CancelPoll(bool force)
{
    DWORD now = ::GetTickCount();
    // With cancelpoll=500 an unforced poll happens only once 500 ms have passed since the last; 0
    // turns unforced polls off. Unsigned subtraction copes with the tick count wrapping.
    if (!force && (g.control.cancelPollMs == 0 || now - g.lastPoll < g.control.cancelPollMs))
        return true;
    g.lastPoll = now;
    // Only an answer of 0 asks to stop.
    return Send(UPDSDK_EVENT_CANCEL_POLL, 0, nullptr, nullptr) != 0;
}

// ---- the settings file

std::string ReadFileText(const std::string& path)
{
    std::string data;
    // Opened with read and write sharing; a missing file gives an empty text, the same as an empty
    // file, which is why RealDownload checks existence separately.
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    if (!f)
        return data;
    char buf[8192];
    DWORD got = 0;
    while (::ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got)
        data.append(buf, got);
    return data;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The texts of every <tag>...</tag> inside `scope` (names in any case).
std::vector<std::string> Elements(const std::string& text, const char* tag)
{
    std::vector<std::string> out;
    // Searches a lowercased copy but cuts from the original text with the same offsets, as tolower
    // keeps one byte per byte. Only the exact "<tag>" matches, not a tag with attributes; an
    // unclosed tag ends the search.
    std::string lower = Lower(text);
    std::string open = "<" + Lower(tag) + ">", close = "</" + Lower(tag) + ">";
    size_t pos = 0;
    while ((pos = lower.find(open, pos)) != std::string::npos) {
        size_t start = pos + open.size();
        size_t end = lower.find(close, start);
        if (end == std::string::npos)
            break;
        std::string v = text.substr(start, end - start);
        size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
        // Leading and trailing whitespace is trimmed; an element of only whitespace yields an
        // empty text.
        out.push_back(a == std::string::npos ? std::string() : v.substr(a, b - a + 1));
        pos = end + close.size();
    }
    return out;
}

// The first element of that tag only, from its opening tag to just before its close, or to the end
// of the text when unclosed; empty when absent.
std::string Scope(const std::string& text, const char* tag)
{
    std::string lower = Lower(text);
    std::string open = "<" + Lower(tag) + ">", close = "</" + Lower(tag) + ">";
    size_t a = lower.find(open);
    if (a == std::string::npos)
        return std::string();
    size_t b = lower.find(close, a);
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::string First(const std::string& text, const char* tag)
{
    std::vector<std::string> v = Elements(text, tag);
    return v.empty() ? std::string() : v[0];
}

struct Settings {
    std::vector<std::string> sources;
    bool useProxy = false;
    std::string proxy;     // host:port
    bool proxyAuth = false;
    std::string proxyLogin, proxyPassword;
};

// A missing settings file yields no sources, which RealDownload reports as action 9.
Settings ReadSettings(const std::string& path)
{
    Settings s;
    std::string text = ReadFileText(path);
    for (const std::string& url : Elements(Scope(text, "UpdateSrvUrls"), "Url"))
        if (!url.empty())
            s.sources.push_back(url);
    std::string proxy = Scope(text, "ProxySettings");
    s.useProxy = First(proxy, "UseProxy") == "1";
    std::string host = First(proxy, "ProxyUrl");
    if (host.compare(0, 7, "http://") == 0)
        host = host.substr(7);
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    std::string port = First(proxy, "ProxyPort");
    s.proxy = host + (port.empty() || port == "0" ? std::string() : ":" + port);
    s.proxyAuth = First(proxy, "ProxyRequiresAuthorization") == "1";
    s.proxyLogin = First(proxy, "ProxyLogin");
    s.proxyPassword = First(proxy, "ProxyPassword");
    // Without a host or a port the proxy is not used, whatever UseProxy says.
    if (s.proxy.empty())
        s.useProxy = false;
    return s;
}

// ---- HTTP

unsigned long Crc32(const std::string& data) { return UpdSdkCrc32(data); }

enum class Fetch { Ok, NoConnection, ProxyConnect, ProxyAuth, NotFound, Cut, Cancelled };

// One Transfer spans all files of a source, so the percent counts over the whole run, not per
// file.
struct Transfer {
    unsigned long long total = 0;    // bytes of all files of this run
    unsigned long long done = 0;
};

Fetch Get(HINTERNET inet, const Settings& s, const std::string& url, std::string& body, Transfer* progress)
{
    // The buffers have fixed sizes; InternetCrackUrlA fails when a part is longer, and that is
    // recorded as "bad-url".
    body.clear();
    char host[256] = "", user[256] = "", pass[256] = "", path[2048] = "";
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host;
    uc.dwHostNameLength = sizeof host;
    uc.lpszUserName = user;
    uc.dwUserNameLength = sizeof user;
    uc.lpszPassword = pass;
    uc.dwPasswordLength = sizeof pass;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = sizeof path;
    if (!::InternetCrackUrlA(url.c_str(), 0, 0, &uc)) {
        Record({"http", "GET", doubles::EscapeField(url), "bad-url", "0", "0"});
        return Fetch::NoConnection;
    }
    // A user name or password inside the URL is handed to the connection; InternetConnectA does
    // not itself contact the server for HTTP, so failures show up at the send.
    InetHandle connect(::InternetConnectA(inet, host, uc.nPort, user[0] ? user : nullptr,
                                          pass[0] ? pass : nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    DWORD timeout = g.control.timeoutMs;
    if (connect) {
        ::InternetSetOptionA(connect.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
        ::InternetSetOptionA(connect.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    }
    const char* accept[] = {"*/*", nullptr};
    InetHandle request(connect ? ::HttpOpenRequestA(connect.get(), "GET", path, nullptr, nullptr, accept,
                                                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                                        INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI |
                                                        INTERNET_FLAG_NO_COOKIES,
                                                    0)
                               : nullptr);
    if (!request) {
        Record({"http", "GET", doubles::EscapeField(url), "no-request", "0", "0"});
        // Through a proxy, failing to open or send the request counts as a proxy connection
        // failure, otherwise as no connection.
        return s.useProxy ? Fetch::ProxyConnect : Fetch::NoConnection;
    }
    ::InternetSetOptionA(request.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    ::InternetSetOptionA(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    ::InternetSetOptionA(request.get(), INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    if (!::HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) {
        DWORD err = ::GetLastError();
        Record({"http", "GET", doubles::EscapeField(url), "error=" + std::to_string(err), "0", "0"});
        return s.useProxy ? Fetch::ProxyConnect : Fetch::NoConnection;
    }
    DWORD status = 0, size = sizeof status;
    ::HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
    // A proxy that asks for the login gets it on the request, once.
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && s.useProxy && s.proxyAuth) {
        // The refused first attempt gets its own record line, with "-" for the length.
        Record({"http", "GET", doubles::EscapeField(url), "407", "0", "-"});
        ::InternetSetOptionA(request.get(), INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(s.proxyLogin.c_str()),
                             static_cast<DWORD>(s.proxyLogin.size()));
        ::InternetSetOptionA(request.get(), INTERNET_OPTION_PROXY_PASSWORD,
                             const_cast<char*>(s.proxyPassword.c_str()), static_cast<DWORD>(s.proxyPassword.size()));
        if (!::HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) {
            Record({"http", "GET", doubles::EscapeField(url), "error=" + std::to_string(::GetLastError()), "0", "0"});
            return Fetch::ProxyConnect;
        }
        size = sizeof status;
        ::HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
    }
    DWORD length = 0;
    size = sizeof length;
    bool haveLength = ::HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length,
                                       &size, nullptr) != FALSE;
    Fetch result = Fetch::Ok;
    // Through a proxy, 403, 502 and 504 count as proxy connection failures; every other status but
    // 200 counts as NotFound.
    if (status == 407)
        result = Fetch::ProxyAuth;
    else if (status != 200)
        result = s.useProxy && (status == 403 || status == 502 || status == 504) ? Fetch::ProxyConnect
                                                                                : Fetch::NotFound;
    if (result == Fetch::Ok) {
        std::vector<char> buf(g.control.chunk);
        for (;;) {
            // Cancel polls run before each read only for file downloads; the index fetch passes no
            // progress and is never cancelled.
            if (progress && !CancelPoll(false)) {
                result = Fetch::Cancelled;
                break;
            }
            DWORD got = 0;
            if (!::InternetReadFile(request.get(), buf.data(), static_cast<DWORD>(buf.size()), &got)) {
                result = Fetch::Cut;
                break;
            }
            if (got == 0)
                break;
            body.append(buf.data(), got);
            if (progress) {
                progress->done += got;
                // With 6000 bytes in all and 4500 received the percent is 75; a total of 0 gives
                // 100, and the cap holds when more arrives than the index announced.
                unsigned long long pct = progress->total ? progress->done * 100 / progress->total : 100;
                Send(UPDSDK_EVENT_PROGRESS_PERCENT, static_cast<LONG>(pct > 100 ? 100 : pct), nullptr, nullptr);
                Send(UPDSDK_EVENT_PROGRESS_BYTES, static_cast<LONG>(progress->done), nullptr, nullptr);
            }
        }
        // A body cut short ends like a complete one: compare with the length.
        if (result == Fetch::Ok && haveLength && body.size() != length)
            result = Fetch::Cut;
    }
    // Records the status, the bytes received and the announced length, or "-" when there was none.
    Record({"http", "GET", doubles::EscapeField(url), std::to_string(status), std::to_string(body.size()),
            haveLength ? std::to_string(length) : "-"});
    return result;
}

// A missing index and a missing file give different actions; Ok and Cancelled fall to the default,
// and RealDownload returns on Cancelled before mapping.
LONG FailureAction(Fetch f, bool index)
{
    switch (f) {
    case Fetch::ProxyConnect: return UPDSDK_ACTION_PROXY_CONNECT_FAILED;
    case Fetch::ProxyAuth: return UPDSDK_ACTION_PROXY_AUTH_FAILED;
    case Fetch::NotFound: return index ? 22 : 6;
    case Fetch::Cut: return UPDSDK_ACTION_DOWNLOAD_ERROR;
    default: return UPDSDK_ACTION_NO_CONNECTION;
    }
}

struct IndexEntry {
    std::string name;
    unsigned long long size = 0;
    unsigned long crc = 0;
};

// Entries are appended, not cleared. One malformed line rejects the whole index, as does a name
// with a slash, backslash or colon, or "." or "..", so every name stays one entry of the bases
// folder. Tokens past the third are ignored; "big.bin 5000 1f" reads size 5000 and CRC 0x1f.
bool ParseIndex(const std::string& text, std::vector<IndexEntry>& entries)
{
    for (const std::string& raw : Split(text, '\n')) {
        std::string line = raw;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        char name[MAX_PATH] = "";
        unsigned long long size = 0;
        unsigned long crc = 0;
        if (std::sscanf(line.c_str(), "%259s %llu %lx", name, &size, &crc) != 3)
            return false;
        std::string n = name;
        if (n.find_first_of("\\/:") != std::string::npos || n == "." || n == "..")
            return false;
        entries.push_back({n, size, crc});
    }
    return true;
}

// Relies on InitializeExA having ended dataFolder with a backslash; with an empty data folder the
// path is relative to the current directory.
std::string BasesFolder() { return g.dataFolder + "bases\\"; }

bool WriteWhole(const std::string& path, const std::string& data)
{
    // Written to a ".part" file and then moved over the target, so the target never holds a
    // partial file; on a failed write the ".part" file stays.
    std::string temp = path + ".part";
    {
        raii::FileHandle f(::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!f)
            return false;
        DWORD written = 0;
        if (!::WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
            written != data.size())
            return false;
    }
    return ::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// Sources are tried in order: the first whose index loads decides if nothing needs updating,
// otherwise the first whose files all arrive installs them; if every source fails the last failure
// is returned.
LONG RealDownload()
{
    Settings s = ReadSettings(g.settingsPath);
    if (s.sources.empty()) {
        Action(9);
        return 9;
    }
    InetHandle inet(::InternetOpenA("UpdSdk stand-in", s.useProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                    s.useProxy ? ("http=" + s.proxy).c_str() : nullptr,
                                    s.useProxy ? "<local>-" : nullptr, 0));
    if (!inet) {
        Action(UPDSDK_ACTION_NO_CONNECTION);
        return UPDSDK_ACTION_NO_CONNECTION;
    }
    LONG lastFailure = UPDSDK_ACTION_NO_CONNECTION;
    for (std::string source : s.sources) {
        // ReadSettings drops empty URLs, so back() always has a character.
        if (source.back() != '/')
            source += '/';
        Action(UPDSDK_ACTION_SOURCE_CHOSEN, source);
        Action(UPDSDK_ACTION_GETTING_FILE_LIST);
        std::string indexText;
        Fetch f = Get(inet.get(), s, source + UPDSDK_INDEX_NAME, indexText, nullptr);
        std::vector<IndexEntry> index;
        if (f == Fetch::Ok && !ParseIndex(indexText, index))
            f = Fetch::NotFound;
        if (f != Fetch::Ok) {
            lastFailure = FailureAction(f, true);
            Action(lastFailure, source);
            continue;
        }
        std::vector<IndexEntry> wanted;
        Transfer t;
        for (const IndexEntry& e : index) {
            std::string local = ReadFileText(BasesFolder() + e.name);
            // Existence is checked apart from the read text, so a missing file is wanted even when
            // the index gives it size 0 and the CRC of an empty text.
            bool exists = ::GetFileAttributesA((BasesFolder() + e.name).c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!exists || local.size() != e.size || Crc32(local) != e.crc) {
                wanted.push_back(e);
                t.total += e.size;
            }
        }
        // Ends at the first source whose index matches the local files, with no install events and
        // no list written.
        if (wanted.empty())
            return UPDSDK_NOTHING_TO_UPDATE;
        for (int i = 0; i < g.control.flood; ++i) {
            // With flood=4 the percents are 0, 25, 50, 75 and the byte counts 0 to 3; 0 or less
            // sends none.
            Send(UPDSDK_EVENT_PROGRESS_PERCENT, i * 100 / g.control.flood, nullptr, nullptr);
            Send(UPDSDK_EVENT_PROGRESS_BYTES, i, nullptr, nullptr);
        }
        std::vector<std::string> bodies;
        bool failed = false;
        // Every body is kept in memory until all have arrived, so a failed file leaves the bases
        // folder untouched.
        for (const IndexEntry& e : wanted) {
            // A forced poll before each file, whatever cancelpoll says.
            if (!CancelPoll(true))
                return UPDSDK_CANCELLED;
            WaitKey("f:" + e.name);
            Action(UPDSDK_ACTION_DOWNLOAD_STARTED, e.name);
            std::string body;
            Fetch ff = Get(inet.get(), s, source + e.name, body, &t);
            if (ff == Fetch::Cancelled)
                return UPDSDK_CANCELLED;
            // A complete transfer can still disagree with the index; size and CRC are checked
            // against it.
            if (ff == Fetch::Ok && (body.size() != e.size || Crc32(body) != e.crc)) {
                lastFailure = 17;
                Action(lastFailure, e.name);
                failed = true;
                break;
            }
            if (ff != Fetch::Ok) {
                lastFailure = FailureAction(ff, false);
                Action(lastFailure, e.name);
                failed = true;
                break;
            }
            Action(UPDSDK_ACTION_FILE_DOWNLOADED, e.name);
            bodies.push_back(std::move(body));
        }
        // The next source starts over with its own index, transfer count and bodies.
        if (failed)
            continue;
        // One more forced poll; cancelling here still leaves the bases folder unchanged.
        if (!CancelPoll(true))
            return UPDSDK_CANCELLED;
        Action(UPDSDK_ACTION_INSTALLING);
        ::CreateDirectoryA(g.dataFolder.c_str(), nullptr);
        ::CreateDirectoryA(BasesFolder().c_str(), nullptr);
        std::string list;
        for (size_t i = 0; i < wanted.size(); ++i) {
            std::string target = BasesFolder() + wanted[i].name;
            bool existed = ::GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES;
            // A write failure ends the install midway: files before it are already replaced and no
            // new list is written.
            if (!WriteWhole(target, bodies[i])) {
                Action(18, wanted[i].name);
                return 18;
            }
            Action(existed ? UPDSDK_ACTION_FILE_UPDATED : UPDSDK_ACTION_FILE_INSTALLED, wanted[i].name);
            list += wanted[i].name + "\r\n";
        }
        // The installed names, one per CRLF line; the result of this write is not checked.
        WriteWhole(g.dataFolder + UPDSDK_NEW_LIST, list);
        return UPDSDK_OK;
    }
    return lastFailure;
}

std::string Text(const char* s) { return doubles::EscapeField(s); }

} // namespace

extern "C" {

// Records the call before anything else and times the rest. Each call rereads the control file and
// takes the new callback; exceptions become E_FAIL so none cross the C boundary.
LONG __cdecl InitializeExA(LONG reserved, const char* settingsPath, UpdaterSdkCallback callback,
                           const char* dataFolder, LONG flags)
{
    try {
        RecordCall("InitializeExA", {std::to_string(reserved), Text(settingsPath),
                                     callback ? "callback" : "(null)", Text(dataFolder), std::to_string(flags)});
        LARGE_INTEGER start;
        ::QueryPerformanceCounter(&start);
        g.control = ReadControl();
        g.callback = callback;
        g.settingsPath = settingsPath ? settingsPath : "";
        g.dataFolder = dataFolder ? dataFolder : "";
        // The trailing backslash lets BasesFolder and the list path be built by plain
        // concatenation.
        if (!g.dataFolder.empty() && g.dataFolder.back() != '\\')
            g.dataFolder += '\\';
        // Extra init events reach the newly given callback before the answer is chosen.
        SendExtraEvents("init");
        size_t n = g.initCalls++;
        // The n-th call takes the n-th scripted answer, counting all calls since load; past the
        // list it succeeds with 0.
        LONG answer = n < g.control.init.size() ? g.control.init[n] : 0;
        // Only a negative answer leaves the session uninitialised, making DoDownload fail with
        // E_FAIL.
        g.initialised = answer >= 0;
        return RecordReturn("InitializeExA", answer, start);
    } catch (...) {
        return static_cast<LONG>(E_FAIL);
    }
}

LONG __cdecl InitializeA(const char* settingsPath, UpdaterSdkCallback callback, const char* dataFolder)
{
    // Its call is recorded as InitializeExA with 0 for reserved and flags.
    return InitializeExA(0, settingsPath, callback, dataFolder, 0);
}

LONG __cdecl DoDownload(void)
{
    try {
        RecordCall("DoDownload", {});
        LARGE_INTEGER start;
        ::QueryPerformanceCounter(&start);
        // Uninitialised, it fails at once without using a download entry or sending extra events.
        if (!g.initialised)
            return RecordReturn("DoDownload", static_cast<LONG>(E_FAIL), start);
        size_t n = g.downloadCalls++;
        std::string scripted = n < g.control.download.size() ? g.control.download[n] : "real";
        SendExtraEvents("download");
        g.lastPoll = ::GetTickCount();
        // A scripted entry parses with base 0, so "0x13" gives 19; text that is no number gives 0.
        LONG code = scripted == "real" ? RealDownload() : static_cast<LONG>(std::strtoll(scripted.c_str(), nullptr, 0));
        return RecordReturn("DoDownload", code, start);
    } catch (...) {
        return static_cast<LONG>(E_FAIL);
    }
}

LONG __cdecl GetErrorDescriptionA(LONG code, char* buffer, DWORD* size)
{
    try {
        RecordCall("GetErrorDescriptionA", {std::to_string(code), buffer ? "buffer" : "(null)",
                                            size ? std::to_string(*size) : "(null)"});
        // A negative errorresult is returned before the buffer is touched.
        if (g.control.errorResult < 0)
            return g.control.errorResult;
        if (!buffer || !size || *size == 0)
            return static_cast<LONG>(E_INVALIDARG);
        char text[4096];
        // The control text is the format, with the code as its argument: "%x" for code 31 prints
        // "1f".
        std::snprintf(text, sizeof text, g.control.errorText.c_str(), static_cast<unsigned long>(code));
        std::string t = text;
        // With *size 5 and a longer text, 4 characters and the terminator are copied and *size
        // becomes 5.
        if (t.size() >= *size)
            t.resize(*size - 1);
        std::memcpy(buffer, t.c_str(), t.size() + 1);
        *size = static_cast<DWORD>(t.size() + 1);
        return g.control.errorResult;
    } catch (...) {
        return static_cast<LONG>(E_FAIL);
    }
}

LONG __cdecl Uninitialize(void)
{
    RecordCall("Uninitialize", {});
    // Counters and control are kept, so a later InitializeExA continues the scripted lists.
    g.initialised = false;
    g.callback = nullptr;
    return 0;
}

LONG __cdecl GetUpdateDateA(char* buffer, DWORD* size)
{
    RecordCall("GetUpdateDateA", {});
    // Needs room for 10 characters and the terminator; *size is left unchanged.
    if (!buffer || !size || *size < 11)
        return static_cast<LONG>(E_INVALIDARG);
    std::strcpy(buffer, "2026-01-01");
    return 0;
}

LONG __cdecl GetBlackListFilesA(char* buffer, DWORD* size)
{
    RecordCall("GetBlackListFilesA", {});
    // Hands back an empty list when there is room for the terminator.
    if (buffer && size && *size)
        buffer[0] = '\0';
    return 0;
}

LONG __cdecl CheckLocalFiles(void)
{
    RecordCall("CheckLocalFiles", {});
    return 0;
}

LONG __cdecl SetLogCallback(UpdaterSdkTextCallback)
{
    RecordCall("SetLogCallback", {});
    return 0;
}

LONG __cdecl SetJournalCallback(UpdaterSdkTextCallback)
{
    RecordCall("SetJournalCallback", {});
    return 0;
}

LONG __cdecl GetCurrentVersion(char* buffer, DWORD* size)
{
    RecordCall("GetCurrentVersion", {});
    // The fixed text needs 7 characters and the terminator; *size is left unchanged.
    if (!buffer || !size || *size < 8)
        return static_cast<LONG>(E_INVALIDARG);
    std::strcpy(buffer, "8.0.0.1");
    return 0;
}

#ifndef UPDSDK_WITHOUT_REPAIR
// Exported only when UPDSDK_WITHOUT_REPAIR is not defined.
LONG __cdecl RepairBases(void)
{
    RecordCall("RepairBases", {});
    return 0;
}
#endif

} // extern "C"

// The stand-in keeps to the declarations the updater binds with.
static_assert(std::is_same<decltype(&InitializeExA), PFN_UpdSdkInitializeExA>::value, "InitializeExA");
// Compilation fails if an export's signature drifts from the pointer type in UpdaterSdkApi.h.
static_assert(std::is_same<decltype(&DoDownload), PFN_UpdSdkDoDownload>::value, "DoDownload");
static_assert(std::is_same<decltype(&GetErrorDescriptionA), PFN_UpdSdkGetErrorDescriptionA>::value, "GetErrorDescriptionA");
static_assert(std::is_same<decltype(&Uninitialize), PFN_UpdSdkUninitialize>::value, "Uninitialize");
static_assert(std::is_same<decltype(&InitializeA), PFN_UpdSdkInitializeA>::value, "InitializeA");
