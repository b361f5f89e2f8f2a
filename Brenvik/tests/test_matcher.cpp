// The address pattern matcher against the rules it keeps, against a plain
// recursive reading of those rules on random pairs, and on crafted input.
#include <windows.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "AddressLists.h"

using brenvik::MatchAddressPattern;

namespace {

// Only ASCII 'A' to 'Z' are lowered; every other byte compares as it is, so the reference folds
// case in that range alone.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The rules step by step, as a plain recursion (exponential on crafted input).
bool Reference(const char* p, const char* t)
{
    // Literals, '?' and '#' are taken one by one up to the first star. When the text has run out,
    // the match holds only if the pattern has too. A literal is tried before '#', so a '#' in the
    // pattern matches a '#' in the text.
    while (*p != '*') {
        if (!*t)
            return !*p;
        if (*p == '?' || (*p && Fold(*p) == Fold(*t))) {
            ++p;
            ++t;
            continue;
        }
        // '#' takes one or more digits. The first digit is taken, and each shorter run is tried by
        // recursion on the rest of the pattern. Falling out of the loop continues with the longest
        // run. For "#1" against "1231", the runs "1" and "12" fail and "123" leaves "1" to match.
        if (*p == '#' && Digit(*t)) {
            ++t;
            while (Digit(*t)) {
                if (Reference(p + 1, t))
                    return true;
                ++t;
            }
            ++p;
            continue;
        }
        return false;
    }
    while (*p == '*')
        ++p;
    if (!*p)
        return true;
    // Everything left after the stars starts with a character that is not a star, and such a
    // character never matches empty text. That is why the suffix loop below can skip the empty
    // suffix.
    if (!*t)
        return false;
    for (; *t; ++t)
        if (Reference(p, t))
            return true;
    return false;
}

// In the PatternList test the pattern field is left empty and only text and match are read.
struct Case {
    const char* pattern;
    const char* text;
    bool match;
};

}  // namespace

TEST(MatchAddressPattern, KeepsTheRules)
{
    const Case cases[] = {
        {"x#y", "x12y", true},          {"x#y", "xy", false},           {"x#y", "x1y", true},
        {"x#y", "x1a2y", false},        {"a?c", "ABC", true},           {"a?c", "ac", false},
        {"ab*", "ab", true},            {"ab*", "abc", true},           {"ab*", "a", false},
        {"*#", "mail7", true},          {"*#", "mail", false},          {"*#", "", false},
        {"*", "", true},                {"", "", true},                 {"", "a", false},
        {"a", "", false},               {"**", "anything", true},       {"*@example.com", "Joe@EXAMPLE.com", true},
        {"*@example.com", "joe@example.org", false},                    {"*@example.com", "@example.com", true},
        {"joe@*", "joe@", true},       {"joe@*", "joe@x", true},       {"a#", "a#", true},
        {"#", "#", true},               {"#", "123", true},             {"#1", "1231", true},
        {"#1", "1", false},             {"user#@host", "user2024@host", true},
        {"*x", "x", true},              {"*x*", "ax", true},            {"?", "", false},
        {"*?", "a", true},              {"a*b*c", "aXbYc", true},       {"a*b*c", "aXcYb", false},
    };
    // For example, "x1a2y" fails against "x#y" because '#' takes only the run "1", and the pattern
    // then needs 'y' where 'a' stands.
    for (const Case& c : cases)
        EXPECT_EQ(c.match, MatchAddressPattern(c.pattern, c.text)) << c.pattern << " / " << c.text;
    // A null pattern or a null text gives no match.
    EXPECT_FALSE(MatchAddressPattern(nullptr, "a"));
    EXPECT_FALSE(MatchAddressPattern("a", nullptr));
}

