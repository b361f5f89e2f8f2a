// The report mail: queue names and their counter, the macros, the listing of
// the run log, the template, raw files byte for byte with their guards, and
// the report of a run with the host's log lines, against a scratch host
// folder with a copy of the stand-in user-API library.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "DoubleProcess.h"
#include "FolderWatcher.h"
#include "FileUtil.h"
#include "PelvaroApp.h"
#include "Registry.h"
#include "ReportMail.h"
#include "SuiteTestSupport.h"
#include "SuiteMessages.h"
#include "TabLogFile.h"
#include "UpdaterLog.h"
#include "test_support.h"

namespace {

// "Aaa dddd-dd-dd dd:dd:dd: " at pos; the rest of the text after it, or
// "<no timestamp>" when the text does not hold one there.
std::string AfterTimestamp(const std::string& text, size_t pos = 0)
{
    // The shape is matched one character at a time: 'A' needs an upper-case letter, 'a' a
    // lower-case letter and 'd' a digit, and any other character must match exactly. For example,
    // "Mon 2026-12-15 13:00:01: done" gives "done".
    const char shape[] = "Aaa dddd-dd-dd dd:dd:dd: ";
    // sizeof counts the array's terminating NUL, so subtracting one gives the 25 characters the
    // stamp spans.
    const size_t n = sizeof shape - 1;
    // Checking the length before the loop keeps every text[pos + i] read inside the string.
    if (text.size() < pos + n)
        return "<no timestamp>";
    for (size_t i = 0; i < n; ++i) {
        // The value is widened through unsigned char because the <cctype> tests are undefined for
        // negative char values.
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        const bool ok = shape[i] == 'A' ? std::isupper(c) != 0
                        : shape[i] == 'a' ? std::islower(c) != 0
                        : shape[i] == 'd' ? std::isdigit(c) != 0
                                          : c == static_cast<unsigned char>(shape[i]);
        if (!ok)
            return "<no timestamp>";
    }
    // When the text is exactly a stamp and nothing more, the result is an empty string, which the
    // macro tests rely on.
    return text.substr(pos + n);
}

// CREATE_ALWAYS truncates an existing file, and the bytes go out exactly as given with no newline
// translation. An ASSERT failure here ends only this helper, and the calling test goes on.
void WriteText(const std::string& path, const std::string& text)
{
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(static_cast<bool>(f)) << path;
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
}

std::string Counter(const std::string& folder)
{
    // GetPrivateProfileStringA cuts a longer value to fit the 64-byte buffer, so the 27-digit
    // counter the queue test writes still fits.
    char buf[64] = "";
    ::GetPrivateProfileStringA("Highest", "Count", "<none>", buf, sizeof buf, (folder + "HIWATER.MRK").c_str());
    return buf;
}

// Appends spaces up to width, then one more separating space, and never cuts the text. Pad("OK",
// 10) gives "OK" plus nine spaces, 11 characters in all; Pad of 45 'A's at width 40 gives 46
// characters.
std::string Pad(const std::string& s, size_t width)
{
    return s + std::string(s.size() < width ? width - s.size() : 0, ' ') + ' ';
}

// Windows of the host's kind on this thread, recording the WM_COPYDATA lines.
class HostWindows {
public:
    // One received WM_COPYDATA: the target window, its dwData code, its cbData byte count, and the
    // payload read up to its first NUL.
    struct Line {
        HWND window;
        ULONG_PTR code;
        DWORD size;
        std::string text;
    };
    // RegisterClassA fails for a name already registered, so a second Add with the same class
    // reuses the first registration, and only the first is queued for unregistering. The window
    // belongs to the calling thread, so a message sent to it from this thread runs Proc directly.
    HWND Add(const char* cls, const char* title)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = cls;
        if (::RegisterClassA(&wc))
            classes_.push_back(cls);
        HWND h = ::CreateWindowA(cls, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
        windows_.push_back(h);
        return h;
    }
    // The classes go with the windows: a class left registered would give a
    // later case's window of that name this procedure (or it another's).
    ~HostWindows()
    {
        // Windows are destroyed before their classes are unregistered, because a class still in
        // use by a window cannot be unregistered.
        for (HWND h : windows_)
            ::DestroyWindow(h);
        for (const std::string& cls : classes_)
            ::UnregisterClassA(cls.c_str(), ::GetModuleHandleA(nullptr));
        // Lines is shared by every instance, so clearing it here keeps one case's recorded lines
        // out of the next.
        Lines().clear();
    }
    // Held as a function-local static so that the static Proc, which has no object pointer, can
    // reach it.
    static std::vector<Line>& Lines()
    {
        static std::vector<Line> lines;
        return lines;
    }

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        if (m == WM_COPYDATA) {
            auto* data = reinterpret_cast<COPYDATASTRUCT*>(l);
            // The text ends at the payload's first NUL, so a correct sender's cbData equals
            // text.size() + 1; the tests check exactly that.
            Lines().push_back({h, data->dwData, data->cbData, std::string(static_cast<const char*>(data->lpData))});
            return TRUE;
        }
        // Every other message goes to default handling so that creating and destroying the window
        // work normally.
        return ::DefWindowProcA(h, m, w, l);
    }
    std::vector<HWND> windows_;
    std::vector<std::string> classes_;
};

