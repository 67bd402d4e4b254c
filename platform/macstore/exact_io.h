// Reads and writes of a whole range of a host file at an offset: what a
// short count leaves is asked for again (EINTR too); false on an error, or
// for a read, when the file ends first (errno EIO: it changed meanwhile).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kestrix::server {

inline bool pread_exact(int fd, void* out, size_t count, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(out);
  while (count > 0) {
    ssize_t n = pread(fd, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

inline bool pwrite_exact(int fd, const void* in, size_t count, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(in);
  while (count > 0) {
    ssize_t n = pwrite(fd, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Up to count bytes at offset, to the end of the file: the bytes read, or
// -1 on an error. A regular file reads short only where it ends.
inline int64_t read_to_end(int fd, void* out, size_t count, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < count) {
    const size_t asked = count - got;
    const ssize_t n = pread(fd, p + got, asked, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    got += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < asked) break;  // the end
  }
  return static_cast<int64_t>(got);
}

}  // namespace kestrix::server
