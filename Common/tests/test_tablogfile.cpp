// The tab-separated log file against real files of the test prefix.
#include "TabLogFile.h"
#include "FileUtil.h"
#include "Raii.h"
#include "SuiteTestSupport.h"
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

// Each test works on its own file in the temp folder, named after the test. The file is deleted
// both before and after the test, so leftovers from an earlier run cannot change the outcome.
class TabLogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmp[MAX_PATH];
        ::GetTempPathA(sizeof tmp, tmp);
        // GetTempPathA returns the folder with a trailing backslash, so the file name can be
        // appended directly.
        path_ = std::string(tmp) + "tablog_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        ::DeleteFileA(path_.c_str());
    }
    void TearDown() override { ::DeleteFileA(path_.c_str()); }

    std::string Bytes() const
    {
        // The file is read in binary mode, so CR LF and bare LF come back exactly as written.
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Put(const std::string& bytes) const
    {
        // Binary mode lets a test put exact line endings, including a bare LF or a missing last
        // line end.
        std::ofstream out(path_, std::ios::binary);
        out << bytes;
    }
    // Every line of the file as (kind, fields).
    std::vector<std::pair<int, Fields>> ReadAll() const
    {
        // A fresh reader is used each time, so the state of the object under test does not affect
        // what is read back.
        TabLogFile log;
        EXPECT_TRUE(log.Open(path_, TabLogFile::Read));
        std::vector<std::pair<int, Fields>> lines;
        Fields f;
        // ReadRow returns the line's kind and fills f with its tab-separated fields. A negative
        // kind means nothing is left to read. The 1000 cap keeps a reader that never reports the
        // end from hanging the test.
        for (int i = 0; i < 1000; ++i) {
            const int kind = log.ReadRow(f);
            if (kind < 0)
                break;
            lines.emplace_back(kind, f);
        }
        return lines;
    }
    std::string path_;
};

// The list ends with nullptr, the form taken by WriteHeader's column argument.
const char* kColumns[] = {"Date", "Time", "Action", "Status", "Object", nullptr};

