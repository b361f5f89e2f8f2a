// CLindrelDoc: the update log as the viewer shows it, with its file
// operations (open, save, export as CSV, refresh, clear).
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "DocView.h"
#include "LogSession.h"

class CLindrelDoc : public CDocument {
public:
    CLindrelDoc() = default;

    // Sessions in file order (index 0: the first section of the file).
    std::vector<LogSession> m_sessions;
    // The file of the last load; and that file as it was when the sessions
    // last held every row of it (at the load, or after they were saved over
    // it), empty when it may hold rows they lack.
    std::string m_strLogPath;
    LogFileStamp m_loadStamp;
    // Whether the last load met a Ctrl+Z before the end of the file (the
    // sessions lack the rows after it, so they are never saved).
    bool m_bCutShort = false;

    bool LoadLog(const std::string& path);
    bool Reload();
    // Reads the log again for Refresh: a log that is there but cannot be
    // read is reported as Open reports it ("Could not open log file.") and
    // the sessions stay as they were (false); a log that is not there
    // leaves no sessions.
    bool Refresh();
    // True when the log is gone (deleted now, or not there); false, with
    // the log as it was, when it could not be deleted.
    bool DeleteLogFile();

    bool OnNewDocument() override;
    bool OnOpenDocument(const char* path) override;
    bool OnSaveDocument(const char* path) override;
    // The sessions as CSV, through a new file that takes the place of the
    // old one only once it is whole; on any failure (a device name, a full
    // disk, a held or read-only file) "Could not export log file." and the
    // old file stays as it was.
    bool ExportCsv(const std::string& path);

    void OnExportLog();
    void OnRefresh();
    void OnClearLog();

    bool IsModified() override { return m_bModified; }
    void SetModifiedFlag(bool modified = true) override { m_bModified = modified; }

    bool OnCmdMsg(UINT id, CCmdUI* ui) override;

private:
    // Rebuilds both panes after a reload.
    void PostRebuild();
    // Writes the sessions to `path` through a new file beside it that then
    // takes the old one's place; false when that did not happen, and for
    // sessions that a Ctrl+Z cut short.
    bool SaveLog(const std::string& path);
};

// One CSV line: the fields separated by ",", then CR LF. A field holding a
// comma, a double quote, a CR or a LF is quoted with its quotes doubled.
void WriteCsvRow(std::string& out, const std::vector<std::string>& fields);
// The message box of a failed file operation: `text`, caption "Error", the
// error icon, owned by the main window.
void ShowFileError(UINT textId);
