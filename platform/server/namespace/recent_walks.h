// The directories the last walks reached from where they started by which
// names, so that the requests on the files of one directory walk its path
// once. They are kept only while the directory cache stands as it was when
// they were walked: any change to it (a look, a listing read, an entry
// added or removed) drops them all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/server/location.h"

namespace kestrix {

class RecentWalks {
 public:
  // The place a walk from `from` by the first count of names reached, when
  // one is kept for this state of the cache (names that stay in place, ""
  // and ".", do not count); nullptr else.
  const Location* find(uint64_t cache_state, const Location& from,
                       const std::vector<std::string>& names, size_t count);
  // Keeps what a walk reached that made no change to the cache (in place of
  // the oldest one kept).
  void keep(uint64_t cache_state, const Location& from, const std::vector<std::string>& names,
            size_t count, const Location& reached);

 private:
  struct Walk {
    bool used = false;
    Location from;
    std::vector<std::string> names;  // without the names that stay in place
    Location reached;
  };
  // All dropped when the cache changed since they were kept.
  void follow(uint64_t cache_state);
  std::array<Walk, 4> kept_;
  size_t next_ = 0;
  uint64_t state_ = 0;
};

}  // namespace kestrix