// Returns false when any of the n characters is not a digit or lies past the end of s.
bool IsDigits(const std::string& s, std::size_t from, std::size_t n)
{
    for (std::size_t i = from; i < from + n; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

TEST_F(TabLogFileTest, AppendingStartsOnALineOfItsOwn)
{
    // Each case has its own starting file. An append must start its title on a fresh line. A CR LF
    // is added only when the old last line has no end; a line ended by a bare LF is kept as it is.
    struct Case {
        const char* name;
        std::string before;   // the file's bytes before the append
        std::string kept;     // what stays before the new section
    } cases[] = {
        {"last line without its end", "#Old\r\nA\r\nrow\twithout end", "#Old\r\nA\r\nrow\twithout end\r\n"},
        {"ended by CR LF", "#Old\r\nA\r\nrow\r\n", "#Old\r\nA\r\nrow\r\n"},
        {"ended by a bare LF", "row\n", "row\n"},
        {"empty", "", ""},
        {"missing", "<none>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileA(path_.c_str());
        if (c.before != "<none>")
            Put(c.before);
        {
            // The block scope destroys the log before Bytes reads the file, so everything written
            // has been closed out by then.
            TabLogFile log;
            ASSERT_TRUE(log.Open(path_, TabLogFile::Append));
            log.WriteSectionHeader("New", {"Date", "Time"});
            log.WriteEntry({"d", "t"});
        }
        EXPECT_EQ(c.kept + "#New\r\nDate\tTime\r\nd\tt\r\n", Bytes());
        // Read as the format says: the new section's title is a title line.
        int titles = 0;
        // Had the title been glued onto the unfinished old row, no title line named "New" would be
        // read. The count would then be 0.
        for (const auto& line : ReadAll())
            titles += line.first == TabLogFile::TitleLine && line.second == Fields{"New"};
        EXPECT_EQ(1, titles);
    }
}

TEST_F(TabLogFileTest, UpdaterSectionFormat)
{
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Append));
    // Only WriteHeader expands time conversions in the title. The date and time markers in an
    // entry are replaced by the current date and time.
    log.WriteHeader("Update session at %H:%M:%S on %Y-%m-%d", kColumns);
    log.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, "-- CSUPDATER START --", "", "", nullptr});
    log.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, "Downloaded", "OK", "base001.avc"});
    log.EndSection();
    log.Close();

    const std::string bytes = Bytes();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Lines are split only at CR LF. start reaches the end of the bytes only if the last bytes
    // written were a CR LF.
    for (std::size_t p; (p = bytes.find("\r\n", start)) != std::string::npos; start = p + 2)
        lines.push_back(bytes.substr(start, p - start));
    EXPECT_EQ(bytes.size(), start) << "every line ends with CR LF";
    // The five lines are the title, the column names, two entries and the empty line written by
    // EndSection.
    ASSERT_EQ(5u, lines.size());

    // #Update session at 14:03:22 on 2015-06-02
    const std::string& title = lines[0];
    // The expected length is 41: 19 for the fixed start, 8 for the time, 4 for " on " and 10 for
    // the date.
    ASSERT_EQ(41u, title.size()) << title;
    EXPECT_EQ("#Update session at ", title.substr(0, 19));
    EXPECT_TRUE(IsDigits(title, 19, 2) && title[21] == ':' && IsDigits(title, 25, 2)) << title;
    EXPECT_EQ(" on ", title.substr(27, 4));
    EXPECT_TRUE(IsDigits(title, 31, 4) && title[35] == '-' && title[38] == '-') << title;
    EXPECT_EQ("Date\tTime\tAction\tStatus\tObject", lines[1]);
    // date, time (one reading), action, status, object: five fields, no trailing tab
    const std::string& row = lines[3];
    // "Downloaded" starts at index 20: a 10-character date, a tab, an 8-character time and a tab.
    ASSERT_EQ(10u + 1 + 8 + 1, row.find("Downloaded")) << row;
    EXPECT_TRUE(IsDigits(row, 0, 4) && row[4] == '-' && row[7] == '-' && row[10] == '\t') << row;
    EXPECT_TRUE(IsDigits(row, 11, 2) && row[13] == ':' && row[16] == ':' && row[19] == '\t') << row;
    EXPECT_EQ("\tDownloaded\tOK\tbase001.avc", row.substr(19));
    // The start entry lists five fields, the last two empty, so it ends in two tabs. Empty fields
    // keep their separators.
    EXPECT_EQ("\t-- CSUPDATER START --\t\t", lines[2].substr(19));
    // Nine characters of each date are compared, starting after the first digit: positions 32–40
    // of the title and 1–9 of the row.
    EXPECT_EQ(title.substr(32, 10 - 1), row.substr(1, 9)) << "title date matches row date";
    // EndSection writes an empty line.
    EXPECT_EQ("", lines[4]);
}

TEST_F(TabLogFileTest, RowWidthFollowsTheColumns)
{
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
    // The section header sets five columns. Entries and rows with fewer fields are written as they
    // are, followed by one tab. Fields beyond the fifth are dropped.
    log.WriteSectionHeader("Five", {"A", "B", "C", "D", "E"});
    log.WriteEntry({"1", "2", "3"});                       // fewer: ends with a tab
    log.WriteEntry({"1", "2", "3", "4", "5", "6"});        // more: the sixth is dropped
    log.WriteRow({"r1", "r2", "r3", "r4"});
    log.WriteRow({"r1", "r2", "r3", "r4", "r5", "r6"});
    log.WriteEntry({nullptr});                             // an empty line
    log.EndSection();
    // After EndSection no column count applies, so every field is followed by a tab.
    log.WriteEntry({"x", "y"});                            // no columns: a tab after each
    log.WriteRow({"p", "q"});
    const char* const nullEnded[] = {"n1", "n2", nullptr, "unseen"};
    // The list ends at its first nullptr, so "unseen" is never written. The separate-argument form
    // on the next line does the same.
    log.WriteEntry(nullEnded);
    log.WriteEntry("v1", "v2", nullptr, "unseen");         // separate arguments, null-ended
    log.WriteHeader("Args", "C1", "C2", nullptr);
    // WriteHeader sets two columns, so exactly two fields are written with no trailing tab, and
    // "w3" is dropped.
    log.WriteEntry("w1", "w2", "w3");
    log.Close();

    EXPECT_EQ("#Five\r\nA\tB\tC\tD\tE\r\n1\t2\t3\t\r\n1\t2\t3\t4\t5\r\n"
              "r1\tr2\tr3\tr4\t\r\nr1\tr2\tr3\tr4\tr5\r\n\r\n\r\n"
              "x\ty\t\r\np\tq\t\r\nn1\tn2\t\r\nv1\tv2\t\r\n"
              "#Args\r\nC1\tC2\r\nw1\tw2\r\n", Bytes());
}

