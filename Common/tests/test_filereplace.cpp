// New content for a kept file through a new file beside it: written whole or
// not at all, against real files, held files and a full disk.
#include "FileReplace.h"
#include "Raii.h"
#include "SuiteTestSupport.h"
#include <gtest/gtest.h>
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
