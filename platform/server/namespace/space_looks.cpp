#include "platform/server/namespace/space_looks.h"

#include <sys/statvfs.h>

#include "platform/base/bytes_written.h"

namespace kestrix {

bool SpaceLooks::space(size_t volume, const std::string& root, uint64_t* free, uint64_t* total) {
  // While a volume's last look, less what this process wrote since, leaves
  // this much room (twice the most a figure shows: a DOS figure reaches
  // 2 GiB, so what other programs write meanwhile has room too), that look
  // answers again, a few dozen times, instead of the file system being
  // asked before every file.
  constexpr uint64_t kRoomToSpare = uint64_t{4} << 30;
  constexpr unsigned kUsesOfALook = 64;
  if (looks_.size() <= volume) looks_.resize(volume + 1);
  Look& look = looks_[volume];
  const uint64_t written = bytes_written() - look.written_at;
  if (look.taken && look.uses < kUsesOfALook && look.free >= written &&
      look.free - written >= kRoomToSpare) {
    ++look.uses;
    *free = look.free - written;
    *total = look.total;
    return true;
  }
  look = Look{};
  struct statvfs fs {};
  if (statvfs(root.c_str(), &fs) != 0) {
    *free = 0;
    *total = 0;
    return false;
  }
  look = Look{.taken = true,
              .free = uint64_t{fs.f_bavail} * fs.f_frsize,
              .total = uint64_t{fs.f_blocks} * fs.f_frsize,
              .written_at = bytes_written()};
  *free = look.free;
  *total = look.total;
  return true;
}

}  // namespace kestrix
