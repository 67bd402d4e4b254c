/*
 * Turns the AppleDouble blob of the metadata attribute into Finder info and dates, and makes the
 * bytes to store when either changes. The parsed form keeps the raw blob beside the decoded
 * fields, because a rewrite starts from those bytes. metadata_with patches a copy of them at the
 * offsets the table gives; if an entry to be written is missing or too short, it goes through
 * as_samba_layout, which starts from new_netatalk_metadata. Samba's offsets stand both in
 * kSambaEntries and in new_netatalk_metadata, and the two lists must agree in order and values.
 */
#include "platform/macstore/netatalk_metadata.h"

#include <algorithm>
#include <cstring>

namespace kestrix::server {

// The casts keep the bit pattern, so dates before 2000 come out negative: FFFFFFFFh gives -1, one
// second before the epoch.
FileDates decode_file_dates(const uint8_t bytes[16]) {
  FileDates d;
  d.created = static_cast<int32_t>(load_be32(bytes));
  d.modified = static_cast<int32_t>(load_be32(bytes + 4));
  d.backup = static_cast<int32_t>(load_be32(bytes + 8));
  d.accessed = static_cast<int32_t>(load_be32(bytes + 12));
  return d;
}

void encode_file_dates(const FileDates& d, uint8_t bytes[16]) {
  store_be32(bytes, static_cast<uint32_t>(d.created));
  store_be32(bytes + 4, static_cast<uint32_t>(d.modified));
  store_be32(bytes + 8, static_cast<uint32_t>(d.backup));
  store_be32(bytes + 12, static_cast<uint32_t>(d.accessed));
}

bool parse_netatalk_metadata(const std::vector<uint8_t>& blob, NetatalkMetadata* out) {
  // Filled here and moved out at the end, so a refused blob leaves *out as it was.
  NetatalkMetadata m;
  if (!parse_appledouble(blob.data(), blob.size(), blob.size(), &m.layout)) return false;
  m.blob = blob;
  // A shorter entry counts as absent, not as damage; of a longer one the first 32 bytes are taken.
  // The copy has no bounds check of its own and relies on the parsed offset.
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

struct SambaEntry {
  uint32_t id;
  uint32_t offset;
  uint32_t length;  // as Samba writes it
  // Reaches to the next slot or the end of the blob: the comment's 154 + 200 is 354, where the
  // dates start, and the last entry's 398 + 4 is 402.
  uint32_t room;    // the most it may hold
};

// Samba's eight entries, in its table order.
constexpr SambaEntry kSambaEntries[] = {
    {entry_id::kComment, 154, 0, 200},
    {entry_id::kFileDates, 354, 16, 16},
    {entry_id::kFinderInfo, 122, 32, 32},
    {entry_id::kAfpFileInfo, 370, 4, 4},
    {0x80444556, 374, 0, 8},
    {0x80494E4F, 382, 0, 8},
    {0x8053594E, 390, 0, 8},
    {0x8053567E, 398, 0, 4},
};

const SambaEntry* samba_entry(uint32_t id) {
  for (const SambaEntry& e : kSambaEntries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// A blob in Samba's layout holding what Samba knows of the old one: the
// entries it has a place for, where they fit it.
std::vector<uint8_t> as_samba_layout(const NetatalkMetadata& old) {
  uint8_t finder[32] = {};
  if (old.has_finder_info) std::memcpy(finder, old.finder_info, 32);
  std::vector<uint8_t> blob =
      new_netatalk_metadata(finder, old.has_dates ? old.dates : FileDates{});
  std::memcpy(blob.data() + 8, old.layout.filler, 16);  // what the other program wrote there
  AdLayout layout;
  parse_appledouble(blob.data(), blob.size(), blob.size(), &layout);
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    // One index serves both tables, so slot i must describe the entry that new_netatalk_metadata
    // lists at place i.
    const SambaEntry& slot = kSambaEntries[i];
    const AdEntry* e = old.layout.find(slot.id);
    // These two were already written from the decoded fields when the blob was made.
    if (e == nullptr || slot.id == entry_id::kFinderInfo || slot.id == entry_id::kFileDates)
      continue;
    // Left out whole rather than cut: a comment of 201 bytes would end at 355 and overwrite the
    // first byte of the dates.
    if (e->length > slot.room) continue;
    std::memcpy(blob.data() + slot.offset, old.blob.data() + e->offset, e->length);
    // A table entry is id, offset and length, four bytes each, so the length is 8 bytes in.
    store_be32(blob.data() + kAppleDoubleHeaderLength + kAppleDoubleEntryLength * i + 8, e->length);
  }
  return blob;
}

}  // namespace

bool is_samba_metadata(const NetatalkMetadata& m) {
  if (m.blob.size() != kSambaMetadataLength || m.layout.entries.size() != 8) return false;
  for (const AdEntry& e : m.layout.entries) {
    const SambaEntry* slot = samba_entry(e.id);
    if (slot == nullptr) return false;
    // Dates may also be empty, while Finder info and AFP file info need their exact length; the
    // private entries may fill their room.
    const bool length_ok = e.id == entry_id::kComment     ? e.length <= 200
                           : e.id == entry_id::kFileDates ? e.length == 16 || e.length == 0
                           : e.id == entry_id::kFinderInfo || e.id == entry_id::kAfpFileInfo
                               ? e.length == slot->length
                               : e.length <= slot->room;
    if (!length_ok) return false;
  }
  return true;
}

std::vector<uint8_t> metadata_with(const NetatalkMetadata& old, const uint8_t* finder_info,
                                   const FileDates* dates) {
  const AdEntry* f = old.layout.find(entry_id::kFinderInfo);
  const AdEntry* d = old.layout.find(entry_id::kFileDates);
  // A null argument sets no condition. With dates but no Finder info entry in the blob, new dates
  // alone are patched in place, while new Finder info forces a remake.
  const bool in_place = (finder_info == nullptr || (f != nullptr && f->length >= 32)) &&
                        (dates == nullptr || (d != nullptr && d->length >= 16));
  std::vector<uint8_t> blob;
  if (in_place) {
    blob = old.blob;
  } else {
    // Samba takes no other layout: one that has no room for what is written
    // is remade in Samba's, with every entry Samba knows carried over.
    blob = as_samba_layout(old);
  }
  AdLayout layout;
  // Parsed again because a remade blob has other offsets than old.layout. Both find calls below
  // are used unchecked: in_place has proved the entry, or Samba's layout has it.
  parse_appledouble(blob.data(), blob.size(), blob.size(), &layout);
  if (finder_info != nullptr) {
    std::memcpy(blob.data() + layout.find(entry_id::kFinderInfo)->offset, finder_info, 32);
  }
  if (dates != nullptr) {
    encode_file_dates(*dates, blob.data() + layout.find(entry_id::kFileDates)->offset);
  }
  return blob;
}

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
  // The header of 26 bytes and eight entries of 12 end at 122, where the Finder info starts. The
  // blob must have its full length before the copies below.
  blob.resize(kSambaMetadataLength, 0);
  std::memcpy(blob.data() + 122, finder_info, 32);
  encode_file_dates(dates, blob.data() + 354);
  return blob;
}

}  // namespace kestrix::server
