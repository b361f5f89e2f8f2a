// File, folder, time, stream and window helpers against real files and windows.
#include "FileUtil.h"
#include "Raii.h"
#include "SuiteTestSupport.h"
#include <winioctl.h>
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Fixture that gives each test an empty folder of its own under the temp path. The folder is named
// after the running test, so tests do not share files, and it is removed both before and after the
// test.
class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GetTempPathA returns the folder with a trailing backslash, so the prefix is appended
        // directly with no separator.
        char tmp[MAX_PATH];
        ::GetTempPathA(sizeof tmp, tmp);
        root_ = std::string(tmp) + "fileutil_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears a folder left by an earlier run that ended early, because CreateDirectoryA fails
        // when the folder already exists.
        testsupport::RemoveTree(root_);
        // An ASSERT failure in SetUp skips the test body, so no test runs without its folder.
        ASSERT_TRUE(::CreateDirectoryA(root_.c_str(), nullptr));
    }
    void TearDown() override { testsupport::RemoveTree(root_); }

    // Writes size bytes of 'x' in binary mode, so no line-end translation changes the size. The
    // stream closes when the function returns, so the file is complete before the caller uses the
    // path.
    std::string MakeFile(const std::string& name, std::size_t size)
    {
        const std::string path = root_ + "\\" + name;
        std::ofstream out(path, std::ios::binary);
        out << std::string(size, 'x');
        return path;
    }
    std::string root_;
};

} // namespace

TEST_F(FileUtilTest, PathAndDirectoryTests)
{
    const std::string file = MakeFile("file.txt", 3);
    // A live named pipe gives a path that exists in the system but must not count as a file or
    // folder.
    raii::Handle pipe(::CreateNamedPipeA("\\\\.\\pipe\\fileutil_probe", PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr));
    ASSERT_TRUE(pipe.get() != INVALID_HANDLE_VALUE);

    // Each case gives the expected PathExists and DirectoryExists results. The 400-character path
    // is longer than MAX_PATH (260) and must give false for both.
    struct Case { std::string path; bool exists; bool directory; };
    const Case cases[] = {
        {file, true, false},
        {root_, true, true},
        {root_ + "\\", true, true},
        {root_ + "\\missing.txt", false, false},
        {root_ + "\\missing\\deeper", false, false},
        {"\\\\.\\pipe\\fileutil_probe", false, false},   // a pipe is no disk file
        {"NUL", false, false},
        {"", false, false},
        {std::string(400, 'a'), false, false},
    };
    // Each failure message names the path, so the failing case can be seen.
    for (const Case& c : cases) {
        EXPECT_EQ(c.exists, PathExists(c.path)) << c.path;
        EXPECT_EQ(c.directory, DirectoryExists(c.path)) << c.path;
    }
    ::CloseHandle(pipe.release());
    // The cast makes the argument a null const char* pointer, which must give false.
    EXPECT_FALSE(PathExists(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(DirectoryExists(static_cast<const char*>(nullptr)));

    // A file held open without sharing still counts: it is opened with no access rights.
    raii::FileHandle locked(::CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);
    EXPECT_TRUE(PathExists(file));
}

// Both size getters give 0 for an empty file, a folder and a missing path, so a result of 0 alone
// does not tell these apart.
TEST_F(FileUtilTest, FileSizes)
{
    struct Case { std::string path; DWORD want; };
    const Case cases[] = {
        {MakeFile("empty", 0), 0},
        {MakeFile("small", 1234), 1234},
        {root_, 0},                       // a directory
        {root_ + "\\missing", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, GetFileSizeOf(c.path)) << c.path;
        EXPECT_EQ(c.want, GetFileSize64Of(c.path)) << c.path;
    }
}

TEST_F(FileUtilTest, FilesOfFourGigabytesOrMoreGiveAllBitsSet)
{
    const std::string path = root_ + "\\big.bin";
    {
        raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD bytes = 0;
        ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
        LARGE_INTEGER size;
        // 5 × 2^30 = 5368709120 = 0x140000000. This is above the largest DWORD, 4294967295.
        size.QuadPart = 5LL * 1024 * 1024 * 1024;
        // Moving the pointer and then calling SetEndOfFile sets the length without writing data.
        // If the volume refuses, the test is skipped rather than failed.
        if (!::SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get()))
            GTEST_SKIP() << "the platform refuses a 5 GB file here (error " << ::GetLastError() << ")";
    }
    // The 32-bit getter gives all bits set for a size it cannot hold. Keeping only the low 32 bits
    // of 0x140000000 would give 0x40000000 (1073741824) instead.
    EXPECT_EQ(0xFFFFFFFFu, GetFileSizeOf(path));
    EXPECT_EQ(5ull * 1024 * 1024 * 1024, GetFileSize64Of(path)) << "the whole size";
    {
        // Exactly 4 GB: the low part alone would be 0.
        raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER size;
        // 0x100000000 has a low part of 0 and a high part of 1. All bits set here shows the high
        // part is checked, not truncated.
        size.QuadPart = 4LL * 1024 * 1024 * 1024;
        ASSERT_TRUE(::SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::SetEndOfFile(file.get()));
    }
    // The 4 GB file is deleted right away rather than left for TearDown.
    EXPECT_EQ(0xFFFFFFFFu, GetFileSizeOf(path));
    ::DeleteFileA(path.c_str());
}

TEST_F(FileUtilTest, LastWriteTime)
{
    const std::string path = MakeFile("stamped", 10);
    // The fields are, in order: year, month, day of week, day, hour, minute, second, milliseconds.
    // SystemTimeToFileTime ignores the day of week, so 0 is accepted.
    SYSTEMTIME st = {2015, 6, 0, 2, 14, 3, 22, 0};
    FILETIME set;
    ASSERT_TRUE(::SystemTimeToFileTime(&st, &set));
    {
        // FILE_WRITE_ATTRIBUTES is the access right SetFileTime needs. The scope closes the handle
        // before the time is read back.
        raii::FileHandle file(::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        // Null creation and access times leave those two unchanged, so only the last-write time is
        // set.
        ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &set));
    }
    // Starting from {1, 1} means a call that returned true without writing would fail the
    // comparison.
    FILETIME got = {1, 1};
    ASSERT_TRUE(GetLastWriteTime(path, got));
    EXPECT_EQ(set.dwLowDateTime, got.dwLowDateTime);
    EXPECT_EQ(set.dwHighDateTime, got.dwHighDateTime);

    // On failure the output must keep its earlier contents, which these odd values make visible.
    FILETIME untouched = {0x1234, 0x5678};
    EXPECT_FALSE(GetLastWriteTime(root_ + "\\missing", untouched));
    EXPECT_EQ(0x1234u, untouched.dwLowDateTime);
    EXPECT_EQ(0x5678u, untouched.dwHighDateTime);
}