TEST(MatchAddressPattern, AgreesWithThePlainReadingOnRandomPairs)
{
    // The fixed seed gives the same 30000 pairs on every run, so a failing pair can be reproduced.
    // Lengths run from 0 to 7 and 0 to 8, empty included.
    std::mt19937 rng(20261215);
    // Both alphabets hold 'A' and '#', so case folding and a literal '#' in the text are reached
    // as well as '#' as a digit run.
    const std::string patternChars = "ab1#?*@A";
    const std::string textChars = "abA12@#";
    for (int i = 0; i < 30000; ++i) {
        std::string p, t;
        int pl = static_cast<int>(rng() % 8), tl = static_cast<int>(rng() % 9);
        for (int k = 0; k < pl; ++k)
            p += patternChars[rng() % patternChars.size()];
        for (int k = 0; k < tl; ++k)
            t += textChars[rng() % textChars.size()];
        ASSERT_EQ(Reference(p.c_str(), t.c_str()), MatchAddressPattern(p.c_str(), t.c_str()))
            << "pattern \"" << p << "\" text \"" << t << "\"";
    }
}

// The matcher's work grows with pattern length times text length whatever
// they hold: patterns crafted to make a backtracking matcher try every split
// take about as long as plain ones of the same lengths, timed in the same run.
TEST(MatchAddressPattern, CraftedPatternsTakeNoLongerThanPlainOnesOfTheSameLength)
{
    // This builds 127 pairs of "*a" (254 characters) and then 'b'. Against 254 'a's there is no
    // 'b', so the result is false after every spread of the 'a's over the stars.
    std::string stars;
    while (stars.size() < 253)
        stars += "*a";
    stars += "b";
    const std::string as(254, 'a');
    // 254 hashes and then 'x', against 254 sevens: each '#' needs at least one digit, so the
    // digits are used up before the 'x' and the match fails.
    std::string hashes;
    while (hashes.size() < 254)
        hashes += "#";
    hashes += "x";
    const std::string digits(254, '7');
    const std::string plainPattern(254, 'q'), plainText(254, 'q');

    // This runs the body 20 times between two performance counter reads and returns the elapsed
    // counter ticks.
    auto ticks = [](auto&& body) {
        LARGE_INTEGER a, b;
        ::QueryPerformanceCounter(&a);
        for (int i = 0; i < 20; ++i)
            body();
        ::QueryPerformanceCounter(&b);
        return b.QuadPart - a.QuadPart;
    };
    bool results[3] = {};
    const long long crafted = ticks([&] {
        results[0] = MatchAddressPattern(stars.c_str(), as.c_str());
        results[1] = MatchAddressPattern(hashes.c_str(), digits.c_str());
        // The first 200 characters are 100 "*a" pairs, and the trailing star then takes the rest,
        // so this one matches.
        results[2] = MatchAddressPattern((stars.substr(0, 200) + "*").c_str(), as.c_str());
    });
    bool plain = false;
    // Three plain matches for each round match the three crafted calls, so both timings cover 60
    // calls.
    const long long reference = ticks([&] {
        for (int i = 0; i < 3; ++i)
            plain = MatchAddressPattern(plainPattern.c_str(), plainText.c_str());
    });
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_TRUE(results[2]);
    EXPECT_TRUE(plain);
    // A backtracking matcher is many thousand times slower on these; a loaded
    // machine moves the ratio by a small factor only.
    EXPECT_LT(crafted, 25 * reference + 1) << "crafted " << crafted << " ticks, plain " << reference;
}

TEST(PatternList, FindsWhatTheMatcherFinds)
{
    brenvik::PatternList list;
    for (const char* p : {"exact@one.example", "*@whole.example", "user#@digits.example", "a?c@q.example",
                          "*@*.wild.example", "pre*", "*SUFFIX"})
        list.Add(p);
    // The seven patterns are all distinct, and all seven are counted.
    EXPECT_EQ(7u, list.Size());
    const Case cases[] = {
        {"", "EXACT@one.example", true},   {"", "exact@one.example.org", false},
        {"", "anyone@WHOLE.example", true}, {"", "a@b@whole.example", true},
        {"", "user42@digits.example", true}, {"", "user@digits.example", false},
        {"", "abc@q.example", true},        {"", "x@deep.wild.example", true},
        {"", "prefix@any.example", true},   {"", "x@host.suffix", true},
        {"", "nobody@nowhere.example", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, list.Matches(c.text)) << c.text;
}
