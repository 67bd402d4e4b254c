#include "platform/server/staging/deferred_release.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/server/staging/staged_set.h"

namespace kestrix::server {

namespace {

// The data files and "._" files of two groups of files that replace old
// ones: one group's held while the other's are released.
constexpr size_t kMostHeld = 4 * StagedSet::kMaxReplacing;

// A quarter of the descriptors the process may hold, at most kMostHeld: the
// run keeps the rest for its own files.
size_t descriptor_budget() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostHeld;
  return std::min<size_t>(kMostHeld, static_cast<size_t>(limit.rlim_cur / 4));
}

}  // namespace

bool holding_leaves_renames_as_they_are(int dir_fd) {
  constexpr unsigned long kExt = 0xEF53;
  constexpr unsigned long kXfs = 0x58465342;
  constexpr unsigned long kBtrfs = 0x9123683E;
  constexpr unsigned long kF2fs = 0xF2F52010;
  struct statfs fs {};
  if (fstatfs(dir_fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == kExt || type == kXfs || type == kBtrfs || type == kF2fs;
}

DeferredRelease::DeferredRelease() : most_held_(descriptor_budget()) {}

DeferredRelease::~DeferredRelease() {
  let_go();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& releaser : releasers_) releaser.join();
  for (int fd : waiting_) close(fd);  // never started
}

void DeferredRelease::hold(int dir_fd, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.size() + waiting_.size() >= most_held_) return;
  }
  // A path descriptor: no access to the file is needed, nothing of it is read.
  const int fd = openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) held_.push_back(fd);
}

void DeferredRelease::let_go() {
  if (held_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.insert(waiting_.end(), held_.begin(), held_.end());
    held_.clear();
    if (releasers_.size() < kReleasers) {
      try {
        releasers_.emplace_back([this] { release_all(); });
      } catch (const std::system_error&) {
        if (releasers_.empty()) {
          // No thread to be had: released here and now.
          for (int fd : waiting_) close(fd);
          waiting_.clear();
          return;
        }
      }
    }
  }
  wake_.notify_all();
}

void DeferredRelease::release_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, nothing left
    const int fd = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    close(fd);
    lock.lock();
  }
}

}  // namespace kestrix::server
