// The DOS packed date and time, in the host's local time zone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kestrix::server {

// The fields of a packed date and time (the year in full, the second in
// the 2-second steps it keeps), as they stand, unchecked.
struct PackedFields {
  unsigned year, month, day, hour, minute, second;
};
PackedFields unpack_packed(uint32_t packed);
// A packed date alone (the time fields 0).
PackedFields unpack_packed_date(uint16_t date);

// Date in the high 16 bits, time in the low 16; clamped to 1980..2107.
uint32_t packed_from_time(time_t t);
// The moment a packed value stands for (local time); -1 when it is no valid
// date (month or day 0, and so on).
time_t time_from_packed(uint32_t packed);
inline uint16_t packed_date_of(uint32_t packed) {
  return static_cast<uint16_t>(packed >> 16);
}

// packed_from_time with the last conversions kept: a file's times are
// packed at every view of it, and a local-time conversion costs more than
// the rest of a view. One server's own, for its life (the time zone is the
// one in force when it started).
class PackedTimes {
 public:
  uint32_t of(time_t t) {
    const size_t slot = static_cast<size_t>(static_cast<uint64_t>(t) % kKept);
    if (!filled_[slot] || times_[slot] != t) {
      times_[slot] = t;
      packed_[slot] = packed_from_time(t);
      filled_[slot] = true;
    }
    return packed_[slot];
  }

  // time_from_packed with the last conversions kept the same way: the
  // restore sets the same few dates on file after file.
  time_t time_of(uint32_t packed) {
    const size_t slot = packed % kKept;
    if (!moments_filled_[slot] || moment_packed_[slot] != packed) {
      moment_packed_[slot] = packed;
      moments_[slot] = time_from_packed(packed);
      moments_filled_[slot] = true;
    }
    return moments_[slot];
  }

 private:
  static constexpr size_t kKept = 64;
  std::array<uint32_t, kKept> moment_packed_{};
  std::array<time_t, kKept> moments_{};
  std::array<bool, kKept> moments_filled_{};
  std::array<time_t, kKept> times_{};
  std::array<uint32_t, kKept> packed_{};
  std::array<bool, kKept> filled_{};
};

}  // namespace kestrix::server