// The first block writes three of five fields, which gives "1\t2\t3\t".
TEST_F(TabLogFileTest, ShortRowGainsATabEachRewrite)
{
    {
        TabLogFile log;
        ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
        log.WriteSectionHeader("S", {"A", "B", "C", "D", "E"});
        log.WriteEntry({"1", "2", "3"});
    }
    TabLogFile in;
    ASSERT_TRUE(in.Open(path_, TabLogFile::Read));
    Fields f;
    EXPECT_EQ(1, in.ReadRow(f));
    EXPECT_EQ(2, in.ReadRow(f));
    const Fields columns = f;
    EXPECT_EQ(3, in.ReadRow(f));
    // The trailing tab reads back as a fourth, empty field.
    EXPECT_EQ((Fields{"1", "2", "3", ""}), f);
    in.Close();

    // The same object is reused after Close. Write mode truncates the file.
    ASSERT_TRUE(in.Open(path_, TabLogFile::Write));
    in.WriteSectionHeader("S", columns);
    in.WriteRow(f);
    in.Close();
    const auto lines = ReadAll();
    ASSERT_EQ(4u, lines.size());   // title, columns, row, end of input
    // The four fields are written back followed by a tab, so the next read shows five. One
    // read-and-rewrite cycle adds one empty field.
    EXPECT_EQ((Fields{"1", "2", "3", "", ""}), lines[2].second);
}

TEST_F(TabLogFileTest, LineKindsOfARead)
{
    // A line's kind depends on its place. Lines before any title are rows (3). A line starting
    // with "#" is a title (1). Only the line directly after a title is a column line (2), and only
    // if it is not blank. Blank lines are 0.
    Put("early\trow\r\nsecond\r\n"        // rows before any title
        "#Title one\r\nA\tB\r\n1\t2\r\n\r\n"
        "#Title two\r\n\r\nnames\tafter\tblank\r\n"
        "#Three\r\n#Four\r\ntrail\t\r\n\t\r\n");
    const auto lines = ReadAll();
    // After "#Four", "trail\t" is read as column names with an empty second field. The reader then
    // adds one kind-0 line with no fields at the end, before reporting negative.
    const std::vector<std::pair<int, Fields>> want = {
        {3, {"early", "row"}}, {3, {"second"}},
        {1, {"Title one"}}, {2, {"A", "B"}}, {3, {"1", "2"}}, {0, {}},
        {1, {"Title two"}}, {0, {}}, {3, {"names", "after", "blank"}},
        {1, {"Three"}}, {1, {"Four"}}, {2, {"trail", ""}}, {3, {"", ""}},
        {0, {}},    // the read that meets the end
    };
    EXPECT_EQ(want, lines);
}

TEST_F(TabLogFileTest, EmptyAndMissingFiles)
{
    Put("");
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Read));
    Fields f = {"stale"};
    // The first read of an empty file gives an empty line and clears the stale fields. Every later
    // read, and any read after Close, is negative.
    EXPECT_EQ(0, log.ReadRow(f));
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(-1, log.ReadRow(f));
    EXPECT_EQ(-1, log.ReadRow(f));
    log.Close();
    EXPECT_EQ(-1, log.ReadRow(f)) << "closed";

    TabLogFile missing;
    EXPECT_FALSE(missing.Open(path_ + ".missing", TabLogFile::Read));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(-1, missing.ReadRow(f));
    // On an object that failed to open, writes do nothing and Close does not fault.
    missing.WriteEntry({"nothing"});
    missing.Close();
    // INVALID_FILE_ATTRIBUTES means the file does not exist. The write above created nothing.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA((path_ + ".missing").c_str()));

    TabLogFile noFolder;
    // Open does not create missing folders; it simply fails. A later header write on that object
    // is harmless.
    EXPECT_FALSE(noFolder.Open(path_ + ".dir\\none\\x.log", TabLogFile::Append));
    noFolder.WriteHeader("#x", kColumns);
}

