// The definitions updater's entry point.
#include <windows.h>
#include "PelvaroApp.h"
#include "UpdateRun.h"

static CPelvaroApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int cmdShow)
{
    // The real worker is plugged into the factory before AfxWinMain runs InitInstance, so
    // CreateWorker can make it.
    theApp.m_workerFactory = [](CPelvaroApp& app) -> CWinThread* { return new CServerInterfaceThread(app); };
    return AfxWinMain(instance, prev, cmdLine, cmdShow);
}
