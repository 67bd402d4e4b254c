#include "platform/base/host_batch.h"

#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrix {

namespace {

constexpr unsigned kEntries = 256;

bool batching_wanted() {
  const char* setting = std::getenv("KESTRIX_URING");
  return setting == nullptr || std::strcmp(setting, "0") != 0;
}

}  // namespace

struct HostBatch::Ring {
  struct io_uring ring {};
  bool made = false;   // the ring exists (closed at the end)
  bool ready = false;  // and takes calls
  int* results[kEntries] = {};
};

HostBatch& HostBatch::shared() {
  static HostBatch batch;
  return batch;
}

HostBatch::HostBatch() : ring_(std::make_unique<Ring>()) {
  if (batching_wanted() && io_uring_queue_init(kEntries, &ring_->ring, 0) == 0) {
    ring_->made = true;
    ring_->ready = true;
  }
}

HostBatch::~HostBatch() {
  if (!ring_->made) return;
  run();
  io_uring_queue_exit(&ring_->ring);
}

bool HostBatch::available() const {
  return ring_->ready;
}

// The next submission entry, its result slot recorded in its user data;
// nullptr when no batch can be made (the call then stays -ECANCELED and its
// caller makes it plainly).
io_uring_sqe* HostBatch::next_slot(int* result) {
  *result = -ECANCELED;  // until the call is made
  if (!ring_->ready) return nullptr;
  if (queued_ == kEntries) run();
  struct io_uring_sqe* sqe = ring_->ready ? io_uring_get_sqe(&ring_->ring) : nullptr;
  if (sqe == nullptr) return nullptr;
  ring_->results[queued_] = result;
  io_uring_sqe_set_data64(sqe, queued_);
  ++queued_;
  return sqe;
}

void HostBatch::statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* out,
                      int* result) {
  io_uring_sqe* sqe = next_slot(result);
  if (sqe != nullptr) io_uring_prep_statx(sqe, dir_fd, path, flags, mask, out);
}

void HostBatch::getxattr(const char* path, const char* name, void* value, size_t size,
                         int* result) {
  io_uring_sqe* sqe = next_slot(result);
  if (sqe != nullptr) {
    io_uring_prep_getxattr(sqe, name, static_cast<char*>(value), path, static_cast<unsigned>(size));
  }
}

void HostBatch::close(int fd, int* result) {
  io_uring_sqe* sqe = next_slot(result);
  if (sqe != nullptr) io_uring_prep_close(sqe, fd);
}

bool HostBatch::run() {
  if (queued_ == 0) return true;
  const size_t count = queued_;
  queued_ = 0;
  if (!ring_->ready) return false;
  int submitted = 0;
  do {
    submitted = io_uring_submit(&ring_->ring);
  } while (submitted == -EINTR);
  if (submitted < 0) submitted = 0;
  bool whole = static_cast<size_t>(submitted) == count;
  // Every call handed to the kernel is waited for, whatever else failed: it
  // writes into the callers' buffers.
  for (int seen = 0; seen < submitted;) {
    struct io_uring_cqe* cqe = nullptr;
    const int waited = io_uring_wait_cqe(&ring_->ring, &cqe);
    if (waited == -EINTR) continue;
    if (waited != 0) std::abort();  // the kernel still holds the buffers
    const auto slot = static_cast<size_t>(io_uring_cqe_get_data64(cqe));
    if (slot < count && ring_->results[slot] != nullptr) *ring_->results[slot] = cqe->res;
    io_uring_cqe_seen(&ring_->ring, cqe);
    ++seen;
  }
  for (size_t i = 0; i < count; ++i) ring_->results[i] = nullptr;
  // Calls the kernel did not take stay in the queue: the ring is not used
  // again, so that they are never made later with buffers gone.
  if (!whole) ring_->ready = false;
  return whole;
}

}  // namespace kestrix
