// The viewer's reader of the update log against TabLogFile::ReadRow on the
// same bytes: the sessions a load gives are those of the line-by-line read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogSession.h"
#include "TabLogFile.h"
#include "ViewerTestSupport.h"

namespace {

// An owned copy of a session, so the two reads can be compared with == and printed.
struct Plain {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Plain& o) const { return title == o.title && columns == o.columns && rows == o.rows; }
};

// The load as a line-by-line read with ReadRow gives it.
bool ReadByRows(const std::string& path, std::vector<Plain>& out)
{
    out.clear();
    TabLogFile log;
    if (!log.Open(path, TabLogFile::Read))
        return false;
    bool have = false;
    Plain current;
    std::vector<std::string> fields;
    for (;;) {
        // Kind 1 is taken as a title, 2 as column names, 3 as a row and -1 as the end. Any other
        // kind leaves the session being built unchanged.
        int kind = log.ReadRow(fields);
        if (kind == 1) {
            if (have)
                out.push_back(current);
            // A title ends the previous session. Its first field, or empty when there is none,
            // becomes the new title.
            current = Plain{fields.empty() ? "" : fields[0], {}, {}};
            have = true;
        } else if (kind == 2) {
            current.columns = fields;
        } else if (kind == 3) {
            // A row before any title starts a session with no title and no columns.
            if (!have) {
                current = Plain{};
                have = true;
            }
            current.rows.push_back(fields);
        } else if (kind == -1) {
            // The last session is kept at the end, so input without lines gives no sessions.
            if (have)
                out.push_back(current);
            return true;
        }
    }
}

std::vector<Plain> ToPlain(const std::vector<LogSession>& sessions)
{
    std::vector<Plain> out;
    for (const auto& s : sessions) {
        Plain p{s.title, s.columns, {}};
        for (std::size_t r = 0; r < s.RowCount(); ++r)
            p.rows.push_back(s.Row(r));
        out.push_back(p);
    }
    return out;
}

std::string Printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // Printable ASCII is kept, and every other byte becomes <XX> in hexadecimal, so failure
        // messages show CR, LF, Ctrl+Z and null bytes.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

TEST(LogReader, GivesTheSessionsOfALineByLineReadOnTheSameBytes)
{
    const std::string cases[] = {
        "",
        "\r\n",
        "#T\r\nA\tB\r\n1\t2\r\n\r\n",
        "#T\r\nA\tB\r\n1\t2",                                     // no final line end
        "early\trow\r\nsecond\r\n#Title\r\nC\r\nx\r\n",          // rows before any title
        "#T\r\n\r\nnames\tafter\tblank\r\n",                       // an empty line forgets the title
        "#One\r\n#Two\r\ntrail\t\r\n\t\r\n\t\t\r\n",
        "#T\nA\tB\n1\t2\n",                                        // LF alone
        "#T\r\nA\rB\r\n1\r2\r\r\n\r",                               // lone CRs, a CR before CR LF, a CR at the end
        "#T\r\nA\r\n1\x1A" "2\r\n#Lost\r\nrow\r\n",                  // Ctrl+Z ends the input
        "\x1A#T\r\n",
        std::string("#T\r\nA\tB\r\nnul\0byte\tx\r\n", 22),
        std::string("#\r\n\r\n\t\r\n") + std::string(300000, 'm') + "\tend\r\n",   // a line of 300 kB
        "\xE9t\xE9\t\x80\x9F\r\n#\xC4\r\n\xFF\r\n",                  // ANSI bytes
        "no line ends at all, just text\twith a tab",
        "\n\n\n#A\n\n#B\nc\nr\n\n",
    };
    const std::string path = ScratchDir() + "\\reader.log";
    // Each case is written to one file and read both ways. The expected sessions come from
    // ReadRow, not from literals.
    for (const std::string& bytes : cases) {
        PutBytes(path, bytes);
        std::vector<Plain> want;
        ASSERT_TRUE(ReadByRows(path, want));
        std::vector<LogSession> got;
        ASSERT_TRUE(ReadLogSessions(path, got)) << Printable(bytes);
        EXPECT_EQ(want, ToPlain(got)) << Printable(bytes);
    }
}

TEST(LogReader, FilesThatCannotBeReadAreRefused)
{
    std::vector<LogSession> got;
    EXPECT_FALSE(ReadLogSessions(ScratchDir() + "\\missing.log", got));
    // A folder cannot be read as a log.
    EXPECT_FALSE(ReadLogSessions(ScratchDir(), got)) << "a folder";
    // A file another program holds without sharing.
    const std::string locked = ScratchDir() + "\\locked.log";
    PutBytes(locked, "#T\r\nA\r\n1\r\n");
    // Share mode 0 makes the reader's open fail while h is held. After it is closed, the same file
    // loads as one session whose first row is "1".
    HANDLE h = ::CreateFileA(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_FALSE(ReadLogSessions(locked, got));
    ::CloseHandle(h);
    EXPECT_TRUE(ReadLogSessions(locked, got));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("1", std::string(got[0].Field(0, 0)));
}

TEST(LogReader, TellsWhenACtrlZLeftBytesUnread)
{
    struct Case {
        std::string bytes;
        bool cut;
        std::size_t sessions;
    } cases[] = {
        {"#T\r\nA\r\n1\r\n", false, 1},
        {"#T\r\nA\r\n1\r\n\x1A", false, 1},                  // the end-of-file mark as the last byte
        {"#T\r\nA\r\n1\x1A" "2\r\n#Lost\r\nrow\r\n", true, 1},
        {"\x1A#T\r\n", true, 0},
        {"#T\r\nA\r\n1\x1A\x1A", true, 1},
        {"", false, 0},
    };
    const std::string path = ScratchDir() + "\\cut.log";
    for (const Case& c : cases) {
        PutBytes(path, c.bytes);
        std::vector<LogSession> got;
        // The flag starts as the opposite of the expected value, so a reader that never sets it
        // fails the check.
        bool cut = !c.cut;
        ASSERT_TRUE(ReadLogSessions(path, got, nullptr, &cut)) << Printable(c.bytes);
        EXPECT_EQ(c.cut, cut) << Printable(c.bytes);
        EXPECT_EQ(c.sessions, got.size()) << Printable(c.bytes);
        bool parsed = !c.cut;
        // Reading the same bytes from memory must report the same cut. A Ctrl+Z as the last byte
        // is no cut, but two of them at the end are, since a byte follows the first.
        ASSERT_TRUE(ParseLogSessions(c.bytes, got, &parsed));
        EXPECT_EQ(c.cut, parsed) << Printable(c.bytes);
    }
}
