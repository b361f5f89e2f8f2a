#include "UpdateRun.h"

#include <objbase.h>
#include <oleauto.h>
#include <cstdint>
#include <vector>

#include "CfgObject.h"
#include "Corvastel_h.h"
#include "DefinitionValues.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "PelvaroApp.h"
#include "Raii.h"
#include "Registry.h"
#include "ReportMail.h"
#include "StringUtil.h"
#include "UpdaterLog.h"
#include "UpdaterMessages.h"
#include "UpdaterSdk.h"
#include "WinString.h"
#include "resource.h"

namespace {

const char kProgramVersion[] = "4.5.1";
const char kSectionTitle[] = "Update session at %H:%M:%S on %Y-%m-%d";
// WM_UPD_DONE is the run's last word: a full queue gets a few more tries.
const int kDonePostTries = 50;
const DWORD kDonePostRetryMs = 100;

void WriteSectionHeader(TabLogFile& log)
{
    log.WriteHeader(kSectionTitle, {"Date", "Time", "Action", "Status", "Object"});
}

std::string WideToAnsi(const wchar_t* w, UINT length)
{
    if (!w || !length)
        return std::string();
    int n = ::WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return out;
}

BSTR AnsiToBstr(const std::string& s)
{
    int n = ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    BSTR b = ::SysAllocStringLen(nullptr, static_cast<UINT>(n > 0 ? n : 0));
    if (b && n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), b, n);
    return b;
}

// The texts of a one-dimensional array of texts (or of variants holding
// texts); false for anything else.
bool ReadTexts(const VARIANT& v, std::vector<std::string>& out)
{
    if (!(v.vt & VT_ARRAY))
        return false;
    SAFEARRAY* sa = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
    VARTYPE element = v.vt & VT_TYPEMASK;
    if (!sa || ::SafeArrayGetDim(sa) != 1 || (element != VT_BSTR && element != VT_VARIANT))
        return false;
    LONG lo = 0, hi = -1;
    ::SafeArrayGetLBound(sa, 1, &lo);
    ::SafeArrayGetUBound(sa, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
        if (element == VT_BSTR) {
            raii::Bstr b;
            if (SUCCEEDED(::SafeArrayGetElement(sa, &i, b.put())))
                out.push_back(WideToAnsi(b.get(), b.length()));
        } else {
            raii::Variant item;
            if (SUCCEEDED(::SafeArrayGetElement(sa, &i, item.get())) && item->vt == VT_BSTR)
                out.push_back(WideToAnsi(item->bstrVal, ::SysStringLen(item->bstrVal)));
        }
    }
    return true;
}

bool MakeTexts(const std::vector<std::string>& items, VARIANT* out)
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), 0};
    raii::SafeArray sa(::SafeArrayCreate(VT_BSTR, 1, &bound));
    if (!sa.get())
        return false;
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        raii::Bstr b = raii::Bstr::attach(AnsiToBstr(items[static_cast<size_t>(i)]));
        if (FAILED(::SafeArrayPutElement(sa.get(), &i, b.get())))
            return false;
    }
    ::VariantInit(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = sa.detach();
    return true;
}

void SendStatus(HWND target, const char* text, LPARAM reset)
{
    if (target)
        ::SendMessageA(target, WM_UPD_STATUS, reinterpret_cast<WPARAM>(text), reset);
}

void PostToPage(HWND target, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (target)
        ::PostMessageA(target, message, wParam, lParam);
}

CPelvaroApp* App()
{
    return static_cast<CPelvaroApp*>(AfxGetApp());
}

} // namespace

// ---- the steps

void SetRunResult(int value)
{
    if (CPelvaroApp* app = App())
        app->m_nRunResult = value;
}

void WriteLastRun()
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char when[255] = "";
    FormatSystemTime(now, "%a %Y-%m-%d %H:%M:%S", when, sizeof when);
    RegSetString(nullptr, "LastUpdateRun", when, kAntiVirusKey);
    int result = App() ? App()->m_nRunResult : 0;
    UINT id = result == RUN_RESULT_SUCCESS          ? IDS_RESULT_SUCCESS
              : result == RUN_RESULT_ALREADY_CURRENT ? IDS_RESULT_NO_UPDATES
              : result == RUN_RESULT_RESTART_NEEDED  ? IDS_RESULT_RESTART_NEEDED
                                                     : IDS_RESULT_FAILED;
    RegSetString(nullptr, "LastUpdateResult", CString::Load(id).GetString(), kAntiVirusKey);
}

bool DeleteNewUpdateList()
{
    std::string folder = RegGetStdString("AVCommon", "Folder", "", kAntiVirusKey);
    if (folder.empty())
        return false;
    AppendCharIfMissing(folder, '\\');
    ::DeleteFileA((folder + "newupd.lst").c_str());
    return true;
}

