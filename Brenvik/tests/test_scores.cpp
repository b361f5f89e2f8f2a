// The two SpamAssassin scores in "local.cf".
#include <gtest/gtest.h>

#include "BrenvikTestSupport.h"
#include "ConfigDialog.h"
#include "DoubleProcess.h"
#include "Raii.h"

using namespace brenvik;

namespace {

class Scores : public ::testing::Test {
protected:
    void SetUp() override { file_ = doubles::ScratchFolder("scores") + "\\local.cf"; }
    // Returns ReadScore's answer with "2.5" as the fallback, so every expected "2.5" in these
    // tests is the fallback; v is only an out-parameter here and its content is never checked.
    std::string Read(const char* rule)
    {
        std::string v;
        return ReadScore(rule, v, "2.5", file_);
    }
    // A path named local.cf inside the scratch folder "scores"; each test writes, overwrites or
    // deletes it itself.
    std::string file_;
};

}  // namespace

TEST_F(Scores, ReadScoreCases)
{
    // What each case shows: blanks and tabs before the keyword are skipped, and the keyword and
    // rule name match in any letter case; a name that only begins with the rule name does not
    // match; of two lines for one rule the first wins (1.5, not 6); an empty file gives the
    // fallback; the value comes back as text, so "not-a-number" is returned unchanged.
    const struct { const char* content; const char* spam; const char* iwf; } cases[] = {
        {"score QUILLMAR_FLW_SPAM_HIGH 4.0\r\nscore QUILLMAR_FLW_IWF 9\r\n", "4.0", "9"},
        {"   \tSCORE quillmar_flw_spam_high    3.5  \r\n", "3.5", "2.5"},
        {"score QUILLMAR_FLW_SPAM_HIGHER 7\r\nscore QUILLMAR_FLW_IWF_X 8\r\n", "2.5", "2.5"},
        {"score QUILLMAR_FLW_SPAM_HIGH\t1.5\r\nscore QUILLMAR_FLW_SPAM_HIGH 6\r\n", "1.5", "2.5"},
        {"", "2.5", "2.5"},
        {"score QUILLMAR_FLW_IWF not-a-number\r\n", "2.5", "not-a-number"},
    };
    for (const auto& c : cases) {
        // Each case writes the whole file, so no line from an earlier case is left in it.
        ASSERT_TRUE(bt::WriteFileBytes(file_, c.content));
        // Streaming c.content labels a failing expectation with the file text that caused it.
        EXPECT_EQ(c.spam, Read(kSpamScoreRule)) << c.content;
        EXPECT_EQ(c.iwf, Read(kIwfScoreRule)) << c.content;
    }
    ::DeleteFileA(file_.c_str());
    // With the file deleted, reading still succeeds and gives the fallback.
    EXPECT_EQ("2.5", Read(kSpamScoreRule));
}

TEST_F(Scores, WriteScoreRewritesTrimsAndAppends)
{
    // A 3000-byte line must come through the rewrite byte for byte.
    const std::string longLine(3000, 'z');
    ASSERT_TRUE(bt::WriteFileBytes(file_, "  # rules  \r\n\tscore quillmar_flw_spam_high 1.0 \r\n"
                                          "score QUILLMAR_FLW_SPAM_HIGHER 7\r\n" + longLine + "\r\nlast"));
    // The rule line is found in its lowercase spelling and keeps that spelling with the new value,
    // while the look-alike HIGHER line stays as it was.
    EXPECT_TRUE(WriteScore(kSpamScoreRule, "4.5", file_));
    // Blanks around each kept line are trimmed, and the unterminated last line "last" gains a CR
    // LF.
    EXPECT_EQ("# rules\r\nscore quillmar_flw_spam_high 4.5\r\nscore QUILLMAR_FLW_SPAM_HIGHER 7\r\n" + longLine +
                  "\r\nlast\r\n",
              bt::ReadFileBytes(file_));
    // The IWF rule has no line yet, so a new line in upper case goes after the last line.
    EXPECT_TRUE(WriteScore(kIwfScoreRule, "3", file_));
    EXPECT_EQ("# rules\r\nscore quillmar_flw_spam_high 4.5\r\nscore QUILLMAR_FLW_SPAM_HIGHER 7\r\n" + longLine +
                  "\r\nlast\r\nscore QUILLMAR_FLW_IWF 3\r\n",
              bt::ReadFileBytes(file_));
    // The work file "<rules>.wrk" is not left behind after a successful write.
    EXPECT_FALSE(bt::FileExists(file_ + ".wrk"));

    // An empty file gets the rule line and nothing else.
    ASSERT_TRUE(bt::WriteFileBytes(file_, ""));
    EXPECT_TRUE(WriteScore(kSpamScoreRule, "2", file_));
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 2\r\n", bt::ReadFileBytes(file_));
}

