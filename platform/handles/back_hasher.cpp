#include "platform/handles/back_hasher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace kestrix {

int hash_host_range(int fd, uint64_t base, XXH3_state_t* state, uint64_t from, uint64_t to,
                    uint64_t* reached) {
  *reached = from;
  if (from >= to) return 0;
  // One buffer for each thread: nothing is allocated per archive file.
  thread_local std::vector<char> buffer;
  buffer.resize(std::max<size_t>(buffer.size(), std::min<uint64_t>(to - from, kHashReadPiece)));
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
    const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(base + from));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) {
      errno = EIO;
      return -1;
    }
    XXH3_128bits_update(state, buffer.data(), static_cast<size_t>(got));
    from += static_cast<uint64_t>(got);
    *reached = from;
  }
  return 0;
}

BackHasher::BackHasher(int fd, uint64_t base, XXH3_state_t* state, uint64_t from)
    : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)), base_(base), state_(state), hashed_(from), target_(from) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category());
  // Signals stay with the main thread: the console's handlers run there.
  sigset_t all, previous;
  sigfillset(&all);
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
    const uint64_t from = hashed_, to = target_;
    lock.unlock();
    uint64_t reached = from;
    const bool ok = hash_host_range(fd_, base_, state_, from, to, &reached) == 0;
    lock.lock();
    hashed_ = reached;
    if (!ok) failed_ = true;
    wake_.notify_all();
  }
}

}  // namespace kestrix
