// The DOS packed date and time, in the host's local time zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace kestrix::server {

// Date in the high 16 bits, time in the low 16; clamped to 1980..2107.
uint32_t packed_from_time(time_t t);
// The moment a packed value stands for (local time); -1 when it is no valid
// date (month or day 0, and so on).
time_t time_from_packed(uint32_t packed);
inline uint16_t packed_date_of(uint32_t packed) {
  return static_cast<uint16_t>(packed >> 16);
}

}  // namespace kestrix::server
