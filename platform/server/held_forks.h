// Forks opened by 23h 08h that wait for B400h to hand them to the DOS
// handle table, by their 6-byte server handle: a number (big-endian), the
// fork and the access.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/handles/handle_table.h"

namespace kestrix {

class HeldForks {
 public:
  // Keeps an open fork under a new server handle (the oldest one is dropped
  // when too many wait).
  void hold(uint8_t fork, uint8_t access, std::unique_ptr<OpenFile> file, uint8_t server_handle[6]);
  // The fork held under that handle for that access, handed over once;
  // nullptr with *error 6 (no such handle) or 5 (opened for the other
  // direction).
  std::unique_ptr<OpenFile> take(const uint8_t server_handle[6], uint8_t access, uint16_t* error);

 private:
  static constexpr size_t kMaxHeld = 64;
  struct Held {
    uint8_t access = 0;
    std::unique_ptr<OpenFile> file;
  };
  std::map<uint64_t, Held> forks_;
  uint32_t next_handle_ = 1;
};

}  // namespace kestrix
