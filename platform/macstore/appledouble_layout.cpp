#include "platform/macstore/appledouble_layout.h"

#include <algorithm>
#include <cstring>

namespace kestrix::server {

const AdEntry* AdLayout::find(uint32_t id) const {
  int i = index_of(id);
  return i < 0 ? nullptr : &entries[static_cast<size_t>(i)];
}

int AdLayout::index_of(uint32_t id) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// No two entries share bytes, and no empty entry sits strictly inside
// another one. Entries are taken in offset order, non-empty ones before
// empty ones at the same offset, against the furthest end seen so far.
bool entries_apart(std::vector<AdEntry> sorted) {
  std::sort(sorted.begin(), sorted.end(), [](const AdEntry& a, const AdEntry& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.length > b.length;
  });
  uint64_t furthest = 0;  // end of the non-empty entries seen so far
  uint64_t last_start = 0;
  bool any = false;
  for (const AdEntry& e : sorted) {
    if (e.length == 0) {
      // An empty entry may touch a neighbour but not lie inside it.
      if (any && e.offset > last_start && e.offset < furthest) return false;
      continue;
    }
    if (any && e.offset < furthest) return false;
    furthest = std::max(furthest, e.end());
    last_start = e.offset;
    any = true;
  }
  return true;
}

}  // namespace

bool parse_appledouble(const uint8_t* bytes, size_t available, uint64_t size, AdLayout* out) {
  if (available < kAppleDoubleHeaderLength || size < available) return false;
  if (load_be32(bytes) != kAppleDoubleMagic || load_be32(bytes + 4) != kAppleDoubleVersion) {
    return false;
  }
  const size_t count = load_be16(bytes + 24);
  if (count > kMaxAppleDoubleEntries) return false;
  const uint64_t table_end = kAppleDoubleHeaderLength + kAppleDoubleEntryLength * uint64_t{count};
  if (table_end > available) return false;
  AdLayout layout;
  std::memcpy(layout.filler, bytes + 8, 16);
  layout.size = size;
  layout.entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes + kAppleDoubleHeaderLength + kAppleDoubleEntryLength * i;
    AdEntry e{load_be32(p), load_be32(p + 4), load_be32(p + 8)};
    if (e.id == 0 || e.end() > size) return false;
    if (e.length > 0 && e.offset < table_end) return false;
    if (layout.index_of(e.id) >= 0) return false;
    layout.entries.push_back(e);
  }
  if (!entries_apart(layout.entries)) return false;
  *out = std::move(layout);
  return true;
}

std::vector<uint8_t> appledouble_head(const uint8_t filler[16],
                                      const std::vector<AdEntry>& entries) {
  std::vector<uint8_t> head(kAppleDoubleHeaderLength + kAppleDoubleEntryLength * entries.size(), 0);
  store_be32(&head[0], kAppleDoubleMagic);
  store_be32(&head[4], kAppleDoubleVersion);
  std::memcpy(&head[8], filler, 16);
  store_be16(&head[24], static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* p = &head[kAppleDoubleHeaderLength + kAppleDoubleEntryLength * i];
    store_be32(p, entries[i].id);
    store_be32(p + 4, entries[i].offset);
    store_be32(p + 8, entries[i].length);
  }
  return head;
}

}  // namespace kestrix::server
