// The host paths of the directories asked for last (the last few kept), so
// that the requests on the files of one directory build its path once.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/server/location.h"

namespace kestrix {

class RecentDirPaths {
 public:
  // The kept host path of dir, or nullptr.
  const std::string* find(const Location& dir);
  // Keeps dir's host path in place of the oldest one kept: valid until the
  // next keep.
  const std::string& keep(const Location& dir, std::string host_path);

 private:
  std::array<std::pair<Location, std::string>, 8> kept_;
  size_t next_ = 0;
  size_t last_ = 0;
};

}  // namespace kestrix
