// The AppleDouble version 2 container: a header (magic 00051607h, version
// 00020000h, 16 filler bytes, a 16-bit entry count) and a table of entries
// (id, offset, length: 32 bits each, big-endian), then the entries' bytes.
//
// It holds a Macintosh file's side data in three places on a host: the "._"
// file beside the data fork (macOS, Samba, Netatalk), and the extended
// attribute in which Netatalk and Samba keep the Finder info and dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/byte_order.h"

namespace kestrix::server {

constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleDoubleVersion = 0x00020000;
constexpr size_t kAppleDoubleHeaderLength = 26;
constexpr size_t kAppleDoubleEntryLength = 12;

// Entry ids.
namespace entry_id {
constexpr uint32_t kResourceFork = 2;
constexpr uint32_t kRealName = 3;
constexpr uint32_t kComment = 4;
constexpr uint32_t kFileDates = 8;
constexpr uint32_t kFinderInfo = 9;
constexpr uint32_t kAfpFileInfo = 14;
}  // namespace entry_id

struct AdEntry {
  uint32_t id = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint64_t end() const { return uint64_t{offset} + length; }
};

struct AdLayout {
  uint8_t filler[16] = {};
  std::vector<AdEntry> entries;  // in table order
  uint64_t size = 0;             // of the whole container

  const AdEntry* find(uint32_t id) const;
  int index_of(uint32_t id) const;  // -1 when absent
  uint64_t table_end() const {
    return kAppleDoubleHeaderLength + kAppleDoubleEntryLength * entries.size();
  }
};

// The most entries a container may list; more is taken for damage.
constexpr size_t kMaxAppleDoubleEntries = 1024;

// Checks the header and table of a container of `size` bytes whose first
// `available` bytes are at `bytes` (at least the header and the table).
// Refused (false): another magic or version, more than kMaxAppleDoubleEntries,
// a table or an entry that runs past the end, a non-empty entry inside the
// header or table, id 0, an id listed twice, and entries that share bytes, whatever
// their order in the table: two entries with bytes in common, and an empty
// entry placed strictly inside another entry's bytes (growing it would write
// over that entry).
bool parse_appledouble(const uint8_t* bytes, size_t available, uint64_t size, AdLayout* out);

// The header and table for these entries (the bytes of the entries follow).
std::vector<uint8_t> appledouble_head(const uint8_t filler[16],
                                      const std::vector<AdEntry>& entries);

}  // namespace kestrix::server
