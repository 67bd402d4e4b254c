// Hashes bytes the kernel copied into a host file on a thread of its own, in
// order, while the copy goes on into the file's later bytes: the digest of a
// large archive file is ready about when its last byte is in.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrix {

// Bytes are read back in pieces that stay in the CPU cache between the read
// and the hash.
constexpr size_t kHashReadPiece = 128u << 10;

// Bytes [from, to) into the state, each piece got by read(buffer, count,
// offset) (the bytes read, 0 at the end, -1 with errno set): 0, or -1 (errno
// set) when a read fails or the bytes end before to. *reached tells how far
// the state went.
template <typename Read>
int hash_pieces(XXH3_state_t* state, uint64_t from, uint64_t to, uint64_t* reached, Read read) {
  *reached = from;
  if (from >= to) return 0;
  // One buffer for each thread: nothing is allocated per archive file.
  thread_local std::vector<char> buffer;
  buffer.resize(std::max<size_t>(buffer.size(), std::min<uint64_t>(to - from, kHashReadPiece)));
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
    const int64_t got = read(buffer.data(), want, from);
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

// hash_pieces of a host descriptor, its bytes from base on.
int hash_host_range(int fd, uint64_t base, XXH3_state_t* state, uint64_t from, uint64_t to,
                    uint64_t* reached);

class BackHasher {
 public:
  // Hashes the file of fd (a copy of the descriptor is kept, so the file may
  // be closed first) from its byte `from` on into state, which is the
  // hasher's alone until finish. Throws std::system_error when no descriptor
  // or thread can be had.
  BackHasher(int fd, uint64_t base, XXH3_state_t* state, uint64_t from);
  ~BackHasher();  // stops after the range in hand; the state is then part way
  BackHasher(const BackHasher&) = delete;
  BackHasher& operator=(const BackHasher&) = delete;

  // The bytes up to `to` are in the file: hash them too.
  void extend(uint64_t to);
  // Waits until every byte given is hashed or a read failed; returns where
  // the state stands. The state is the caller's again.
  uint64_t finish();

 private:
  void run();

  int fd_;
  uint64_t base_;
  XXH3_state_t* state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t hashed_;  // the state holds the bytes before this
  uint64_t target_;  // bytes given to hash, up to this
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace kestrix
