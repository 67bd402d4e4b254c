/*
 * Puts a POSIX descriptor behind the OpenFile interface. The kernel keeps position and length, so
 * the object holds only the descriptor and its access flags. The two factories differ in
 * ownership: one file closes its descriptor itself, the other holds a shared reference.
 */
#include "platform/handles/host_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/bytes_written.h"

namespace kestrix {
namespace {

class HostFile : public OpenFile {
 public:
  HostFile(int fd, bool readable, bool writable)
      : fd_(fd), readable_(readable), writable_(writable) {}
  // fd_ is read from the member shared_, since the parameter has been moved from by then. This
  // relies on shared_ being declared before fd_, because members are initialized in that order.
  HostFile(SharedFdRef shared, bool readable, bool writable)
      : shared_(std::move(shared)), fd_(shared_->get()), readable_(readable), writable_(writable) {}
  ~HostFile() override {
    // With a shared reference the descriptor may still serve other holders, so it is not closed
    // here.
    if (shared_ == nullptr && fd_ >= 0) close(fd_);
  }
  int64_t read(void* buffer, uint64_t count) override {
    if (!readable_) return fail(EBADF);
    for (;;) {
      ssize_t n = ::read(fd_, buffer, count);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  // A short write is returned as it is, and only the bytes that went in are counted. A write
  // interrupted before any byte went in is tried again.
  int64_t write(const void* buffer, uint64_t count) override {
    if (!writable_) return fail(EBADF);
    for (;;) {
      ssize_t n = ::write(fd_, buffer, count);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) note_bytes_written(static_cast<uint64_t>(n));
      return n;
    }
  }
  int64_t seek(int64_t offset, int origin) override {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The origin is an index into kWhence, so it must be checked first.
    if (origin < 0 || origin > 2) return fail(EINVAL);
    return lseek(fd_, offset, kWhence[origin]);
  }
  int64_t size() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }
  int commit() override { return fsync(fd_); }
  int host_fd() const override { return fd_; }
  uint64_t region_offset() const override { return 0; }
  bool ends_with_host_file() const override { return true; }
  bool readable() const override { return readable_; }
  bool writable() const override { return writable_; }
  // The host file's own length already covers bytes written straight into it, so there is no
  // record to grow.
  int note_written_to(uint64_t) override { return 0; }

 private:
  static int64_t fail(int e) {
    errno = e;
    return -1;
  }
  SharedFdRef shared_;  // where the descriptor is shared, else closed here
  int fd_;
  bool readable_;
  bool writable_;
};

}  // namespace

std::unique_ptr<OpenFile> make_host_file(SharedFdRef fd, bool readable, bool writable,
                                         int connection) {
  auto file = std::make_unique<HostFile>(std::move(fd), readable, writable);
  file->connection = connection;
  return file;
}

std::unique_ptr<OpenFile> make_host_file(int fd, bool readable, bool writable, int connection) {
  auto file = std::make_unique<HostFile>(fd, readable, writable);
  file->connection = connection;
  return file;
}

}  // namespace kestrix
