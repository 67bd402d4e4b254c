// A host descriptor closed when its owner lets go of it, and one with more
// than one holder, closed as the last of them lets go.
#pragma once

#include <unistd.h>

#include <memory>

namespace kestrix {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

using SharedFdRef = std::shared_ptr<const UniqueFd>;

inline SharedFdRef share_fd(int fd) {
  return std::make_shared<const UniqueFd>(fd);
}

}  // namespace kestrix
