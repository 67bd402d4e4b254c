/*
 * Packs a host time into 32 bits of local date and time and unpacks it again, with the bit layout
 * taken apart in one function that both the date-only form and the way back to a host time use.
 */
#include "platform/base/packed_time.h"

namespace kestrix::server {

uint32_t packed_from_time(time_t t) {
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return (1u << 21) | (1u << 16);
  int year = tm.tm_year + 1900;
  if (year < 1980) return (1u << 21) | (1u << 16);  // 1 January 1980, 00:00:00
  if (year > 2107) {
    // The last moment the format holds: 31 December 2107, 23:59:58.
    return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  }
  uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
  // Odd seconds round down: 13:45:31 packs as 6DAFh and reads back as 13:45:30.
  uint32_t time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
  return (date << 16) | time;
}

PackedFields unpack_packed(uint32_t packed) {
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFF;
  return PackedFields{(date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F,
                      time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

PackedFields unpack_packed_date(uint16_t date) {
  return unpack_packed(static_cast<uint32_t>(date) << 16);
}

time_t time_from_packed(uint32_t packed) {
  const PackedFields f = unpack_packed(packed);
  struct tm tm {};
  tm.tm_year = static_cast<int>(f.year) - 1900;
  tm.tm_mon = static_cast<int>(f.month) - 1;
  tm.tm_mday = static_cast<int>(f.day);
  tm.tm_hour = static_cast<int>(f.hour);
  tm.tm_min = static_cast<int>(f.minute);
  tm.tm_sec = static_cast<int>(f.second);
  // Lets mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  // The bit fields can hold more than a date allows, such as month 15 or second 62; a packed 0
  // fails on its month.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return -1;
  }
  return mktime(&tm);
}

}  // namespace kestrix::server
