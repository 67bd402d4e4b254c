// DOS over the host: file, directory, drive, clock, free-space and memory
// calls, on local drives (host directories) and on server names.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

// DOS error codes the stand-in answers with.
namespace dos_error {
constexpr uint16_t kFileNotFound = 0x02;
constexpr uint16_t kPathNotFound = 0x03;
constexpr uint16_t kTooManyOpenFiles = 0x04;
constexpr uint16_t kAccessDenied = 0x05;
constexpr uint16_t kInvalidHandle = 0x06;
constexpr uint16_t kInvalidAccess = 0x0C;
constexpr uint16_t kInvalidDrive = 0x0F;
constexpr uint16_t kSeekError = 0x19;
constexpr uint16_t kWriteFault = 0x1D;
constexpr uint16_t kFileExists = 0x50;
}  // namespace dos_error

uint16_t dos_open(const char* path, uint8_t access, uint16_t* handle);
uint16_t dos_create(const char* path, uint16_t attributes, uint16_t* handle);
uint16_t dos_close(uint16_t handle);
uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
uint16_t dos_seek(uint16_t handle, uint32_t offset, uint8_t origin, uint32_t* position);
uint16_t dos_delete(const char* path);
uint16_t dos_commit(uint16_t handle);
// The XXH3-128 digest of an open file's bytes (what was written into a
// file made by dos_create): 0, or 06h for a bad handle, 1Eh when they
// cannot be read.
uint16_t file_digest(uint16_t handle, uint8_t digest[16]);
uint16_t dos_chdir(const char* path);
uint16_t dos_getcwd(uint8_t drive, char* buffer);
uint8_t dos_get_drive();
uint8_t dos_set_drive(uint8_t drive);
void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday);
void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths);
void dos_free_space(uint8_t drive, uint16_t* sectors_per_cluster, uint16_t* available_clusters,
                    uint16_t* bytes_per_sector, uint16_t* total_clusters);
void* dos_allocate(uint32_t bytes);
void dos_release(void* block);

// DOS's 16-bit allocation figures for a free and a total byte count: the
// smallest cluster (1, 2, 4 ... 32768 bytes) whose free cluster count fits
// 16 bits, saturated at 65535 clusters of 32768 bytes.
void dos_allocation_figures(uint64_t free_bytes, uint64_t total_bytes,
                            uint16_t* sectors_per_cluster, uint16_t* available_clusters,
                            uint16_t* bytes_per_sector, uint16_t* total_clusters);

// Forgets the cached local directory listings (the stand-in stops).
void dos_reset();

}  // namespace kestrix