TEST_F(TabLogFileTest, LastLineWithoutLineFeed)
{
    Put("#T\r\nA\tB\r\n1\t2");
    const auto lines = ReadAll();
    // When the last line has no line end, it is read as a row. No extra kind-0 line follows before
    // the end.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(3, lines[2].first);
    EXPECT_EQ((Fields{"1", "2"}), lines[2].second);
}

TEST_F(TabLogFileTest, AppendKeepsEarlierSectionsAndWriteTruncates)
{
    for (int run = 0; run < 2; ++run) {
        TabLogFile log;
        ASSERT_TRUE(log.Open(path_, TabLogFile::Append));
        log.WriteSectionHeader("Run " + std::to_string(run), {"A"});
        log.WriteEntry({"row"});
        log.EndSection();
    }
    // Append keeps each earlier section. Each section ends with the empty line written by
    // EndSection.
    EXPECT_EQ("#Run 0\r\nA\r\nrow\r\n\r\n#Run 1\r\nA\r\nrow\r\n\r\n", Bytes());

    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
    log.WriteSectionHeader("Only", {"A"});
    log.Close();
    // Write mode drops the earlier sections. A header with no rows is all that remains.
    EXPECT_EQ("#Only\r\nA\r\n", Bytes());
}

TEST_F(TabLogFileTest, OpenAgainWhileOpenFailsAndCloseRecovers)
{
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
    log.WriteSectionHeader("First", {"A"});
    // A second Open on an open object fails. The first file stays open, and the object enters a
    // failed state.
    EXPECT_FALSE(log.Open(path_ + ".other", TabLogFile::Write));
    EXPECT_TRUE(log.IsOpen()) << "the open file stays open";
    log.WriteEntry({"lost"});   // failed state: nothing is written
    // The first Close reports the failed state. A second Close finds nothing open and succeeds.
    EXPECT_FALSE(log.Close()) << "the failed state is told";
    EXPECT_TRUE(log.Close()) << "nothing open";
    EXPECT_EQ("#First\r\nA\r\n", Bytes());
    ::DeleteFileA((path_ + ".other").c_str());

    // A read-mode object ignores writes and can be reused after Close.
    ASSERT_TRUE(log.Open(path_, TabLogFile::Read));
    // An object opened for reading ignores writes.
    log.WriteEntry({"ignored"});
    log.Close();
    EXPECT_EQ("#First\r\nA\r\n", Bytes());
    // The columns of the section live on across Close and Open.
    ASSERT_TRUE(log.Open(path_, TabLogFile::Append));
    // The one column "A" is still set from the "First" header, so "added" has no trailing tab.
    // After EndSection, "free" gets one.
    log.WriteEntry({"added"});
    log.EndSection();
    log.WriteEntry({"free"});
    EXPECT_TRUE(log.Close()) << "everything written";
    EXPECT_EQ("#First\r\nA\r\nadded\r\n\r\nfree\t\r\n", Bytes());
}

TEST_F(TabLogFileTest, SeparatorsInsideFieldsBecomeBlanks)
{
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
    // Tabs, CR and LF inside the title, column names and fields are each replaced by a blank.
    // "\r\n" therefore becomes two blanks, and "%Y" in the title is still expanded.
    log.WriteHeader("Title\twith\r\nbreaks %Y", {"Col\tOne", "Two", nullptr});
    log.WriteEntry({"a\tb", "line\r\nbreak"});
    log.WriteSectionHeader("Sec\ntion", {"X", "Y", "Z"});
    log.WriteRow({"p\tq", "r\ns", "t"});
    log.Close();

    const auto lines = ReadAll();
    // Seven lines: title, columns, entry, section title, its columns, one row, and the end read.
    ASSERT_EQ(7u, lines.size());
    ASSERT_EQ(1u, lines[0].second.size());
    EXPECT_EQ("Title with  breaks ", lines[0].second[0].substr(0, 19));
    EXPECT_EQ((Fields{"Col One", "Two"}), lines[1].second);
    EXPECT_EQ((Fields{"a b", "line  break"}), lines[2].second);
    EXPECT_EQ((Fields{"Sec tion"}), lines[3].second);
    EXPECT_EQ((Fields{"p q", "r s", "t"}), lines[5].second);
}

