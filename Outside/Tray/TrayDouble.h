// A notification area for tests: a "Shell_TrayWnd" window run on a thread of
// its own (the null graphics driver has none), recording each icon call the
// platform's Shell_NotifyIcon hands it.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "Raii.h"

namespace doubles {

struct IconCall {
    DWORD message = 0;            // NIM_ADD, NIM_MODIFY, NIM_DELETE
    HWND window = nullptr;
    UINT id = 0;
    UINT flags = 0;               // NIF_*
    UINT callbackMessage = 0;
    std::string tip;              // NIF_TIP only
    bool hasIcon = false;         // the record carried an icon's bitmap
};

// Decodes Wine's record of one Shell_NotifyIcon call (the data of its
// WM_COPYDATA to the tray window). False when it is too short to be one.
bool DecodeWineIconRecord(const COPYDATASTRUCT* data, IconCall& call);

class TrayDouble {
public:
    TrayDouble() = default;
    ~TrayDouble();
    TrayDouble(const TrayDouble&) = delete;
    TrayDouble& operator=(const TrayDouble&) = delete;

    // Starts the thread and waits (bounded) for its window.
    bool Start(DWORD timeoutMs = 5000);
    bool Stop(DWORD timeoutMs = 5000);
    HWND Window() const { return hwnd_; }

    std::vector<IconCall> Calls() const;
    void Clear();
    // Waits until at least `count` calls are recorded.
    bool WaitForCalls(size_t count, DWORD timeoutMs = 10000) const;
    // Tells every top-level window that a tray exists now ("TaskbarCreated").
    void AnnounceTaskbar() const;

private:
    static DWORD WINAPI ThreadProc(void* param);
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    mutable raii::CriticalSection lock_;
    std::vector<IconCall> calls_;
    raii::Handle thread_;
    raii::Handle ready_;
    HWND hwnd_ = nullptr;
};

} // namespace doubles
