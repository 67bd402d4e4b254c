/*
 * Runs a worker thread that hashes a growing range of a file. extend raises target_, run hashes up
 * to it with the mutex released, and finish waits for hashed_ to catch up; one condition variable
 * carries the wake-ups both ways.
 */
#include "platform/handles/back_hasher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestrix {

int hash_host_range(int fd, uint64_t base, XXH3_state_t* state, uint64_t from, uint64_t to,
                    uint64_t* reached) {
  return hash_pieces(state, from, to, reached, [fd, base](char* out, size_t count, uint64_t at) {
    for (;;) {
      // pread leaves the file offset alone, which the duplicated descriptor shares with the
      // original. With base 512, position 100 is read at byte 612.
      const ssize_t got = pread(fd, out, count, static_cast<off_t>(base + at));
      if (got < 0 && errno == EINTR) continue;
      return static_cast<int64_t>(got);
    }
  });
}

BackHasher::BackHasher(int fd, uint64_t base, XXH3_state_t* state, uint64_t from)
    : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)), base_(base), state_(state), hashed_(from), target_(from) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category());
  // Signals stay with the main thread: the console's handlers run there.
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits its creator's signal mask, so the block must be in place before the
  // start and is undone on both paths.
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(fd_);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

BackHasher::~BackHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  close(fd_);
}

void BackHasher::extend(uint64_t to) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = std::max(target_, to);
  }
  wake_.notify_one();
}

uint64_t BackHasher::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return failed_ || hashed_ >= target_; });
  return hashed_;
}

void BackHasher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (!failed_ && hashed_ < target_); });
    if (stopping_) return;
    // The range is copied under the lock; a target raised meanwhile is taken up in the next round.
    const uint64_t from = hashed_, to = target_;
    lock.unlock();
    uint64_t reached = from;
    const bool ok = hash_host_range(fd_, base_, state_, from, to, &reached) == 0;
    lock.lock();
    hashed_ = reached;
    // After a failure the worker sleeps until it is stopped, and finish returns the short
    // position.
    if (!ok) failed_ = true;
    wake_.notify_all();
  }
}

}  // namespace kestrix
