/*
 * Keeps directory host paths in a small ring: a lookup tries the slot last used before the others,
 * and a store overwrites the slots in turn.
 */
#include "platform/server/namespace/recent_dir_paths.h"

namespace kestrix {

const std::string* RecentDirPaths::find(const Location& dir) {
  // The same directory: names compared from the last (where directories
  // differ most), each once.
  const auto same = [&](const Location& kept) {
    if (kept.volume != dir.volume || kept.parts.size() != dir.parts.size()) return false;
    for (size_t i = dir.parts.size(); i-- > 0;) {
      if (kept.parts[i] != dir.parts[i]) return false;
    }
    return true;
  };
  // An empty path marks a slot not filled yet, so its Location is not compared.
  if (!kept_[last_].second.empty() && same(kept_[last_].first)) return &kept_[last_].second;
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (i != last_ && !kept_[i].second.empty() && same(kept_[i].first)) {
      last_ = i;
      return &kept_[i].second;
    }
  }
  return nullptr;
}

const std::string& RecentDirPaths::keep(const Location& dir, std::string host_path) {
  // A hit in find leaves next_ alone, so the path stored first is replaced first, however recently
  // it was used.
  last_ = next_;
  next_ = (next_ + 1) % kept_.size();
  auto& slot = kept_[last_];
  slot.first = dir;
  slot.second = std::move(host_path);
  return slot.second;
}

}  // namespace kestrix