class ReportMailTest : public ::testing::Test {
protected:
    // Each case starts from an emptied registry tree and a fresh scratch folder holding the host
    // folder App and the queue folder RawFiles. The registry names the host folder and its ini,
    // and that ini names the queue folder, turns the CF prefix on and gives the domain values that
    // the host macros read.
    void SetUp() override
    {
        DeleteHklmTree("SOFTWARE\\Orvane Technologies");
        root_ = doubles::ScratchFolder("reportmail");
        host_ = root_ + "\\App";
        raw_ = root_ + "\\RawFiles\\";
        MakeFolders(host_);
        MakeFolders(root_ + "\\RawFiles");
        SetHklmString(kQuillmarKey, "AppPath", host_);
        hostIni_ = host_ + "\\quillmar.ini";
        SetHklmString(kQuillmarKey, "IniPath", hostIni_);
        siftix_ = host_ + "\\siftix.ini";
        WriteText(hostIni_, "[Directories]\r\nRaw=" + raw_ +
                                "\r\n[Special]\r\nSystemMsgsUseCF=Yes\r\n"
                                "[Domain]\r\nDomainName=example.test\r\nFQDN=mx.example.test\r\nDomainIP=192.0.2.7\r\n");
        // The library must sit in the host folder for the host macros to expand; one case deletes
        // it to show that they then stay as typed.
        ASSERT_TRUE(::CopyFileA((doubles::BinFolder() + "\\DORodo.dll").c_str(), (host_ + "\\DORodo.dll").c_str(), FALSE));
        // reportListing is process-wide state, so it is emptied to keep one case's listing out of
        // another's.
        Updater().reportListing.clear();
        // The limits are saved because cases shorten the probe limit or the send timeout; TearDown
        // puts them back.
        saved_ = ReportMailLimit();
    }
    void TearDown() override
    {
        ReportMailLimit() = saved_;
        // The current directory is then moved off the scratch folder, since report sending leaves
        // it in the host folder, and a process's current directory cannot be removed.
        Updater().reportListing.clear();
        ::SetCurrentDirectoryA(root_.c_str());
        ::SetCurrentDirectoryA("C:\\");
    }
    // Returns bare file names, so callers join them with raw_.
    std::vector<std::string> RawFiles() { return FilesIn(root_ + "\\RawFiles", "*.raw"); }

    // Only raw_ ends in a backslash; the other paths are used as they stand.
    std::string root_, host_, raw_, hostIni_, siftix_;
    ReportMailLimits saved_;
};

TEST_F(ReportMailTest, QueueNamesAndTheirCounter)
{
    // Each row gives the counter before the call, the files already present, the priority and
    // prefix passed in, and the expected name and counter afterwards.
    struct Row {
        const char* count;               // null: no counter file
        std::vector<std::string> taken;  // names present in the folder
        int priority;
        const char* prefix;
        const char* expectedName;
        const char* expectedCount;
    } rows[] = {
        {nullptr, {}, 50, "qm", "qm50000000001.raw", "1"},
        {"122", {}, 50, "qm", "qm50000000123.raw", "123"},
        {"123", {"pd50000000124.raw"}, 50, "qm", "qm50000000125.raw", "125"},
        {"123", {"qm50000000124.rte"}, 50, "qm", "qm50000000125.raw", "125"},
        {"123", {"qm50000000124.lck"}, 50, "qm", "qm50000000125.raw", "125"},
        {"123", {"qm50000000124.raw", "qm50000000125.raw"}, 50, "qm", "qm50000000126.raw", "126"},
        {"999999999", {}, 50, "qm", "qm50000000000.raw", "0"},
        {"999999998", {"qm50999999999.raw"}, 50, "QM", "qm50000000000.raw", "0"},
        {"-5", {}, 50, "qm", "qm50000000001.raw", "1"},
        {"garbage", {}, 50, "qm", "qm50000000001.raw", "1"},
        {"123456789012345678901234567", {}, 50, "qm", "qm50000000000.raw", "0"},
        {"7", {}, 120, "pd", "pd99000000008.raw", "8"},
    };
    // A name is the prefix, a two-digit priority and a nine-digit number. Counter 122 gives 123. A
    // taken number is passed over whatever its prefix or extension, so 124 taken gives 125, and
    // 124 and 125 taken give 126. 999999999 wraps to 0, garbage or a negative value starts at 1,
    // and priority 120 appears as 99.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.count ? row.count : "(none)") + " " + row.expectedName);
        // The queue folder is emptied for each row so that no earlier row's files or counter carry
        // over.
        RemoveTree(root_ + "\\RawFiles");
        MakeFolders(root_ + "\\RawFiles");
        if (row.count)
            ::WritePrivateProfileStringA("Highest", "Count", row.count, (raw_ + "HIWATER.MRK").c_str());
        for (const std::string& t : row.taken)
            WriteText(raw_ + t, "x");
        // The row with "QM" and 999999999 taken shows the wrap to 0 after a skip, and a
        // lower-cased prefix.
        std::string name = NextQueueFileName(raw_, row.priority, row.prefix, ".raw");
        // The returned path is the folder in lower case followed by the name.
        EXPECT_EQ(FolderWatcher::Lower(raw_) + row.expectedName, name);
        // After a successful call the counter holds the number just used.
        EXPECT_EQ(row.expectedCount, Counter(raw_));
    }

    // A folder in upper case comes back in lower case, the counter kept in it.
    RemoveTree(root_ + "\\RawFiles");
    MakeFolders(root_ + "\\RawFiles");
    // The expected folder is lower-cased even though raw_ holds capitals, as the next check
    // confirms.
    EXPECT_EQ(FolderWatcher::Lower(raw_) + "qm50000000001.raw", NextQueueFileName(raw_, 50, "qm", ".raw"));
    EXPECT_NE(std::string::npos, raw_.find("RawFiles")) << "the folder itself has capitals";

    // The probe gives up after its limit and writes nothing.
    ReportMailLimit().queueProbeLimit = 3;
    ::WritePrivateProfileStringA("Highest", "Count", "0", (raw_ + "HIWATER.MRK").c_str());
    // With the counter at 0 and a limit of 3, the numbers 1, 2 and 3 are all taken, so the probe
    // gives up: an empty name, and the counter stays "0".
    for (const char* t : {"qm50000000001.raw", "qm50000000002.raw", "qm50000000003.raw"})
        WriteText(raw_ + t, "x");
    EXPECT_EQ("", NextQueueFileName(raw_, 50, "qm", ".raw"));
    EXPECT_EQ("0", Counter(raw_));
    // The default limit is restored so that the rest of the case probes normally.
    ReportMailLimit().queueProbeLimit = kQueueProbeLimit;

    // A queue path beyond 255 characters is refused, the counter untouched.
    std::string deep = root_ + "\\" + std::string(240 - root_.size(), 'd') + "\\";
    // deep is root_ plus a backslash, then enough 'd's to reach 241 characters, then a backslash:
    // 242 characters. Adding the 17-character "qm50000000001.raw" gives 259, over 255.
    ASSERT_TRUE(::CreateDirectoryA(deep.c_str(), nullptr)) << deep.size();
    ::WritePrivateProfileStringA("Highest", "Count", "7", (deep + "HIWATER.MRK").c_str());
    // The refused path leaves the counter file in that folder at 7.
    EXPECT_EQ("", NextQueueFileName(deep, 50, "qm", ".raw"));
    EXPECT_EQ("7", Counter(deep));
}

