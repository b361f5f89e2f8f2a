// The message stream the classification SDK reads: seeks to any offset, the
// size asked from any position, reads after both.
#include <gtest/gtest.h>

#include "BrenvikTestSupport.h"
#include "Classify.h"
#include "DoubleProcess.h"

using namespace brenvik;

namespace {

std::string ReadSome(CFileStream& s, unsigned long count)
{
    std::string out(count, '\0');
    unsigned long got = 12345;
    EXPECT_TRUE(s.Read(&out[0], count, &got));
    out.resize(got <= count ? got : 0);
    return out;
}

}  // namespace

TEST(CFileStream, SeeksSizesAndReadsFromAnyPosition)
{
    const std::string path = doubles::ScratchFolder("stream") + "\\m.eml";
    ASSERT_TRUE(bt::WriteFileBytes(path, std::string("0123456789", 10)));
    CFileStream* s = new CFileStream(path.c_str());
    EXPECT_TRUE(s->Seek(4));
    EXPECT_EQ("456", ReadSome(*s, 3));
    // The size from the middle: the position stays where it was.
    EXPECT_EQ(10u, s->GetSize());
    EXPECT_EQ("78", ReadSome(*s, 2));
    EXPECT_EQ(10u, s->GetSize());
    EXPECT_EQ("9", ReadSome(*s, 5));
    EXPECT_EQ("", ReadSome(*s, 5));   // at the end
    // Back to an earlier offset after the end was reached.
    EXPECT_TRUE(s->Seek(1));
    EXPECT_EQ("1234", ReadSome(*s, 4));
    EXPECT_TRUE(s->Seek(0));
    EXPECT_EQ("0123456789", ReadSome(*s, 64));
    // Beyond the end: nothing to read, and the size is unchanged.
    EXPECT_TRUE(s->Seek(25));
    EXPECT_EQ(10u, s->GetSize());
    EXPECT_EQ("", ReadSome(*s, 4));
    EXPECT_TRUE(s->Seek(9));
    EXPECT_EQ("9", ReadSome(*s, 4));
    s->Close();
    EXPECT_EQ("", ReadSome(*s, 4));
    EXPECT_EQ(0, s->Release());
}

TEST(CFileStream, AFileThatCannotBeOpenedReadsAsEmpty)
{
    CFileStream* s = new CFileStream((doubles::ScratchFolder("stream-missing") + "\\none.eml").c_str());
    EXPECT_TRUE(s->Seek(3));
    EXPECT_EQ(0u, s->GetSize());
    EXPECT_EQ("", ReadSome(*s, 4));
    unsigned long got = 7;
    char c;
    EXPECT_FALSE(s->Read(&c, 1, nullptr));
    EXPECT_FALSE(s->Read(nullptr, 1, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(2, s->AddRef());
    EXPECT_EQ(1, s->Release());
    EXPECT_EQ(0, s->Release());
}
