/*
 * Loads the classification plug-in and runs it against recording windows, all in this process.
 * PluginLibrary binds the DLL's four entry points, and RecordingWindow runs a window on its own
 * thread while reading that window's record file piece by piece. PluginHost starts one main window
 * plus one window per worker. Run hands message paths to the workers through a shared atomic
 * index. Each worker calls Inline with its own window and then collects that window's new record
 * lines, the message's control-file keys and whether the message file still exists. Start must
 * come before TakeNewLines, and Open must come before Run.
 */
#include "PluginHost.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "DoubleRecord.h"
#include "SuiteMessages.h"

namespace doubles {

namespace {

// A backslash followed by t, r, n or 0 becomes that control character, and any other escaped
// character is kept as it is, so "\\\\" gives one backslash. A lone backslash at the very end is
// copied unchanged. For example, "a\\tb" becomes "a", a tab, then "b".
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case '0': out += '\0'; break;
        default: out += c; break;
        }
    }
    return out;
}

// Splits on every tab, so even an empty line yields one empty field.
WindowLine ParseLine(const std::string& line)
{
    std::vector<std::string> f;
    size_t pos = 0;
    while (true) {
        size_t tab = line.find('\t', pos);
        f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos)
            break;
        pos = tab + 1;
    }
    WindowLine w;
    w.message = f[0];
    // Only WM_PLUGIN_DATA lines carry dwData in field 2 and text in field 4; field 3, cbData, is
    // skipped. A foreign line "WM_PLUGIN_DATA\t1\t?\t?\t(data of another process)" gives wParam 1,
    // code 0 (strtoul stops at "?") and that text.
    if (w.message == "WM_PLUGIN_DATA" && f.size() >= 5) {
        w.wParam = std::atoi(f[1].c_str());
        w.code = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
        w.text = Unescape(f[4]);
    } else if (f.size() >= 2) {
        // Every other message keeps only wParam, so "WM_HOST_COMMAND\t4\t7" gives wParam 4, code 0
        // and empty text.
        w.wParam = std::atoi(f[1].c_str());
    }
    return w;
}

}  // namespace

bool PluginLibrary::Load(const std::string& path, std::string& error, DWORD* loadError)
{
    // A second Load first releases any library loaded before.
    Unload();
    library_.reset(::LoadLibraryA(path.c_str()));
    if (!library_) {
        // The error number is captured at once, before other calls can overwrite it.
        DWORD e = ::GetLastError();
        if (loadError)
            *loadError = e;
        error = "cannot load " + path + " (error " + std::to_string(e) + ")";
        return false;
    }
    HMODULE m = library_.get();
    // Each lookup passes through void* to turn the FARPROC into the typed pointer.
    startup_ = reinterpret_cast<PFN_FlarewatchStartup>(reinterpret_cast<void*>(::GetProcAddress(m, "FlarewatchStartup")));
    shutdown_ = reinterpret_cast<PFN_FlarewatchShutdown>(reinterpret_cast<void*>(::GetProcAddress(m, "FlarewatchShutdown")));
    inline_ = reinterpret_cast<PFN_FlarewatchInline>(reinterpret_cast<void*>(::GetProcAddress(m, "FlarewatchInline")));
    config_ = reinterpret_cast<PFN_FlarewatchConfig>(reinterpret_cast<void*>(::GetProcAddress(m, "FlarewatchConfig")));
    // All four exports are required; on a partial match the library is released and every pointer
    // is cleared, so Loaded() reports false.
    if (!startup_ || !shutdown_ || !inline_ || !config_) {
        error = path + " lacks one of the four Flarewatch exports";
        Unload();
        return false;
    }
    return true;
}

void PluginLibrary::Unload()
{
    library_.reset();
    startup_ = nullptr;
    shutdown_ = nullptr;
    inline_ = nullptr;
    config_ = nullptr;
}

bool RecordingWindow::Start(const std::string& recordPath, const std::string& title)
{
    recordPath_ = recordPath;
    offset_ = 0;
    partial_.clear();
    ::DeleteFileA(recordPath.c_str());
    WindowOptions o;
    o.recordPath = recordPath;
    o.title = title;
    // The plug-in runs in this process, so the pointers it sends with WM_PLUGIN_DATA can be read.
    o.pluginDataInProcess = true;
    return thread_.Start(o);
}

void RecordingWindow::Stop() { thread_.Stop(); }

std::vector<WindowLine> RecordingWindow::TakeNewLines()
{
    std::vector<WindowLine> out;
    // The file is opened with full sharing so the window thread can keep writing while it is read;
    // when the record does not exist, no lines are returned.
    raii::FileHandle file(::CreateFileA(recordPath_.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return out;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset_);
    ::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN);
    char buf[8192];
    DWORD got = 0;
    // Reading resumes at offset_, the byte count consumed so far, and runs to the current end.
    while (::ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
        partial_.append(buf, got);
        offset_ += got;
    }
    size_t start = 0;
    // Only complete lines are parsed: for partial_ "A\r\nB", "A" is returned and "B" waits in
    // partial_ until its newline arrives.
    for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
        size_t stop = nl;
        if (stop > start && partial_[stop - 1] == '\r')
            --stop;
        std::string line = partial_.substr(start, stop - start);
        // Sync answers only order the record for tests and carry no plug-in data, so they are
        // dropped.
        if (line.compare(0, 4, "SYNC") != 0)
            out.push_back(ParseLine(line));
    }
    partial_.erase(0, start);
    return out;
}

