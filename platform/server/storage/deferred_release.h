// The files a commit's renames and removals are about to free, held open
// until the names are done with and then let go on a thread of their own.
// Freeing a file's blocks can wait on the disk (a file system mounted with
// discard trims each extent as it is freed); nothing of the run waits for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrix::server {

class DeferredRelease {
 public:
  DeferredRelease();
  ~DeferredRelease();  // once every file let go is released
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  // Holds the file under name in the directory, where there is one and the
  // descriptors held stay well within the process's limit (else the rename
  // frees it as usual).
  void hold(int dir_fd, const std::string& name);
  // Lets every file held go.
  void let_go();

 private:
  void release_all();

  size_t most_held_;  // held and waiting together
  std::vector<int> held_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> waiting_;  // let go, not released yet
  bool stopping_ = false;
  std::thread releaser_;
};

}  // namespace kestrix::server