TEST_F(TabLogFileTest, TitleFormatsAreExpandedOnlyByWriteHeader)
{
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
    log.WriteHeader("Plain title", kColumns);
    // A section header writes its title literally; only WriteHeader expands conversions such as
    // "%Y".
    log.WriteSectionHeader("Literal %Y", {"A"});
    log.WriteHeader("Year %Y", {"A", nullptr});
    log.Close();
    const auto lines = ReadAll();
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ((Fields{"Plain title"}), lines[0].second);
    EXPECT_EQ((Fields{"Literal %Y"}), lines[2].second);
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    EXPECT_EQ((Fields{"Year " + std::to_string(now.wYear)}), lines[4].second);
}

// Ctrl+Z ends a text-mode file for the reader: written as it is, it would cut
// its row and lose every later one (the viewer rewrites logs, so for good).
TEST_F(TabLogFileTest, CtrlZInsideFieldsBecomesABlankAndLaterRowsStay)
{
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
    // Ctrl+Z is replaced by a blank in the title, the fields, the section title, the column names
    // and the rows alike.
    log.WriteHeader("Run\x1A%Y", {"Action", "Object", nullptr});
    log.WriteEntry({"Downloaded", "base\x1A" "001.avc"});
    log.WriteSectionHeader("Sec\x1Ation", {"X\x1AY", "Z"});
    log.WriteRow({"p\x1Aq", "r"});
    log.WriteRow({"after", "the mark"});
    log.EndSection();
    log.Close();

    // No Ctrl+Z byte remains anywhere in the file.
    EXPECT_EQ(std::string::npos, Bytes().find('\x1A'));
    const auto lines = ReadAll();   // the read that meets the end gives one more empty line
    // The nine lines are: title, columns, entry, section title, its columns, two rows, the empty
    // line from EndSection, and the end read.
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("Run ", lines[0].second[0].substr(0, 4));
    EXPECT_EQ((Fields{"Downloaded", "base 001.avc"}), lines[2].second);
    EXPECT_EQ((Fields{"Sec tion"}), lines[3].second);
    EXPECT_EQ((Fields{"X Y", "Z"}), lines[4].second);
    EXPECT_EQ((Fields{"p q", "r"}), lines[5].second);
    EXPECT_EQ((Fields{"after", "the mark"}), lines[6].second);
    EXPECT_EQ(0, lines[7].first);
}

// Titles that the run time cannot format in one go are still written as far
// as they format: a "%" that starts no conversion stays as it is, and a title
// longer than the format's length + 255 is cut at that length.
TEST_F(TabLogFileTest, TitleWithAStrayPercentOrTooLongIsWrittenAsFarAsItFormats)
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    const std::string year = std::to_string(now.wYear);
    // 100 times "%A" needs up to 900 characters: more than 200 + 255.
    std::string manyDays;
    for (int i = 0; i < 100; ++i)
        manyDays += "%A";

    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Write));
    // "%Y%%" gives the year followed by a single "%", and the unknown "%q" stays as it is. The
    // title is still expanded as far as it goes.
    log.WriteHeader("100% done %Y", {"A", nullptr});
    log.WriteHeader("50 %", {"A", nullptr});
    log.WriteHeader("%Y%% and %q at %Y", {"A", nullptr});
    log.WriteHeader(manyDays, {"A", nullptr});
    log.Close();

    const auto lines = ReadAll();   // the read that meets the end gives one more empty line
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ((Fields{"100% done " + year}), lines[0].second);
    EXPECT_EQ((Fields{"50 %"}), lines[2].second);
    EXPECT_EQ((Fields{year + "% and %q at " + year}), lines[4].second);
    ASSERT_EQ(1, lines[6].first);
    const std::string& days = lines[6].second[0];
    // manyDays is 200 characters long, so the written title is cut at 455.
    EXPECT_EQ(manyDays.size() + 255, days.size());
    char oneDay[64];
    SYSTEMTIME t = now;
    // FormatSystemTime gives one weekday name. The cut title must begin with that name twice,
    // showing that the first conversions were expanded.
    ASSERT_GT(FormatSystemTime(t, "%A", oneDay, sizeof oneDay), 0u);
    EXPECT_EQ(0u, days.find(std::string(oneDay) + oneDay));
}

