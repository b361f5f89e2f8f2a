#include "UpdaterHost.h"
#include "PelvaroApp.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "Raii.h"
#include "resource.h"
#include <windows.h>

namespace {

class StandInWorker : public CWinThread {
public:
    StandInWorker(CPelvaroApp& app, std::string scenario)
        : app_(app), page_(app.m_hProgressWnd), scenario_(std::move(scenario)) {}

    bool InitInstance() override
    {
        WithLogs([&](UpdaterShared& u) {
            u.useUpdateLog = true;
            u.updateLog.Open(app_.m_strUpdateLogPath, TabLogFile::Append);
            u.updateLog.WriteHeader("Update session at %H:%M:%S on %Y-%m-%d", {"Date", "Time", "Action", "Status", "Object"});
            u.runLog.WriteHeader("Update session at %H:%M:%S on %Y-%m-%d", {"Date", "Time", "Action", "Status", "Object"});
        });
        LogAction("-- CSUPDATER START --");
        char cwd[MAX_PATH] = "";
        ::GetCurrentDirectoryA(MAX_PATH, cwd);
        LogAction("cwd", 0, cwd);
        HANDLE cancel = GetCancelEvent();
        bool set = cancel && ::WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
        LogAction("cancel event", 0, set ? "set" : "clear");

        if (scenario_ == "slow") {
            for (int i = 0; i < 400; ++i) {
                if (::WaitForSingleObject(GetCancelEvent(), 0) == WAIT_OBJECT_0) {
                    LogAction("worker saw cancel");
                    break;
                }
                LogAction("working");
                ::Sleep(50);
            }
            app_.m_nRunResult = RUN_RESULT_FAILED;
        } else if (scenario_ == "stuck") {
            // Deaf to the cancel until the test lets it go (at most 60 s).
            raii::Handle proceed(::CreateEventA(nullptr, TRUE, FALSE, kProceedEventName));
            for (int i = 0; i < 3000 && ::WaitForSingleObject(proceed.get(), 20) == WAIT_TIMEOUT; ++i)
                LogAction("working");
            app_.m_nRunResult = RUN_RESULT_FAILED;
        } else if (scenario_ == "messages") {
            // What the run reports to the page, then a pause until the test
            // has looked at it.
            ::SendMessageA(page_, WM_UPD_STATUS, reinterpret_cast<WPARAM>("Connecting to server"), 0);
            ::PostMessageA(page_, WM_UPD_STATUS, IDS_GETTING_FILE_LIST, 0);
            ::PostMessageA(page_, WM_UPD_PROGRESS, 40, 0);
            ::PostMessageA(page_, WM_UPD_PROGRESS, 100, static_cast<LPARAM>(-1));
            // The kind -1 as a 32-bit value, without sign extension.
            ::PostMessageA(page_, WM_UPD_PROGRESS, 52340, static_cast<LPARAM>(static_cast<DWORD>(-1)));
            ::SendMessageA(page_, WM_UPD_STATUS, reinterpret_cast<WPARAM>(""), 1);
            ::PostMessageA(page_, WM_UPD_FILE_PROGRESS, 0, 0);
            raii::Handle proceed(::CreateEventA(nullptr, TRUE, FALSE, kProceedEventName));
            ::WaitForSingleObject(proceed.get(), 20000);
            app_.m_nDownloaded = 1;
            app_.m_nRunResult = RUN_RESULT_SUCCESS;
        } else if (scenario_ == "failed") {
            app_.m_nRunResult = RUN_RESULT_FAILED;
        } else {
            app_.m_nDownloaded = 3;
            app_.m_nInstalled = 2;
            app_.m_nRunResult = RUN_RESULT_SUCCESS;
        }
        ::PostMessageA(page_, WM_UPD_DONE, 0, 0);
        return false;
    }

private:
    CPelvaroApp& app_;
    HWND page_;
    std::string scenario_;
};

} // namespace

int RunUpdaterHost(const std::string& scenario)
{
    if (scenario == "exit")
        return 0;
    CPelvaroApp app;
    app.m_workerFactory = [scenario](CPelvaroApp& a) -> CWinThread* { return new StandInWorker(a, scenario); };
    if (scenario == "stuck")
        app.m_nCancelWaitMs = 300;
    if (scenario == "longstop")
        app.m_nStopWaitMs = 60000;
    int rc = AfxWinMain(::GetModuleHandleA(nullptr), nullptr, const_cast<char*>(""), SW_SHOWNORMAL);
    if (scenario == "stuck") {
        // The late worker goes on writing until the test lets it go: none of
        // it may reach the logs the exit has closed.
        raii::Handle proceed(::CreateEventA(nullptr, TRUE, FALSE, kProceedEventName));
        ::WaitForSingleObject(proceed.get(), 60000);
        // The same event lets the worker go: it still uses the app, so the
        // app outlives it.
        if (app.m_pWorker && app.m_pWorker->m_hThread)
            ::WaitForSingleObject(app.m_pWorker->m_hThread, 20000);
    }
    return rc;
}
