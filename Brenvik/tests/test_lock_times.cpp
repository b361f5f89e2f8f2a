// The lock layer's time arithmetic (dll/LockTimes.h) with the types of
// either Windows build: how long a timed wait until an absolute time may
// sleep, for times near now and for the probe's times far ahead and behind.
// It runs natively (with the sanitizers) and, built as 32-bit code, under
// qemu-i386: the 32-bit build's `time_t` and `long` are 32 bits, which no
// 64-bit run shows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "FarTimes.h"
#include "LockTimes.h"

namespace {

using brenvik::kLongestSleepMs;
using brenvik::MillisecondsUntil;

// The 32-bit Windows build's types as MinGW-w64's headers give them with the
// system's C runtime (its _mingw.h sets _USE_32BIT_TIME_T for 32-bit code):
// `time_t` is `__time32_t`, a long, and `tv_nsec` a long of 32 bits. 32-bit
// Linux code built without _TIME_BITS=64 has these very types.
#if defined(__i386__)
static_assert(sizeof(time_t) == 4 && sizeof(long) == 4, "32-bit code built with a 32-bit time_t");
struct Win32Types {
    using Time = time_t;
    using Nanoseconds = long;
    static constexpr const char* kName = "the 32-bit build's types (this run's own time_t and long)";
};
#else
struct Win32Types {
    using Time = std::int32_t;
    using Nanoseconds = std::int32_t;
    static constexpr const char* kName = "the 32-bit build's types";
};
#endif
// The 64-bit build's: `__time64_t` and a long of 32 bits.
struct Win64Types {
    using Time = std::int64_t;
    using Nanoseconds = std::int32_t;
    static constexpr const char* kName = "the 64-bit build's types";
};

// 2026-12-16 00:00:00 UTC in seconds since 1970, and the clock then in 100-ns units.
constexpr long long kToday = 1797379200LL;
constexpr long long kTodayTicks = kToday * 10000000LL;

// The time as the lock layer is handed it: a timespec of the build's types,
// its fields widened at the call.
template <typename Types>
std::uint32_t Until(typename Types::Time seconds, typename Types::Nanoseconds nanoseconds, long long now)
{
    struct {
        typename Types::Time tv_sec;
        typename Types::Nanoseconds tv_nsec;
    } at{seconds, nanoseconds};
    return MillisecondsUntil(at.tv_sec, at.tv_nsec, now);
}

template <typename Types>
class LockTimes : public ::testing::Test {};
using BuildTypes = ::testing::Types<Win32Types, Win64Types>;
TYPED_TEST_SUITE(LockTimes, BuildTypes);

// The probe's far times: one ahead sleeps as long as a sleep may (and is
// taken up again), one behind ends at once. A wait until a far time that the
// type cannot hold would end at once too: each of these is a time the
// build's `time_t` holds.
TYPED_TEST(LockTimes, FarTimesAheadSleepTheLongestAndFarTimesBehindEndAtOnce)
{
    const auto cases = farTimes::Cases<typename TypeParam::Time, typename TypeParam::Nanoseconds>();
    for (long long now : {kTodayTicks, 0LL, -kTodayTicks}) {
        SCOPED_TRACE(std::string(TypeParam::kName) + ", the clock at " + std::to_string(now));
        for (const auto& c : cases.ahead) {
            EXPECT_EQ(kLongestSleepMs, Until<TypeParam>(c.seconds, c.nanoseconds, now))
                << c.name << " (seconds " << static_cast<long long>(c.seconds) << ")";
        }
        if (now != kTodayTicks)
            continue;
        for (const auto& c : cases.behind) {
            EXPECT_EQ(0u, Until<TypeParam>(c.seconds, c.nanoseconds, now))
                << c.name << " (seconds " << static_cast<long long>(c.seconds) << ")";
        }
    }
}

// Times near now, rounded up to whole milliseconds: 0 only once the time has
// come; the longest sleep at the edge of what a sleep may ask.
TYPED_TEST(LockTimes, TimesNearNowRoundUp)
{
    using Time = typename TypeParam::Time;
    struct Row {
        long long seconds;
        long nanoseconds;
        long long now;
        std::uint32_t expected;
        const char* name;
    };
    const Row rows[] = {
        {kToday, 0, kTodayTicks, 0, "the time now"},
        {kToday, 0, kTodayTicks + 1, 0, "100 ns ago"},
        {kToday - 1, 999999999, kTodayTicks, 0, "1 ns ago, rounded up to now"},
        {kToday - 3600, 0, kTodayTicks, 0, "an hour ago"},
        {kToday, 1, kTodayTicks, 1, "1 ns ahead"},
        {kToday, 100, kTodayTicks, 1, "100 ns ahead"},
        {kToday, 1000000, kTodayTicks, 1, "1 ms ahead"},
        {kToday, 1000001, kTodayTicks, 2, "1 ms and 1 ns ahead"},
        {kToday, 999999999, kTodayTicks, 1000, "999999999 ns ahead"},
        {kToday + 1, 0, kTodayTicks, 1000, "1 s ahead"},
        {kToday + 1, 0, kTodayTicks + 1, 1000, "1 s less 100 ns ahead"},
        {kToday + 86400, 0, kTodayTicks, 86400000u, "a day ahead"},
        {kToday + 4294967, 293000000, kTodayTicks, kLongestSleepMs - 1, "1 ms less than the longest sleep ahead"},
        {kToday + 4294967, 294000000, kTodayTicks, kLongestSleepMs, "the longest sleep ahead"},
        {kToday + 4294967, 295000000, kTodayTicks, kLongestSleepMs, "1 ms more than the longest sleep ahead"},
        {kToday + 4294967, 295000000, kTodayTicks + 20000, kLongestSleepMs - 1, "as the clock moved on 2 ms"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(TypeParam::kName) + ": " + r.name);
        EXPECT_EQ(r.expected, Until<TypeParam>(static_cast<Time>(r.seconds), r.nanoseconds, r.now));
    }
    // The last second the type holds, a second before it: 2038 in the
    // 32-bit build.
    if constexpr (sizeof(Time) < 8) {
        constexpr Time kLast = std::numeric_limits<Time>::max();
        const long long beforeLast = (static_cast<long long>(kLast) - 1) * 10000000LL;
        EXPECT_EQ(2000u, Until<TypeParam>(kLast, 999999999, beforeLast)) << TypeParam::kName << ": the last second";
        EXPECT_EQ(0u, Until<TypeParam>(kLast, 0, beforeLast + 10000000LL)) << TypeParam::kName << ": the last second come";
    }
}

// Whatever the fields hold, nothing overflows (the sanitizers and the
// 32-bit run's trap on overflow would end the run): times past the range of
// 100-ns units sleep the longest or end at once, and out-of-range
// nanoseconds count as they are.
TEST(LockTimesEdges, FieldsAtTheirLimits)
{
    struct Row {
        long long seconds;
        long long nanoseconds;
        std::uint32_t expected;
        const char* name;
    };
    const Row rows[] = {
        {LLONG_MAX, 999999999, kLongestSleepMs, "the last second of 64 bits"},
        {LLONG_MIN, 0, 0, "the first second of 64 bits"},
        {100000000000LL, 0, kLongestSleepMs, "3,000 years ahead"},
        {99999999999LL, 999999999, kLongestSleepMs, "a second less than 3,000 years ahead"},
        {-100000000000LL, 0, 0, "3,000 years ago"},
        {-99999999999LL, 999999999, 0, "a second less than 3,000 years ago"},
        // Where a count of 100-ns units leaves 64 bits: a bound past these
        // for the far times would overflow on the way.
        {922337203685LL, 0, kLongestSleepMs, "the last second whose 100-ns units 64 bits hold"},
        {922337203686LL, 0, kLongestSleepMs, "the first second whose 100-ns units 64 bits do not hold"},
        {-922337203685LL, 0, 0, "the last second before 1970 whose 100-ns units 64 bits hold"},
        {-922337203686LL, 0, 0, "the first second before 1970 whose 100-ns units 64 bits do not hold"},
        {kToday, INT32_MAX, 2148, "2147483647 ns ahead"},
        {kToday, INT32_MIN, 0, "2147483648 ns before now"},
        {kToday, -1, 0, "1 ns before now"},
        {kToday, -99, 0, "99 ns before now, rounded up to now"},
        {kToday, LLONG_MAX, kLongestSleepMs, "the most nanoseconds of 64 bits ahead"},
        {99999999999LL, LLONG_MAX, kLongestSleepMs, "the most nanoseconds after 3,000 years"},
        {-99999999999LL, LLONG_MIN, 0, "the most nanoseconds before 3,000 years ago"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.expected, MillisecondsUntil(r.seconds, r.nanoseconds, kTodayTicks)) << r.name;
}

}  // namespace
