// New content for a kept file through a new file beside it: written whole or
// not at all, against real files, held files and a full disk.
#include "FileReplace.h"
#include "ChildCase.h"
#include "Raii.h"
#include "SuiteTestSupport.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = testsupport::ScratchFolder("filereplace"); }
    void TearDown() override { testsupport::RemoveTree(root_); }

    std::string Path(const std::string& name) const { return root_ + "\\" + name; }
    static void Put(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in the scratch folder: nothing is left beside the target.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA fd;
        raii::FindHandle find(::FindFirstFileA((root_ + "\\*").c_str(), &fd));
        if (find) {
            do {
                const std::string name = fd.cFileName;
                if (name != "." && name != "..")
                    names.push_back(name);
            } while (::FindNextFileA(find.get(), &fd));
        }
        return names;
    }
    std::string root_;
};

} // namespace

TEST_F(FileReplaceTest, NewAndExistingTargetsGetExactlyTheBytes)
{
    const std::string fresh = Path("fresh.csv");
    const std::string bytes("a,b\r\n\0\x1A" "c", 8);
    EXPECT_EQ(ERROR_SUCCESS, ReplaceFileContent(fresh, bytes));
    EXPECT_EQ(bytes, Read(fresh));

    const std::string old = Path("old.csv");
    Put(old, std::string(50000, 'o'));
    EXPECT_EQ(ERROR_SUCCESS, ReplaceFileContent(old, "short"));
    EXPECT_EQ("short", Read(old));
    EXPECT_EQ(ERROR_SUCCESS, ReplaceFileContent(old, ""));
    EXPECT_EQ("", Read(old));
    EXPECT_EQ((std::vector<std::string>{"fresh.csv", "old.csv"}), Names());
}

TEST_F(FileReplaceTest, AWriterOfItsOwnFillsTheNewFile)
{
    const std::string target = Path("log.txt");
    Put(target, "before");
    FileReplacement replacement;
    ASSERT_TRUE(replacement.Begin(target));
    ASSERT_FALSE(replacement.NewPath().empty());
    EXPECT_EQ("before", Read(target)) << "nothing changes before the commit";
    Put(replacement.NewPath(), "after\n");
    ASSERT_TRUE(replacement.Commit()) << replacement.Error();
    EXPECT_EQ("after\n", Read(target));
    EXPECT_EQ(std::vector<std::string>{"log.txt"}, Names());
}

TEST_F(FileReplaceTest, AFullDiskLeavesTheOldFileWholeAndSaysSo)
{
    const std::string target = Path("settings.xml");
    const std::string old = "<a>" + std::string(1000, 'k') + "</a>";
    Put(target, old);
    const std::string big(20000, 'n');
    {
        testsupport::FileSizeLimit full(4096);
        ASSERT_TRUE(full.ok()) << full.error();
        // All at once, and in pieces whose later ones meet the limit.
        EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), ReplaceFileContent(target, big));
        FileReplacement pieces;
        ASSERT_TRUE(pieces.Begin(target));
        EXPECT_TRUE(pieces.Write(big.data(), 3000));
        EXPECT_FALSE(pieces.Write(big.data(), 3000)) << "the short write";
        EXPECT_FALSE(pieces.Write(big.data(), 10)) << "a write after a failed one";
        EXPECT_FALSE(pieces.Commit());
        EXPECT_NE(0u, pieces.Error());
    }
    EXPECT_EQ(old, Read(target));
    EXPECT_EQ(std::vector<std::string>{"settings.xml"}, Names());
    // With room again the same content lands.
    EXPECT_EQ(ERROR_SUCCESS, ReplaceFileContent(target, big));
    EXPECT_EQ(big, Read(target));
}

