// Loading the three address lists from the five list files: one small
// fixture per file kind.
#include <gtest/gtest.h>

#include <cstring>

#include "AddressLists.h"
#include "BrenvikTestSupport.h"
#include "DoubleProcess.h"

using namespace brenvik;

namespace {

class ListLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = doubles::ScratchFolder("lists");
        files_ = ListFilesFor(folder_ + "\\App\\", folder_, 960);
        ::CreateDirectoryA((folder_ + "\\App").c_str(), nullptr);
        ::CreateDirectoryA((folder_ + "\\SpamAssassin").c_str(), nullptr);
        ::CreateDirectoryA((folder_ + "\\SpamAssassin\\Rules").c_str(), nullptr);
    }
    std::string folder_;
    ListFiles files_;
};

}  // namespace

TEST_F(ListLoading, FilesAndTheirPaths)
{
    EXPECT_EQ(folder_ + "\\App\\CfSpamExcludes.dat", files_.exclusion);
    EXPECT_EQ(folder_ + "\\SpamAssassin\\Rules\\80_Quillmar_whitelist_from.cf", files_.senderWhitelist);
    EXPECT_EQ(folder_ + "\\SpamAssassin\\Rules\\80_Quillmar_whitelist.cf", files_.whitelist);
    EXPECT_EQ(folder_ + "\\SpamAssassin\\Rules\\80_Quillmar_whitelist_to.cf", files_.recipientWhitelist);
    EXPECT_EQ("X\\SpamTraps.dat", ListFilesFor("X\\", "R", 1099).spamTraps);
    EXPECT_EQ("X\\SpamHoneypots.dat", ListFilesFor("X\\", "R", 1100).spamTraps);
}

TEST_F(ListLoading, MissingFilesGiveEmptyLists)
{
    auto lists = ReadLists(files_);
    EXPECT_EQ(0u, lists->recipients.Size());
    EXPECT_EQ(0u, lists->senders.Size());
    EXPECT_EQ(0u, lists->whitelist.Size());
}

TEST_F(ListLoading, ExclusionFilePrefixes)
{
    bt::WriteFileBytes(files_.exclusion,
                       "TO rcpt1@x.example\r\n"
                       "to   rcpt2@x.example  \r\n"
                       "From sender1@x.example\r\n"
                       "sender sender2@x.example\r\n"
                       "# to comment@x.example\r\n"
                       "; to comment2@x.example\r\n"
                       "\r\n"
                       "plain@x.example\r\n"
                       "tomorrow@x.example\r\n");
    auto lists = ReadLists(files_);
    EXPECT_EQ(4u, lists->recipients.Size());
    EXPECT_EQ(2u, lists->senders.Size());
    for (const char* r : {"rcpt1@x.example", "RCPT2@x.example", "plain@x.example", "tomorrow@x.example"})
        EXPECT_TRUE(lists->recipients.Matches(r)) << r;
    for (const char* s : {"sender1@x.example", "sender2@x.example"})
        EXPECT_TRUE(lists->senders.Matches(s)) << s;
    EXPECT_FALSE(lists->recipients.Matches("comment@x.example"));
    EXPECT_FALSE(lists->recipients.Matches("comment2@x.example"));
    EXPECT_FALSE(lists->recipients.Matches("sender1@x.example"));
}

TEST_F(ListLoading, SpamAssassinRuleLines)
{
    bt::WriteFileBytes(files_.senderWhitelist, "whitelist_from a@s.example  b@s.example\r\n# x c@s.example\r\n");
    bt::WriteFileBytes(files_.whitelist, "whitelist_from first@w.example second@w.example\r\nwhitelist_from *@w2.example\r\n");
    bt::WriteFileBytes(files_.recipientWhitelist, "whitelist_to r1@t.example r2@t.example\r\n");
    auto lists = ReadLists(files_);
    EXPECT_EQ(2u, lists->senders.Size());
    EXPECT_TRUE(lists->senders.Matches("a@s.example"));
    EXPECT_TRUE(lists->senders.Matches("b@s.example"));
    EXPECT_FALSE(lists->senders.Matches("c@s.example"));
    EXPECT_EQ(2u, lists->whitelist.Size());
    EXPECT_TRUE(lists->whitelist.Matches("first@w.example"));
    EXPECT_FALSE(lists->whitelist.Matches("second@w.example"));
    EXPECT_TRUE(lists->whitelist.Matches("anyone@w2.example"));
    EXPECT_TRUE(lists->recipients.Matches("r1@t.example"));
    EXPECT_TRUE(lists->recipients.Matches("r2@t.example"));
}

