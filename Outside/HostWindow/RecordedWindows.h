// The host's windows as the tests and the demo see them: the host's main
// window (class "OWL_Window", title "Orvane Quillmar " + version) and a
// stand-in for the tray applet's dialog ("#32770", "Castrel for Quillmar").
// Each records the messages it receives, in order, into a record file (see
// DoubleRecord.h):
//   WM_HOST_COMMAND  <wParam> <lParam>
//   WM_COPYDATA      <dwData> <cbData> <text>          (text: cbData bytes, a final NUL dropped)
//   WM_PLUGIN_DATA   <wParam> <dwData> <cbData> <text> (the COPYDATASTRUCT is read only when
//                                                       the sender runs in this process)
//   WM_TRAY_REFRESH  <wParam> <lParam>                 (tray stand-in)
//   WM_STOP_REQUEST  <wParam> <lParam>                 (tray stand-in)
//   SYNC             <n>                               (answer to WM_DOUBLE_SYNC)
#pragma once
#include <windows.h>

#include <string>

#include "Raii.h"

// Posted by a test behind the messages it waits for; the window records "SYNC\t<wParam>".
#define WM_DOUBLE_SYNC (WM_APP + 0x3F0)

namespace doubles {

enum class WindowKind { HostMain, TrayDialog };

struct WindowOptions {
    WindowKind kind = WindowKind::HostMain;
    std::string className = "OWL_Window";       // main window only; a dialog is "#32770"
    std::string title = "Orvane Quillmar 9.6.0";
    std::string recordPath;
    // WM_PLUGIN_DATA carries a pointer that is valid only inside the sender's
    // process: read it only when the senders share this process.
    bool pluginDataInProcess = true;
    // The host's main window answers WM_HOST_COMMAND only after this many ms
    // (it is recorded on arrival): a slow host.
    DWORD answerDelayMs = 0;
    // The window is created only after this many ms: a host that comes late.
    DWORD createDelayMs = 0;
};

// Options of a tray stand-in dialog titled "Castrel for Quillmar".
WindowOptions TrayDialogOptions(const std::string& recordPath);

// Creates the window on the calling thread (which must pump messages). The
// window ends the thread's message loop (WM_QUIT) when it is destroyed;
// WM_CLOSE destroys it. Returns null on failure.
HWND CreateRecordedWindow(const WindowOptions& options);

// Pumps messages until WM_QUIT; returns its exit code.
int RunMessageLoop();

// The body of the stand-in programs: parses
//   /record <file>  /title <text>  /class <name>  /ready <event name>
//   /answer-late <ms>  /delay <ms>
// creates the window (setting the named event, when given, once it exists)
// and pumps messages until it is closed. Returns the exit code.
int RunRecordedWindowProgram(WindowOptions options, int argc, char** argv);

// Runs the window on a thread of its own inside this process (so that
// in-process senders of WM_PLUGIN_DATA reach it).
class WindowThread {
public:
    WindowThread() = default;
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    // Starts the thread and waits at most timeoutMs for its window.
    bool Start(const WindowOptions& options, DWORD timeoutMs = 5000);
    // Closes the window and waits at most timeoutMs for the thread to end.
    bool Stop(DWORD timeoutMs = 5000);
    HWND Window() const { return hwnd_; }

private:
    static DWORD WINAPI ThreadProc(void* param);
    WindowOptions options_;
    raii::Handle thread_;
    raii::Handle ready_;
    HWND hwnd_ = nullptr;
};

} // namespace doubles
