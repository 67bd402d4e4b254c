/*
 * Reads and rewrites an AppleDouble metadata blob, of which only the Finder info and the file
 * dates are interpreted. Parsing keeps the whole blob beside its layout, so an update can
 * overwrite those two entries and carry the other bytes along. Where an entry is missing or too
 * short, the table grows and the blob is laid out again before the values are written. A blob can
 * also be built from nothing with a fixed layout.
 */
#include "platform/server/storage/netatalk_metadata.h"

#include <algorithm>
#include <cstring>

namespace kestrix::server {

FileDates decode_file_dates(const uint8_t bytes[16]) {
  FileDates d;
  // The dates are signed: a stored 0xFFFFFFFF is -1, one second before the format's zero point.
  d.created = static_cast<int32_t>(ad_get32(bytes));
  d.modified = static_cast<int32_t>(ad_get32(bytes + 4));
  d.backup = static_cast<int32_t>(ad_get32(bytes + 8));
  d.accessed = static_cast<int32_t>(ad_get32(bytes + 12));
  return d;
}

void encode_file_dates(const FileDates& d, uint8_t bytes[16]) {
  ad_put32(bytes, static_cast<uint32_t>(d.created));
  ad_put32(bytes + 4, static_cast<uint32_t>(d.modified));
  ad_put32(bytes + 8, static_cast<uint32_t>(d.backup));
  ad_put32(bytes + 12, static_cast<uint32_t>(d.accessed));
}

bool parse_netatalk_metadata(const std::vector<uint8_t>& blob, NetatalkMetadata* out) {
  NetatalkMetadata m;
  if (!parse_appledouble(blob.data(), blob.size(), blob.size(), &m.layout)) return false;
  // The layout's offsets count from the start of this blob, so the two must stay together.
  m.blob = blob;
  // A shorter entry is treated as absent: the flag stays false and the parse still succeeds.
  if (const AdEntry* f = m.layout.find(entry_id::kFinderInfo); f && f->length >= 32) {
    std::memcpy(m.finder_info, blob.data() + f->offset, 32);
    m.has_finder_info = true;
  }
  if (const AdEntry* d = m.layout.find(entry_id::kFileDates); d && d->length >= 16) {
    m.dates = decode_file_dates(blob.data() + d->offset);
    m.has_dates = true;
  }
  *out = std::move(m);
  return true;
}

namespace {

// The blob with entries added at its end: the table grows by 12 bytes per
// new entry, so everything after the old table moves by as much.
std::vector<uint8_t> with_entries_added(const NetatalkMetadata& old,
                                        const std::vector<std::pair<uint32_t, size_t>>& added) {
  const AdLayout& l = old.layout;
  const size_t shift = kAppleDoubleEntryLength * added.size();
  const size_t old_table_end = static_cast<size_t>(l.table_end());
  std::vector<AdEntry> entries = l.entries;
  for (AdEntry& e : entries) {
    // An empty entry whose offset lies before the table's end has no data to follow, so its offset
    // stays.
    if (e.length > 0 || e.offset >= old_table_end) e.offset += static_cast<uint32_t>(shift);
  }
  // Added data starts behind the moved old bytes. With 400 bytes and both entries added, the shift
  // is 24: Finder info goes to 424, dates to 456, and the blob ends at 472.
  size_t end = old.blob.size() + shift;
  for (const auto& [id, length] : added) {
    entries.push_back(AdEntry{id, static_cast<uint32_t>(end), static_cast<uint32_t>(length)});
    end += length;
  }
  std::vector<uint8_t> out = appledouble_head(l.filler, entries);
  out.insert(out.end(), old.blob.begin() + static_cast<long>(old_table_end), old.blob.end());
  // The new entries' space is zero here; metadata_with fills it afterwards.
  out.resize(end, 0);
  return out;
}

}  // namespace

// A null pointer leaves that value as it is in the old blob.
std::vector<uint8_t> metadata_with(const NetatalkMetadata& old, const uint8_t* finder_info,
                                   const FileDates* dates) {
  // Entries too short for what is written are dropped from the table (their
  // bytes stay where they were) and added anew at the end.
  NetatalkMetadata m = old;
  std::vector<std::pair<uint32_t, size_t>> added;
  const auto need = [&](uint32_t id, uint32_t length) {
    int i = m.layout.index_of(id);
    // An entry that is long enough keeps its place and is overwritten there, any bytes past the
    // written length staying as they were.
    if (i >= 0 && m.layout.entries[static_cast<size_t>(i)].length >= length) return;
    if (i >= 0) m.layout.entries.erase(m.layout.entries.begin() + i);
    added.emplace_back(id, length);
  };
  if (finder_info != nullptr) need(entry_id::kFinderInfo, 32);
  if (dates != nullptr) need(entry_id::kFileDates, 16);
  std::vector<uint8_t> blob = added.empty() ? m.blob : with_entries_added(m, added);
  // Parsed again because the offsets in m.layout are out of date once the table has grown. The
  // lookups below rely on need() having provided each entry.
  AdLayout layout;
  // Never fails: the blob was valid and entries were only moved to its end.
  parse_appledouble(blob.data(), blob.size(), blob.size(), &layout);
  if (finder_info != nullptr) {
    std::memcpy(blob.data() + layout.find(entry_id::kFinderInfo)->offset, finder_info, 32);
  }
  if (dates != nullptr) {
    encode_file_dates(*dates, blob.data() + layout.find(entry_id::kFileDates)->offset);
  }
  return blob;
}

// The offsets are tied to the number of entries: a 26-byte header and eight 12-byte entries end at
// 122, where the Finder info starts. It ends at 154, where the empty comment has 200 bytes of room
// before the dates at 354. Another entry would move them all, including the two offsets written to
// below.
std::vector<uint8_t> new_netatalk_metadata(const uint8_t finder_info[32], const FileDates& dates) {
  const uint8_t filler[16] = {};
  const std::vector<AdEntry> entries = {
      {entry_id::kComment, 154, 0},
      {entry_id::kFileDates, 354, 16},
      {entry_id::kFinderInfo, 122, 32},
      {entry_id::kAfpFileInfo, 370, 4},
      {0x80444556, 374, 0},
      {0x80494E4F, 382, 0},
      {0x8053594E, 390, 0},
      {0x8053567E, 398, 0},
  };
  std::vector<uint8_t> blob = appledouble_head(filler, entries);
  blob.resize(kSambaMetadataLength, 0);
  std::memcpy(blob.data() + 122, finder_info, 32);
  encode_file_dates(dates, blob.data() + 354);
  return blob;
}

}  // namespace kestrix::server
