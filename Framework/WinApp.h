// CWinApp: the one application object of a program (or of a DLL that shows
// windows). The program's WinMain is one line: return AfxWinMain(...).
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "AfxCore.h"
#include "WinString.h"

class CWnd;
class CCmdUI;
class CDocTemplate;
class CCommandLineInfo;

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

    // Waits for one message and runs it; false when it was WM_QUIT.
    bool PumpMessage();
    // Offers a message taken from the queue to PreTranslateMessage and, when
    // nothing took it, translates and dispatches it.
    void DispatchThreadMessage(MSG* msg);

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

    // Called when the message queue is empty; `count` counts the calls since
    // the last message. True asks for another call.
    virtual bool OnIdle(long count);
    // Commands that reach the application (File New, File Open, App Exit).
    // ui null: run; else update. True: handled.
    virtual bool OnCmdMsg(UINT id, CCmdUI* ui);

    // Single-document programs: the template, the shell command of the
    // command line and File New / File Open.
    void AddDocTemplate(CDocTemplate* tmpl);   // the application owns it
    CDocTemplate* GetDocTemplate() const noexcept { return m_pDocTemplate; }
    void ParseCommandLine(CCommandLineInfo& info);
    bool ProcessShellCommand(CCommandLineInfo& info);
    virtual void OnFileNew();
    virtual void OnFileOpen();
    // Opens `path` as the document; null when that failed.
    virtual class CDocument* OpenDocumentFile(const char* path);

    // The profile in the current user's registry:
    // HKCU\Software\<key>\<application name>\<section>.
    void SetRegistryKey(const char* key);
    const CString& GetRegistryKey() const noexcept { return m_strRegistryKey; }
    CString GetProfileString(const char* section, const char* entry, const char* defaultText = "") const;
    bool WriteProfileString(const char* section, const char* entry, const char* value);
    UINT GetProfileInt(const char* section, const char* entry, int defaultValue) const;
    bool WriteProfileInt(const char* section, const char* entry, int value);
    // The recent-file list of `max` entries, read from the profile.
    void LoadStdProfileSettings(UINT max = 4);
    virtual void AddToRecentFileList(const char* path);
    const std::vector<std::string>& GetRecentFiles() const noexcept { return m_recentFiles; }

protected:
    int m_nExitCode = 0;
    CDocTemplate* m_pDocTemplate = nullptr;
    CString m_strRegistryKey;
    UINT m_nMaxRecent = 0;
    std::vector<std::string> m_recentFiles;
    void SaveRecentFiles();
    // Runs a message taken from the queue; for WM_QUIT it keeps the exit
    // code and answers false.
    bool DispatchOrQuit(MSG& msg);
};

// The WinMain of a program built on CWinApp.
int AfxWinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int cmdShow);

// The DllMain part of a DLL that has a CWinApp: sets the module handles and
// runs InitInstance on attach and ExitInstance on detach.
BOOL AfxDllMain(HINSTANCE module, DWORD reason);
