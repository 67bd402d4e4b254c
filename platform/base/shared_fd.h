// A host descriptor with more than one holder, closed as the last of them
// lets go of it.
#pragma once

#include <unistd.h>

#include <memory>

namespace kestrix {

class SharedFd {
 public:
  explicit SharedFd(int fd) : fd_(fd) {}
  ~SharedFd() {
    if (fd_ >= 0) close(fd_);
  }
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using SharedFdRef = std::shared_ptr<const SharedFd>;

inline SharedFdRef share_fd(int fd) {
  return std::make_shared<const SharedFd>(fd);
}

}  // namespace kestrix