TEST_F(TabLogFileTest, ReaderSeesFlushedEntriesWhileTheWriterHoldsTheFile)
{
    TabLogFile writer;
    ASSERT_TRUE(writer.Open(path_, TabLogFile::Append));
    // No Close follows. Everything read below must already be in the file while the writer still
    // holds it open.
    writer.WriteHeader("Live", kColumns);
    writer.WriteEntry({TabLogFile::DateMarker, TabLogFile::TimeMarker, "Step", "OK", "f.avc"});

    // Other processes may open the file for reading and writing meanwhile.
    raii::FileHandle other(::CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    // The open succeeds only if the writer's handle allows other handles to both read and write.
    EXPECT_TRUE(other) << "error " << ::GetLastError();
    // The extra handle is released before the reader opens the file.
    other.reset();

    TabLogFile reader;
    ASSERT_TRUE(reader.Open(path_, TabLogFile::Read));
    Fields f;
    EXPECT_EQ(1, reader.ReadRow(f));
    EXPECT_EQ(2, reader.ReadRow(f));
    ASSERT_EQ(3, reader.ReadRow(f));
    // Both markers count as fields, so the entry reads back as five fields.
    ASSERT_EQ(5u, f.size());
    EXPECT_EQ("Step", f[2]);
    EXPECT_EQ("f.avc", f[4]);
}

TEST_F(TabLogFileTest, AnAppendOnAFullDiskLeavesNoHalfLine)
{
    // The old content grows to just over 7900 bytes. Under the 8192-byte limit of the scope below,
    // this leaves room for the new header and one short entry, but not for a 600-character row.
    std::string old = "#Old run\nDate\tTime\tAction\n";
    while (old.size() < 7900)
        old += "2026-12-01\t10:00:00\tan earlier entry\n";
    old += "\n";
    Put(old);
    TabLogFile log;
    ASSERT_TRUE(log.Open(path_, TabLogFile::Append));
    {
        // The limit holds only for this scope. The reopen after it has room again.
        testsupport::FileSizeLimit full(8192);
        ASSERT_TRUE(full.ok()) << full.error();
        log.WriteSectionHeader("New run", {"Date", "Time", "Action"});
        log.WriteEntry({"2026-12-02", "11:00:00", "fits"});
        const std::string fitted = Bytes();
        // The append must leave every old byte in place.
        EXPECT_EQ(old, fitted.substr(0, old.size()));
        log.WriteEntry({"2026-12-02", "11:00:01", std::string(600, 'x').c_str()});
        // The row that did not fit is removed whole; no part of it stays in the file.
        EXPECT_EQ(fitted, Bytes()) << "the cut row is gone, the rows before it stay";
        log.WriteEntry({"2026-12-02", "11:00:02", "after the failure"});
        EXPECT_EQ(fitted, Bytes()) << "later writes do nothing";
        // The failure stays with the object until Close, which reports it as false.
        EXPECT_FALSE(log.Close()) << "the failed write is reported";
    }
    // The next append goes on from there.
    ASSERT_TRUE(log.Open(path_, TabLogFile::Append));
    log.WriteEntry({"2026-12-03", "12:00:00", "with room again"});
    EXPECT_TRUE(log.Close());
    const std::string now = Bytes();
    EXPECT_EQ(old, now.substr(0, old.size()));
    const std::size_t fits = now.find("\tfits");
    ASSERT_NE(std::string::npos, fits);
    const std::size_t lineEnd = now.find('\n', fits);
    ASSERT_NE(std::string::npos, lineEnd);
    const std::string next = "2026-12-03\t12:00:00\twith room again";
    // The next row starts right after the line end of the "fits" row, with no half line or gap in
    // between.
    EXPECT_EQ(0, now.compare(lineEnd + 1, next.size(), next)) << "the next row follows the last whole one";
    // No run of x's from the cut row remains.
    EXPECT_EQ(std::string::npos, now.find("xxx"));
}
