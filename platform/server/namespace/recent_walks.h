// The directories the last walks reached from where they started by which
// names, so that the requests on the files of one directory walk its path
// once. They are kept only while no listing they went through can have
// changed: a change to the directory cache that can change where a path
// leads (DirectoryCache::changes) drops them all.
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
  struct Walk {
    bool used = false;
    Location from;
    std::vector<std::string> names;  // without the names that stay in place
    Location reached;
    std::string reached_path;  // its host path
  };
  // The walk from `from` by the first count of names, when one is kept for
  // this state of the cache (names that stay in place, "" and ".", do not
  // count); nullptr else.
  const Walk* find(uint64_t cache_state, const Location& from,
                   const std::vector<std::string>& names, size_t count);
  // Keeps what a walk reached through the cache that made no change to it
  // (in place of the oldest one kept).
  void keep(uint64_t cache_state, const Location& from, const std::vector<std::string>& names,
            size_t count, const Location& reached, std::string reached_path);

 private:
  // All dropped when the cache changed since they were kept.
  void follow(uint64_t cache_state);
  std::array<Walk, 4> kept_;
  size_t next_ = 0;
  uint64_t state_ = 0;
};

}  // namespace kestrix
