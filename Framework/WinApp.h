// CWinApp: the one application object of a program (or of a DLL that shows
// windows). The program's WinMain is one line: return AfxWinMain(...).
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "AfxCore.h"
#include "WinString.h"

class CWnd;

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Start-up: false ends the program at once (ExitInstance gives the code).
    virtual bool InitInstance() { return true; }
    // The message loop: runs until WM_QUIT, then returns ExitInstance().
    virtual int Run();
    // Exit: returns the process exit code, by default the code of the request
    // that ended the message loop (0 when the loop never ran).
    virtual int ExitInstance() { return m_nExitCode; }
    // Offers a message to the window objects from its window up to the top
    // level before it is dispatched.
    virtual bool PreTranslateMessage(MSG* msg);

    // Runs one message; false when it was WM_QUIT.
    bool PumpMessage();

    // The raw command line (after the program name) and the run time's
    // argument vector (argv[0] is the program).
    const char* m_lpCmdLine = "";
    int m_nCmdShow = SW_SHOWNORMAL;
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
    CString m_strAppName;
    static std::vector<std::string> GetArgs();
    // The whole command line of the process, as GetCommandLineA gives it.
    static std::string GetFullCommandLine();

    int GetExitCode() const noexcept { return m_nExitCode; }

protected:
    int m_nExitCode = 0;
};

// The WinMain of a program built on CWinApp.
int AfxWinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int cmdShow);

// The DllMain part of a DLL that has a CWinApp: sets the module handles and
// runs InitInstance on attach and ExitInstance on detach.
BOOL AfxDllMain(HINSTANCE module, DWORD reason);
