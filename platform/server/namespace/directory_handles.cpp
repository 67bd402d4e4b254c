/*
 * Finds a directory handle by scanning up from 1, so the lowest number released is reused first.
 */
#include "platform/server/namespace/directory_handles.h"

namespace kestrix {

uint8_t DirectoryHandles::allocate(const Location& dir, bool permanent, char drive) {
  for (int h = 1; h <= 255; ++h) {
    if (!slots_[h].used) {
      slots_[h] = Slot{true, permanent, drive, dir};
      return static_cast<uint8_t>(h);
    }
  }
  return 0;
}

}  // namespace kestrix