TEST_F(ReportMailTest, MacrosAreReplacedFromRegistryListingAndHost)
{
    // The registry values feed the $AV_...$ macros; the host macros read the [Domain] values set
    // in SetUp.
    SetHklmString(kAntiVirusKey, "LastUpdateRun", "2026-12-15 13:00:00");
    SetHklmString(kAntiVirusKey, "LastUpdateResult", "Success");
    SetHklmString(kAntiVirusKey, "Version", "4.5.1");
    SetHklmString("SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner", "DBCount", "2500");
    SetHklmString("SOFTWARE\\Orvane Technologies\\Siftcore\\VirusScanner", "DBLastUpdate", "12/15/2026");
    // This text is what $LIST_UPDATE_LOG$ inserts.
    Updater().reportListing = "Action Status\n";
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    // $SHORTDATE$ is expected as a local yyyy-mm-dd date, ten characters plus the NUL within 16
    // bytes.
    char today[16];
    snprintf(today, sizeof today, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);

    const struct {
        const char* text;
        std::string expected;
    } rows[] = {
        {"v$AV_VERSION$ $AV_UPDATER_RESULT$ at $AV_UPDATER_LAST_RUN$", "v4.5.1 Success at 2026-12-15 13:00:00"},
        {"[$AV_DEF_UPDATE_LIST$]", "[]"},
        {"$av_version$ $Av_Stats$", "$av_version$ $Av_Stats$"},
        {"a$ENDL$$ENDL$b", "a\n\nb"},
        {"$AV_STATS$", "Definition count:  2500\nDefinition date:  12/15/2026\nCastrel version: 4.5.1\n"},
        {"$LIST_UPDATE_LOG$", "Action Status\n"},
        {"$SHORTDATE$", today},
        {"$PRIMARYDOMAIN$|$MACHINENAME$|$PRIMARYIP$", "example.test|mx.example.test|192.0.2.7"},
        {"Postmaster@$PRIMARYDOMAIN$", "Postmaster@example.test"},
    };
    // The rows show that macro names are case-sensitive, so lower-case spellings stay, that $ENDL$
    // becomes "\n" and $AV_DEF_UPDATE_LIST$ becomes empty, and that $AV_STATS$ is three lines
    // built from registry values.
    for (const auto& row : rows) {
        std::string text = row.text;
        // The text is expanded in place and also returned; the two must be equal.
        std::string copy = ExpandReportMacros(text);
        EXPECT_EQ(row.expected, text) << row.text;
        EXPECT_EQ(text, copy);
    }
    std::string stamp = "$CURRENTTIME$";
    ExpandReportMacros(stamp);
    // $CURRENTTIME$ becomes exactly one stamp of the shape AfterTimestamp checks, the same shape
    // MakeLogTimestamp gives.
    EXPECT_EQ("", AfterTimestamp(stamp)) << stamp;
    EXPECT_EQ("", AfterTimestamp(MakeLogTimestamp()));

    // A version below "3"; a macro that an earlier value inserted is replaced by a later step.
    SetHklmString(kAntiVirusKey, "Version", "2.9");
    // With a version below 3, the third stats line carries a different label than in the row
    // above.
    std::string stats = "$AV_STATS$";
    ExpandReportMacros(stats);
    EXPECT_EQ("Definition count:  2500\nDefinition date:  12/15/2026\nDUZO version: 2.9\n", stats);
    // The $ENDL$ inside the value is expanded after insertion, giving "x\ny".
    SetHklmString(kAntiVirusKey, "Version", "x$ENDL$y");
    std::string inserted = "$AV_VERSION$";
    ExpandReportMacros(inserted);
    EXPECT_EQ("x\ny", inserted);

    // Without the host's library the host macros stay; absent values are empty.
    ASSERT_TRUE(::DeleteFileA((host_ + "\\DORodo.dll").c_str()));
    // With the values removed the $AV_...$ macros expand to nothing, and with the library deleted
    // the host macros stay literal.
    DeleteHklmTree("SOFTWARE\\Orvane Technologies\\AntiVirus");
    DeleteHklmTree("SOFTWARE\\Orvane Technologies\\Siftcore");
    std::string bare = "$PRIMARYDOMAIN$ $MACHINENAME$ $PRIMARYIP$ [$AV_VERSION$][$AV_STATS$][$AV_UPDATER_RESULT$]";
    ExpandReportMacros(bare);
    EXPECT_EQ("$PRIMARYDOMAIN$ $MACHINENAME$ $PRIMARYIP$ [][][]", bare);
}

