#include "LindrelDoc.h"

#include <cstring>

#include "FileDialog.h"
#include "FileReplace.h"
#include "LindrelApp.h"
#include "Raii.h"
#include "Registry.h"
#include "SessionView.h"
#include "TabLogFile.h"
#include "WinApp.h"
#include "WinString.h"
#include "resource.h"

namespace {

void AppendCsvField(std::string& out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field.data(), field.size());
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void WriteCsvRow(std::string& out, const LogSession& session, std::size_t row)
{
    const std::size_t n = session.FieldCount(row);
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += ',';
        AppendCsvField(out, session.Field(row, i));
    }
    out += "\r\n";
}

// How often a save over the loaded file starts again because the file
// changed while the new one was written.
constexpr int kSaveAttempts = 5;

// The sessions from the last to the first, as the viewer saves them. The rows
// of a section without column names are written as they were read, so that a
// save adds no empty field to them. False when a write failed.
bool WriteSessions(const std::string& path, const std::vector<LogSession>& sessions)
{
    TabLogFile log;
    if (!log.Open(path, TabLogFile::Write))
        return false;
    for (std::size_t s = sessions.size(); s-- > 0;) {
        const LogSession& session = sessions[s];
        log.WriteSectionHeader(session.title, session.columns);
        for (std::size_t r = 0; r < session.RowCount(); ++r) {
            if (session.columns.empty())
                log.WriteFields(session.Row(r));
            else
                log.WriteRow(session.Row(r));
        }
        log.EndSection();
    }
    return log.Close();
}

// Whether the two paths name one file: the same file on the same volume when
// both can be opened, else the same full path.
bool SameFile(const std::string& a, const std::string& b)
{
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        raii::FileHandle f(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return f && ::GetFileInformationByHandle(f.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (identify(a, ia) && identify(b, ib))
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    char fa[MAX_PATH] = "", fb[MAX_PATH] = "";
    const DWORD na = ::GetFullPathNameA(a.c_str(), MAX_PATH, fa, nullptr);
    const DWORD nb = ::GetFullPathNameA(b.c_str(), MAX_PATH, fb, nullptr);
    return na && na < MAX_PATH && nb && nb < MAX_PATH && ::lstrcmpiA(fa, fb) == 0;
}

HWND MainWindow()
{
    CWinApp* app = AfxGetApp();
    return app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
}

} // namespace

void WriteCsvRow(std::string& out, const std::vector<std::string>& fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        AppendCsvField(out, fields[i]);
    }
    out += "\r\n";
}

void ShowFileError(UINT textId)
{
    ::MessageBoxA(MainWindow(), CString::Load(textId), CString::Load(IDS_ERROR), MB_OK | MB_ICONERROR);
}

bool CLindrelDoc::LoadLog(const std::string& path)
{
    m_sessions.clear();
    m_loadStamp = LogFileStamp();
    m_bCutShort = false;
    return ReadLogSessions(path, m_sessions, &m_loadStamp, &m_bCutShort);
}

bool CLindrelDoc::Reload()
{
    return LoadLog(m_strLogPath);
}

