/*
 * Parks open forks in a map until take() hands them over. hold() builds the six-byte handle from a
 * rising number, the fork and the access, and both methods pack it into the same integer key.
 */
#include "platform/server/held_forks.h"

#include "platform/base/byte_order.h"

namespace kestrix {

namespace {

uint64_t held_fork_key(const uint8_t server_handle[6]) {
  uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = (key << 8) | server_handle[i];
  return key;
}

}  // namespace

void HeldForks::hold(uint8_t fork, uint8_t access, std::unique_ptr<OpenFile> file,
                     uint8_t server_handle[6]) {
  // The number fills the key's high bytes, so begin() has the lowest number.
  if (forks_.size() >= kMaxHeld) forks_.erase(forks_.begin());
  store_be32(server_handle, next_handle_++);
  server_handle[4] = fork;
  server_handle[5] = access;
  forks_[held_fork_key(server_handle)] = Held{access, std::move(file)};
}

std::unique_ptr<OpenFile> HeldForks::take(const uint8_t server_handle[6], uint8_t access,
                                          uint16_t* error) {
  auto it = forks_.find(held_fork_key(server_handle));
  if (it == forks_.end()) {
    if (error) *error = 6;  // invalid handle
    return nullptr;
  }
  // The entry stays, so a later call with the right access still succeeds.
  if (it->second.access != access) {
    if (error) *error = 5;  // access denied: opened for the other direction
    return nullptr;
  }
  std::unique_ptr<OpenFile> file = std::move(it->second.file);
  forks_.erase(it);
  return file;
}

}  // namespace kestrix
