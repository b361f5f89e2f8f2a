#include "ReportMail.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "FileUtil.h"
#include "HostUserApi.h"
#include "IniFile.h"
#include "PelvaroApp.h"
#include "Raii.h"
#include "Registry.h"
#include "StringUtil.h"
#include "SuiteMessages.h"
#include "TabLogFile.h"
#include "UpdaterLog.h"
#include "WinString.h"
#include "resource.h"

namespace {

ReportMailLimits g_limits;

// The queue counter during one report. Once its file could not be written
// (held by another program, a full disk), the rest of the report hands out
// the numbers after the last one without waiting for that file again, and
// the log says once that the counter was not kept.
struct ReportCounter {
    bool inReport = false;
    bool notKept = false;
    std::string file;         // the counter file that was not kept
    unsigned long last = 0;   // the last number handed out
};
ReportCounter g_counter;

class ReportCounterScope {
public:
    ReportCounterScope()
    {
        g_counter = ReportCounter();
        g_counter.inReport = true;
    }
    ~ReportCounterScope() { g_counter = ReportCounter(); }
    ReportCounterScope(const ReportCounterScope&) = delete;
    ReportCounterScope& operator=(const ReportCounterScope&) = delete;
};

constexpr char kDefaultSubject[] = "AV Update: $AV_UPDATER_RESULT$ - $MACHINENAME$ - $CURRENTTIME$";
constexpr char kDefaultRawFolder[] = "c:\\quillmar\\RawFiles\\";
constexpr char kPostmasterSuffix[] = "@$PRIMARYDOMAIN$";
constexpr char kCounterFile[] = "HIWATER.MRK";
constexpr char kReportSeparator[] = "----------";
// How often a name another writer took first is replaced by the next one.
constexpr int kTakenNameRetries = 16;

// The host's AppPath folder with a final backslash.
std::string HostFolder()
{
    std::string folder = RegGetStdString("", "AppPath", kDefaultHostAppPath, HOST_REGISTRY_KEY);
    return AppendCharIfMissing(folder, '\\');
}

std::string ReportSettingsPath()
{
    return HostFolder() + "siftix.ini";
}

std::string LowerCase(std::string s)
{
    if (!s.empty())
        ::CharLowerBuffA(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

std::string Padded(const std::string& field, size_t width)
{
    std::string out = field;
    if (out.size() < width)
        out.append(width - out.size(), ' ');
    return out + ' ';
}

std::string LocalTimeText(const char* format)
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char buffer[256] = "";
    FormatSystemTime(now, format, buffer, sizeof buffer);
    return buffer;
}

std::string StatisticsText()
{
    std::string out;
    std::string count = RegGetStdString("VirusScanner", "DBCount", "", kSiftcoreKey);
    std::string date = RegGetStdString("VirusScanner", "DBLastUpdate", "", kSiftcoreKey);
    if (!count.empty() && !date.empty())
        out += "Definition count:  " + count + "\nDefinition date:  " + date + "\n";
    std::string version = RegGetStdString("", "Version", "", kAntiVirusKey);
    if (!version.empty()) {
        const unsigned char first = static_cast<unsigned char>(version[0]);
        out += (first >= 0x33 && first <= 0x7F) ? "Castrel version: " : "DUZO version: ";
        out += version + "\n";
    }
    return out;
}

void ReplaceIfContained(std::string& text, const char* macro, bool anyCase, std::string (*value)())
{
    const bool present = anyCase ? ContainsNoCase(text, macro) : text.find(macro) != std::string::npos;
    if (present)
        ReplaceAll(text, macro, value(), true);
}

std::string HostSetting(PFN_QM_GetStringKey get, const char* key, const std::string& defaultText)
{
    char buffer[256] = "";
    get("Domain", key, defaultText.c_str(), buffer, 255, 0);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

void ExpandHostSettings(std::string& text)
{
    DWORD error = 0;
    if (!LoadHostUserApi(error, nullptr, false, true, false))
        return;
    if (PFN_QM_GetStringKey get = HostUserApi().QM_GetStringKey) {
        std::string domain = HostSetting(get, "DomainName", "");
        std::string machine = HostSetting(get, "FQDN", domain);
        std::string ip = HostSetting(get, "DomainIP", "127.0.0.1");
        ReplaceAll(text, "$PRIMARYDOMAIN$", domain, true);
        ReplaceAll(text, "$MACHINENAME$", machine, true);
        ReplaceAll(text, "$PRIMARYIP$", ip, true);
    }
    UnloadHostUserApi();
}

// Text mode: every line feed is stored as CR LF; one that has its CR
// already (a value that brought CR LF of its own) gets no second one.
std::string TextModeBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    char previous = '\0';
    for (char c : text) {
        if (c == '\n' && previous != '\r')
            out += '\r';
        out += c;
        previous = c;
    }
    return out;
}

// A header value as it goes into the file: every CR and LF (typed into the
// setting, or brought in by a macro such as "$ENDL$" or a log listing that
// holds names the update server sent) becomes one blank, so the value stays
// one header line and can never start a directive of its own.
std::string OneHeaderLine(std::string value)
{
    for (char& c : value)
        if (c == '\r' || c == '\n')
            c = ' ';
    return value;
}

std::string RawMessageText(const std::string& recipient, const std::string& sender, const std::string& subject,
                           const std::string& body)
{
    return "To <" + OneHeaderLine(recipient) + ">\n" + "From <" + OneHeaderLine(sender) + ">\n" + "Subject <" +
           OneHeaderLine(subject) + ">\n" +
           "Header <X-QMSend-Notifications-To: [trash]>\n" + "Header <X-QMCF-Generated: yes>\n" +
           "x-flag=sign\n" + "\n" + body;
}

bool WriteAll(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Writes one raw file of texts already expanded. A ".lck" or ".raw" name
// that exists already is never overwritten: the next queue name is taken.
bool WriteRawMessage(const std::string& recipient, const std::string& sender, const std::string& subject,
                     const std::string& body)
{
    const std::string hostIni = HostFolder() + "quillmar.ini";
    const std::string folder = IniGetString("Directories", "Raw", kDefaultRawFolder, hostIni.c_str());
    const std::string prefix = IniGetBool("Special", "SystemMsgsUseCF", true, hostIni.c_str()) ? "qm" : "pd";
    const std::string bytes = TextModeBytes(RawMessageText(recipient, sender, subject, body));

    for (int attempt = 0; attempt < kTakenNameRetries; ++attempt) {
        const std::string path = NextQueueFileName(folder, kReportQueuePriority, prefix, ".raw");
        if (path.empty())
            return false;
        std::string lockPath = path;
        CutAtLastChar(lockPath, '.');
        lockPath += ".lck";

        bool guardMade = false;
        {
            raii::FileHandle guard(
                ::CreateFileA(lockPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!guard && ::GetLastError() == ERROR_FILE_EXISTS)
                continue;   // another writer holds this number
            if (guard) {
                guardMade = true;
                WriteAll(guard.get(), " ");
            }
        }
        bool taken = false, opened = false, ok = false;
        {
            raii::FileHandle raw(
                ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            opened = static_cast<bool>(raw);
            if (raw)
                ok = WriteAll(raw.get(), bytes) && ::FlushFileBuffers(raw.get());
            else
                taken = ::GetLastError() == ERROR_FILE_EXISTS;
            if (raw && !::CloseHandle(raw.release()))
                ok = false;
        }
        // A message cut short (a full disk) is never delivered: its file goes
        // while the guard still keeps the host away from it.
        if (opened && !ok)
            ::DeleteFileA(path.c_str());
        if (guardMade)
            ::DeleteFileA(lockPath.c_str());
        if (!taken)
            return ok;
    }
    return false;
}

// A decimal number at the start of the text; anything else, and a negative
// number, counts as 0. Values above the largest queue number stay above it.
unsigned long ParseCounter(const char* text)
{
    unsigned long long value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > kQueueNumberMax)
            return kQueueNumberMax + 1;
    }
    return static_cast<unsigned long>(value);
}

unsigned long NextNumber(unsigned long n)
{
    return n >= kQueueNumberMax ? 0 : n + 1;
}

std::string QueueName(const std::string& folder, const std::string& prefix, int priority, unsigned long n,
                      const std::string& extension)
{
    char tail[64];
    std::snprintf(tail, sizeof tail, "%02d%09lu", priority, n);
    return LowerCase(folder + prefix + tail + extension);
}

std::string WithExtension(std::string path, const char* extension)
{
    CutAtLastChar(path, '.');
    return path + extension;
}

// Window enumeration callback: the first top-level window whose class name is
// "OWL_Window" and whose title begins with "Orvane Quillmar " (both exactly)
// is stored through param and ends the walk. The title is read without a
// message to the window, so a hung window cannot hold the walk.
BOOL CALLBACK FindHostMainWindow(HWND window, LPARAM param)
{
    char className[32] = "";
    ::GetClassNameA(window, className, sizeof className);
    WCHAR wide[80] = L"";
    ::InternalGetWindowText(window, wide, 80);
    char title[80] = "";
    ::WideCharToMultiByte(CP_ACP, 0, wide, -1, title, sizeof title - 1, nullptr, nullptr);
    if (std::strcmp(className, HOST_MAIN_WINDOW_CLASS) != 0 ||
        std::strncmp(title, HOST_MAIN_WINDOW_TITLE_PREFIX, sizeof HOST_MAIN_WINDOW_TITLE_PREFIX - 1) != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
}

} // namespace

ReportMailLimits& ReportMailLimit()
{
    return g_limits;
}

std::string MakeLogTimestamp()
{
    return LocalTimeText("%a %Y-%m-%d %H:%M:%S: ");
}

std::string NextQueueFileName(const std::string& folder, int priority, const std::string& prefix,
                              const std::string& extension)
{
    const std::string counterFile = folder + kCounterFile;
    const bool kept = !(g_counter.notKept && ::lstrcmpiA(g_counter.file.c_str(), counterFile.c_str()) == 0);
    unsigned long n = 0;
    if (kept) {
        char text[29] = "";
        IniGetString("Highest", "Count", "0", text, sizeof text, counterFile.c_str());
        n = ParseCounter(text);
        n = n > kQueueNumberMax ? 0 : NextNumber(n);
    } else {
        n = NextNumber(g_counter.last);
    }
    if (priority > 99)
        priority = 99;
    if (priority < 0)
        priority = 0;

    for (int probe = 0; probe < g_limits.queueProbeLimit; ++probe, n = NextNumber(n)) {
        const std::string candidate = QueueName(folder, prefix, priority, n, extension);
        if (candidate.size() > kMaxQueuePathLength)
            return std::string();
        const std::string names[4] = {candidate, QueueName(folder, "pd", priority, n, extension),
                                      WithExtension(candidate, ".rte"), WithExtension(candidate, ".lck")};
        bool taken = false;
        for (const std::string& name : names)
            if (PathExists(name)) {
                taken = true;
                break;
            }
        if (taken)
            continue;
        char number[16];
        std::snprintf(number, sizeof number, "%lu", n);
        if (kept && !IniWriteString("Highest", "Count", number, counterFile.c_str()) && g_counter.inReport) {
            g_counter.notKept = true;
            g_counter.file = counterFile;
            LogActionId(IDS_COUNTER_NOT_KEPT, IDS_STATUS_FAILED, counterFile.c_str());
        }
        g_counter.last = n;
        return candidate;
    }
    return std::string();
}

void SendHostLogLine(int code, const std::string& text)
{
    HWND host = nullptr;
    ::EnumWindows(FindHostMainWindow, reinterpret_cast<LPARAM>(&host));
    if (!host)
        return;
    COPYDATASTRUCT data;
    data.dwData = static_cast<ULONG_PTR>(code);
    data.cbData = static_cast<DWORD>(text.size() + 1);
    data.lpData = const_cast<char*>(text.c_str());
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutA(host, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                          SMTO_NORMAL | SMTO_ABORTIFHUNG, g_limits.copyDataTimeoutMs, &answer);
}

bool ReadReportRecipients(std::vector<std::string>& recipients)
{
    const std::string settings = ReportSettingsPath();
    for (int n = 1;; ++n) {
        std::string value = IniGetString("Administrators", ("Admin" + IntToString(n)).c_str(), "", settings.c_str());
        if (value.empty())
            break;
        recipients.push_back(value);
    }
    return true;
}

bool ReadTemplateBody(const std::string& path, std::string& body)
{
    body.clear();
    std::ifstream in(path);
    if (!in.is_open())
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        body += line;
        body += '\n';
    }
    return true;
}

std::string ExpandReportMacros(std::string& text)
{
    ReplaceIfContained(text, "$AV_DEF_UPDATE_LIST$", true, [] { return std::string(); });
    ReplaceIfContained(text, "$AV_UPDATER_LAST_RUN$", true,
                       [] { return RegGetStdString("", "LastUpdateRun", "", kAntiVirusKey); });
    ReplaceIfContained(text, "$AV_UPDATER_RESULT$", true,
                       [] { return RegGetStdString("", "LastUpdateResult", "", kAntiVirusKey); });
    ReplaceAll(text, "$AV_VERSION$", RegGetStdString("", "Version", "", kAntiVirusKey), true);
    ReplaceIfContained(text, "$AV_STATS$", true, StatisticsText);
    ReplaceIfContained(text, "$CURRENTTIME$", false, MakeLogTimestamp);
    ReplaceIfContained(text, "$SHORTDATE$", false, [] { return LocalTimeText("%Y-%m-%d"); });
    ReplaceIfContained(text, "$LIST_UPDATE_LOG$", true, [] { return Updater().reportListing; });
    ReplaceAll(text, "$ENDL$", "\n", true);
    ExpandHostSettings(text);
    return text;
}

void BuildReportListing(const std::string& runLogPath)
{
    TabLogFile log;
    if (!log.Open(runLogPath, TabLogFile::Read))
        return;
    std::string& listing = Updater().reportListing;
    size_t actionColumn = 0;
    std::vector<std::string> fields;
    for (;;) {
        const int kind = log.ReadRow(fields);
        if (kind == TabLogFile::NoMoreInput)
            break;
        if (kind == TabLogFile::ColumnLine) {
            for (size_t i = 0; i < fields.size(); ++i) {
                const bool action = EqualsNoCase(fields[i], "action");
                if (action)
                    actionColumn = i;
                listing += Padded(fields[i], action ? 40 : 10);
            }
            listing += '\n';
        } else if (kind == TabLogFile::DataRow) {
            for (size_t i = 0; i < fields.size(); ++i)
                listing += Padded(fields[i], i == actionColumn ? 40 : 10);
            listing += '\n';
        }
    }
    log.Close();
}

bool BuildRawMessage(std::string& recipient, std::string& sender, std::string& subject, std::string& body)
{
    ExpandReportMacros(recipient);
    ExpandReportMacros(sender);
    ExpandReportMacros(subject);
    ExpandReportMacros(body);
    return WriteRawMessage(recipient, sender, subject, body);
}

int SendUpdateReport(const std::string& runLogPath)
{
    const std::string folder = HostFolder();
    ::SetCurrentDirectoryA(folder.c_str());
    const std::string settings = folder + "siftix.ini";
    if (!IniGetBool("NotifyPelvaro", "Enabled", true, settings.c_str()))
        return 1;
    CWinApp* app = AfxGetApp();
    const int runResult = app ? static_cast<CPelvaroApp*>(app)->m_nRunResult : 0;
    if (IniGetBool("NotifyPelvaro", "OnlyOnFailure", false, settings.c_str()) &&
        (runResult == 0 || runResult == 1 || runResult == 11))
        return 1;

    BuildReportListing(runLogPath);
    std::string sender = IniGetString("NotificationFrom", "FromPostmaster", "Postmaster", settings.c_str());
    if (EqualsNoCase(sender, "Postmaster"))
        sender += kPostmasterSuffix;
    std::vector<std::string> recipients;
    ReadReportRecipients(recipients);
    std::string subject = IniGetString("NotifyPelvaro", "Subject", kDefaultSubject, settings.c_str());
    const std::string templatePath =
        IniGetString("NotifyPelvaro", "FileName", (folder + "cfupdate.dat").c_str(), settings.c_str());
    std::string body;
    ReadTemplateBody(templatePath, body);

    // Sender, subject and body are expanded once: every message of the report
    // carries the same texts, and a value inserted by a macro is never taken
    // for a macro itself.
    if (!recipients.empty()) {
        ExpandReportMacros(sender);
        ExpandReportMacros(subject);
        ExpandReportMacros(body);
    }
    int queued = 0;
    const ReportCounterScope counter;
    for (std::string& recipient : recipients) {
        ExpandReportMacros(recipient);
        if (WriteRawMessage(recipient, sender, subject, body))
            ++queued;
    }

    // "Sent" only when at least one message reached the queue.
    const UINT outcome = queued > 0 ? IDS_REPORT_SENT : IDS_REPORT_NOT_QUEUED;
    SendHostLogLine(COPYDATA_LOG_LINE, MakeLogTimestamp() + CString::Load(outcome).GetString());
    SendHostLogLine(COPYDATA_LOG_LINE, MakeLogTimestamp() + kReportSeparator);
    return 1;
}
