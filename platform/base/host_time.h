// Host times: a timespec in nanoseconds, equal times, and seconds from
// 1 January 2000 UTC (the dates of AppleDouble sidecars).
#pragma once

#include <time.h>

#include <climits>
#include <cstdint>

namespace kestrix {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

constexpr int64_t nanoseconds_of(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

constexpr bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The date an AppleDouble sidecar gives for "no date".
constexpr int32_t kNoAppleDate = INT32_MIN;

// Seconds from 1 January 2000 UTC; kNoAppleDate for a time before 1970 (and
// for -1, the time of no valid date).
constexpr int32_t apple_seconds(time_t t) {
  constexpr int64_t kFrom1970To2000 = 946684800;
  if (t < 0) return kNoAppleDate;
  return static_cast<int32_t>(static_cast<int64_t>(t) - kFrom1970To2000);
}

// The host time of seconds from 1 January 2000 UTC.
constexpr time_t time_from_apple_seconds(int32_t seconds) {
  constexpr int64_t kFrom1970To2000 = 946684800;
  return static_cast<time_t>(int64_t{seconds} + kFrom1970To2000);
}

}  // namespace kestrix