TEST_F(ReportMailTest, ListingOfTheRunLogAndTheTemplate)
{
    const std::string log = root_ + "\\run.log";
    {
        // The block closes the log file so that it is complete on disk before the listing reads
        // it.
        TabLogFile f;
        ASSERT_TRUE(f.Open(log, TabLogFile::Write));
        f.WriteSectionHeader("Run", {"Date", "Time", "Action", "Status", "Object"});
        f.WriteRow({"2026-12-15", "13:00:01", "Getting file list", "OK", ""});
        // The 45-character action overflows its 40-wide column and the object overflows 10;
        // neither is cut.
        f.WriteRow({"2026-12-15", "13:00:02", std::string(45, 'A'), "FAILED", "a-very-long-object-name"});
        f.EndSection();
        f.WriteSectionHeader("Second", {"When", "What", "Outcome"});
        f.WriteRow({"x", "y", "z"});
        f.EndSection();
    }
    Updater().reportListing = "before\n";
    // The listing is appended, so the "before\n" already held stays at the front.
    BuildReportListing(log);
    // In the first section the third column is 40 wide and the others 10. The second section's
    // header cells are all 10 wide, while its row pads the third cell to 40. Each row ends in
    // "\n".
    const std::string expected =
        "before\n" + Pad("Date", 10) + Pad("Time", 10) + Pad("Action", 40) + Pad("Status", 10) + Pad("Object", 10) +
        "\n" + Pad("2026-12-15", 10) + Pad("13:00:01", 10) + Pad("Getting file list", 40) + Pad("OK", 10) +
        Pad("", 10) + "\n" + Pad("2026-12-15", 10) + Pad("13:00:02", 10) + Pad(std::string(45, 'A'), 40) +
        Pad("FAILED", 10) + Pad("a-very-long-object-name", 10) + "\n" +
        // The action column keeps its place into the next section.
        Pad("When", 10) + Pad("What", 10) + Pad("Outcome", 10) + "\n" + Pad("x", 10) + Pad("y", 10) +
        Pad("z", 40) + "\n";
    EXPECT_EQ(expected, Updater().reportListing);
    // A log that does not exist leaves the listing exactly as it was.
    BuildReportListing(root_ + "\\none.log");
    EXPECT_EQ(expected, Updater().reportListing) << "a missing run log adds nothing";

    const std::string tpl = root_ + "\\cfupdate.dat";
    // The template mixes comment lines starting with '#', an empty line, an indented line and a
    // last line with no line end.
    WriteText(tpl, "# a comment\r\n\r\nResult: $AV_UPDATER_RESULT$$ENDL$\r\n  indented\r\n#another\r\nlast");
    std::string body = "stale";
    // The expected body drops the '#' lines and the empty line, turns CR LF into "\n", keeps
    // leading spaces, ends the last line with "\n" and leaves the macros as they are.
    EXPECT_TRUE(ReadTemplateBody(tpl, body));
    EXPECT_EQ("Result: $AV_UPDATER_RESULT$$ENDL$\n  indented\nlast\n", body);
    // A missing template gives false and empties the body, so "stale" does not survive.
    EXPECT_FALSE(ReadTemplateBody(root_ + "\\missing.dat", body));
    EXPECT_EQ("", body);
}

