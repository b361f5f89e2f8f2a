// The time arithmetic of the lock layer (RuntimeLocks.cpp): how long a timed
// wait until an absolute time of the real-time clock may still sleep. It
// holds no state and reads no clock, and it includes no platform header, so
// that it builds on Linux as well, as 64-bit and as 32-bit code
// (tests/test_lock_times.cpp).
//
// The caller hands the time's fields over widened: its `time_t` is 32 bits
// in the 32-bit build (the system's C runtime counts seconds in a long there)
// and 64 bits in the 64-bit one; `tv_nsec` is a long of 32 bits in both.
#pragma once

#include <cstdint>

namespace brenvik {

// The longest sleep asked of the system, in milliseconds: one below the
// value that means no time-out. A wait that needs more is taken up again at
// its end.
constexpr std::uint32_t kLongestSleepMs = 0xFFFFFFFEu;

// Milliseconds from `now` (the real-time clock in 100-ns units since 1970)
// until the time `seconds` + `nanoseconds` since 1970 on the same clock,
// rounded up: 0 only once that time has come, kLongestSleepMs at most.
inline std::uint32_t MillisecondsUntil(long long seconds, long long nanoseconds, long long now)
{
    // Seconds from 1970 (some 3,000 years) past which a time counted in
    // 100-ns units could overflow: such a time is as good as never, or long
    // gone.
    constexpr long long kFarSeconds = 100000000000LL;
    if (seconds >= kFarSeconds)
        return kLongestSleepMs;
    if (seconds <= -kFarSeconds)
        return 0;
    // Nanoseconds rounded up to 100-ns units without a sum that could
    // overflow (the caller's field is not checked for its range). Whatever
    // they are, they move the time by less than 300 years: the sum below
    // stays far inside its type.
    long long ticks = nanoseconds / 100;
    if (nanoseconds % 100 > 0)
        ++ticks;
    const long long at = seconds * 10000000LL + ticks;
    if (now >= at)
        return 0;
    // `now` is the clock as read, well inside the range of 100-ns units.
    const long long left = at - now;
    const long long ms = left / 10000 + (left % 10000 ? 1 : 0);
    return ms >= static_cast<long long>(kLongestSleepMs) ? kLongestSleepMs : static_cast<std::uint32_t>(ms);
}

}  // namespace brenvik
