// Local file, drive and clock services: one DOS call each, failure by result.
#include "local/local.h"

#include <cstring>

#include "shell/platform.h"

namespace {}

// Wraps the platform's DOS calls for files, directories, drives and the clock. The file calls give
// -1 on failure, except local_seek, which gives kSeekFailed; the directory calls pass the DOS code
// through, with 0 for success. DOS handles and byte counts are 16-bit and widened to int here,
// which leaves -1 free to mean failure.
int local_open(const char* path, uint8_t access) {
  uint16_t handle = 0;
  if (platform->dos_open(path, access, &handle) != 0) return -1;
  return handle;
}

int local_create(const char* path, uint16_t attributes) {
  uint16_t handle = 0;
  if (platform->dos_create(path, attributes, &handle) != 0) return -1;
  return handle;
}

int local_close(int handle) {
  return platform->dos_close(static_cast<uint16_t>(handle)) == 0 ? 0 : -1;
}

int local_read(int handle, void* buffer, uint16_t count) {
  uint16_t done = 0;
  if (platform->dos_read(static_cast<uint16_t>(handle), buffer, count, &done) != 0) return -1;
  return done;
}

// DOS reports a full disk as a short write without an error, so the result must be compared with
// count; testing for -1 alone misses it.
int local_write(int handle, const void* buffer, uint16_t count) {
  uint16_t done = 0;
  if (platform->dos_write(static_cast<uint16_t>(handle), buffer, count, &done) != 0) return -1;
  return done;
}

// The position counts from the start of the file whatever the origin, so offset 0 from kSeekEnd
// yields the file's length.
uint32_t local_seek(int handle, uint32_t offset, uint8_t origin) {
  uint32_t position = 0;
  if (platform->dos_seek(static_cast<uint16_t>(handle), offset, origin, &position) != 0) {
    return kSeekFailed;
  }
  return position;
}

int local_delete(const char* path) {
  return platform->dos_delete(path) == 0 ? 0 : -1;
}

int local_commit(int handle) {
  return platform->dos_commit(static_cast<uint16_t>(handle)) == 0 ? 0 : -1;
}

int local_chdir(const char* path) {
  return platform->dos_chdir(path);
}

int local_getcwd(uint8_t drive, char* buffer) {
  // The answer lands in a buffer of our own, so a failure leaves the caller's as it was.
  char answer[kCwdSize] = {};
  uint16_t code = platform->dos_getcwd(drive, answer);
  if (code != 0) return code;
  // Ends the text even if the platform filled the whole answer, so strlen stays inside it.
  answer[kCwdSize - 1] = '\0';
  std::memcpy(buffer, answer, std::strlen(answer) + 1);
  return 0;
}

uint16_t local_get_drive() {
  return platform->dos_get_drive();
}

uint16_t local_set_drive(uint16_t drive) {
  return platform->dos_set_drive(static_cast<uint8_t>(drive));
}

void local_date(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* weekday) {
  uint16_t y = 0;
  uint8_t m = 0, d = 0, wd = 0;
  platform->dos_get_date(&y, &m, &d, &wd);
  if (year != nullptr) *year = y;
  if (month != nullptr) *month = m;
  if (day != nullptr) *day = d;
  if (weekday != nullptr) *weekday = wd;
}

void local_time(uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* hundredths) {
  uint8_t h = 0, m = 0, s = 0, hs = 0;
  platform->dos_get_time(&h, &m, &s, &hs);
  if (hour != nullptr) *hour = h;
  if (minute != nullptr) *minute = m;
  if (second != nullptr) *second = s;
  if (hundredths != nullptr) *hundredths = hs;
}

LocalDateTime local_date_time() {
  LocalDateTime now{};
  local_date(&now.year, &now.month, &now.day, nullptr);
  local_time(&now.hour, &now.minute, &now.second, nullptr);
  return now;
}

int local_free_space(uint8_t drive, uint32_t* total_bytes, uint32_t* free_bytes) {
  // DOS marks an invalid drive with 0xFFFF; presetting it makes a call that stores nothing count
  // as a failure too.
  uint16_t sectors_per_cluster = 0xFFFF, available = 0, bytes_per_sector = 0, total = 0;
  platform->dos_free_space(drive, &sectors_per_cluster, &available, &bytes_per_sector, &total);
  if (sectors_per_cluster == 0xFFFF) return -1;
  uint32_t cluster = uint32_t{sectors_per_cluster} * bytes_per_sector;
  // With a cluster of at most 65535 bytes, the products below fit 32 bits, as the cluster counts
  // are 16-bit. For example, 8 sectors of 512 bytes make 4096, and 1000 available clusters give
  // 4096000 bytes.
  if (cluster > 0xFFFF) return -2;
  if (total_bytes != nullptr) *total_bytes = cluster * total;
  if (free_bytes != nullptr) *free_bytes = cluster * available;
  return 0;
}
