// Stand-in for the host mail server as a loader of the classification
// plug-in: it loads "Brenvik.dll" by path and binds its four exports by name,
// keeps recording windows (Outside/HostWindow) in its own process, starts the
// plug-in, hands message files with their control files to FlarewatchInline
// from several threads, each thread with its own window so that every line
// it records belongs to one message, shuts the plug-in down and unloads it.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Brenvik.h"
#include "Raii.h"
#include "RecordedWindows.h"

namespace doubles {

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary() { Unload(); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library and binds the four exports; false with a reason (the
    // load's error number in *loadError).
    bool Load(const std::string& path, std::string& error, DWORD* loadError = nullptr);
    void Startup(HWND window) const { startup_(window); }
    void Shutdown(HWND window) const { shutdown_(window); }
    void Inline(HWND window, const char* messagePath) const { inline_(window, messagePath); }
    void Config(HWND parent) const { config_(parent); }
    void Unload();
    bool Loaded() const { return static_cast<bool>(library_); }
    HMODULE Module() const { return library_.get(); }

private:
    raii::Library library_;
    PFN_FlarewatchStartup startup_ = nullptr;
    PFN_FlarewatchShutdown shutdown_ = nullptr;
    PFN_FlarewatchInline inline_ = nullptr;
    PFN_FlarewatchConfig config_ = nullptr;
};

// One recorded line of a host window, split into its fields (see RecordedWindows.h).
struct WindowLine {
    std::string message;   // "WM_PLUGIN_DATA", ...
    int wParam = 0;
    unsigned code = 0;     // dwData
    std::string text;      // unescaped
};

// A recording window on a thread of its own whose record is read as it grows.
class RecordingWindow {
public:
    bool Start(const std::string& recordPath, const std::string& title = "Orvane Quillmar 9.6.0");
    void Stop();
    HWND Window() const { return thread_.Window(); }
    // The lines recorded since the last call (all, at the first).
    std::vector<WindowLine> TakeNewLines();

private:
    WindowThread thread_;
    std::string recordPath_;
    unsigned long long offset_ = 0;
    std::string partial_;
};

struct MessageOutcome {
    std::string messagePath;
    std::map<std::string, std::string> keys;   // the result keys present in the control file
    bool fileLeft = false;
    std::vector<WindowLine> lines;             // what the message's window got during its call
};

// The keys FlarewatchInline may write: SpamResult, VirusResult, IWFResult, ErrorMessage, CloseConnection.
std::map<std::string, std::string> ReadResultKeys(const std::string& controlPath);
// The control file of a message, as the host names it.
std::string ControlPathOf(const std::string& messagePath);

class PluginHost {
public:
    // Starts the main window and `threads` message windows; records go into recordFolder.
    bool Open(const std::string& recordFolder, int threads);
    void Close();
    HWND MainWindow() const { return main_.Window(); }
    RecordingWindow& Main() { return main_; }
    // Hands each message to FlarewatchInline on the threads; outcomes in input order.
    std::vector<MessageOutcome> Run(const PluginLibrary& plugin, const std::vector<std::string>& messages);

private:
    RecordingWindow main_;
    std::vector<std::unique_ptr<RecordingWindow>> windows_;
};

// The message files of a queue folder (every file but the control files), sorted by name.
std::vector<std::string> QueueMessages(const std::string& folder);

// The program: see PluginHostMain.cpp for the command line.
int RunPluginHostProgram(int argc, char** argv);

}  // namespace doubles