TEST_F(Scores, WriteScoreFailuresChangeNothing)
{
    ::DeleteFileA(file_.c_str());
    // A missing rules file makes the write fail, and it does not create the file.
    EXPECT_FALSE(WriteScore(kSpamScoreRule, "4", file_));
    EXPECT_FALSE(bt::FileExists(file_));
    // The work file cannot be created: the rules file stays as it was.
    ASSERT_TRUE(bt::WriteFileBytes(file_, "score QUILLMAR_FLW_SPAM_HIGH 1\r\n"));
    // A directory at the work file's path stops the work file from being created.
    ASSERT_TRUE(::CreateDirectoryA((file_ + ".wrk").c_str(), nullptr));
    EXPECT_FALSE(WriteScore(kSpamScoreRule, "4", file_));
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 1\r\n", bt::ReadFileBytes(file_));
    ::RemoveDirectoryA((file_ + ".wrk").c_str());
}

TEST_F(Scores, EveryKindOfLineEndEndsALine)
{
    // CR only, LF only, CR LF, and all three mixed: no line is merged into another.
    const char* const ends[] = {"\r", "\n", "\r\n"};
    for (const char* end : ends) {
        // Names the line end in failure output: only CR LF has a second character.
        SCOPED_TRACE(end[0] == '\r' ? (end[1] ? "CR LF" : "CR") : "LF");
        const std::string e = end;
        ASSERT_TRUE(bt::WriteFileBytes(file_, "score QUILLMAR_FLW_SPAM_HIGH 1" + e + "score QUILLMAR_FLW_IWF 7" + e +
                                                  "body KEEP /k/" + e));
        EXPECT_EQ("1", Read(kSpamScoreRule));
        EXPECT_EQ("7", Read(kIwfScoreRule));
        // Every line end in the rewritten file becomes CR LF, whatever the file used before.
        EXPECT_TRUE(WriteScore(kSpamScoreRule, "3", file_));
        EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 3\r\nscore QUILLMAR_FLW_IWF 7\r\nbody KEEP /k/\r\n",
                  bt::ReadFileBytes(file_));
        // A file that does not start with the rule: its line is rewritten, not added again.
        ASSERT_TRUE(bt::WriteFileBytes(file_, "body KEEP /k/" + e + "score QUILLMAR_FLW_IWF 7" + e));
        EXPECT_TRUE(WriteScore(kIwfScoreRule, "8", file_));
        EXPECT_EQ("body KEEP /k/\r\nscore QUILLMAR_FLW_IWF 8\r\n", bt::ReadFileBytes(file_));
    }
    // Traced: "a\r" gives a, "b\n" gives b, the lone "\r" gives an empty line, "c\r\n" gives c,
    // "\n" another empty line, and the final lone CR ends the rule line; that gives six lines.
    ASSERT_TRUE(bt::WriteFileBytes(file_, "a\rb\n\rc\r\n\nscore QUILLMAR_FLW_IWF 5\r"));
    EXPECT_EQ("5", Read(kIwfScoreRule));
    EXPECT_TRUE(WriteScore(kIwfScoreRule, "6", file_));
    EXPECT_EQ("a\r\nb\r\n\r\nc\r\n\r\nscore QUILLMAR_FLW_IWF 6\r\n", bt::ReadFileBytes(file_));
}

