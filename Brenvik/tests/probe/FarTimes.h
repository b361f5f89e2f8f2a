// The times far ahead and far behind that the locks probe waits until, for
// a build's `time_t` and `tv_nsec` types: shared by the probe and by the
// test of the lock layer's arithmetic, which builds them with the types of
// either Windows build (tests/test_lock_times.cpp).
//
// A time far ahead is one that the type holds: the 64-bit build's `time_t`
// reaches 31,000 years ahead; the 32-bit build's (a long of seconds) ends in
// January 2038, so there the farthest times are its last seconds. (A count
// of 31,000 years cast to a 32-bit `time_t` is a time in December 1946.)
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace farTimes {

template <typename Time, typename Nanoseconds>
struct Case {
    Time seconds;
    Nanoseconds nanoseconds;
    std::string name;
};

template <typename Time, typename Nanoseconds>
struct Table {
    std::vector<Case<Time, Nanoseconds>> ahead;     // a wait until one of these lasts until it is ended
    std::vector<Case<Time, Nanoseconds>> behind;    // a wait until one of these ends at once
};

template <typename Time, typename Nanoseconds>
Table<Time, Nanoseconds> Cases()
{
    static_assert(std::numeric_limits<Time>::is_signed, "time_t counts seconds before 1970 too");
    constexpr bool kWide = sizeof(Time) >= 8;
    constexpr Time kLast = std::numeric_limits<Time>::max();
    constexpr Time kFirst = std::numeric_limits<Time>::min();
    // 1,000,000,000,000 seconds where the type holds them, else the second
    // before its last.
    constexpr Time kFar = kWide ? static_cast<Time>(1000000000000LL) : static_cast<Time>(kLast - 1);
    const std::string farAhead = kWide ? "31,000 years ahead" : "the second before the clock's last";
    const std::string longAgo = kWide ? "31,000 years ago" : "the second after the clock's first";
    Table<Time, Nanoseconds> table;
    table.ahead = {{kFar, 0, "a wait until " + farAhead},
                   {kFar, 999999999, "a wait until " + farAhead + " and 999999999 ns"},
                   {kLast, 999999999, "a wait until the clock's last second"}};
    table.behind = {{0, 0, "a wait until 1970"},
                    {0, 999999999, "a wait until 1970 and 999999999 ns"},
                    {static_cast<Time>(-kFar), 0, "a wait until " + longAgo},
                    {static_cast<Time>(-kFar), 999999999, "a wait until " + longAgo + " and 999999999 ns"},
                    {kFirst, 0, "a wait until the clock's first second"}};
    return table;
}

}  // namespace farTimes
