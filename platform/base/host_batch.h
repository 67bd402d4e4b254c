// Host calls made in batches: many looks, attribute reads or closes in one
// entry into the kernel (io_uring). Where io_uring cannot be had (an old
// kernel, a sandbox that forbids it, KESTRIX_URING=0 in the environment),
// available() is false and callers make their calls one by one as before.
// A batch only ever stands in for calls that change nothing on the host
// (looks, reads, closes of files opened for reading): a result the batch
// could not give is made again as a plain call, which tells the real error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <memory>

struct io_uring_sqe;

namespace kestrix {

class HostBatch {
 public:
  // The process's batch (made on first use).
  static HostBatch& shared();
  ~HostBatch();
  HostBatch(const HostBatch&) = delete;
  HostBatch& operator=(const HostBatch&) = delete;

  bool available() const;
  // Calls queued and not yet made.
  size_t queued() const { return queued_; }

  // Queue one call; *result gets what the call returned (>= 0) or -errno
  // once run() has made it. Every pointer must stay valid until then. A full
  // queue is made at once (run()) to take the next call.
  void statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* out,
             int* result);
  // getxattr by path follows a final link (there is no batched lgetxattr):
  // callers check the kind of the file from a look with no-follow first.
  void getxattr(const char* path, const char* name, void* value, size_t size, int* result);
  void close(int fd, int* result);

  // Makes every queued call and waits for all of them. False when the batch
  // itself failed: then no result is to be trusted.
  bool run();

 private:
  HostBatch();
  struct Ring;
  struct io_uring_sqe* next_slot(int* result);
  std::unique_ptr<Ring> ring_;
  size_t queued_ = 0;
};

}  // namespace kestrix
