#include "WinApp.h"
#include "Wnd.h"
#include <commctrl.h>
#include <cstdlib>

void AfxSetApp(CWinApp* app) noexcept;

CWinApp::CWinApp(const char* appName)
    : m_strAppName(appName ? appName : "")
{
    m_hInstance = AfxGetInstanceHandle();
    AfxSetApp(this);
}

CWinApp::~CWinApp()
{
    if (AfxGetApp() == this)
        AfxSetApp(nullptr);
}

bool CWinApp::PreTranslateMessage(MSG* msg)
{
    for (HWND hwnd = msg->hwnd; hwnd; hwnd = ::GetParent(hwnd)) {
        CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
        if (wnd && wnd->PreTranslateMessage(msg))
            return true;
    }
    return false;
}

bool CWinApp::PumpMessage()
{
    MSG msg;
    BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
        int first = 0;
        if (got == 0)
            m_nExitCode = AfxQuitRequested(&first) ? first : static_cast<int>(msg.wParam);
        return false;
    }
    bool handled = false;
    try {
        handled = PreTranslateMessage(&msg);
    } catch (...) {
        handled = false;
    }
    if (!handled) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return true;
}

int CWinApp::Run()
{
    while (PumpMessage()) {
    }
    return ExitInstance();
}

std::vector<std::string> CWinApp::GetArgs()
{
    std::vector<std::string> args;
    for (int i = 0; i < __argc; ++i)
        args.emplace_back(__argv && __argv[i] ? __argv[i] : "");
    return args;
}

std::string CWinApp::GetFullCommandLine()
{
    const char* cmd = ::GetCommandLineA();
    return cmd ? cmd : "";
}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int cmdShow)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    try {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
        ::InitCommonControlsEx(&icc);
        app->m_hInstance = instance ? instance : AfxGetInstanceHandle();
        app->m_lpCmdLine = cmdLine ? cmdLine : "";
        app->m_nCmdShow = cmdShow;
        AfxResetQuitRequest();
        if (!app->InitInstance()) {
            if (app->m_pMainWnd)
                app->m_pMainWnd->DestroyWindow();
            return app->ExitInstance();
        }
        return app->Run();
    } catch (...) {
        ::OutputDebugStringA("AfxWinMain: the program ended by an exception\n");
        return -1;
    }
}

BOOL AfxDllMain(HINSTANCE module, DWORD reason)
{
    CWinApp* app = AfxGetApp();
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            if (app) {
                app->m_hInstance = module;
                return app->InitInstance() ? TRUE : FALSE;
            }
        } else if (reason == DLL_PROCESS_DETACH) {
            if (app)
                app->ExitInstance();
        }
    } catch (...) {
        return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
    }
    return TRUE;
}
