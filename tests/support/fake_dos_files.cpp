/*
 * Gives the fake platform a small DOS file system held in memory. install() puts lambdas into the
 * fake's DOS entries; open and create hand out a handle through open_file, and read, write and
 * seek look that handle up and move its position over the bytes stored under its path. Two handles
 * on one path share the bytes but keep separate positions. The lambdas hold a pointer to this
 * object, so it must stay alive and in place while they can be called.
 */
#include "fake_dos_files.h"

#include <algorithm>
#include <cstring>

#include "fake_platform.h"
#include "platform/dos/dos.h"

namespace error = kestrix::dos_error;

// Assigning a fresh object also drops handles left open and sets next_handle back to 5, so handle
// numbers do not depend on an earlier test.
void FakeDosFiles::install() {
  *this = FakeDosFiles{};
  FakePlatform& f = fake();
  f.dos_open = [this](const char* path, uint8_t access, uint16_t* handle) -> uint16_t {
    opens.push_back({path, access});
    if (access > 2) return error::kInvalidAccess;
    if (files.count(path) == 0) return error::kFileNotFound;
    *handle = open_file(path, access);
    return 0;
  };
  f.dos_create = [this](const char* path, uint16_t attributes, uint16_t* handle) -> uint16_t {
    creates.push_back({path, attributes});
    if (files.count(path) != 0) return error::kFileExists;  // never truncated
    files[path] = "";
    *handle = open_file(path, 2);
    return 0;
  };
  f.dos_close = [this](uint16_t handle) -> uint16_t {
    return handles_.erase(handle) != 0 ? 0 : error::kInvalidHandle;
  };
  f.dos_read = [this](uint16_t handle, void* buffer, uint16_t count, uint16_t* done) -> uint16_t {
    auto h = handles_.find(handle);
    if (h == handles_.end()) return error::kInvalidHandle;
    reads.push_back(count);
    read_buffers.push_back(buffer);
    if (h->second.access == 1) return error::kAccessDenied;
    const std::string& bytes = files[h->second.path];
    // A position past the end is brought back to the end, so such a read succeeds with 0 bytes. At
    // position 256 of a 300-byte file, a count of 128 gives 44 bytes.
    const size_t at = std::min<size_t>(h->second.position, bytes.size());
    const size_t n = std::min<size_t>(count, bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    h->second.position += static_cast<uint32_t>(n);
    *done = static_cast<uint16_t>(n);
    return 0;
  };
  f.dos_write = [this](uint16_t handle, const void* buffer, uint16_t count,
                       uint16_t* done) -> uint16_t {
    auto h = handles_.find(handle);
    if (h == handles_.end()) return error::kInvalidHandle;
    writes.push_back(count);
    if (h->second.access == 0) return error::kAccessDenied;
    std::string& bytes = files[h->second.path];
    const size_t at = h->second.position;
    if (count == 0) {
      // DOS cuts (or extends) the file at the position.
      if (zero_write_truncates) bytes.resize(at);
    } else {
      // Growing fills a gap left by a seek past the end with zeros: 3 bytes written at position 10
      // of a 4-byte file make it 13 bytes long.
      if (bytes.size() < at + count) bytes.resize(at + count);
      std::memcpy(bytes.data() + at, buffer, count);
      h->second.position += count;
    }
    *done = count;
    return 0;
  };
  f.dos_seek = [this](uint16_t handle, uint32_t offset, uint8_t origin,
                      uint32_t* position) -> uint16_t {
    auto h = handles_.find(handle);
    if (h == handles_.end()) return error::kInvalidHandle;
    seek_origins.push_back(origin);
    // From the position or the end the offset is signed.
    const int64_t base = origin == 0   ? 0
                         : origin == 1 ? int64_t{h->second.position}
                                       : static_cast<int64_t>(files[h->second.path].size());
    const int64_t to =
        base + (origin == 0 ? int64_t{offset} : int64_t{static_cast<int32_t>(offset)});
    // Checked before the position is stored, so a refused seek moves nothing. From the end of a
    // 10-byte file, offset 0xFFFFFFFE counts as -2 and lands on 8.
    if (origin > 2 || to < 0) return error::kSeekError;
    h->second.position = static_cast<uint32_t>(to);
    *position = h->second.position;
    return 0;
  };
  f.dos_delete = [this](const char* path) -> uint16_t {
    return files.erase(path) != 0 ? 0 : error::kFileNotFound;
  };
  f.dos_commit = [this](uint16_t handle) -> uint16_t {
    if (handles_.count(handle) == 0) return error::kInvalidHandle;
    commits.push_back(handle);
    return 0;
  };
}

uint16_t FakeDosFiles::open_file(const std::string& path, uint8_t access) {
  const uint16_t handle = next_handle++;
  handles_[handle] = {path, access, 0};
  return handle;
}

// Takes the number as given and leaves next_handle alone; a handle already open under that number
// is replaced.
void FakeDosFiles::open_as(uint16_t handle, const std::string& path, uint8_t access) {
  files[path];
  handles_[handle] = {path, access, 0};
}

int FakeDosFiles::handle_of(const std::string& path) const {
  // The map is ordered by handle, so the lowest one wins when a path is open more than once.
  for (const auto& [handle, open] : handles_)
    if (open.path == path) return handle;
  return -1;
}

uint32_t FakeDosFiles::position(uint16_t handle) const {
  auto h = handles_.find(handle);
  return h == handles_.end() ? 0 : h->second.position;
}