TEST_F(FileReplaceTest, TargetsThatCannotBeReplacedStayAsTheyWere)
{
    const std::string held = Path("held.log");
    Put(held, "held");
    const std::string readOnly = Path("readonly.log");
    Put(readOnly, "read-only");
    ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string folder = Path("folder.csv");
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    // Another program holds the file without letting it be deleted or renamed.
    raii::FileHandle holder(::CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);

    struct Case { std::string target; DWORD error; };
    const Case cases[] = {
        {held, 0},   // the system's own error number
        {readOnly, ERROR_ACCESS_DENIED},
        {folder, ERROR_ACCESS_DENIED},
        {Path("missing\\new.csv"), 0},
        {"", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        const DWORD error = ReplaceFileContent(c.target, "new content");
        EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), error) << c.target;
        if (c.error) {
            EXPECT_EQ(c.error, error) << c.target;
        }
    }
    holder.reset();
    EXPECT_EQ("held", Read(held));
    EXPECT_EQ("read-only", Read(readOnly));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(folder.c_str()));
    EXPECT_TRUE((::GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0);
    EXPECT_FALSE(testsupport::FileExists(Path("missing\\new.csv")));
    ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ((std::vector<std::string>{"folder.csv", "held.log", "readonly.log"}), Names());
}

// A reader that has the file open for a moment (another thread's or
// program's profile read, a viewer's refresh) does not make the save fail.
TEST_F(FileReplaceTest, AReaderThatHoldsTheFileForAMomentIsWaitedFor)
{
    const std::string target = Path("settings.ini");
    Put(target, "old");
    raii::Handle opened(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(opened);
    std::thread reader([&] {
        raii::FileHandle file(::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ::SetEvent(opened.get());
        ::Sleep(50);   // a moment's read; the save's own patience is far longer
    });
    const bool open = ::WaitForSingleObject(opened.get(), 30000) == WAIT_OBJECT_0;
    const DWORD error = ReplaceFileContent(target, "new");
    reader.join();
    ASSERT_TRUE(open) << "the reader did not open the file";
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error);
    EXPECT_EQ("new", Read(target));
    EXPECT_EQ((std::vector<std::string>{"settings.ini"}), Names());
}

TEST_F(FileReplaceTest, DeviceNamesAreRefused)
{
    struct Case { std::string path; bool device; };
    const Case cases[] = {
        {"NUL", true},
        {"nul", true},
        {"AUX", true},
        {"COM1", true},
        {"lpt9.csv", true},
        {"CON:", true},
        {"PRN .txt", true},
        {"C:NUL", true},
        {"\\\\.\\NUL", true},
        {"//./COM2", true},
        {root_ + "\\aux.csv", true},
        {root_ + "\\Com3", true},
        {"CONOUT$", true},
        {"COM\xB9", true},   // the superscript digits name the devices too
        {root_ + "\\lpt\xB2.csv", true},
        {"Com\xB3", true},
        {root_ + "\\COM\xB4", false},
        {root_ + "\\nullish.csv", false},
        {root_ + "\\COM10", false},
        {root_ + "\\console.csv", false},
        {root_ + "\\AUX\\x.csv", false},
        {root_ + "\\export.csv", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.device, IsDeviceName(c.path)) << c.path;
        if (c.device) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), ReplaceFileContent(c.path, "x")) << c.path;
        }
    }
    EXPECT_TRUE(Names().empty());
}