TEST_F(Scores, AScoreIsWrittenUpToItsFirstLineBreak)
{
    // ScoreText keeps the text before the first CR or LF, so nothing after a line break reaches
    // the file; a blank inside the value, as in "4 5", is kept.
    EXPECT_EQ("2", ScoreText("2\r\nscore EVIL 100"));
    EXPECT_EQ("2.5", ScoreText("2.5\rscore EVIL 100"));
    EXPECT_EQ("", ScoreText("\nscore EVIL 100"));
    EXPECT_EQ("4 5", ScoreText("4 5"));
    ASSERT_TRUE(bt::WriteFileBytes(file_, "score QUILLMAR_FLW_SPAM_HIGH 1\r\n"));
    // Both values carry a second rule line after a break, and only the part before the break is
    // written.
    EXPECT_TRUE(WriteScore(kSpamScoreRule, "2\r\nscore EVIL 100", file_));
    EXPECT_TRUE(WriteScore(kIwfScoreRule, "3\nscore EVIL 100", file_));
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 2\r\nscore QUILLMAR_FLW_IWF 3\r\n", bt::ReadFileBytes(file_));
}

TEST_F(Scores, AFailedMoveLeavesTheRulesFileAndNoWorkFile)
{
    const std::string rules = "score QUILLMAR_FLW_SPAM_HIGH 1\r\nbody KEEP /k/\r\n";
    ASSERT_TRUE(bt::WriteFileBytes(file_, rules));
    // Held open without delete sharing: it can be read but not replaced.
    raii::FileHandle holder(::CreateFileA(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    // The rewrite cannot replace the held file, so WriteScore returns false.
    EXPECT_FALSE(WriteScore(kSpamScoreRule, "4", file_));
    // The work file made on the way is removed after the failed move.
    EXPECT_FALSE(bt::FileExists(file_ + ".wrk"));
    holder.reset();
    // Once the handle is closed, the rules file still has its original bytes, and the same write
    // then succeeds.
    EXPECT_EQ(rules, bt::ReadFileBytes(file_));
    EXPECT_TRUE(WriteScore(kSpamScoreRule, "4", file_));
    EXPECT_EQ("score QUILLMAR_FLW_SPAM_HIGH 4\r\nbody KEEP /k/\r\n", bt::ReadFileBytes(file_));
}

// A UTF-8 byte-order mark before the first line is not part of it: the rule
// on that line is read and rewritten in place, and the mark stays first.
TEST_F(Scores, AByteOrderMarkBeforeTheFirstLine)
{
    const std::string mark = "\xEF\xBB\xBF";
    // In the last case the mark comes before the rule name on a later line, so that line does not
    // match; the read gives the fallback and the write adds a second line.
    const struct { const char* name; std::string content; std::string spam; std::string written; } cases[] = {
        {"the rule on the marked line", mark + "score QUILLMAR_FLW_SPAM_HIGH 1\r\nscore QUILLMAR_FLW_IWF 7\r\n", "1",
         mark + "score QUILLMAR_FLW_SPAM_HIGH 4\r\nscore QUILLMAR_FLW_IWF 7\r\n"},
        {"blanks after the mark", mark + "  score QUILLMAR_FLW_SPAM_HIGH 1\r\n", "1",
         mark + "score QUILLMAR_FLW_SPAM_HIGH 4\r\n"},
        {"the rule on a later line", mark + "# rules\r\nscore QUILLMAR_FLW_SPAM_HIGH 3\r\n", "3",
         mark + "# rules\r\nscore QUILLMAR_FLW_SPAM_HIGH 4\r\n"},
        {"only the mark", mark, "2.5", mark + "score QUILLMAR_FLW_SPAM_HIGH 4\r\n"},
        // A mark later in the file is text like any other.
        {"a mark inside", "# a\r\n" + mark + "score QUILLMAR_FLW_SPAM_HIGH 1\r\n", "2.5",
         "# a\r\n" + mark + "score QUILLMAR_FLW_SPAM_HIGH 1\r\nscore QUILLMAR_FLW_SPAM_HIGH 4\r\n"},
    };
    // For each case: read the score, write 4, compare the whole file, then read the 4 back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bt::WriteFileBytes(file_, c.content));
        EXPECT_EQ(c.spam, Read(kSpamScoreRule));
        EXPECT_TRUE(WriteScore(kSpamScoreRule, "4", file_));
        EXPECT_EQ(c.written, bt::ReadFileBytes(file_));
        EXPECT_EQ("4", Read(kSpamScoreRule));
    }
}