bool RotateUpdateLog(const std::string& updateLogPath, LONG maxKilobytes)
{
    if (maxKilobytes <= 0)
        return false;
    // In 64 bits, size and limit alike: limits of 4 GB and more neither wrap
    // nor meet a size capped below them.
    uint64_t limit = static_cast<uint64_t>(maxKilobytes) * 1024u;
    if (static_cast<uint64_t>(GetFileSize64Of(updateLogPath)) <= limit)
        return false;
    std::string old = updateLogPath;
    CutAtLastChar(old, '\\');
    old += "\\pelvaro.old";
    // The older copy goes only as the newer one takes its place, in one
    // step: a log that cannot be moved (another program holds it) leaves
    // both files as they were.
    return ::MoveFileExA(updateLogPath.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
           FALSE;
}

void RecordSdkCode(int code)
{
    switch (code) {
    case UPDSDK_OK:
    case UPDSDK_OK_11:
        SetRunResult(RUN_RESULT_SUCCESS);
        LogActionId(IDS_UPDATED);
        break;
    case UPDSDK_NOTHING_TO_UPDATE:
        LogActionId(IDS_ALREADY_CURRENT);
        SetRunResult(RUN_RESULT_ALREADY_CURRENT);
        PostToPage(SdkRun().targetWindow, WM_UPD_FILE_PROGRESS, 0, 0);
        break;
    case UPDSDK_CANCELLED:
        // A cancelled run is a failed one, whatever the result was before.
        // Its outcome rows ("User cancelled", "Update process failed!" and
        // the END entry) are the exit's, written once the worker has ended:
        // the worker writes no second one. (The SDK answers 19 only after
        // its cancel poll saw the stop.)
        SetRunResult(RUN_RESULT_FAILED);
        break;
    default:
        SetRunResult(RUN_RESULT_FAILED);
        // A failure that a stop brought about (the initialisation attempts
        // were cut short) is the stop's: the exit writes its rows.
        if (GetCancelEvent() && CancelRequested())
            break;
        LogActionId(IDS_NO_SERVER, IDS_STATUS_FAILED);
        LogActionId(IDS_PROCESS_FAILED);
        break;
    }
}

bool RemoveBuiltInSource(std::vector<std::string>& urls)
{
    bool found = false;
    std::vector<std::string> kept;
    for (const std::string& url : urls) {
        if (::lstrcmpiA(url.c_str(), kBuiltInUpdateSource) == 0)
            found = true;
        else
            kept.push_back(url);
    }
    urls.swap(kept);
    return found;
}

bool WaitForThreadHandlingSentMessages(HANDLE thread, DWORD ms)
{
    if (!thread)
        return true;
    DWORD start = ::GetTickCount();
    for (;;) {
        DWORD elapsed = ::GetTickCount() - start;
        DWORD left = elapsed >= ms ? 0 : ms - elapsed;
        DWORD r = ::MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r != WAIT_OBJECT_0 + 1)
            return false;
        // Handles the messages sent to this thread; posted ones stay queued.
        MSG msg;
        ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// ---- the worker

CServerInterfaceThread::CServerInterfaceThread(CPelvaroApp& app)
    : app_(app)
{
    m_strDataFolder = RegGetStdString("AVCommon", "Folder", "", kAntiVirusKey);
    AppendCharIfMissing(m_strDataFolder, '\\');
    m_strSdkSettingsPath = m_strDataFolder + "Pelvaror.xml";
    m_strEngineIniPath = RegGetStdString(nullptr, "AppPath", "C:\\Program Files\\Orvane Technologies\\AntiVirus",
                                         kAntiVirusKey);
    AppendCharIfMissing(m_strEngineIniPath, '\\');
    m_strEngineIniPath += "AntiVirus.ini";
    m_hTarget = app.m_hProgressWnd;
}

bool CServerInterfaceThread::ReadSettings()
{
    // COM for this thread; without it nothing is read.
    raii::ComInit com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.result()))
        return true;
    raii::ComPtr<IOrvaneAVCfg> cfg;
    HRESULT hr = CreateCfgObject(__uuidof(IOrvaneAVCfg), cfg.put_void());
    if (FAILED(hr) || !cfg) {
        // A quiet run logs it inside the run's section (nobody may be there
        // to dismiss a box); the wizard asks. The box is not captioned with
        // the program title: a "/k" start looks for a window of that title
        // and must find the sheet.
        m_bConfigMissing = true;
        if (!app_.m_bQuiet)
            ::MessageBoxA(nullptr, CString::Load(IDS_NO_CONFIG_OBJECT).GetString(), nullptr, MB_OK | MB_SETFOREGROUND);
        SetRunResult(RUN_RESULT_NO_CONFIG_OBJECT);
        // The run goes on with the update log on and without a size limit.
        m_bUseLogFile = true;
        m_nLogFileMaxSize = 0;
        Updater().useUpdateLog = true;
        return false;
    }
    raii::Variant list;
    std::vector<std::string> urls;
    if (SUCCEEDED(cfg->get_UpdateURLs(list.get())) && ReadTexts(*list.get(), urls) && RemoveBuiltInSource(urls)) {
        raii::Variant kept;
        if (MakeTexts(urls, kept.get()))
            cfg->put_UpdateURLs(*kept.get());
    }
    LONG useLog = 1;
    if (SUCCEEDED(cfg->get_UseLogFile(&useLog)))
        m_bUseLogFile = useLog != 0;
    Updater().useUpdateLog = m_bUseLogFile;
    LONG maxSize = 0;
    if (SUCCEEDED(cfg->get_LogFileMaxSize(&maxSize)))
        m_nLogFileMaxSize = maxSize;
    return true;
}

