/*
 * Presents a host descriptor as an OpenFile for the DOS handle table. The object owns the
 * descriptor from construction until its destructor closes it, and read, write and seek all work
 * on the one file position the kernel keeps for it. The two access flags are reported to callers
 * but not consulted by read or write.
 */
#include "platform/dos/local_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrix::dos {
namespace {

class LocalFile : public OpenFile {
 public:
  LocalFile(int fd, bool can_read, bool can_write)
      : fd_(fd), readable_(can_read), writable_(can_write) {}
  ~LocalFile() override { close(fd_); }
  int64_t read(void* buffer, uint64_t count) override {
    for (;;) {
      ssize_t got = ::read(fd_, buffer, count);
      // A signal that arrives before any byte has moved gives EINTR, and the call is repeated. A
      // short count is returned as it is.
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }
  int64_t write(const void* buffer, uint64_t count) override {
    for (;;) {
      ssize_t put = ::write(fd_, buffer, count);
      if (put < 0 && errno == EINTR) continue;
      return put;
    }
  }
  int64_t seek(int64_t offset, int origin) override {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return lseek(fd_, offset, whence);
  }
  int64_t size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }
  int commit() override {
    if (fsync(fd_) != 0) return -1;
    return syncfs(fd_) == 0 ? 0 : -1;
  }
  int host_fd() const override { return fd_; }
  uint64_t region_offset() const override { return 0; }
  bool readable() const override { return readable_; }
  bool writable() const override { return writable_; }
  int note_written_to(uint64_t) override { return 0; }

 private:
  int fd_;
  bool readable_;
  bool writable_;
};

}  // namespace

std::unique_ptr<OpenFile> make_local_file(int fd, bool readable, bool writable) {
  return std::make_unique<LocalFile>(fd, readable, writable);
}

}  // namespace kestrix::dos