namespace {

// Whether nothing is at the path (a file or folder that is missing), as
// against one that is there but cannot be read or deleted.
bool Absent(const std::string& path)
{
    if (path.empty())
        return true;
    if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

bool CLindrelDoc::Refresh()
{
    std::vector<LogSession> sessions;
    LogFileStamp stamp;
    bool cutShort = false;
    if (!ReadLogSessions(m_strLogPath, sessions, &stamp, &cutShort)) {
        if (!Absent(m_strLogPath)) {
            // Held by another program, or unreadable: what the panes show
            // is kept, and that is said.
            ShowFileError(IDS_OPEN_FAILED);
            return false;
        }
        sessions.clear();
        stamp = LogFileStamp();
        cutShort = false;
    }
    m_sessions = std::move(sessions);
    m_loadStamp = stamp;
    m_bCutShort = cutShort;
    return true;
}

bool CLindrelDoc::DeleteLogFile()
{
    if (::DeleteFileA(m_strLogPath.c_str()))
        return true;
    return Absent(m_strLogPath);
}

bool CLindrelDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return false;
    char folder[260] = "";
    RegGetString("", "CommonFilesPath", "", folder, sizeof folder, kAntiVirusKey);
    std::string path = folder;
    if (path.empty()) {
        char self[MAX_PATH] = "";
        DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
        path.assign(self, n < MAX_PATH ? n : 0);
        std::size_t slash = path.rfind('\\');
        path.resize(slash == std::string::npos ? 0 : slash);
    }
    if (path.empty() || path.back() != '\\')
        path += '\\';
    path += "pelvaro.log";
    m_strLogPath = path;
    LoadLog(m_strLogPath);
    return true;
}

bool CLindrelDoc::OnOpenDocument(const char* path)
{
    // Read aside first: a file that cannot be read changes nothing, so the
    // panes, which read the sessions as they draw, keep showing the log they
    // showed, and Refresh, Save and Clear log still mean that log.
    std::vector<LogSession> sessions;
    LogFileStamp stamp;
    bool cutShort = false;
    if (!path || !ReadLogSessions(path, sessions, &stamp, &cutShort)) {
        ShowFileError(IDS_OPEN_FAILED);
        return false;
    }
    m_strLogPath = path;
    m_sessions = std::move(sessions);
    m_loadStamp = stamp;
    m_bCutShort = cutShort;
    return true;
}

bool CLindrelDoc::OnSaveDocument(const char* path)
{
    if (!path || !SaveLog(path)) {
        ShowFileError(IDS_SAVE_FAILED);
        return false;
    }
    return true;
}

bool CLindrelDoc::SaveLog(const std::string& path)
{
    // A read that a Ctrl+Z ended early holds only the rows before it: a save
    // would drop every byte after it, so there is none.
    if (m_bCutShort)
        return false;
    // Over the file the sessions came from, the rows another program (the
    // updater) added since the load are saved too: when the file is no
    // longer what was read, it is read again and that is what is saved.
    const bool overLoaded = !m_strLogPath.empty() && SameFile(path, m_strLogPath);
    FileReplacement replacement;
    if (!replacement.Begin(path))
        return false;
    std::vector<LogSession> fresh;
    const std::vector<LogSession>* sessions = &m_sessions;
    LogFileStamp expected = m_loadStamp;
    bool replaced = false;
    for (int attempt = 0; attempt < kSaveAttempts && !replaced; ++attempt) {
        if (overLoaded) {
            const LogFileStamp now = StampOfFile(path);
            if (now.exists && now != expected) {
                // Rows that cannot be read, or not all of them, are never
                // written over.
                bool cutShort = false;
                if (!ReadLogSessions(path, fresh, &expected, &cutShort) || cutShort)
                    break;
                sessions = &fresh;
            }
        }
        if (!WriteSessions(replacement.NewPath(), *sessions))
            break;
        // Rows that came while the new file was written: read and write again.
        if (overLoaded) {
            const LogFileStamp now = StampOfFile(path);
            if (now.exists && now != expected)
                continue;
            // And rows that come while the move waits for a writer that holds
            // the log (the updater during its run) are never moved over: the
            // save then fails, and says so.
            FileStamp keep;
            keep.exists = now.exists;
            keep.size = now.size;
            keep.lastWrite = now.lastWrite;
            replacement.ExpectTarget(keep);
        }
        replaced = replacement.Commit();
        break;
    }
    if (!replaced)
        return false;
    // The file now holds the sessions, or rows they lack.
    if (overLoaded)
        m_loadStamp = sessions == &m_sessions ? StampOfFile(path) : LogFileStamp();
    return true;
}

bool CLindrelDoc::ExportCsv(const std::string& path)
{
    // The old file, if any, is replaced only by a whole export.
    FileReplacement replacement;
    bool ok = replacement.Begin(path);
    if (ok && !m_sessions.empty()) {
        std::string buffer;
        buffer.reserve(1 << 20);
        WriteCsvRow(buffer, m_sessions.back().columns);
        for (std::size_t s = m_sessions.size(); ok && s-- > 0;) {
            const LogSession& session = m_sessions[s];
            for (std::size_t r = 0; ok && r < session.RowCount(); ++r) {
                WriteCsvRow(buffer, session, r);
                if (buffer.size() >= (1 << 20)) {
                    ok = replacement.Write(buffer);
                    buffer.clear();
                }
            }
        }
        ok = ok && replacement.Write(buffer);
    }
    if (!ok || !replacement.Commit()) {
        ShowFileError(IDS_EXPORT_FAILED);
        return false;
    }
    return true;
}

void CLindrelDoc::OnExportLog()
{
    CFileDialog dlg(false, "csv", nullptr,
                    OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_LONGNAMES,
                    CString::Load(IDS_CSV_FILTER), AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr);
    dlg.SetTitle("Export");
    if (dlg.DoModal() != IDOK)
        return;
    ExportCsv(dlg.GetPathName().str());
}

void CLindrelDoc::PostRebuild()
{
    for (CView* view : m_views)
        if (dynamic_cast<CSessionView*>(view) && view->m_hWnd)
            view->PostMessage(WM_FILL_SESSIONS, 0, 0);
    if (HWND list = LindrelApp().m_hLogView)
        ::PostMessageA(list, WM_SHOW_SESSION, 0, 0);
}

void CLindrelDoc::OnRefresh()
{
    if (Refresh())
        PostRebuild();
}

void CLindrelDoc::OnClearLog()
{
    CString title = AfxGetApp() ? AfxGetApp()->m_strAppName : CString();
    if (::MessageBoxA(MainWindow(), CString::Load(IDS_CLEAR_QUESTION), title, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // A log another program holds, or one that is read-only, stays: that is
    // said, and the panes keep showing it.
    if (!DeleteLogFile()) {
        ShowFileError(IDS_CLEAR_FAILED);
        return;
    }
    Reload();
    PostRebuild();
}

bool CLindrelDoc::OnCmdMsg(UINT id, CCmdUI* ui)
{
    switch (id) {
    case ID_FILE_EXPORT_LOG:
        if (!ui)
            OnExportLog();
        return true;
    case ID_FILE_REFRESH:
        if (ui)
            ui->Enable(true);
        else
            OnRefresh();
        return true;
    case ID_FILE_CLEAR_LOG:
        if (ui)
            ui->Enable(true);
        else
            OnClearLog();
        return true;
    default:
        return CDocument::OnCmdMsg(id, ui);
    }
}