TEST_F(FileUtilTest, CreateDirectoryTree)
{
    const std::string deep = root_ + "\\a\\b\\c";
    EXPECT_TRUE(CreateDirectoryTree(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    // An existing folder counts as success, so repeated calls are harmless.
    EXPECT_TRUE(CreateDirectoryTree(deep)) << "an existing folder";
    EXPECT_TRUE(CreateDirectoryTree(root_ + "\\x\\y\\")) << "a trailing backslash";
    EXPECT_TRUE(DirectoryExists(root_ + "\\x\\y"));

    // A file in the way of the path.
    MakeFile("blocker", 1);
    // A file standing where a folder of the path should be makes the call fail.
    EXPECT_FALSE(CreateDirectoryTree(root_ + "\\blocker\\sub"));
    EXPECT_FALSE(CreateDirectoryTree(""));
    EXPECT_FALSE(CreateDirectoryTree(static_cast<const char*>(nullptr)));

    // 248 characters are allowed, 249 are refused before anything is made.
    std::string base = root_ + "\\long\\";
    // The padding length is taken from base, so the whole path is exactly 248 characters whatever
    // the temp folder's length.
    std::string p248 = base + std::string(248 - base.size(), 'p');
    ASSERT_EQ(248u, p248.size());
    EXPECT_TRUE(CreateDirectoryTree(p248));
    EXPECT_TRUE(DirectoryExists(p248));
    std::string base249 = root_ + "\\refused\\";
    std::string p249 = base249 + std::string(249 - base249.size(), 'q');
    ASSERT_EQ(249u, p249.size());
    EXPECT_FALSE(CreateDirectoryTree(p249));
    // Not even the parent "refused" folder exists, so the length check runs before any folder is
    // made.
    EXPECT_FALSE(DirectoryExists(root_ + "\\refused"));
}

TEST(FormatSystemTime, FormatsAndNormalises)
{
    struct Case { const char* format; std::size_t size; std::size_t n; const char* want; };
    // The third number is the return value, the characters written without the terminator. A
    // 10-character result needs 11 bytes, so size 11 fits and size 10 gives 0 and an empty string.
    const Case cases[] = {
        {"%Y-%m-%d", 64, 10, "2015-06-02"},
        {"%H:%M:%S", 64, 8, "14:03:22"},
        {"Update session at %H:%M:%S on %Y-%m-%d", 64, 40, "Update session at 14:03:22 on 2015-06-02"},
        {"%A", 64, 7, "Tuesday"},                 // day of the week filled by the round trip
        {"no fields", 64, 9, "no fields"},
        {"%Y-%m-%d", 11, 10, "2015-06-02"},       // exactly fits
        {"%Y-%m-%d", 10, 0, ""},                  // does not fit: empty
        {"", 64, 0, ""},
    };
    for (const Case& c : cases) {
        // The 500 milliseconds must survive the normalising round trip, while the day of week is
        // recomputed.
        SYSTEMTIME st = {2015, 6, 6 /* wrong on purpose */, 2, 14, 3, 22, 500};
        char buffer[64];
        // Filling with 'X' shows the terminator is written even when the call returns 0.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(c.n, FormatSystemTime(st, c.format, buffer, c.size)) << c.format;
        EXPECT_STREQ(c.want, buffer) << c.format;
        EXPECT_EQ(2, st.wDayOfWeek) << "the record is normalised in place";
        EXPECT_EQ(500, st.wMilliseconds);
    }
}

// Impossible dates and times, a null format and a zero size all return 0. Where a buffer is given,
// it is left empty.
TEST(FormatSystemTime, InvalidTimesAndBuffers)
{
    struct Case { SYSTEMTIME st; };
    const Case cases[] = {
        {{2015, 13, 0, 2, 14, 3, 22, 0}},   // month 13
        {{2015, 2, 0, 30, 0, 0, 0, 0}},     // February 30
        {{2015, 6, 0, 2, 25, 0, 0, 0}},     // hour 25
    };
    for (const Case& c : cases) {
        SYSTEMTIME st = c.st;
        char buffer[32] = "old";
        EXPECT_EQ(0u, FormatSystemTime(st, "%Y-%m-%d %b", buffer, sizeof buffer));
        EXPECT_STREQ("", buffer);
    }
    SYSTEMTIME st = {2015, 6, 0, 2, 14, 3, 22, 0};
    char buffer[8] = "old";
    EXPECT_EQ(0u, FormatSystemTime(st, nullptr, buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(0u, FormatSystemTime(st, "%Y", buffer, 0));
    EXPECT_STREQ("", buffer);
}

TEST(ReadLine, LinesShortExactAndLong)
{
    // Buffer of 6: five characters fit.
    std::istringstream in("abc\n12345\n1234567890\nx\n\nlast");
    char b[6];
    // With a 6-byte buffer, up to five characters come back per call.
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("abc", b);
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("12345", b);   // exactly size - 1
    // A line longer than five characters is split: the rest comes on the next call, and its line
    // feed is consumed there.
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("12345", b);   // long: first part
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("67890", b);   // and its rest
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("x", b);
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("", b);        // empty line
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("last", b);    // no line feed
    // At the end of the stream the call returns false and still empties the buffer.
    EXPECT_FALSE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("", b);
    EXPECT_FALSE(ReadLine(in, b, sizeof b, false));
}

// With skip-rest, the tail of a long line is thrown away up to and including its line feed, so the
// next call starts on the next line.
TEST(ReadLine, SkipRestDropsTheTailOfLongLines)
{
    std::istringstream in("1234567890abc\nnext\nlong at the end");
    char b[6];
    EXPECT_TRUE(ReadLine(in, b, sizeof b, true)); EXPECT_STREQ("12345", b);
    EXPECT_TRUE(ReadLine(in, b, sizeof b, true)); EXPECT_STREQ("next", b);
    // A long last line with no line feed gives its first five characters. Its tail is dropped, and
    // the next call returns false.
    EXPECT_TRUE(ReadLine(in, b, sizeof b, true)); EXPECT_STREQ("long ", b);
    EXPECT_FALSE(ReadLine(in, b, sizeof b, true));

    std::istringstream empty("");
    EXPECT_FALSE(ReadLine(empty, b, sizeof b, true));
    std::istringstream one("x\n");
    char tiny[1];
    // A 1-byte buffer holds only the terminator. With skip-rest, the line "x" is consumed whole
    // and still counts as read.
    EXPECT_TRUE(ReadLine(one, tiny, sizeof tiny, true)); EXPECT_STREQ("", tiny);
    EXPECT_FALSE(ReadLine(one, tiny, sizeof tiny, true));
}

// A buffer of one character holds none: without skip-rest a reader looping
// until false must still come to an end (it used to get true for ever).
TEST(ReadLine, BufferOfOneWithoutSkipRestEnds)
{
    char tiny[1] = {'z'};
    std::istringstream one("x\n\nlast");
    // Without skip-rest, a non-empty line cannot go into a 1-byte buffer, so the call returns
    // false at once.
    EXPECT_FALSE(ReadLine(one, tiny, sizeof tiny, false));
    EXPECT_STREQ("", tiny);

    std::istringstream empties("\n\n");
    // Empty lines still fit a 1-byte buffer: "\n\n" gives true twice, then false.
    EXPECT_TRUE(ReadLine(empties, tiny, sizeof tiny, false)); EXPECT_STREQ("", tiny);
    EXPECT_TRUE(ReadLine(empties, tiny, sizeof tiny, false));
    EXPECT_FALSE(ReadLine(empties, tiny, sizeof tiny, false));

    std::istringstream loop("abc\ndef\n");
    int calls = 0;
    // The cap of 100 ends the loop if ReadLine kept returning true, instead of hanging the test.
    while (calls < 100 && ReadLine(loop, tiny, sizeof tiny, false))
        ++calls;
    EXPECT_LT(calls, 100);
}

TEST_F(FileUtilTest, ReadLineOnATextModeFile)
{
    const std::string path = root_ + "\\lines.txt";
    {
        // The file is written in binary mode so the CR LF pairs reach the disk unchanged.
        std::ofstream out(path, std::ios::binary);
        out << "first\r\nsecond\r\n";
    }
    // In text mode the stream turns CR LF into LF, so the lines come back without a carriage
    // return.
    std::ifstream in(path);
    char b[32];
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("first", b);
    EXPECT_TRUE(ReadLine(in, b, sizeof b, false)); EXPECT_STREQ("second", b);
    EXPECT_FALSE(ReadLine(in, b, sizeof b, false));
}

namespace {

LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return ::DefWindowProcA(w, m, wp, lp); }

// Registers the window class once, kept in a static atom. If registration fails the atom stays 0,
// so the next call tries again. The owner is passed as the parent argument, which is the window
// CenterWindowOnParent should find.
HWND MakePopup(HWND owner, int x, int y, int cx, int cy)
{
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = PlainProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "FileUtilCentreProbe";
        atom = ::RegisterClassA(&wc);
    }
    return ::CreateWindowExA(0, "FileUtilCentreProbe", "", WS_POPUP, x, y, cx, cy, owner, nullptr,
                             ::GetModuleHandleA(nullptr), nullptr);
}

// Destroys its window when it goes out of scope. In each loop pass, w is declared after parent, so
// the child is destroyed first.
struct WindowOwner {
    explicit WindowOwner(HWND h) : hwnd(h) {}
    ~WindowOwner() { if (hwnd) ::DestroyWindow(hwnd); }
    HWND hwnd;
};

} // namespace

TEST(CenterWindowOnParent, CentresOnParentOrScreen)
{
    const int sw = ::GetSystemMetrics(SM_CXSCREEN);
    const int sh = ::GetSystemMetrics(SM_CYSCREEN);
    // The screen must be larger than every test window, so the screen-centre positions are
    // positive.
    ASSERT_GT(sw, 400);
    ASSERT_GT(sh, 300);

    struct Case { RECT parent; bool hasParent; int cx, cy; int wantX, wantY; };
    // Case 1: the parent is 201×151, so x = 100 + (201−100)/2 = 150 and y = 100 + (151−50)/2 =
    // 150. Case 3 would give x = (100−200)/2 = −50, and case 4 would put the right edge at sw+75;
    // both fall back to the screen centre.
    const Case cases[] = {
        {{100, 100, 301, 251}, true, 100, 50, 150, 150},   // (201-100)/2 = 50 truncated
        {{0, 0, 0, 0}, false, 200, 100, (sw - 200) / 2, (sh - 100) / 2},
        {{0, 0, 100, 100}, true, 200, 200, (sw - 200) / 2, (sh - 200) / 2},   // would be negative
        {{sw - 150, 10, sw + 50, 110}, true, 250, 60, (sw - 250) / 2, (sh - 60) / 2},   // off the right edge
    };
    for (const Case& c : cases) {
        WindowOwner parent(c.hasParent ? MakePopup(nullptr, c.parent.left, c.parent.top,
                                                   c.parent.right - c.parent.left,
                                                   c.parent.bottom - c.parent.top)
                                       : nullptr);
        WindowOwner w(MakePopup(parent.hwnd, 5, 5, c.cx, c.cy));
        ASSERT_TRUE(w.hwnd);
        CenterWindowOnParent(w.hwnd);
        RECT r;
        ASSERT_TRUE(::GetWindowRect(w.hwnd, &r));
        EXPECT_EQ(c.wantX, r.left) << "case parent.left " << c.parent.left;
        EXPECT_EQ(c.wantY, r.top) << "case parent.left " << c.parent.left;
        // Centring moves the window but must not resize it.
        EXPECT_EQ(c.cx, r.right - r.left) << "size unchanged";
        EXPECT_EQ(c.cy, r.bottom - r.top);
    }
    // A null window must be handled without failing.
    CenterWindowOnParent(nullptr);
}