namespace {

std::string Environment(const char* name)
{
    char value[MAX_PATH] = "";
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

} // namespace

// The child of the case below: begins a replacement of the target, fills its
// new file, says so and stays until it is killed.
TEST(FileReplaceChild, DISABLED_BeginsAndIsKilled)
{
    const std::string target = Environment("FILEREPLACE_CHILD_TARGET");
    const std::string ready = Environment("FILEREPLACE_CHILD_READY");
    ASSERT_FALSE(target.empty());
    FileReplacement replacement;
    ASSERT_TRUE(replacement.Begin(target)) << replacement.Error();
    ASSERT_TRUE(replacement.Write(std::string(200000, 'k')));
    ASSERT_TRUE(replacement.Close());
    raii::Handle event(::OpenEventA(EVENT_MODIFY_STATE, FALSE, ready.c_str()));
    ASSERT_TRUE(event);
    ::SetEvent(event.get());
    raii::Handle never(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ::WaitForSingleObject(never.get(), 60000);   // the parent kills it long before
}

TEST_F(FileReplaceTest, ANewFileAKilledWriterLeftIsRemovedByTheNextWriter)
{
    const std::string target = Path("siftix.ini");
    Put(target, "[S]\r\nK=old\r\n");
    char ready[64];
    std::snprintf(ready, sizeof ready, "FileReplaceChildReady%lu", ::GetCurrentProcessId());
    raii::Handle event(::CreateEventA(nullptr, TRUE, FALSE, ready));
    ASSERT_TRUE(event);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("killed writer " + std::to_string(round));
        ::ResetEvent(event.get());
        commontests::ChildCase child("FileReplaceChild.DISABLED_BeginsAndIsKilled",
                        {{"FILEREPLACE_CHILD_TARGET", target}, {"FILEREPLACE_CHILD_READY", ready}});
        ASSERT_TRUE(child.Started());
        HANDLE waits[2] = {event.get(), child.Handle()};
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForMultipleObjects(2, waits, FALSE, 60000))
            << testsupport::NotWithin("the child's new file", 60000);
        child.Kill();
        // The killed writer's new file is there, whole, beside the target.
        EXPECT_EQ(2u, Names().size());
        EXPECT_EQ("[S]\r\nK=old\r\n", Read(target));
    }
    // The next writer (whose turn the killed one abandoned) removes it.
    EXPECT_EQ(ERROR_SUCCESS, ReplaceFileContent(target, "[S]\r\nK=new\r\n"));
    EXPECT_EQ("[S]\r\nK=new\r\n", Read(target));
    EXPECT_EQ(std::vector<std::string>{"siftix.ini"}, Names());
    // A replacement dropped on purpose leaves nothing either.
    {
        FileReplacement dropped;
        ASSERT_TRUE(dropped.Begin(target));
        ASSERT_TRUE(dropped.Write("x"));
    }
    EXPECT_EQ(std::vector<std::string>{"siftix.ini"}, Names());
}