TEST_F(ReportMailTest, RawFileByteForByteUnderItsGuard)
{
    SetHklmString(kAntiVirusKey, "LastUpdateResult", "Success");
    // All four strings are passed by reference and come back expanded.
    std::string recipient = "admin@example.test", sender = "Postmaster@$PRIMARYDOMAIN$",
                subject = "Update $AV_UPDATER_RESULT$$ENDL$second", body = "Line one\n$ENDL$end\n";
    // Without a counter file the first number taken is 1.
    const std::string name = "qm50000000001";
    std::vector<std::string> events;
    {
        // The watcher records each creation as "+" and each removal as "-", and the block stops it
        // before the checks run.
        FolderWatcher watcher(root_ + "\\RawFiles");
        ASSERT_TRUE(BuildRawMessage(recipient, sender, subject, body));
        // Waiting for the guard's removal shows that the write has finished.
        EXPECT_TRUE(watcher.WaitFor("-" + name + ".lck")) << "the guard goes";
        events = watcher.Stop();
    }
    EXPECT_EQ("Postmaster@example.test", sender) << "expanded in place";
    EXPECT_EQ("Update Success\nsecond", subject);
    // A header value stays one line; the body keeps its line breaks.
    const std::string expected =
        "To <admin@example.test>\r\nFrom <Postmaster@example.test>\r\nSubject <Update Success second>\r\n"
        "Header <X-QMSend-Notifications-To: [trash]>\r\nHeader <X-QMCF-Generated: yes>\r\nx-flag=sign\r\n\r\n"
        "Line one\r\n\r\nend\r\n";
    // The raw file has To, From and Subject lines with their values in angle brackets, then the
    // fixed header lines, "x-flag=sign", an empty line and the body with LF turned into CR LF. The
    // subject's $ENDL$ became one space.
    EXPECT_EQ(expected, ReadAll(raw_ + name + ".raw"));
    EXPECT_FALSE(FileExists(raw_ + name + ".lck"));
    EXPECT_EQ("1", Counter(raw_));
    auto at = [&](const std::string& e) { return FolderWatcher::IndexOf(events, e); };
    // A negative index means the event was never seen, and the order must be: guard made, raw file
    // made, guard removed.
    const int guardIn = at("+" + name + ".lck"), rawIn = at("+" + name + ".raw"), guardOut = at("-" + name + ".lck");
    EXPECT_GE(guardIn, 0) << testing::PrintToString(events);
    EXPECT_LT(guardIn, rawIn) << testing::PrintToString(events);
    EXPECT_LT(rawIn, guardOut) << testing::PrintToString(events);

    // A guard that another writer holds is neither overwritten nor deleted:
    // its number is passed over. The prefix follows SystemMsgsUseCF.
    ::WritePrivateProfileStringA("Special", "SystemMsgsUseCF", "No", hostIni_.c_str());
    // The counter stands at 1, so number 2 is next, but its guard belongs to someone else and 3 is
    // used. With SystemMsgsUseCF at No the prefix becomes "pd".
    WriteText(raw_ + "pd50000000002.lck", "theirs");
    std::string r2 = "b@example.test", s2 = "s", j2 = "j", b2 = "";
    ASSERT_TRUE(BuildRawMessage(r2, s2, j2, b2));
    EXPECT_EQ("theirs", ReadAll(raw_ + "pd50000000002.lck"));
    EXPECT_TRUE(FileExists(raw_ + "pd50000000003.raw"));
    // The writer's own guard for number 3 is gone once its file is written.
    EXPECT_FALSE(FileExists(raw_ + "pd50000000003.lck"));

    // Line breaks typed into a header value or brought in by a macro never
    // start a header line of their own.
    struct Injection {
        const char* name;
        std::string recipient, sender, subject;
        // The expected lines show CR LF becoming two spaces, while $ENDL$, a lone LF and a lone CR
        // each become one space.
        const char* header;   // the three header lines as written
    } injections[] = {
        {"CR LF in the subject", "a@example.test", "s", "Report\r\nHeader <Bcc: spy@attacker.example>",
         "To <a@example.test>\r\nFrom <s>\r\nSubject <Report  Header <Bcc: spy@attacker.example>>\r\n"},
        {"$ENDL$ in the recipient", "a@example.test>$ENDL$To <spy@attacker.example", "s", "j",
         "To <a@example.test> To <spy@attacker.example>\r\nFrom <s>\r\nSubject <j>\r\n"},
        {"a lone LF and CR in the sender", "a@example.test", "x\ny\rz", "j",
         "To <a@example.test>\r\nFrom <x y z>\r\nSubject <j>\r\n"},
        {"a listing of several lines in the subject", "a@example.test", "s", "Log: $LIST_UPDATE_LOG$",
         "To <a@example.test>\r\nFrom <s>\r\nSubject <Log: row one  row two  >\r\n"},
    };
    // Each "\n" of this two-line listing becomes a space in a header, giving "row one  row two  ".
    Updater().reportListing = "row one \nrow two \n";
    ::WritePrivateProfileStringA("Special", "SystemMsgsUseCF", "Yes", hostIni_.c_str());
    // Each case is found by comparing the file lists before and after the call.
    for (Injection& c : injections) {
        SCOPED_TRACE(c.name);
        std::string b = "body\n$ENDL$end\n";
        const std::vector<std::string> before = RawFiles();
        ASSERT_TRUE(BuildRawMessage(c.recipient, c.sender, c.subject, b));
        std::vector<std::string> after = RawFiles();
        // Exactly one new raw file must appear.
        ASSERT_EQ(before.size() + 1, after.size());
        std::string written;
        for (const std::string& f : after)
            if (std::find(before.begin(), before.end(), f) == before.end())
                written = ReadAll(raw_ + f);
        // Every case shares the fixed headers and the body, where $ENDL$ and "\n" still become CR
        // LF.
        const std::string expected = std::string(c.header) +
                                     "Header <X-QMSend-Notifications-To: [trash]>\r\nHeader <X-QMCF-Generated: yes>\r\n"
                                     "x-flag=sign\r\n\r\nbody\r\n\r\nend\r\n";
        EXPECT_EQ(expected, written);
    }
    Updater().reportListing.clear();

    // No queue folder: no file, a false result, nothing else.
    RemoveTree(root_ + "\\RawFiles");
    std::string r3 = "c@example.test", s3 = "s", j3 = "j", b3 = "b\n";
    // With the queue folder gone the call returns false and does not create the folder.
    EXPECT_FALSE(BuildRawMessage(r3, s3, j3, b3));
    EXPECT_FALSE(DirectoryExists(root_ + "\\RawFiles"));
}

