// The server's directory handles (1 to 255): each names a directory, for a
// drive of the shell (permanent) or as the base of later requests' paths.
#pragma once

#include <array>
#include <cstdint>

#include "platform/server/location.h"

namespace kestrix {

class DirectoryHandles {
 public:
  // The lowest free handle, now naming dir; 0 when every one is taken.
  uint8_t allocate(const Location& dir, bool permanent, char drive);
  // Is the handle allocated? (0 never is.)
  bool allocated(uint8_t handle) const { return handle != 0 && slots_[handle].used; }
  // The directory an allocated handle names.
  const Location& directory(uint8_t handle) const { return slots_[handle].dir; }
  void set_directory(uint8_t handle, const Location& dir) { slots_[handle].dir = dir; }
  void release(uint8_t handle) { slots_[handle] = Slot{}; }

 private:
  struct Slot {
    bool used = false;
    bool permanent = false;
    char drive = 0;
    Location dir;
  };
  std::array<Slot, 256> slots_{};
};

}  // namespace kestrix
