// DOS clock and memory calls: the local date and time, and memory blocks.
#include <time.h>

#include <cstdlib>

#include "platform/console/host_console.h"
#include "platform/dos/dos.h"

namespace kestrix {

// Answers clock questions from the host's real-time clock in local time, and takes memory from the
// C heap. Each call first passes the signal delivery point, so a handler may run, or the process
// end, before a result is stored. Clock results are optional: a null pointer skips that one.
void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
  deliver_signals();
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  if (year != nullptr) *year = static_cast<uint16_t>(local.tm_year + 1900);
  if (month != nullptr) *month = static_cast<uint8_t>(local.tm_mon + 1);
  if (day != nullptr) *day = static_cast<uint8_t>(local.tm_mday);
  if (weekday != nullptr) *weekday = static_cast<uint8_t>(local.tm_wday);
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
  deliver_signals();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  if (hour != nullptr) *hour = static_cast<uint8_t>(local.tm_hour);
  if (minute != nullptr) *minute = static_cast<uint8_t>(local.tm_min);
  // A leap second, which the host may give as 60, is told as 59.
  if (second != nullptr) *second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  if (hundredths != nullptr) *hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
}

void* dos_allocate(uint32_t bytes) {
  deliver_signals();
  // malloc(0) may return null, which a caller would take for no memory.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void dos_release(void* block) {
  deliver_signals();
  std::free(block);
}

}  // namespace kestrix