TEST_F(ReportMailTest, ReportOfARunAndTheHostLines)
{
    // The windows live on this thread, so the report's WM_COPYDATA sends are recorded
    // synchronously.
    HostWindows host;
    host.Add("OWL_Window", "orvane quillmar 9.6.0");   // wrong case: passed over
    // Only this window's title matches exactly, and it must receive the lines.
    HWND main = host.Add("OWL_Window", "Orvane Quillmar 9.6.0");
    const std::string log = root_ + "\\run.log";
    {
        TabLogFile f;
        ASSERT_TRUE(f.Open(log, TabLogFile::Write));
        f.WriteSectionHeader("Run", {"Date", "Time", "Action", "Status", "Object"});
        // A logged text that looks like a macro stays as it is.
        f.WriteRow({"2026-12-15", "13:00:01", "Getting file list", "OK", "$AV_VERSION$"});
    }
    SetHklmString(kAntiVirusKey, "LastUpdateResult", "Failed");
    SetHklmString(kAntiVirusKey, "Version", "4.5.1");
    // Admin2 is left out of this file so that the next step can write it as an empty value.
    WriteText(siftix_, "[NotifyPelvaro]\r\nEnabled=Yes\r\n[NotificationFrom]\r\nFromPostmaster=postmaster\r\n"
                       "[Administrators]\r\nAdmin1=first@example.test\r\nAdmin3=third@example.test\r\n");
    // Admin1 and Admin3 around an empty Admin2: only Admin1.
    ::WritePrivateProfileStringA("Administrators", "Admin2", "", siftix_.c_str());
    // The template's '#' line is dropped and its macros expand into the report body.
    WriteText(host_ + "\\cfupdate.dat", "# the report\r\nRun: $AV_UPDATER_RESULT$\r\n$LIST_UPDATE_LOG$\r\n");

    const char* const sent = "* Virus update notification sent to admins";
    const char* const notQueued = "* Virus update notification could not be queued for admins";
    // Ready has an empty queue folder, Missing has none, and AllTaken fills every name that a
    // four-try probe can reach.
    enum Queue { Ready, Missing, AllTaken };
    struct Row {
        const char* name;
        const char* enabled;
        const char* onlyOnFailure;
        int runResult;
        const char* admin2;
        Queue queue;
        size_t rawFiles;
        size_t hostLines;
        const char* outcome;   // the first host line after its time stamp
    } rows[] = {
        {"disabled", "No", "No", 3, "", Ready, 0, 0, ""},
        {"only on failure, success", "Yes", "Yes", 0, "", Ready, 0, 0, ""},
        {"only on failure, restart", "Yes", "Yes", 11, "", Ready, 0, 0, ""},
        {"only on failure, failed", "Yes", "Yes", 3, "", Ready, 1, 2, sent},
        {"always, three admins", "Yes", "No", 0, "second@example.test", Ready, 3, 2, sent},
        // Nothing reached the queue: the host is not told it was sent.
        {"queue folder missing", "Yes", "No", 3, "second@example.test", Missing, 0, 2, notQueued},
        {"every queue name taken", "Yes", "No", 3, "second@example.test", AllTaken, 0, 2, notQueued},
    };
    // Disabled sends nothing and sends no host lines. OnlyOnFailure holds back results 0 and 11
    // but sends for 3. An empty Admin2 leaves a single message even though Admin3 is set, and a
    // set Admin2 gives three.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoveTree(root_ + "\\RawFiles");
        ReportMailLimit().queueProbeLimit = kQueueProbeLimit;
        if (row.queue != Missing)
            MakeFolders(root_ + "\\RawFiles");
        std::vector<std::string> theirs;
        if (row.queue == AllTaken) {
            // The few names the probe may try all belong to another writer.
            ReportMailLimit().queueProbeLimit = 4;
            // No counter file exists, so the probe tries qm50000000001 to qm50000000004, all held
            // by the other writer.
            for (int n = 1; n <= 4; ++n)
                theirs.push_back(raw_ + "qm5000000000" + std::to_string(n) + ".raw");
            for (const std::string& f : theirs)
                WriteText(f, "theirs");
        }
        HostWindows::Lines().clear();
        Updater().reportListing.clear();
        ::WritePrivateProfileStringA("NotifyPelvaro", "Enabled", row.enabled, siftix_.c_str());
        ::WritePrivateProfileStringA("NotifyPelvaro", "OnlyOnFailure", row.onlyOnFailure, siftix_.c_str());
        ::WritePrivateProfileStringA("Administrators", "Admin2", row.admin2, siftix_.c_str());
        ::SetCurrentDirectoryA("C:\\");
        // A fresh app object per row carries the row's run result.
        CPelvaroApp app;
        app.m_nRunResult = row.runResult;
        // The result is 1 in every row, including rows where nothing was queued.
        EXPECT_EQ(1, SendUpdateReport(log));
        char cwd[MAX_PATH] = "";
        ::GetCurrentDirectoryA(MAX_PATH, cwd);
        // Starting from C:\, the call leaves the current directory at the host folder, compared
        // without regard to case.
        EXPECT_EQ(0, lstrcmpiA(host_.c_str(), cwd)) << cwd;

        auto files = RawFiles();
        // The default limit is restored before the ASSERTs below, so a failing row cannot leave it
        // at four.
        ReportMailLimit().queueProbeLimit = kQueueProbeLimit;
        ASSERT_EQ(row.rawFiles + theirs.size(), files.size());
        for (const std::string& f : theirs)
            EXPECT_EQ("theirs", ReadAll(f)) << "another writer's file is left alone";
        auto lines = HostWindows::Lines();
        ASSERT_EQ(row.hostLines, lines.size());
        if (row.hostLines) {
            // The first line goes to the exact-title window with the log-line code, and its byte
            // count includes the NUL. After the stamp it reads the outcome, and the second line is
            // a row of dashes.
            EXPECT_EQ(main, lines[0].window);
            EXPECT_EQ(static_cast<ULONG_PTR>(COPYDATA_LOG_LINE), lines[0].code);
            EXPECT_EQ(lines[0].text.size() + 1, lines[0].size);
            EXPECT_EQ(row.outcome, AfterTimestamp(lines[0].text));
            EXPECT_EQ("----------", AfterTimestamp(lines[1].text));
        }
        if (row.rawFiles == 0)
            continue;
        // The first administrator's message takes the first number.
        const std::string first = ReadAll(raw_ + "qm50000000001.raw");
        const std::string head = "To <first@example.test>\r\nFrom <postmaster@example.test>\r\n"
                                 "Subject <AV Update: Failed - mx.example.test - ";
        // The subject is "AV Update: ", the result, the host's FQDN and then a time stamp.
        ASSERT_EQ(head, first.substr(0, head.size()));
        // Right after the subject's stamp, the subject closes and the first fixed header line
        // follows.
        EXPECT_EQ(0u, AfterTimestamp(first, head.size()).find(">\r\nHeader <X-QMSend-Notifications-To: [trash]>\r\n"));
        // The body starts after the empty line with "Run: Failed", then the listing whose first
        // cell is the padded "Date".
        EXPECT_NE(std::string::npos, first.find("\r\n\r\nRun: Failed\r\n" + Pad("Date", 10)));
        EXPECT_NE(std::string::npos, first.find("$AV_VERSION$")) << "a value is not expanded again";
        // Numbers 2 and 3 differ from the first message only in their To line.
        if (row.rawFiles == 3) {
            const char* to[] = {"second@example.test", "third@example.test"};
            for (int i = 0; i < 2; ++i) {
                const std::string other = ReadAll(raw_ + "qm5000000000" + std::to_string(i + 2) + ".raw");
                EXPECT_EQ(first.substr(first.find("\r\n")), other.substr(other.find("\r\n")))
                    << "one sender, subject and body for the report";
                EXPECT_EQ(0u, other.find(std::string("To <") + to[i] + ">\r\n"));
            }
        }
    }

    // Without any administrator or template: the lines still go (nothing was
    // queued), nothing else.
    ::DeleteFileA((host_ + "\\cfupdate.dat").c_str());
    // An empty settings file leaves no administrators, so nothing is queued.
    WriteText(siftix_, "");
    RemoveTree(root_ + "\\RawFiles");
    MakeFolders(root_ + "\\RawFiles");
    HostWindows::Lines().clear();
    // Even with no administrator and no template the result is 1, and the host still hears that
    // nothing was queued.
    EXPECT_EQ(1, SendUpdateReport(log));
    EXPECT_TRUE(RawFiles().empty());
    auto lines = HostWindows::Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(notQueued, AfterTimestamp(lines[0].text));
}