TEST_F(ListLoading, SpamTrapsByHostVersionAndLongLines)
{
    bt::WriteFileBytes(folder_ + "\\App\\SpamTraps.dat", "trap@old.example\r\n");
    bt::WriteFileBytes(folder_ + "\\App\\SpamHoneypots.dat",
                       "pot@new.example\r\n" + std::string(300, 'x') + "\r\nafter@new.example\r\n");
    auto old = ReadLists(ListFilesFor(folder_ + "\\App\\", folder_, 1099));
    EXPECT_TRUE(old->recipients.Matches("trap@old.example"));
    EXPECT_FALSE(old->recipients.Matches("pot@new.example"));
    auto fresh = ReadLists(ListFilesFor(folder_ + "\\App\\", folder_, 1100));
    EXPECT_FALSE(fresh->recipients.Matches("trap@old.example"));
    EXPECT_TRUE(fresh->recipients.Matches("pot@new.example"));
    // A line over 255 characters keeps its first 255; the next line stays whole.
    EXPECT_TRUE(fresh->recipients.Matches(std::string(255, 'x').c_str()));
    EXPECT_TRUE(fresh->recipients.Matches("after@new.example"));
    EXPECT_EQ(3u, fresh->recipients.Size());
}

// The files are read a part of 65536 bytes at a time: a line across the
// border of two parts, a CR at the end of one part and its LF at the start
// of the next, a NUL byte in a line and a last line without a line end give
// the lines a whole file would.
TEST_F(ListLoading, LinesAcrossTheReadPartsAndOddBytes)
{
    constexpr size_t kPart = 65536;
    std::string content;
    // A comment line of the length that makes the next text begin at offset at.
    auto padTo = [&](size_t at) {
        ASSERT_GT(at, content.size() + 3);
        content += "#" + std::string(at - content.size() - 3, 'p') + "\r\n";
        ASSERT_EQ(at, content.size());
    };
    padTo(kPart - 100);
    content += std::string(300, 'y') + "\r\nnext@p.example\r\n";
    padTo(2 * kPart - std::strlen("crlf@p.example\r"));
    content += "crlf@p.example\r\n";
    ASSERT_EQ('\n', content[2 * kPart]);
    content += std::string("nul@p.example\0tail\r\n", 20);
    padTo(3 * kPart - 1);
    content += "\nlast@p.example";
    bt::WriteFileBytes(files_.spamTraps, content);

    auto lists = ReadLists(files_);
    for (const std::string& r :
         {std::string(255, 'y'), std::string("next@p.example"), std::string("crlf@p.example"),
          std::string("nul@p.example"), std::string("last@p.example")})
        EXPECT_TRUE(lists->recipients.Matches(r.c_str())) << r.substr(0, 20);
    EXPECT_FALSE(lists->recipients.Matches(std::string(256, 'y').c_str()));
    EXPECT_EQ(5u, lists->recipients.Size());
}

// A file saved with a UTF-8 byte-order mark (as editors on the platform do):
// the mark is not part of the first line, whatever the file's kind.
TEST_F(ListLoading, AByteOrderMarkBeforeTheFirstLine)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string ListFiles::*file;
        const char* line;
        PatternList AddressLists::*list;
        const char* address;
    };
    const Case cases[] = {
        {&ListFiles::exclusion, "to rcpt@bom.example", &AddressLists::recipients, "rcpt@bom.example"},
        {&ListFiles::exclusion, "from sender@bom.example", &AddressLists::senders, "sender@bom.example"},
        {&ListFiles::senderWhitelist, "whitelist_from from@bom.example", &AddressLists::senders, "from@bom.example"},
        {&ListFiles::spamTraps, "trap@bom.example", &AddressLists::recipients, "trap@bom.example"},
        {&ListFiles::whitelist, "whitelist_from white@bom.example", &AddressLists::whitelist, "white@bom.example"},
        {&ListFiles::recipientWhitelist, "whitelist_to to@bom.example", &AddressLists::recipients, "to@bom.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string& path = files_.*c.file;
        ASSERT_TRUE(bt::WriteFileBytes(path, bom + c.line + "\r\n"));
        auto lists = ReadLists(files_);
        EXPECT_TRUE(((*lists).*c.list).Matches(c.address));
        EXPECT_EQ(1u, ((*lists).*c.list).Size());
        ::DeleteFileA(path.c_str());
    }
    // A file of the mark alone holds no line.
    ASSERT_TRUE(bt::WriteFileBytes(files_.spamTraps, bom));
    EXPECT_EQ(0u, ReadLists(files_)->recipients.Size());
}
