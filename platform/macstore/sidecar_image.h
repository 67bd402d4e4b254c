// The "._" file of a file made anew, kept in memory while it is small. It
// reaches the disk when the file is put in place, or not at all where it
// came out byte for byte as the "._" file of the file it replaces (which
// then stays as it is); and at once when anything would read it from the
// disk, or when it grows past kMost.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrix::server {

struct SidecarImage {
  static constexpr size_t kMost = 16 * 1024;

  SidecarImage(std::string path_on_disk, std::vector<uint8_t> head)
      : path(std::move(path_on_disk)), bytes(std::move(head)) {}
  ~SidecarImage();
  SidecarImage(const SidecarImage&) = delete;
  SidecarImage& operator=(const SidecarImage&) = delete;

  std::string path;            // where it goes on the disk
  std::vector<uint8_t> bytes;  // the whole file while in memory
  bool written = false;        // on the disk (bytes then empty)
  int fd = -1;                 // the file on the disk, open for reading and writing, while kept
  // Found the same as the replaced file's "._" file (as old_st shows that
  // file), and not written since.
  bool same_as_old = false;
  struct stat old_st {};

  bool in_memory() const { return !written; }
  // Writes the bytes as a new file at path and keeps it open: 0, or -1
  // with errno (nothing left behind).
  int write_out();
  // Compares the bytes with the "._" file at old_path: same_as_old and
  // old_st as found. False where they differ or it cannot be read.
  bool compare_with(const std::string& old_path);
  // The same with that file's bytes as read before (and its status then).
  bool compare_with(const std::vector<uint8_t>& old, const struct stat& st);
  // The old "._" file (found the same) as this image's file from now on,
  // for the forks still open on it: 0, or -1 with errno.
  int take_old(const std::string& old_path);
  // Closes the file on the disk, once no fork is open on the image.
  void close_file();
  // Bytes written at offset (the file grows as needed).
  void put(const void* data, size_t count, uint64_t offset);
};

}  // namespace kestrix::server