// A disk that fills while the messages are written: no half message is left
// for delivery, the file goes before its guard does, and the host hears that
// nothing was queued.
TEST_F(ReportMailTest, AMessageCutShortIsDeletedUnderItsGuardAndNotQueued)
{
    HostWindows host;
    host.Add("OWL_Window", "Orvane Quillmar 9.6.0");
    const std::string log = root_ + "\\run.log";
    {
        TabLogFile f;
        ASSERT_TRUE(f.Open(log, TabLogFile::Write));
        f.WriteSectionHeader("Run", {"Date", "Time", "Action", "Status", "Object"});
        // 300 rows make a listing far longer than the 8192-byte limit below; the later full
        // message proves this.
        for (int i = 0; i < 300; ++i)
            f.WriteRow({"2026-12-15", "13:00:01", "Downloading file number " + std::to_string(i), "OK", "base.avc"});
    }
    WriteText(siftix_, "[NotifyPelvaro]\r\nEnabled=Yes\r\nOnlyOnFailure=No\r\n"
                       "[Administrators]\r\nAdmin1=first@example.test\r\nAdmin2=second@example.test\r\n");
    WriteText(host_ + "\\cfupdate.dat", "Run log:\r\n$LIST_UPDATE_LOG$\r\n");
    std::vector<std::string> events;
    {
        FolderWatcher watcher(root_ + "\\RawFiles");
        // Every file write is capped at 8192 bytes while `full` lives, so both messages are cut
        // short.
        testsupport::FileSizeLimit full(8192);
        ASSERT_TRUE(full.ok()) << full.error();
        CPelvaroApp app;
        app.m_nRunResult = 3;
        EXPECT_EQ(1, SendUpdateReport(log));
        // The second guard's removal marks the end of the second message's clean-up.
        EXPECT_TRUE(watcher.WaitFor("-qm50000000002.lck")) << "the second guard goes";
        events = watcher.Stop();
    }
    // Neither a raw file nor a guard may remain.
    EXPECT_TRUE(RawFiles().empty()) << testing::PrintToString(events);
    EXPECT_TRUE(FilesIn(root_ + "\\RawFiles", "*.lck").empty());
    for (const char* name : {"qm50000000001", "qm50000000002"}) {
        const std::string n = name;
        auto at = [&](const std::string& e) { return FolderWatcher::IndexOf(events, e); };
        // Each raw file was created, then deleted while its guard still stood, as the two checks
        // here together show.
        EXPECT_GE(at("+" + n + ".raw"), 0) << testing::PrintToString(events);
        EXPECT_LT(at("-" + n + ".raw"), at("-" + n + ".lck")) << "the half file goes while its guard is there: "
                                                              << testing::PrintToString(events);
        EXPECT_GE(at("-" + n + ".raw"), 0) << testing::PrintToString(events);
    }
    auto lines = HostWindows::Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("* Virus update notification could not be queued for admins", AfterTimestamp(lines[0].text));

    // With room again the same report is queued whole.
    HostWindows::Lines().clear();
    Updater().reportListing.clear();
    // The size cap ended with the block, so this run writes whole files.
    CPelvaroApp app;
    app.m_nRunResult = 3;
    EXPECT_EQ(1, SendUpdateReport(log));
    // Numbers 1 and 2 were taken by the failed run, so the queued files are 3 and 4.
    ASSERT_EQ(2u, RawFiles().size());
    const std::string whole = ReadAll(raw_ + "qm50000000003.raw");
    EXPECT_GT(whole.size(), 8192u);
    EXPECT_NE(std::string::npos, whole.find("Downloading file number 299"));
}

// A registry text with a NUL and a CR LF of its own: the value ends at the
// NUL, and its CR LF is stored as it is, not as CR CR LF.
TEST_F(ReportMailTest, ARegistryValueEndsAtItsNulAndKeepsItsOwnCrLf)
{
    // The array holds an embedded NUL, the text after it and the final NUL, and sizeof covers all
    // of it.
    const char version[] = "4.5.1\r\nHeader <Bcc: spy@attacker.example>\0tail";
    raii::RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAntiVirusKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                                key.put(), nullptr));
    // The stored REG_SZ therefore includes "tail" beyond the first NUL.
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExA(key.get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                                              sizeof version));
    key.reset();
    std::string recipient = "a@example.test", sender = "s", subject = "Version $AV_VERSION$",
                body = "Running $AV_VERSION$\n";
    const std::vector<std::string> before = RawFiles();
    ASSERT_TRUE(BuildRawMessage(recipient, sender, subject, body));
    const std::vector<std::string> after = RawFiles();
    ASSERT_EQ(before.size() + 1, after.size());
    std::string written;
    for (const std::string& f : after)
        if (std::find(before.begin(), before.end(), f) == before.end())
            written = ReadAll(raw_ + f);
    // In the subject CR LF becomes two spaces, and in the body the value's CR LF stays a single CR
    // LF. Nothing after the NUL appears.
    EXPECT_EQ("To <a@example.test>\r\nFrom <s>\r\nSubject <Version 4.5.1  Header <Bcc: spy@attacker.example>>\r\n"
              "Header <X-QMSend-Notifications-To: [trash]>\r\nHeader <X-QMCF-Generated: yes>\r\nx-flag=sign\r\n\r\n"
              "Running 4.5.1\r\nHeader <Bcc: spy@attacker.example>\r\n",
              written);
    EXPECT_EQ(std::string::npos, written.find('\0'));
    EXPECT_EQ(std::string::npos, written.find("tail"));
}

