/*
 * Reads the AppleDouble "._" file into a ResourceSidecar and builds the head of a new one.
 * parse_resource_sidecar works from the first piece the caller has read and goes to the reader
 * callback for what lies beyond it, then sorts the entries by id into optional parts, each with
 * its own flag. Entries that are too short, too long or of an unknown form are passed over, so
 * that one odd entry does not cost the resource fork; a failed read ends the parse. Extended
 * attributes are left to parse_attr_block, which takes the Finder info entry's bytes and fetches
 * the values from the file.
 */
#include "platform/macstore/resource_sidecar.h"

#include <cstring>

namespace kestrix::server {
namespace {

constexpr char kPlaceholderText[] = "This resource fork intentionally left blank";
constexpr char kSambaFiller[16] = {'N', 'e', 't', 'a', 't', 'a', 'l', 'k',
                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr char kMacOsFiller[16] = {'M', 'a', 'c', ' ', 'O', 'S', ' ', 'X',
                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr size_t kLegacyFieldsLength = 32;
constexpr size_t kMaxRealName = 255;

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Needs 32 readable bytes; the caller has checked the length and that byte 0 is 1.
LegacyFields decode_legacy(const uint8_t* in) {
  LegacyFields f;
  f.flags = in[1];
  f.attributes = in[2];
  f.extended_attributes = in[3];
  f.owner = load_be32(in + 4);
  f.creation_date = load_be16(in + 8);
  f.archived_at = load_be32(in + 12);
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  f.data_mtime_ns = static_cast<int64_t>((uint64_t{load_be32(in + 16)} << 32) | load_be32(in + 20));
  f.data_length = load_be32(in + 24);
  f.resource_length = load_be32(in + 28);
  return f;
}

}  // namespace

bool ResourceSidecar::samba_layout() const {
  // What Samba takes: two entries, the resource fork and a 32-byte Finder
  // info, in any order and place; the filler is not looked at.
  if (layout.entries.size() != 2) return false;
  const AdEntry* f = layout.find(entry_id::kFinderInfo);
  return f != nullptr && f->length == 32 && layout.find(entry_id::kResourceFork) != nullptr;
}

bool ResourceSidecar::written_by_macos() const {
  return std::memcmp(layout.filler, kMacOsFiller, 16) == 0;
}

// The length test comes first and guards the comparison, which reads 43 bytes of text from byte 16
// without its closing NUL.
bool is_placeholder_resource(const uint8_t* bytes, size_t length) {
  constexpr size_t kTextAt = 16;
  return length == kPlaceholderResourceLength &&
         std::memcmp(bytes + kTextAt, kPlaceholderText, sizeof kPlaceholderText - 1) == 0;
}

std::string sidecar_path_for(const std::string& dir, const std::string& host_name) {
  std::string path;
  path.reserve(dir.size() + 3 + host_name.size());  // one allocation
  path += dir;
  path += "/._";
  path += host_name;
  return path;
}

SidecarParse parse_resource_sidecar(const uint8_t* first, size_t available, uint64_t size,
                                    const SidecarReader& read, ResourceSidecar* out) {
  ResourceSidecar s;
  if (!parse_appledouble(first, available, size, &s.layout)) {
    // A table longer than the first piece read: fetch it whole and try again.
    if (available >= kAppleDoubleHeaderLength && size > available) {
      const uint64_t table =
          kAppleDoubleHeaderLength + kAppleDoubleEntryLength * uint64_t{load_be16(first + 24)};
      // With 100 bytes at hand and 10 entries, the table ends at 26 + 12 * 10 = 146 and is
      // fetched. If it already fits in the first piece, or runs past the file, more bytes would
      // not help. A 16-bit count keeps the buffer below 800 KB.
      if (table > available && table <= size) {
        std::vector<uint8_t> head(static_cast<size_t>(table));
        if (!read(head.data(), head.size(), 0)) return SidecarParse::kUnreadable;
        if (parse_appledouble(head.data(), head.size(), size, &s.layout)) {
          // Starts over so that fetch can serve entries from the longer piece. The same arguments
          // have just parsed, so this goes one level deep.
          return parse_resource_sidecar(head.data(), head.size(), size, read, out);
        }
      }
    }
    return SidecarParse::kDamaged;
  }
  // Bytes of an entry: from the first piece where they lie in it.
  const auto fetch = [&](void* to, size_t count, uint64_t offset) {
    // An entry that lies partly beyond the first piece is read whole through the callback.
    if (offset + count <= available) {
      // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
      if (count > 0) std::memcpy(to, first + offset, count);
      return true;
    }
    return read(to, count, offset);
  };
  for (size_t i = 0; i < s.layout.entries.size(); ++i) {
    const AdEntry& e = s.layout.entries[i];
    switch (e.id) {
      case entry_id::kResourceFork:
        s.resource_index = static_cast<int>(i);
        s.resource_offset = e.offset;
        s.resource_length = e.length;
        // The fork is looked at only when its length matches, so other forks cost no read here.
        // For a placeholder the table entry keeps its 286 bytes, which resource_at_end still
        // needs.
        if (e.length == kPlaceholderResourceLength) {
          uint8_t fork[kPlaceholderResourceLength];
          if (!fetch(fork, sizeof fork, e.offset)) return SidecarParse::kUnreadable;
          if (is_placeholder_resource(fork, sizeof fork)) {
            s.placeholder = true;
            s.resource_length = 0;
          }
        }
        break;
      case entry_id::kFinderInfo:
        if (e.length >= 32) {
          if (!fetch(s.finder_info, 32, e.offset)) return SidecarParse::kUnreadable;
          s.has_finder_info = !all_zero(s.finder_info, 32);
          // 34 + 4 is where the "ATTR" magic would end; parse_attr_block likewise takes 38 bytes
          // or fewer as no block. The flag tells of the length alone, not of what the bytes hold.
          s.has_attr_block = e.length > 34 + 4;
        }
        break;
      case entry_id::kFileDates:
        if (e.length >= 16) {
          uint8_t d[16];
          if (!fetch(d, 16, e.offset)) return SidecarParse::kUnreadable;
          s.dates = decode_file_dates(d);
          s.has_dates = true;
        }
        break;
      case entry_id::kRealName:
        // A longer name is skipped without failing the parse; an empty one still counts as
        // present.
        if (e.length <= kMaxRealName) {
          s.real_name.resize(e.length);
          if (e.length > 0 && !fetch(s.real_name.data(), e.length, e.offset)) {
            return SidecarParse::kUnreadable;
          }
          s.has_real_name = true;
        }
        break;
      case kLegacyFieldsEntryId:
        if (e.length >= kLegacyFieldsLength) {
          uint8_t p[kLegacyFieldsLength];
          if (!fetch(p, sizeof p, e.offset)) return SidecarParse::kUnreadable;
          if (p[0] == 1) {
            s.legacy = decode_legacy(p);
            s.has_legacy_fields = true;
          }
        }
        break;
      case kDosAttribEntryId:
        // The limit is tested before the buffer is made, and a blob that does not parse leaves the
        // sidecar valid without DOS attributes.
        if (e.length <= 256) {
          std::vector<uint8_t> blob(e.length);
          if (!fetch(blob.data(), blob.size(), e.offset)) return SidecarParse::kUnreadable;
          s.has_dos_attrib = parse_dos_attrib(blob, &s.dos_attrib);
        }
        break;
      case kServerFieldsEntryId:
        if (e.length >= kServerFieldsLength) {
          uint8_t p[kServerFieldsLength];
          if (!fetch(p, sizeof p, e.offset)) return SidecarParse::kUnreadable;
          s.has_server_fields = parse_server_fields(p, sizeof p, &s.server_fields);
        }
        break;
      default:
        break;
    }
  }
  // In Samba's layout the Finder info entry is a stale copy (Samba keeps it
  // in the metadata attribute) unless macOS wrote the file.
  if (s.samba_layout() && !s.written_by_macos()) s.has_finder_info = false;
  *out = std::move(s);
  return SidecarParse::kValid;
}

std::vector<uint8_t> samba_sidecar_head(uint32_t resource_length) {
  uint8_t filler[16];
  std::memcpy(filler, kSambaFiller, 16);
  // Header and two entries take 26 + 24 = 50 bytes (32h), where the Finder info starts; its 32
  // bytes end at 52h, where the fork starts. The resize below supplies them as zeros.
  std::vector<uint8_t> head = appledouble_head(
      filler,
      {{entry_id::kResourceFork, static_cast<uint32_t>(kSambaSidecarHeadLength), resource_length},
       {entry_id::kFinderInfo, 0x32, 32}});
  head.resize(kSambaSidecarHeadLength, 0);
  return head;
}

ResourceSidecar new_samba_sidecar() {
  const std::vector<uint8_t> head = samba_sidecar_head(0);
  ResourceSidecar s;
  // The null reader is not called: the Finder info lies within the head and the fork is empty.
  parse_resource_sidecar(head.data(), head.size(), head.size(), nullptr, &s);
  return s;
}

void follow_resource_to_size(ResourceSidecar* s, uint64_t size) {
  // resource_at_end compares the old length with the old size, so it must be asked before either
  // changes. Entry length and layout.size then move together, which keeps it true for the next
  // call: a fork at 82 in a file of 182 bytes gets length 100.
  if (!s->resource_at_end() || size < s->resource_offset) return;
  s->resource_length = size - s->resource_offset;
  s->layout.entries[static_cast<size_t>(s->resource_index)].length =
      static_cast<uint32_t>(s->resource_length);
  s->layout.size = size;
}

bool parse_attr_block(const std::vector<uint8_t>& entry, uint32_t entry_offset,
                      const SidecarReader& read,
                      std::vector<std::pair<std::string, std::vector<uint8_t>>>* attributes) {
  // "ATTR" at byte 34 of the entry: magic, debug tag, total size, data
  // start, data length, 12 reserved bytes, flags, number of attributes; then
  // per attribute its offset (from the start of the file), length, flags,
  // name length and NUL-terminated name, aligned to 4 bytes of the file.
  constexpr size_t kAttrAt = 34;
  constexpr size_t kAttrHeader = 36;
  // Cleared first, so an entry without a block gives an empty list. After a failure inside the
  // loop it holds the attributes read up to there.
  attributes->clear();
  if (entry.size() < kAttrAt + kAttrHeader || std::memcmp(&entry[kAttrAt], "ATTR", 4) != 0) {
    return entry.size() <= kAttrAt + 4;  // no block at all is fine
  }
  const uint16_t count = load_be16(&entry[kAttrAt + 34]);
  size_t pos = kAttrAt + kAttrHeader;
  for (uint16_t i = 0; i < count; ++i) {
    // The fixed part of an attribute is 11 bytes: offset 4, length 4, flags 2, name length 1.
    if (pos + 11 > entry.size()) return false;
    const uint32_t offset = load_be32(&entry[pos]);
    const uint32_t length = load_be32(&entry[pos + 4]);
    const size_t name_length = entry[pos + 10];
    if (name_length == 0 || pos + 11 + name_length > entry.size()) return false;
    std::string name(reinterpret_cast<const char*>(&entry[pos + 11]), name_length);
    // The recorded length may count the closing NUL; a further NUL inside the name is refused
    // below.
    if (name.back() == '\0') name.pop_back();
    // The 16 MiB limit keeps a damaged length from causing a huge allocation.
    if (name.empty() || name.find('\0') != std::string::npos || length > (1u << 24)) return false;
    std::vector<uint8_t> value(length);
    if (length > 0 && !read(value.data(), length, offset)) return false;
    attributes->emplace_back(std::move(name), std::move(value));
    const size_t end = uint64_t{entry_offset} + pos + 11 + name_length;
    // Rounding is done on the file position, not on the place in the entry. With the entry at 50,
    // pos 70 and a name of 22 bytes, the end is 153, rounded to 156, so the next pos is 106;
    // rounding within the entry would give 104.
    pos = ((end + 3) & ~size_t{3}) - entry_offset;
  }
  return true;
}

}  // namespace kestrix::server
