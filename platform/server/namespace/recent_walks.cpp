/*
 * Remembers where recent walks ended, keyed by start, names and cache state. Finding and keeping
 * both begin by comparing the caller's state with the stored one and drop the kept walks on a
 * difference, so those in use belong to a single state. Names that stay in place are skipped on
 * both sides, which lets differently written paths share a walk.
 */
#include "platform/server/namespace/recent_walks.h"

#include <utility>

namespace kestrix {

namespace {

bool stays_in_place(const std::string& name) {
  return name.empty() || name == ".";
}

bool same_place(const Location& a, const Location& b) {
  return a.volume == b.volume && a.parts == b.parts;
}

// The names of a walk, those that stay in place left out, are these.
bool same_names(const std::vector<std::string>& kept, const std::vector<std::string>& names,
                size_t count) {
  size_t k = 0;
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    // Kept names a, b match a walk by a, "", ., b with count 4; ".." is compared like an ordinary
    // name.
    if (stays_in_place(names[i])) continue;
    if (k == kept.size() || kept[k] != names[i]) return false;
    ++k;
  }
  // Kept names left over mean that the kept walk went on further than this one.
  return k == kept.size();
}

}  // namespace

void RecentWalks::follow(uint64_t cache_state) {
  if (cache_state == state_) return;
  for (Walk& w : kept_) w.used = false;
  state_ = cache_state;
}

const RecentWalks::Walk* RecentWalks::find(uint64_t cache_state, const Location& from,
                                           const std::vector<std::string>& names, size_t count) {
  follow(cache_state);
  for (const Walk& w : kept_) {
    if (w.used && same_names(w.names, names, count) && same_place(w.from, from)) return &w;
  }
  return nullptr;
}

void RecentWalks::keep(uint64_t cache_state, const Location& from,
                       const std::vector<std::string>& names, size_t count, const Location& reached,
                       std::string reached_path) {
  follow(cache_state);
  // Slots are reused in turn, whether dropped or not, and a hit in find does not delay it.
  Walk& w = kept_[next_];
  next_ = (next_ + 1) % kept_.size();
  w.used = true;
  w.from = from;
  w.names.clear();
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    if (!stays_in_place(names[i])) w.names.push_back(names[i]);
  }
  w.reached = reached;
  w.reached_path = std::move(reached_path);
}

}  // namespace kestrix
