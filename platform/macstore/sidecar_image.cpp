/*
 * Holds a small file's bytes in memory until they are needed on the disk. write_out() turns them
 * into a new file at path, while take_old() drops them and adopts a file already there; either way
 * written becomes true, bytes empties and fd holds the open file. Both compare_with() forms record
 * whether the bytes match an older file, and put() takes that finding back, since it edits the
 * bytes.
 */
#include "platform/macstore/sidecar_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/macstore/exact_io.h"

namespace kestrix::server {

SidecarImage::~SidecarImage() {
  if (fd >= 0) close(fd);
}

int SidecarImage::write_out() {
  if (written) return 0;
  const int made = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (made < 0) return -1;
  if (!pwrite_exact(made, bytes.data(), bytes.size(), 0)) {
    // The members change only after the whole write succeeds, so a failure leaves the bytes in
    // memory. errno is saved because close() and unlink() may overwrite it.
    const int saved = errno;
    close(made);
    unlink(path.c_str());
    errno = saved;
    return -1;
  }
  fd = made;
  written = true;
  bytes.clear();
  bytes.shrink_to_fit();
  same_as_old = false;
  return 0;
}

int SidecarImage::take_old(const std::string& old_path) {
  const int old_fd = open(old_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (old_fd < 0) return -1;
  fd = old_fd;
  written = true;
  bytes.clear();
  bytes.shrink_to_fit();
  return 0;
}

bool SidecarImage::compare_with(const std::string& old_path) {
  same_as_old = false;
  // O_NONBLOCK keeps the open from waiting on a FIFO; S_ISREG then turns such a file down.
  const int old_fd = open(old_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (old_fd < 0) return false;
  struct stat st {};
  bool same = fstat(old_fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) == bytes.size();
  if (same) {
    // A byte past the end asked for too: a file grown since reads longer.
    std::vector<uint8_t> old(bytes.size() + 1);
    same = read_to_end(old_fd, old.data(), old.size(), 0) == static_cast<int64_t>(bytes.size()) &&
           std::memcmp(old.data(), bytes.data(), bytes.size()) == 0;
  }
  close(old_fd);
  if (same) {
    same_as_old = true;
    old_st = st;
  }
  return same;
}

bool SidecarImage::compare_with(const std::vector<uint8_t>& old, const struct stat& st) {
  same_as_old = !written && old == bytes;
  if (same_as_old) old_st = st;
  return same_as_old;
}

void SidecarImage::close_file() {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SidecarImage::put(const void* data, size_t count, uint64_t offset) {
  if (offset + count > bytes.size()) bytes.resize(static_cast<size_t>(offset + count), 0);
  std::memcpy(bytes.data() + offset, data, count);
  same_as_old = false;
}

}  // namespace kestrix::server