std::string ControlPathOf(const std::string& messagePath)
{
    size_t slash = messagePath.find_last_of("\\/");
    size_t dot = messagePath.rfind('.');
    // A dot counts as an extension only after the last separator: "q\\m1.msg" becomes "q\\m1.ctl",
    // but "q.d\\m1" becomes "q.d\\m1.ctl".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return messagePath.substr(0, dot) + ".ctl";
    return messagePath + ".ctl";
}

std::map<std::string, std::string> ReadResultKeys(const std::string& controlPath)
{
    // One read of the whole file (the profile functions would open it once per key):
    // the first value of each result key in section [Parameters], as the host reads it.
    static const char* const kKeys[] = {"SpamResult", "VirusResult", "IWFResult", "ErrorMessage", "CloseConnection"};
    std::map<std::string, std::string> keys;
    raii::FileHandle file(::CreateFileA(controlPath.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return keys;
    std::string data;
    char buf[8192];
    DWORD got = 0;
    while (::ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0)
        data.append(buf, got);
    auto trim = [](std::string t) {
        size_t a = t.find_first_not_of(" \t\r\n");
        size_t b = t.find_last_not_of(" \t\r\n");
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    bool inParameters = false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        std::string line = trim(data.substr(pos, end - pos));
        pos = end + 1;
        // Section names are trimmed and compared without regard to case; a header with no ']' uses
        // the rest of its line as the name.
        if (!line.empty() && line[0] == '[') {
            size_t close = line.find(']');
            inParameters = _stricmp(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)).c_str(),
                                    "Parameters") == 0;
            continue;
        }
        size_t eq = line.find('=');
        if (!inParameters || eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq));
        // Keys match without regard to case and are stored under the spelling in kKeys; the first
        // value wins, so "spamresult = 1" followed by "SpamResult=2" gives SpamResult "1".
        for (const char* k : kKeys)
            if (_stricmp(key.c_str(), k) == 0 && !keys.count(k))
                keys[k] = trim(line.substr(eq + 1));
    }
    return keys;
}

bool PluginHost::Open(const std::string& recordFolder, int threads)
{
    // The count is raised to at least one message window; a zero or negative request (atoi of a
    // bad /threads) still gets one.
    if (threads < 1)
        threads = 1;
    if (!main_.Start(recordFolder + "\\host-main.txt"))
        return false;
    for (int i = 0; i < threads; ++i) {
        auto w = std::make_unique<RecordingWindow>();
        // On failure, the windows already pushed stay in windows_ until Close stops them.
        if (!w->Start(recordFolder + "\\host-thread" + std::to_string(i) + ".txt"))
            return false;
        windows_.push_back(std::move(w));
    }
    return true;
}

void PluginHost::Close()
{
    for (auto& w : windows_)
        w->Stop();
    windows_.clear();
    main_.Stop();
}

std::vector<MessageOutcome> PluginHost::Run(const PluginLibrary& plugin, const std::vector<std::string>& messages)
{
    // The outcomes are sized up front so that each worker writes only the slots whose index it
    // drew, and the output stays in input order.
    std::vector<MessageOutcome> outcomes(messages.size());
    std::atomic<size_t> next{0};
    auto work = [&](RecordingWindow* window) {
        // Lines recorded before the first message are discarded so that they are not counted
        // toward it.
        window->TakeNewLines();
        // next++ hands each index to exactly one worker. With 3 messages and 2 windows, whichever
        // worker finishes first takes index 2. With no windows (Open not called), no worker runs
        // and every outcome stays default.
        for (size_t i; (i = next++) < messages.size();) {
            MessageOutcome& o = outcomes[i];
            o.messagePath = messages[i];
            plugin.Inline(window->Window(), messages[i].c_str());
            // This window serves only this worker, so the new lines are those recorded while this
            // message's Inline call was under way.
            o.lines = window->TakeNewLines();
            o.keys = ReadResultKeys(ControlPathOf(messages[i]));
            // The file is treated as kept when it still exists after the call.
            o.fileLeft = ::GetFileAttributesA(messages[i].c_str()) != INVALID_FILE_ATTRIBUTES;
        }
    };
    std::vector<std::thread> workers;
    for (auto& w : windows_)
        workers.emplace_back(work, w.get());
    for (auto& t : workers)
        t.join();
    return outcomes;
}

std::vector<std::string> QueueMessages(const std::string& folder)
{
    std::vector<std::string> files;
    WIN32_FIND_DATAA fd;
    raii::FindHandle find(::FindFirstFileA((folder + "\\*").c_str(), &fd));
    if (!find)
        return files;
    do {
        // Skips subdirectories, including "." and "..", and control files, matched on ".ctl"
        // without regard to case.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::string name = fd.cFileName;
        if (name.size() >= 4 && _stricmp(name.c_str() + name.size() - 4, ".ctl") == 0)
            continue;
        files.push_back(folder + "\\" + name);
    } while (::FindNextFileA(find.get(), &fd));
    // The sort compares full paths byte by byte, so uppercase names come before lowercase ones.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace doubles