bool CServerInterfaceThread::InitInstance()
{
    try {
        SdkRunState& run = SdkRun();
        run = SdkRunState{};
        run.targetWindow = m_hTarget;

        // 1./2. The file progress hidden; the update log's path.
        PostToPage(m_hTarget, WM_UPD_FILE_PROGRESS, 0, 0);
        const std::string updateLogPath = app_.m_strUpdateLogPath;

        // 3. The settings.
        ReadSettings();

        // 4./5. The update log (rotated by size) and both section headers.
        WithLogs([&](UpdaterShared& u) {
            if (m_bUseLogFile) {
                RotateUpdateLog(updateLogPath, m_nLogFileMaxSize);
                u.updateLog.Open(updateLogPath, TabLogFile::Append);
                WriteSectionHeader(u.updateLog);
            }
            WriteSectionHeader(u.runLog);
        });

        // 6./7. The start entries, then the page's start status.
        LogAction("-- CSUPDATER START --");
        LogAction((CString::Load(IDS_VERSION_PREFIX).str() + kProgramVersion).c_str());
        if (m_bConfigMissing && app_.m_bQuiet)
            LogActionId(IDS_NO_CONFIG_OBJECT, IDS_STATUS_FAILED);
        SendStatus(m_hTarget, "", 1);

        // 8. The content filter's reload flag.
        RegSetBool("VirusScanner", "IsReloading", false, kSiftcoreKey);

        // 9./10. The SDK's paths for the SDK step, and the log level.
        WithLogs([&](UpdaterShared& u) {
            u.sdkSettingsPath = m_strSdkSettingsPath;
            u.sdkDataFolder = m_strDataFolder;
        });
        run.logLevel = IniGetInt("Updater", "LogLevel", 0, m_strEngineIniPath.c_str());

        // 11. The first run after installation waits; a stop ends the wait
        // (and the next run waits again).
        EnsureCancelEvent();
        if (RegGetDword("Pelvaror", "FirstRun", 1, kAntiVirusKey) == 1 && !WaitUnlessCancelled(Waits().firstRunMs))
            RegSetDword("Pelvaror", "FirstRun", 0, kAntiVirusKey);

        // 12. A run stopped before the SDK step does not start the SDK.
        const bool stopped = GetCancelEvent() && CancelRequested();
        const int code = stopped ? static_cast<int>(UPDSDK_CANCELLED) : RunSdkUpdate();

        // 13./14. The outcome, unless the exit has given up on this run and
        // recorded it itself.
        if (app_.ClaimOutcome()) {
            RecordSdkCode(code);
            WriteLastRun();

            // 15. Only a complete download waits for the engine.
            if (code == UPDSDK_OK)
                ReloadWait();

            // 16./17. The SDK's list goes; a quiet run mails its report.
            DeleteNewUpdateList();
            if (app_.m_bQuiet && app_.m_nRunResult != RUN_RESULT_ALREADY_CURRENT) {
                ::Sleep(Waits().reportPauseMs);
                std::string runLog = app_.m_strRunLogPath;
                SendUpdateReport(runLog);
            }

            // 18. The counts.
            app_.m_nDownloaded = run.downloaded;
            app_.m_nInstalled = run.installed;
        }
    } catch (...) {
        ::OutputDebugStringA("Pelvaro: the update run failed\n");
        if (app_.ClaimOutcome())
            SetRunResult(RUN_RESULT_FAILED);
    }

    // 19. The end.
    PostToPage(m_hTarget, WM_UPD_STATUS, IDS_UPDATE_COMPLETE, 0);
    for (int i = 0; i < kDonePostTries && m_hTarget; ++i) {
        if (::PostMessageA(m_hTarget, WM_UPD_DONE, 0, 0))
            break;
        ::Sleep(kDonePostRetryMs);
    }
    return false;
}

int CServerInterfaceThread::ExitInstance()
{
    ::OutputDebugStringA("Killing Interface\n");
    return CWinThread::ExitInstance();
}
