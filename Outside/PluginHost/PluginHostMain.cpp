// PluginHost.exe: the host's side of the classification plug-in.
//   PluginHost.exe [/plugin <Brenvik.dll>] [/queue <folder>] [/threads <n>]
//                  [/records <folder>] [/config] [/wait <event name>]
// Loads the plug-in (default: Brenvik.dll beside this program), starts it,
// classifies every message file of the queue folder on n threads (default 4),
// prints one line per message and the start-up and shut-down lines, shuts the
// plug-in down and unloads it. With /config it opens the settings dialog
// first and waits until the dialog is closed. With /wait it sets the event
// "<name>.ready" after the start-up and waits (at most 60 s) for the event
// <name> before it classifies. Output lines (tab-separated):
//   LOG      <wParam> <text>
//   MESSAGE  <file name> <kept|deleted> <key=value;...|-> <result code> <result text|->
// Exit codes: 0 done, 2 the plug-in could not be loaded, 3 the windows could not be made.
#include "PluginHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConfigDialogFinder.h"
#include "SuiteMessages.h"

namespace doubles {

namespace {

std::string ProgramFolder()
{
    char path[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    char* slash = std::strrchr(path, '\\');
    if (slash)
        *slash = '\0';
    return path;
}

void PrintLogs(const std::vector<WindowLine>& lines)
{
    for (const auto& l : lines)
        if (l.message == "WM_PLUGIN_DATA")
            std::printf("LOG\t%d\t%s\n", l.wParam, l.text.c_str());
    std::fflush(stdout);
}

// Pumps this thread's messages until the dialog is gone (at most timeoutMs).
void WaitForDialog(DWORD timeoutMs)
{
    HWND dialog = nullptr;
    for (DWORD start = ::GetTickCount(); ::GetTickCount() - start < timeoutMs;) {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!dialog || !::IsDialogMessageA(dialog, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
        }
        HWND found = FindConfigDialog();
        if (dialog && !found)
            return;
        dialog = found;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

}  // namespace

int RunPluginHostProgram(int argc, char** argv)
{
    std::string plugin = ProgramFolder() + "\\Brenvik.dll";
    std::string queue;
    std::string records;
    int threads = 4;
    bool config = false;
    std::string waitEvent;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "/plugin" && i + 1 < argc) plugin = argv[++i];
        else if (a == "/queue" && i + 1 < argc) queue = argv[++i];
        else if (a == "/threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "/records" && i + 1 < argc) records = argv[++i];
        else if (a == "/config") config = true;
        else if (a == "/wait" && i + 1 < argc) waitEvent = argv[++i];
    }
    if (records.empty()) {
        char temp[MAX_PATH] = "";
        ::GetTempPathA(sizeof temp, temp);
        records = std::string(temp) + "PluginHost-" + std::to_string(::GetCurrentProcessId());
        ::CreateDirectoryA(records.c_str(), nullptr);
    }

    PluginLibrary library;
    std::string error;
    if (!library.Load(plugin, error)) {
        std::fprintf(stderr, "PluginHost: %s\n", error.c_str());
        return 2;
    }
    PluginHost host;
    if (!host.Open(records, threads)) {
        std::fprintf(stderr, "PluginHost: the host windows could not be created\n");
        return 3;
    }
    if (config) {
        library.Config(host.MainWindow());
        WaitForDialog(600000);
    }
    library.Startup(host.MainWindow());
    PrintLogs(host.Main().TakeNewLines());
    if (!waitEvent.empty()) {
        raii::Handle go(::CreateEventA(nullptr, TRUE, FALSE, waitEvent.c_str()));
        raii::Handle ready(::CreateEventA(nullptr, TRUE, FALSE, (waitEvent + ".ready").c_str()));
        if (ready)
            ::SetEvent(ready.get());
        if (go)
            ::WaitForSingleObject(go.get(), 60000);
    }
    if (!queue.empty()) {
        for (const MessageOutcome& o : host.Run(library, QueueMessages(queue))) {
            std::string keys;
            for (const auto& k : o.keys)
                keys += (keys.empty() ? "" : ";") + k.first + "=" + k.second;
            unsigned code = 0;
            std::string result;
            for (const auto& l : o.lines)
                if (l.code == PLUGIN_RESULT || l.code == PLUGIN_RESULT_EX) {
                    code = l.code;
                    result = l.text;
                }
            const char* name = std::strrchr(o.messagePath.c_str(), '\\');
            std::printf("MESSAGE\t%s\t%s\t%s\t%u\t%s\n", name ? name + 1 : o.messagePath.c_str(),
                        o.fileLeft ? "kept" : "deleted", keys.empty() ? "-" : keys.c_str(), code,
                        result.empty() ? "-" : result.c_str());
        }
        std::fflush(stdout);
    }
    library.Shutdown(host.MainWindow());
    PrintLogs(host.Main().TakeNewLines());
    library.Unload();
    host.Close();
    return 0;
}

}  // namespace doubles

int main(int argc, char** argv)
{
    return doubles::RunPluginHostProgram(argc, argv);
}