// A host window that does not answer holds the send only for its bound.
TEST_F(ReportMailTest, HostLineToAHungWindowIsBounded)
{
    // The thread writes the handle, and the main thread reads it only after the made event.
    std::atomic<HWND> window{nullptr};
    raii::Handle release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    raii::Handle made(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The thread owns a window but never pumps messages while it waits, so a message sent to it
    // gets no answer until release.
    std::thread hung([&] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "OWL_Window";
        // Registration fails when the class already exists, and only a registration made here is
        // undone.
        const bool registered = ::RegisterClassA(&wc) != 0;
        HWND h = ::CreateWindowA("OWL_Window", "Orvane Quillmar hung", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        window = h;
        ::SetEvent(made.get());
        ::WaitForSingleObject(release.get(), 30000);   // never pumps meanwhile
        ::DestroyWindow(h);
        if (registered)
            ::UnregisterClassA("OWL_Window", wc.hInstance);
    });
    // If the window never appears, release is signalled before failing, so that join does not wait
    // forever.
    const bool came = ::WaitForSingleObject(made.get(), 15000) == WAIT_OBJECT_0;
    if (!came || !window) {
        ::SetEvent(release.get());
        hung.join();
        FAIL() << "the hung host window was not made within 15 s";
    }
    // With a 300 ms bound, a send taking at least 250 ms allows for the coarse tick and shows that
    // the bound was waited out; under 5 s shows it was not exceeded by far.
    ReportMailLimit().copyDataTimeoutMs = 300;
    DWORD t0 = ::GetTickCount();
    SendHostLogLine(COPYDATA_LOG_LINE, "line");
    // Unsigned subtraction gives the right span even if the tick count wraps.
    DWORD took = ::GetTickCount() - t0;
    ::SetEvent(release.get());
    hung.join();
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 5000u);
}

} // namespace

// The queue counter held by another program for the whole report: the first
// message finds it cannot be written and says so in the log once; the rest
// of the report does not wait for it again, and every message still gets a
// name of its own.
TEST_F(ReportMailTest, ACounterThatCannotBeWrittenIsGivenUpOnceForTheReport)
{
    const std::string runLog = root_ + "\\run.log";
    {
        TabLogFile f;
        ASSERT_TRUE(f.Open(runLog, TabLogFile::Write));
        f.WriteSectionHeader("Run", {"Date", "Time", "Action", "Status", "Object"});
    }
    // Twenty administrators mean twenty messages, each needing a name of its own.
    const int kAdmins = 20;
    std::string settings = "[NotifyPelvaro]\r\nEnabled=Yes\r\n[Administrators]\r\n";
    for (int n = 1; n <= kAdmins; ++n)
        settings += "Admin" + std::to_string(n) + "=admin" + std::to_string(n) + "@example.test\r\n";
    WriteText(siftix_, settings);
    // The counter starts at 41.
    WriteText(raw_ + "HIWATER.MRK", "[Highest]\r\nCount=41\r\n");
    // The updater's own log, as a run has it open.
    const std::string updaterLog = root_ + "\\updater.log";
    // With the updater log off and runLog open, the report's log rows are read back from
    // updater.log.
    Updater().useUpdateLog = false;
    ASSERT_TRUE(Updater().runLog.Open(updaterLog, TabLogFile::Write));
    CPelvaroApp app;
    app.m_nRunResult = 3;
    DWORD took = 0;
    {
        // Share mode 0 keeps any other open of the counter file from succeeding while `held`
        // lives.
        raii::FileHandle held(
            ::CreateFileA((raw_ + "HIWATER.MRK").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(static_cast<bool>(held));
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(1, SendUpdateReport(runLog));
        took = ::GetTickCount() - start;
    }
    Updater().runLog.Close();
    Updater().useUpdateLog = true;

    std::vector<std::string> files = RawFiles();
    ASSERT_EQ(static_cast<size_t>(kAdmins), files.size()) << "every administrator gets a message";
    std::sort(files.begin(), files.end());
    // After sorting, std::unique must leave all twenty names, so none repeats.
    EXPECT_EQ(static_cast<size_t>(kAdmins), std::unique(files.begin(), files.end()) - files.begin());
    int notKept = 0;
    for (const std::string& line : ReadLines(updaterLog)) {
        const std::vector<std::string> f = SplitTabs(line);
        // Matching rows carry the action text, FAILED as status and the counter file's path as
        // object.
        if (f.size() >= 5 && f[2] == "Could not keep queue counter") {
            ++notKept;
            EXPECT_EQ("FAILED", f[3]);
            EXPECT_EQ(0, lstrcmpiA((raw_ + "HIWATER.MRK").c_str(), f[4].c_str())) << f[4];
        }
    }
    EXPECT_EQ(1, notKept) << "the log says once that the counter was not kept";
    // One wait for the held file (its bound is 2 s), not one per message: a
    // bound far above one wait and far below the twenty.
    EXPECT_LT(took, 15000u) << "the report waited for the held counter again and again";
    // The held counter still reads 41.
    EXPECT_EQ("41", Counter(raw_)) << "the held file is as it was";

    // The next report writes the counter again, from the numbers this one used.
    ::DeleteFileA(updaterLog.c_str());
    // With the files deleted and the counter still at 41, number 42 is free again.
    for (const std::string& f : files)
        ::DeleteFileA((root_ + "\\RawFiles\\" + f).c_str());
    WriteText(siftix_, "[NotifyPelvaro]\r\nEnabled=Yes\r\n[Administrators]\r\nAdmin1=a@example.test\r\n");
    // The one message takes 42, and the counter, no longer held, is written as 42.
    EXPECT_EQ(1, SendUpdateReport(runLog));
    EXPECT_EQ("42", Counter(raw_));
}

