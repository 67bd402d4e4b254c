// The files a commit's renames and removals are about to free, held open
// until the names are done with and then let go on threads of their own.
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

// Whether a file may be held open while a rename replaces it in this
// directory with no other change: on the local disk file systems (ext2 to
// ext4, XFS, Btrfs, F2FS). A network file system may rename a file held open
// aside first (NFS's ".nfs" names), which would leave the name empty for a
// moment; others have nothing of the kind to gain.
bool holding_leaves_renames_as_they_are(int dir_fd);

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
  // Started as files are let go, up to kReleasers: freeing the blocks of
  // several files at once takes less time than one after another.
  static constexpr size_t kReleasers = 4;
  std::vector<std::thread> releasers_;
};

}  // namespace kestrix::server
