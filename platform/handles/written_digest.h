// The XXH3-128 digest of what was written into a file made empty: the bytes
// written in order are hashed as they go in; bytes the kernel copied into it
// are read back from the page cache, large copies on a thread of their own
// while the copy goes on, the rest when the digest is asked for. A file
// written out of order is hashed whole from the disk then.
#pragma once

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrix {

class BackHasher;
class OpenFile;

class WrittenDigest {
 public:
  WrittenDigest();
  ~WrittenDigest();
  WrittenDigest(const WrittenDigest&) = delete;
  WrittenDigest& operator=(const WrittenDigest&) = delete;

  // The file's position after a seek or a read (writes move it themselves).
  void moved_to(uint64_t position) { position_ = position; }
  uint64_t position() const { return position_; }
  // Bytes written at the position, which then moves past them.
  void wrote(const void* bytes, size_t count);
  // Bytes put in at offset of file without passing through here (the server copy).
  void copied(const OpenFile& file, uint64_t offset, uint64_t count);
  // The file's end set at the position (a write of nothing).
  void cut();
  // The canonical (big-endian) digest of the file's bytes: 0, or -1 (errno
  // set) when they cannot be read back.
  int digest(OpenFile* file, uint8_t out[16]);

 private:
  XXH3_state_t* state_;
  uint64_t position_ = 0;
  uint64_t hashed_ = 0;  // bytes [0, hashed_) are in state_
  uint64_t end_ = 0;     // the end of what was written
  bool whole_ = false;   // written out of order: hash the file from its start
  // Hashing copied bytes [hashed_, end_) while the copy goes on; state_ is
  // its own until settle().
  std::unique_ptr<BackHasher> back_;

  void settle();
};

// The digest of a file's bytes read from its start, for a file that was
// not made empty here: 0 or -1.
int digest_of_file(OpenFile* file, uint8_t out[16]);

}  // namespace kestrix
