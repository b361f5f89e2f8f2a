// The report mail of a quiet run: one ready-made message file per mail
// administrator dropped into the host's raw queue folder, guarded by a ".lck"
// file while it is written and numbered through the queue counter
// "HIWATER.MRK"; then two log lines to the host's main window.
//
// Settings: "siftix.ini" (the report) and "quillmar.ini" (the queue) in the
// host's AppPath folder; the body template "cfupdate.dat" with macros in
// dollar signs (ExpandReportMacros). Every failure is silent.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Default host AppPath when the registry holds none.
constexpr char kDefaultHostAppPath[] = "c:\\quillmar\\app";
// Priority of the report's raw files.
constexpr int kReportQueuePriority = 50;
// Queue numbers run from 0 to this and wrap.
constexpr unsigned long kQueueNumberMax = 999999999UL;
// Longest queue path (folder and name).
constexpr size_t kMaxQueuePathLength = 255;
// NextQueueFileName gives up after this many taken names (by default).
constexpr int kQueueProbeLimit = 10000;

// The report of one run: returns 1 always.
int SendUpdateReport(const std::string& runLogPath);
// Appends the run log, as columns padded with blanks, to the report listing.
void BuildReportListing(const std::string& runLogPath);
// Admin1, Admin2, ... of [Administrators] up to the first empty one. True.
bool ReadReportRecipients(std::vector<std::string>& recipients);
// The template's lines without empty and "#" lines, each ended by a line
// feed. False (body empty) when the file cannot be opened.
bool ReadTemplateBody(const std::string& path, std::string& body);
// Replaces the macros in text itself and returns a copy of the result.
std::string ExpandReportMacros(std::string& text);
// Expands the four texts in place and writes one raw message file. True when
// the raw file was created and written whole.
bool BuildRawMessage(std::string& recipient, std::string& sender, std::string& subject, std::string& body);
// Full path of a free queue file name; the counter file is updated. Empty
// (and nothing written) when no free name was found within the probe limit
// (ReportMailLimit().queueProbeLimit names) or the path would be longer than kMaxQueuePathLength.
std::string NextQueueFileName(const std::string& folder, int priority, const std::string& prefix,
                              const std::string& extension);
// "%a %Y-%m-%d %H:%M:%S: " of the local time.
std::string MakeLogTimestamp();
// Sends text to the host's main window as WM_COPYDATA with dwData = code
// (bounded: a host that does not answer is given up on).
void SendHostLogLine(int code, const std::string& text);

// Bounds of the report mail. Tests shorten them here.
struct ReportMailLimits {
    DWORD copyDataTimeoutMs = 10000;          // the WM_COPYDATA send to the host
    int queueProbeLimit = kQueueProbeLimit;   // names NextQueueFileName tries
};
ReportMailLimits& ReportMailLimit();