// A writer that holds the target (the updater during its run) keeps the new
// file from its place; it writes its last rows and lets go at one of these
// moments inside the commit's wait. The bytes it wrote are never moved over:
// the commit fails and says why, and the target keeps every row.
TEST_F(FileReplaceTest, ACommitNeverMovesOverBytesWrittenWhileItWaits)
{
    const std::string target = Path("pelvaro.log");
    for (DWORD lastRowsAfterMs : {0u, 100u, 300u, 600u, 1000u, 1400u, 1800u}) {
        SCOPED_TRACE("last rows " + std::to_string(lastRowsAfterMs) + " ms into the commit");
        Put(target, "row 1\r\n");
        raii::FileHandle writer(::CreateFileA(target.c_str(), FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        FileReplacement replacement;
        ASSERT_TRUE(replacement.Begin(target));
        // The content was made from the target as it is now.
        replacement.ExpectTarget(FileStampOf(target));
        ASSERT_TRUE(replacement.Write("row 1\r\nedited\r\n"));
        raii::Handle go(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        std::thread run([&] {
            if (::WaitForSingleObject(go.get(), 30000) != WAIT_OBJECT_0)
                return;
            ::Sleep(lastRowsAfterMs);   // the moment under test, not a wait for anything
            // Its last rows a little apart, as the updater writes them.
            DWORD n = 0;
            ::WriteFile(writer.get(), "row 2\r\n", 7, &n, nullptr);
            ::Sleep(40);
            ::WriteFile(writer.get(), "row 3\r\n", 7, &n, nullptr);
            writer.reset();
        });
        ::SetEvent(go.get());
        const bool committed = replacement.Commit();
        run.join();
        EXPECT_FALSE(committed);
        EXPECT_EQ(kErrorTargetChanged, replacement.Error());
        EXPECT_EQ("row 1\r\nrow 2\r\nrow 3\r\n", Read(target));
        EXPECT_EQ(std::vector<std::string>{"pelvaro.log"}, Names());
    }
    // Unchanged since, the next commit lands.
    FileReplacement again;
    ASSERT_TRUE(again.Begin(target));
    again.ExpectTarget(FileStampOf(target));
    ASSERT_TRUE(again.Write("edited\r\n"));
    EXPECT_TRUE(again.Commit()) << again.Error();
    EXPECT_EQ("edited\r\n", Read(target));
}

namespace {

// The Unix name of a path of this prefix (empty when there is none).
std::string UnixNameOf(const std::string& path)
{
    typedef char*(CDECL * ToUnix)(const wchar_t*);
    ToUnix toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    wchar_t wide[MAX_PATH];
    if (!toUnix || !::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH))
        return std::string();
    char* unix = toUnix(wide);
    if (!unix)
        return std::string();
    std::string name = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return name;
}

// A Unix symbolic link at `link` to the existing `target`, made from the
// Linux side (Wine makes none of its own); waits until the link shows.
::testing::AssertionResult MakeFileLink(const std::string& link, const std::string& target)
{
    const std::string from = UnixNameOf(link), to = UnixNameOf(target);
    if (from.empty() || to.empty())
        return ::testing::AssertionFailure() << "no Unix name for " << link << " or " << target;
    if (!testsupport::StartLinuxProgram("/bin/ln -sfn \"" + to + "\" \"" + from + "\""))
        return ::testing::AssertionFailure() << "ln could not be started for " << link;
    const DWORD kBoundMs = 20000;
    for (DWORD waited = 0; waited < kBoundMs; waited += 20) {
        if (::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES)
            return ::testing::AssertionSuccess();
        ::Sleep(20);
    }
    return ::testing::AssertionFailure() << testsupport::NotWithin("the link " + link, kBoundMs);
}

} // namespace

// Something of the user's where a replacement's new file goes, that is no
// file a writer left: a folder, or a link to a file elsewhere. It is neither
// changed nor removed (nor what the link leads to); the replacement fails and
// says why, and the target stays as it was.
TEST_F(FileReplaceTest, AFolderOrALinkWhereTheNewFileGoesIsLeftAsItIs)
{
    const std::string target = Path("siftix.ini");
    Put(target, "[S]\r\nK=old\r\n");
    const std::string work = WorkFileFor(target);
    ASSERT_EQ(target + ".~new", work);

    // A folder of the user's, hidden, with a file in it.
    ASSERT_TRUE(::CreateDirectoryA(work.c_str(), nullptr));
    Put(work + "\\kept.txt", "kept");
    ASSERT_TRUE(::SetFileAttributesA(work.c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_NE(ERROR_SUCCESS, ReplaceFileContent(target, "[S]\r\nK=new\r\n"));
    EXPECT_EQ("[S]\r\nK=old\r\n", Read(target));
    const DWORD attributes = ::GetFileAttributesA(work.c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY,
              attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ("kept", Read(work + "\\kept.txt"));
    ::SetFileAttributesA(work.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA((work + "\\kept.txt").c_str());
    ASSERT_TRUE(::RemoveDirectoryA(work.c_str()));

    // A link to a file of the user's elsewhere.
    const std::string elsewhere = testsupport::ScratchFolder("filereplace-elsewhere");
    const std::string victim = elsewhere + "\\precious.txt";
    Put(victim, "precious");
    ASSERT_TRUE(MakeFileLink(work, victim));
    EXPECT_NE(ERROR_SUCCESS, ReplaceFileContent(target, "[S]\r\nK=new\r\n"));
    EXPECT_EQ("[S]\r\nK=old\r\n", Read(target));
    EXPECT_EQ("precious", Read(victim)) << "what the link leads to";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesA(work.c_str())) << "the link";
    // The link goes from the Linux side (to nothing or not, it then no
    // longer keeps a file from being made there).
    ASSERT_TRUE(testsupport::StartLinuxProgram("/bin/rm -f \"" + UnixNameOf(work) + "\""));
    bool gone = false;
    for (DWORD waited = 0; !gone && waited < 20000; waited += 20) {
        HANDLE made = ::CreateFileA(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        gone = made != INVALID_HANDLE_VALUE;
        if (gone) {
            ::CloseHandle(made);
            ::DeleteFileA(work.c_str());
        } else {
            ::Sleep(20);
        }
    }
    EXPECT_TRUE(gone) << testsupport::NotWithin("the link's removal", 20000);
    testsupport::RemoveTree(elsewhere);
}

// A replacement of a target whose turn this thread already holds (one begun
// inside another of the same file) must not take the other's new file: it
// fails at once, and the first goes on with its own bytes.
TEST_F(FileReplaceTest, ASecondReplacementOfOneTargetInOneThreadFailsAtOnce)
{
    const std::string target = Path("siftix.ini");
    // The second begun before, after or between the first's writes.
    for (int when = 0; when < 3; ++when) {
        SCOPED_TRACE("second replacement begun at step " + std::to_string(when));
        Put(target, "old");
        FileReplacement first;
        ASSERT_TRUE(first.Begin(target));
        if (when >= 1) {
            ASSERT_TRUE(first.Write("first"));
        }
        if (when >= 2) {
            ASSERT_TRUE(first.Close());
        }
        {
            FileReplacement second;
            const DWORD started = ::GetTickCount();
            EXPECT_FALSE(second.Begin(target));
            EXPECT_EQ(static_cast<DWORD>(ERROR_BUSY), second.Error());
            EXPECT_LT(::GetTickCount() - started, 5000u) << "no wait for a turn this thread holds";
            EXPECT_FALSE(second.Write("second"));
            EXPECT_FALSE(second.Commit());
        }
        if (when == 0) {
            ASSERT_TRUE(first.Write("first"));
        }
        ASSERT_TRUE(first.Commit()) << first.Error();
        EXPECT_EQ("first", Read(target));
        EXPECT_EQ(std::vector<std::string>{"siftix.ini"}, Names());
        // Its turn given back, the next replacement of the target begins.
        EXPECT_EQ(ERROR_SUCCESS, ReplaceFileContent(target, "next"));
        EXPECT_EQ("next", Read(target));
    }
    // Other names of the same file are the same turn: in another case, with
    // "/", relative, with "." and ".." parts, a trailing dot, a short name.
    Put(target, "old");
    char current[MAX_PATH] = "";
    ::GetCurrentDirectoryA(MAX_PATH, current);
    ASSERT_TRUE(::SetCurrentDirectoryA(root_.c_str()));
    ASSERT_TRUE(::CreateDirectoryA(Path("sub").c_str(), nullptr));
    std::string slashed = target;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    std::string upper = target;
    ::CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
    char shortName[MAX_PATH] = "";
    const DWORD shortLength = ::GetShortPathNameA(target.c_str(), shortName, MAX_PATH);
    std::vector<std::string> spellings = {upper, slashed, "siftix.ini", ".\\SIFTIX.INI", "sub\\..\\siftix.ini",
                                          target + "."};
    if (shortLength > 0 && shortLength < MAX_PATH)
        spellings.push_back(shortName);
    {
        FileReplacement first;
        ASSERT_TRUE(first.Begin(target));
        for (const std::string& other : spellings) {
            FileReplacement second;
            EXPECT_FALSE(second.Begin(other)) << other;
            EXPECT_EQ(static_cast<DWORD>(ERROR_BUSY), second.Error()) << other;
        }
        ASSERT_TRUE(first.Write("first"));
        EXPECT_TRUE(first.Commit()) << first.Error();
    }
    ::SetCurrentDirectoryA(current);
    ::RemoveDirectoryA(Path("sub").c_str());
    EXPECT_EQ("first", Read(target));

    // Replacements of two targets at once in one thread do not wait for each
    // other.
    FileReplacement a, b;
    ASSERT_TRUE(a.Begin(Path("a.ini")));
    ASSERT_TRUE(b.Begin(Path("b.ini")));
    ASSERT_TRUE(a.Write("a"));
    ASSERT_TRUE(b.Write("b"));
    EXPECT_TRUE(b.Commit());
    EXPECT_TRUE(a.Commit());
    EXPECT_EQ("a", Read(Path("a.ini")));
    EXPECT_EQ("b", Read(Path("b.ini")));
}
