#include "LindrelDoc.h"

#include <cstring>

#include "FileDialog.h"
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

// Writes out the buffer and empties it; false on a write error.
bool Flush(HANDLE file, std::string& buffer)
{
    DWORD written = 0;
    bool ok = buffer.empty() ||
              (::WriteFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr) &&
               written == buffer.size());
    buffer.clear();
    return ok;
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
    return ReadLogSessions(path, m_sessions);
}

bool CLindrelDoc::Reload()
{
    return LoadLog(m_strLogPath);
}

void CLindrelDoc::DeleteLogFile()
{
    ::DeleteFileA(m_strLogPath.c_str());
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
    m_strLogPath = path ? path : "";
    if (LoadLog(m_strLogPath))
        return true;
    ShowFileError(IDS_OPEN_FAILED);
    return false;
}

bool CLindrelDoc::OnSaveDocument(const char* path)
{
    TabLogFile log;
    if (!path || !log.Open(path, TabLogFile::Write)) {
        ShowFileError(IDS_SAVE_FAILED);
        return false;
    }
    // The rows of a section without column names are written as they were
    // read, so that a save adds no empty field to them.
    for (std::size_t s = m_sessions.size(); s-- > 0;) {
        const LogSession& session = m_sessions[s];
        log.WriteSectionHeader(session.title, session.columns);
        for (std::size_t r = 0; r < session.RowCount(); ++r) {
            if (session.columns.empty())
                log.WriteFields(session.Row(r));
            else
                log.WriteRow(session.Row(r));
        }
        log.EndSection();
    }
    log.Close();
    return true;
}

bool CLindrelDoc::ExportCsv(const std::string& path)
{
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ShowFileError(IDS_EXPORT_FAILED);
        return false;
    }
    if (m_sessions.empty())
        return true;
    std::string buffer;
    buffer.reserve(1 << 20);
    WriteCsvRow(buffer, m_sessions.back().columns);
    for (std::size_t s = m_sessions.size(); s-- > 0;) {
        const LogSession& session = m_sessions[s];
        for (std::size_t r = 0; r < session.RowCount(); ++r) {
            WriteCsvRow(buffer, session, r);
            if (buffer.size() >= (1 << 20))
                Flush(file.get(), buffer);
        }
    }
    Flush(file.get(), buffer);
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
    Reload();
    PostRebuild();
}

void CLindrelDoc::OnClearLog()
{
    CString title = AfxGetApp() ? AfxGetApp()->m_strAppName : CString();
    if (::MessageBoxA(MainWindow(), CString::Load(IDS_CLEAR_QUESTION), title, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    DeleteLogFile();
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
