// The DOS handle table.
#include "platform/handles/handle_table.h"

#include <cerrno>

#include <utility>

namespace kestrix {

// The lowest free handle is used first. Slots below kFirstFileHandle exist only as empty places,
// so that a handle is its own index.
int HandleTable::add(std::unique_ptr<OpenFile> file) {
  if (!file) return -1;
  if (files_.size() < static_cast<size_t>(kFirstFileHandle)) files_.resize(kFirstFileHandle);
  for (size_t handle = kFirstFileHandle; handle < files_.size(); ++handle) {
    if (!files_[handle]) {
      files_[handle] = std::move(file);
      return static_cast<int>(handle);
    }
  }
  // At 255 slots the push still gives handle 255; at 256 the table is full.
  if (files_.size() > static_cast<size_t>(kMaxHandles)) return -1;
  files_.push_back(std::move(file));
  return static_cast<int>(files_.size() - 1);
}

OpenFile* HandleTable::get(int handle) {
  if (handle < kFirstFileHandle || handle >= static_cast<int>(files_.size())) return nullptr;
  return files_[handle].get();
}

bool HandleTable::close(int handle) {
  if (handle < kFirstFileHandle || handle >= static_cast<int>(files_.size())) return false;
  if (!files_[handle]) return false;
  // Destroys the file but keeps the slot, so other handles do not move.
  files_[handle].reset();
  return true;
}

int64_t seek_within(uint64_t* position, uint64_t end, int64_t offset, int origin) {
  const int64_t from = origin == 0   ? 0
                       : origin == 1 ? static_cast<int64_t>(*position)
                       : origin == 2 ? static_cast<int64_t>(end)
                                     : -1;
  // An unknown origin arrives here as -1. With end 100 and origin 2, offset -30 gives 70 and -101
  // fails, leaving *position unchanged; going past the end is allowed.
  if (from < 0 || from + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  *position = static_cast<uint64_t>(from + offset);
  return static_cast<int64_t>(*position);
}

}  // namespace kestrix
