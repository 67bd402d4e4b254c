// Hashes bytes the kernel copied into a host file on a thread of its own, in
// order, while the copy goes on into the file's later bytes: the digest of a
// large archive file is ready about when its last byte is in.
#pragma once

#include <xxhash.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kestrix {

// Bytes are read back in pieces that stay in the CPU cache between the read
// and the hash.
constexpr size_t kHashReadPiece = 128u << 10;

// Bytes [from, to) of a host descriptor (at base) into the state: 0, or -1
// (errno set) when a read fails or the file ends before to. *reached tells
// how far the state went.
int hash_host_range(int fd, uint64_t base, XXH3_state_t* state, uint64_t from, uint64_t to,
                    uint64_t* reached);

class BackHasher {
 public:
  // Hashes the file of fd (a copy of the descriptor is kept, so the file may
  // be closed first) from its byte `from` on into state, which is the
  // hasher's alone until finish. Throws std::system_error when no descriptor
  // or thread can be had.
  BackHasher(int fd, uint64_t base, XXH3_state_t* state, uint64_t from);
  ~BackHasher();  // stops at once; the state is then part way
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
