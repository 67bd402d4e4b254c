// Local file, drive and clock services: a thin layer over the DOS calls.
// Paths are DOS paths (drive letter or server volume, ':', path); server
// volumes resolve on the preferred connection.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenWrite = 1;
constexpr uint8_t kSeekStart = 0;
constexpr uint8_t kSeekEnd = 2;
constexpr uint32_t kSeekFailed = 0xFFFFFFFFu;

int local_open(const char* path, uint8_t access);                  // handle; -1 on failure
int local_create(const char* path, uint16_t attributes);           // never truncates; -1 on failure
int local_close(int handle);                                       // 0; -1
int local_read(int handle, void* buffer, uint16_t count);          // bytes read, 0 at end; -1
int local_write(int handle, const void* buffer, uint16_t count);   // bytes written; -1
uint32_t local_seek(int handle, uint32_t offset, uint8_t origin);  // position; kSeekFailed
int local_delete(const char* path);                                // 0; -1
int local_commit(int handle);       // the file and its file system on stable storage: 0; -1
int local_chdir(const char* path);  // 0; the DOS error code
// The room of a current directory as DOS gives it (47h): 64 bytes with the NUL.
constexpr size_t kCwdSize = 64;
int local_getcwd(uint8_t drive, char* buffer);  // drive 0 = current; kCwdSize-byte buffer
uint16_t local_get_drive();                     // 0 = A
uint16_t local_set_drive(uint16_t drive);       // 0 = A; number of logical drives
void local_date(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* weekday);
void local_time(uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* hundredths);
// The workstation's date, then its time.
struct LocalDateTime {
  uint16_t year, month, day, hour, minute, second;
};
LocalDateTime local_date_time();
// drive 0 = current, 1 = A. 0; -1 invalid drive; -2 cluster size above 16 bits.
int local_free_space(uint8_t drive, uint32_t* total_bytes, uint32_t* free_bytes);
