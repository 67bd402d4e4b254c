// The files made by mac_create_file that wait under temporary names to take
// their own, and the lookups that find them by host path, DOS name, long
// name and host name.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/host_fd.h"
#include "platform/macstore/sidecar_image.h"
#include "platform/server/location.h"
#include "platform/server/namespace/directory_cache.h"

namespace kestrix::server {

struct StagedFile {
  Location file;  // its directory and the host name it takes
  std::string dir_path;
  std::string replaced_host;  // the file it replaces (another name), or ""
  ListedEntry entry;          // the host name it takes and the DOS name it has
  std::string temp_name;      // its name in the directory until then
  std::string dos_key;        // its DOS name and long name in upper case, to find it by
  std::string long_key;
  bool complete = false;
  // The temporary file as made, open for reading and writing, until it is
  // complete (or given up): its attributes and times are written through
  // it. The first open of its data fork for writing shares it (only the
  // first: another open has an offset of its own).
  SharedFdRef fd;
  bool fd_lent = false;
  // Its "._" file while it is an image (a Samba volume's resource fork
  // opened for writing), shared with the forks open on it.
  std::shared_ptr<SidecarImage> sidecar_image;
  // The "._" file of the file it replaces as read when it was made (its
  // bytes, where small, and their status), to compare the image with.
  std::shared_ptr<const std::vector<uint8_t>> old_sidecar_bytes;
  struct stat old_sidecar_st {};
  // The host name of what stands where it goes: the file it replaces, else
  // its own name.
  const std::string& old_name() const {
    return replaced_host.empty() ? entry.host_name : replaced_host;
  }
};

class StagedSet {
 public:
  // Complete files are put in place every this many,
  static constexpr size_t kMaxWaiting = 4096;
  // or sooner, once this many of them replace old files: the old files'
  // blocks are freed while the next group is made, and those of the last
  // group, freed as the run ends, are few.
  static constexpr size_t kMaxReplacing = 1024;

  StagedSet() = default;
  StagedSet(const StagedSet&) = delete;
  StagedSet& operator=(const StagedSet&) = delete;

  bool empty() const { return files_.empty(); }
  size_t complete_count() const { return complete_; }
  // Enough complete files wait to be put in place together.
  bool group_full() const {
    return complete_ >= kMaxWaiting || complete_replacing_ >= kMaxReplacing;
  }
  bool all_complete() const { return complete_ == files_.size(); }
  // The files in the order made. After removing any, reindex().
  std::vector<StagedFile>& files() {
    ++generation_;
    return files_;
  }
  const std::vector<StagedFile>& files() const { return files_; }

  void add(StagedFile file);
  void reindex();
  // Drops the complete files (once put in place).
  void drop_complete();

  // By the host path it takes.
  const StagedFile* at_path(const std::string& host_path) const;
  StagedFile* at_path(const std::string& host_path);
  // In the directory of that host path: by DOS name (any case), by long
  // name (its host form, else any case), by host name (itself, else its
  // long name's key).
  const StagedFile* by_dos_name(const std::string& dir_path, const std::string& dos_name) const;
  const StagedFile* by_long_name(const std::string& dir_path, const std::string& long_name) const;
  const StagedFile* by_host_name(const std::string& dir_path, const std::string& host_name) const;

  // Closes the descriptors still held (when the server stops).
  void close_fds();
  // The file at that path is complete; its descriptor is closed.
  void mark_complete(const std::string& host_path);
  // The descriptor as made of the file at that path, lent once (nullptr
  // after, or when none).
  SharedFdRef lend_fd(const std::string& host_path);

  bool commit_failed = false;  // a group could not be put in place: commits fail

  // Changes whenever a file's place in the set may have changed (a file
  // added, the set reindexed or handed out to change): what was found in it
  // before holds while this stays the same. Never 0.
  uint64_t generation() const { return generation_; }

 private:
  const StagedFile* find(const std::unordered_map<std::string, size_t>& index,
                         const std::string& key) const;
  // "dir_path/name" in a text kept for the lookups, so that they make none.
  const std::string& key(const std::string& dir_path, std::string_view name) const;
  mutable std::string key_;

  std::vector<StagedFile> files_;
  // Positions in files_ by the host path it takes, by directory and DOS
  // name, and by directory and long name (upper case).
  std::unordered_map<std::string, size_t> by_path_, by_dos_, by_long_;
  size_t complete_ = 0;
  size_t complete_replacing_ = 0;  // of them, those that replace an old file
  uint64_t generation_ = 1;
};

}  // namespace kestrix::server
