/*
 * Gives each location a lasting number by storing the tree of places it passes through, each
 * linked to its parent. id_for walks down from the volume's root, and place finds or appends each
 * name through the hash table; location_of climbs the parent links back up. Places are only
 * appended, so the indexes held in the table, the parent links, the last walk and the id list stay
 * valid.
 */
#include "platform/server/namespace/entry_ids.h"

#include <algorithm>
#include <functional>

namespace kestrix {

size_t EntryIds::hash_of(uint32_t parent, int volume, std::string_view name) {
  size_t h = std::hash<std::string_view>{}(name);
  h ^= (static_cast<size_t>(parent) * 0x9E3779B97F4A7C15ull) + static_cast<size_t>(volume) +
       (h << 6) + (h >> 2);
  return h;
}

void EntryIds::grow_table() {
  std::vector<uint32_t> table(table_.empty() ? 1024 : table_.size() * 2, 0);
  const size_t mask = table.size() - 1;
  // Each used slot holds a different place, so refilling needs no name comparison, only the next
  // free slot under the new mask.
  for (uint32_t slot : table_) {
    if (slot == 0) continue;
    const Place& p = places_[slot - 1];
    size_t at = hash_of(p.parent, p.volume, name_of(p)) & mask;
    while (table[at] != 0) at = (at + 1) & mask;
    table[at] = slot;
  }
  table_ = std::move(table);
}

uint32_t EntryIds::place(uint32_t parent, int volume, std::string_view name) {
  // At most half full, so that a probe ends soon.
  if ((places_.size() + 1) * 2 > table_.size()) grow_table();
  // Taken after any growth, since a new table length changes the mask: the 513th place turns 1024
  // slots into 2048.
  const size_t mask = table_.size() - 1;
  size_t at = hash_of(parent, volume, name) & mask;
  for (; table_[at] != 0; at = (at + 1) & mask) {
    const uint32_t index = table_[at] - 1;
    const Place& p = places_[index];
    if (p.parent == parent && p.volume == volume && name_of(p) == name) return index;
  }
  const auto index = static_cast<uint32_t>(places_.size());
  places_.push_back(Place{parent, store_name(name), 0, static_cast<uint16_t>(name.size()),
                          static_cast<int16_t>(volume)});
  table_[at] = index + 1;
  return index;
}

uint32_t EntryIds::store_name(std::string_view name) {
  if (names_.empty() || names_.back().size() + name.size() > kBlockSize) {
    names_.emplace_back().reserve(kBlockSize);
  }
  std::string& block = names_.back();
  // With two blocks before this one and 10 bytes already in it, the name starts at (2 << 16) + 10
  // = 131082.
  const auto at = static_cast<uint32_t>(((names_.size() - 1) << kBlockBits) + block.size());
  block.append(name);
  return at;
}

uint32_t EntryIds::id_for(const Location& loc) {
  // The directories the last place went through are taken again as far as
  // this one shares them (the files of a directory come one after another).
  size_t shared = 0;
  if (loc.volume == last_volume_ && !last_walk_.empty()) {
    shared = 1;
    // The root counts in shared: after a/b/c, the location a/b/d keeps the root, a and b (shared =
    // 3) and calls place only for d.
    const size_t most = std::min(loc.parts.size(), last_walk_.size() - 1);
    while (shared <= most && name_of(places_[last_walk_[shared]]) == loc.parts[shared - 1]) {
      ++shared;
    }
  }
  if (shared == 0) {
    last_volume_ = loc.volume;
    last_walk_.assign(1, place(kNone, loc.volume, {}));
    shared = 1;
  }
  last_walk_.resize(shared);
  uint32_t at = last_walk_.back();
  for (size_t i = shared - 1; i < loc.parts.size(); ++i) {
    at = place(at, loc.volume, loc.parts[i]);
    last_walk_.push_back(at);
  }
  Place& p = places_[at];
  if (p.id == 0) {
    place_of_id_.push_back(at);
    p.id = static_cast<uint32_t>(place_of_id_.size());
  }
  return p.id;
}

bool EntryIds::location_of(uint32_t id, Location* loc) const {
  if (id == 0 || id > place_of_id_.size()) return false;
  const uint32_t place = place_of_id_[id - 1];
  size_t depth = 0;
  for (uint32_t at = place; places_[at].parent != kNone; at = places_[at].parent) ++depth;
  loc->volume = places_[place].volume;
  loc->parts.resize(depth);
  // Parent links run from the leaf to the root, so the names are filled in from the last part
  // backwards.
  for (uint32_t at = place; places_[at].parent != kNone; at = places_[at].parent) {
    loc->parts[--depth].assign(name_of(places_[at]));
  }
  return true;
}

}  // namespace kestrix
