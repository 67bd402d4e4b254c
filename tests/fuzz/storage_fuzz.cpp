// Fuzz target: the readers and writers of the Macintosh storage blobs a host
// keeps for a file (AppleDouble containers, Netatalk metadata, AfpInfo,
// DOSATTRIB, the server fields, the "._" file and macOS's ATTR block).
//
// Input: byte 0 chooses the reader (its value modulo 7, see kReaders), byte 1
// is that reader's knob, the rest is the blob.
//
// Properties:
// - container: a layout parse_appledouble accepts has no two entries sharing
//   bytes and no empty entry strictly inside another (checked pairwise here,
//   not as the parser checks it), every entry inside the container, no bytes
//   in the header or table, ids unique and not 0; its head written again is
//   the input's head;
// - Netatalk metadata: what metadata_with writes parses again, holds the new
//   Finder info and dates (or the old ones where none were given), and every
//   entry it did not change keeps its length and bytes;
// - AfpInfo: what afp_info_with writes parses to the new Finder info, with
//   every other byte kept;
// - DOSATTRIB and server fields: what parses is encoded to a blob that
//   parses to the same value (the server fields to the same 48 bytes);
// - "._" file: a valid parse holds a layout with the container properties,
//   and parsing with only the first piece in memory and the rest read gives
//   exactly what parsing the whole file in memory gives;
// - ATTR block: the names it gives are not empty and hold no NUL, and the
//   values take no more bytes than the file holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_platform.h"
#include "platform/macstore/afp_info.h"
#include "platform/macstore/appledouble_layout.h"
#include "platform/macstore/dos_attrib.h"
#include "platform/macstore/netatalk_metadata.h"
#include "platform/macstore/resource_sidecar.h"
#include "platform/macstore/server_fields.h"

using namespace kestrix::server;

namespace {

using Blob = std::vector<uint8_t>;

std::string entry_text(const AdEntry& e) {
  return "id " + std::to_string(e.id) + " at " + std::to_string(e.offset) + ", " +
         std::to_string(e.length) + " bytes";
}

void check_layout(const AdLayout& layout) {
  const auto& entries = layout.entries;
  if (entries.size() > kMaxAppleDoubleEntries) fuzz::broken("at most 1024 entries", "");
  for (size_t i = 0; i < entries.size(); ++i) {
    const AdEntry& a = entries[i];
    if (a.id == 0) fuzz::broken("no entry has id 0", entry_text(a));
    if (a.end() > layout.size) fuzz::broken("entries lie inside the container", entry_text(a));
    if (a.length > 0 && a.offset < layout.table_end()) {
      fuzz::broken("no entry has bytes in the header or table", entry_text(a));
    }
    for (size_t j = i + 1; j < entries.size(); ++j) {
      const AdEntry& b = entries[j];
      const std::string both = entry_text(a) + " and " + entry_text(b);
      if (a.id == b.id) fuzz::broken("ids are unique", both);
      if (a.length > 0 && b.length > 0 && a.offset < b.end() && b.offset < a.end()) {
        fuzz::broken("no two entries share bytes", both);
      }
      const auto strictly_inside = [](const AdEntry& empty, const AdEntry& full) {
        return empty.length == 0 && full.length > 0 && empty.offset > full.offset &&
               empty.offset < full.end();
      };
      if (strictly_inside(a, b) || strictly_inside(b, a)) {
        fuzz::broken("no empty entry lies strictly inside another", both);
      }
    }
  }
}

void container(uint8_t knob, const Blob& blob) {
  // The knob claims a container longer than the bytes at hand (as the first
  // piece of a longer file).
  const uint64_t size = blob.size() + uint64_t{knob} * 64;
  AdLayout layout;
  if (!parse_appledouble(blob.data(), blob.size(), size, &layout)) return;
  check_layout(layout);
  if (layout.size != size) fuzz::broken("the layout keeps the container's size", "");
  const Blob head = appledouble_head(layout.filler, layout.entries);
  if (head.size() > blob.size() || std::memcmp(head.data(), blob.data(), head.size()) != 0) {
    fuzz::broken("a layout's head written again is the container's head", "");
  }
}

// Where an entry's bytes are in a blob, or empty when the entry is absent.
Blob entry_bytes(const Blob& blob, const AdLayout& layout, uint32_t id) {
  const AdEntry* e = layout.find(id);
  if (e == nullptr) return {};
  return Blob(blob.begin() + e->offset, blob.begin() + e->offset + e->length);
}

// The entries Samba's metadata blob holds and how many bytes each may hold:
// a blob remade in Samba's layout keeps these, when they fit, and no other
// (0 for an entry Samba does not keep).
size_t samba_room(uint32_t id) {
  static const std::pair<uint32_t, size_t> kRoom[] = {{entry_id::kComment, 200},
                                                      {entry_id::kFileDates, 16},
                                                      {entry_id::kFinderInfo, 32},
                                                      {entry_id::kAfpFileInfo, 4},
                                                      {0x80444556, 8},
                                                      {0x80494E4F, 8},
                                                      {0x8053594E, 8},
                                                      {0x8053567E, 4}};
  for (const auto& [entry, room] : kRoom) {
    if (entry == id) return room;
  }
  return 0;
}

void netatalk_metadata(uint8_t knob, const Blob& blob) {
  NetatalkMetadata old;
  if (!parse_netatalk_metadata(blob, &old)) return;
  check_layout(old.layout);
  uint8_t finder_info[32];
  for (int i = 0; i < 32; ++i) finder_info[i] = static_cast<uint8_t>(knob * 31 + i);
  FileDates dates{int32_t{knob} * 1000, -1, kestrix::kNoAppleDate, 86400};
  const bool new_finder = (knob & 1) != 0;
  const bool new_dates = (knob & 2) != 0;

  const Blob written =
      metadata_with(old, new_finder ? finder_info : nullptr, new_dates ? &dates : nullptr);
  NetatalkMetadata again;
  if (!parse_netatalk_metadata(written, &again)) {
    fuzz::broken("what metadata_with writes parses again", fuzz::quoted(written.data(), 64));
  }
  check_layout(again.layout);
  if (new_finder || old.has_finder_info) {
    const uint8_t* expected = new_finder ? finder_info : old.finder_info;
    if (!again.has_finder_info || std::memcmp(again.finder_info, expected, 32) != 0) {
      fuzz::broken("the written blob holds the new (or the old) Finder info", "");
    }
  }
  if (new_dates || old.has_dates) {
    const FileDates& d = new_dates ? dates : old.dates;
    const FileDates& g = again.dates;
    if (!again.has_dates || g.created != d.created || g.modified != d.modified ||
        g.backup != d.backup || g.accessed != d.accessed) {
      fuzz::broken("the written blob holds the new (or the old) dates", "");
    }
  }
  if (std::memcmp(again.layout.filler, old.layout.filler, 16) != 0) {
    fuzz::broken("the filler is kept", "");
  }
  const AdEntry* old_finder = old.layout.find(entry_id::kFinderInfo);
  const AdEntry* old_dated = old.layout.find(entry_id::kFileDates);
  const bool in_place = (!new_finder || (old_finder != nullptr && old_finder->length >= 32)) &&
                        (!new_dates || (old_dated != nullptr && old_dated->length >= 16));
  if (!in_place && (written.size() != 402 || again.layout.entries.size() != 8)) {
    fuzz::broken("a blob without room for what is written is remade in Samba's layout", "");
  }
  for (const AdEntry& e : old.layout.entries) {
    if (!in_place && (samba_room(e.id) == 0 || e.length > samba_room(e.id))) continue;
    // Dates or Finder info too short to read are absent to the reader, and written anew.
    const bool unread = (e.id == entry_id::kFileDates && e.length < 16) ||
                        (e.id == entry_id::kFinderInfo && e.length < 32);
    if (!in_place && unread) continue;  // Samba keeps no such entry
    const bool finder = new_finder && e.id == entry_id::kFinderInfo;
    const bool dated = new_dates && e.id == entry_id::kFileDates;
    if (finder || dated) {
      // Written in place when long enough: the bytes after what was written stay.
      const size_t written_length = finder ? 32 : 16;
      const Blob before = entry_bytes(blob, old.layout, e.id);
      const Blob after = entry_bytes(written, again.layout, e.id);
      if (before.size() >= written_length &&
          (after.size() != before.size() ||
           !std::equal(before.begin() + written_length, before.end(),
                       after.begin() + written_length))) {
        fuzz::broken("an entry written in place keeps its bytes after the new ones", entry_text(e));
      }
      continue;
    }
    const AdEntry* now = again.layout.find(e.id);
    const Blob before = entry_bytes(blob, old.layout, e.id);
    Blob after = entry_bytes(written, again.layout, e.id);
    // A remade blob gives the entries of fixed length in Samba's layout (the
    // dates, for one) their full length: the old bytes lead.
    if (!in_place && after.size() > before.size()) after.resize(before.size());
    if (now == nullptr || (in_place && now->length != e.length) || after != before) {
      fuzz::broken("every entry metadata_with did not change keeps its bytes", entry_text(e));
    }
  }
}

void afp_info(uint8_t knob, const Blob& blob) {
  uint8_t old_finder[32];
  if (!parse_afp_info(blob, old_finder)) return;
  uint8_t finder_info[32];
  for (int i = 0; i < 32; ++i) finder_info[i] = static_cast<uint8_t>(knob + 7 * i);
  const Blob written = afp_info_with(blob, finder_info);
  uint8_t got[32];
  if (!parse_afp_info(written, got) || std::memcmp(got, finder_info, 32) != 0) {
    fuzz::broken("what afp_info_with writes parses to the new Finder info", "");
  }
  if (written.size() != blob.size()) fuzz::broken("afp_info_with keeps the length", "");
  for (size_t i = 0; i < blob.size(); ++i) {
    const bool finder = i >= kAfpInfoFinderAt && i < kAfpInfoFinderAt + 32;
    if (!finder && written[i] != blob[i]) {
      fuzz::broken("afp_info_with keeps every byte but the Finder info", std::to_string(i));
    }
  }
}

bool same_dos_attrib(const DosAttrib& a, const DosAttrib& b) {
  return a.has_attributes == b.has_attributes && a.attributes == b.attributes &&
         a.has_create_time == b.has_create_time &&
         (!a.has_create_time || a.create_time == b.create_time);
}

void dos_attrib(uint8_t, const Blob& blob) {
  DosAttrib value;
  if (!parse_dos_attrib(blob, &value)) return;
  DosAttrib again;
  if (!parse_dos_attrib(encode_dos_attrib(value), &again) || !same_dos_attrib(value, again)) {
    fuzz::broken("what parse_dos_attrib gives is encoded to a blob that parses to it",
                 fuzz::quoted(blob.data(), blob.size()));
  }
}

void server_fields(uint8_t, const Blob& blob) {
  ServerFields fields;
  if (!parse_server_fields(blob.data(), blob.size(), &fields)) return;
  Blob expected(blob.begin(), blob.begin() + kServerFieldsLength);
  expected[7] = 0;  // the zero byte after the extended attributes is not kept
  const Blob encoded = encode_server_fields(fields);
  if (encoded != expected) fuzz::broken("server fields encode to the bytes they came from", "");
  ServerFields again;
  if (!parse_server_fields(encoded.data(), encoded.size(), &again) ||
      encode_server_fields(again) != encoded) {
    fuzz::broken("encoded server fields parse to the same fields", "");
  }
}

bool same_sidecar(const ResourceSidecar& a, const ResourceSidecar& b) {
  if (a.layout.size != b.layout.size || a.layout.entries.size() != b.layout.entries.size() ||
      std::memcmp(a.layout.filler, b.layout.filler, 16) != 0) {
    return false;
  }
  for (size_t i = 0; i < a.layout.entries.size(); ++i) {
    const AdEntry& x = a.layout.entries[i];
    const AdEntry& y = b.layout.entries[i];
    if (x.id != y.id || x.offset != y.offset || x.length != y.length) return false;
  }
  const auto same_dates = [](const FileDates& x, const FileDates& y) {
    return x.created == y.created && x.modified == y.modified && x.backup == y.backup &&
           x.accessed == y.accessed;
  };
  const LegacyFields& l = a.legacy;
  const LegacyFields& m = b.legacy;
  const ServerFields& f = a.server_fields;
  const ServerFields& g = b.server_fields;
  return a.resource_index == b.resource_index && a.resource_offset == b.resource_offset &&
         a.resource_length == b.resource_length && a.placeholder == b.placeholder &&
         a.has_finder_info == b.has_finder_info &&
         std::memcmp(a.finder_info, b.finder_info, 32) == 0 &&
         a.has_attr_block == b.has_attr_block && a.has_dates == b.has_dates &&
         same_dates(a.dates, b.dates) && a.has_legacy_fields == b.has_legacy_fields &&
         l.flags == m.flags && l.attributes == m.attributes &&
         l.extended_attributes == m.extended_attributes && l.owner == m.owner &&
         l.creation_date == m.creation_date && l.archived_at == m.archived_at &&
         l.data_mtime_ns == m.data_mtime_ns && l.data_length == m.data_length &&
         l.resource_length == m.resource_length && a.has_dos_attrib == b.has_dos_attrib &&
         same_dos_attrib(a.dos_attrib, b.dos_attrib) &&
         a.has_server_fields == b.has_server_fields && f.flags == g.flags &&
         f.extended_attributes == g.extended_attributes && f.owner == g.owner &&
         f.archived_at == g.archived_at && f.data_mtime_ns == g.data_mtime_ns &&
         f.data_length == g.data_length && f.resource_length == g.resource_length &&
         f.sidecar_mtime_ns == g.sidecar_mtime_ns && a.has_real_name == b.has_real_name &&
         a.real_name == b.real_name;
}

// Reads from the blob as from the file, as the server's reader does: a read
// past the end fails.
SidecarReader reader_over(const Blob& blob) {
  return [&blob](void* out, size_t count, uint64_t offset) {
    if (offset > blob.size() || count > blob.size() - offset) return false;
    if (count > 0) std::memcpy(out, blob.data() + offset, count);
    return true;
  };
}

void resource_sidecar(uint8_t knob, const Blob& blob) {
  const SidecarReader read = reader_over(blob);
  ResourceSidecar whole;
  const SidecarParse in_memory =
      parse_resource_sidecar(blob.data(), blob.size(), blob.size(), read, &whole);
  if (in_memory == SidecarParse::kValid) {
    check_layout(whole.layout);
    if (whole.resource_index >= static_cast<int>(whole.layout.entries.size())) {
      fuzz::broken("the resource entry is an entry of the layout", "");
    }
    if (whole.real_name.size() > 255) fuzz::broken("a real name has at most 255 bytes", "");
  }
  // The first piece as the server reads it: at least the header, up to the
  // whole file.
  const size_t first = std::min(blob.size(), kAppleDoubleHeaderLength + size_t{knob} * 4);
  ResourceSidecar piece;
  const SidecarParse in_pieces =
      parse_resource_sidecar(blob.data(), first, blob.size(), read, &piece);
  if (in_pieces != in_memory ||
      (in_memory == SidecarParse::kValid && !same_sidecar(whole, piece))) {
    fuzz::broken("a \"._\" file parses the same from a first piece and reads as from memory",
                 "first piece of " + std::to_string(first) + " of " + std::to_string(blob.size()) +
                     " bytes");
  }
}

void attr_block(uint8_t knob, const Blob& blob) {
  // The entry is the blob from the knob's offset on; the file is the whole blob.
  const size_t at = std::min<size_t>(blob.size(), knob);
  const Blob entry(blob.begin() + at, blob.end());
  std::vector<std::pair<std::string, Blob>> attributes;
  if (!parse_attr_block(entry, static_cast<uint32_t>(at), reader_over(blob), &attributes)) return;
  uint64_t value_bytes = 0;
  for (const auto& [name, value] : attributes) {
    if (name.empty() || name.find('\0') != std::string::npos) {
      fuzz::broken("ATTR names are not empty and hold no NUL", fuzz::quoted(name));
    }
    value_bytes += value.size();
  }
  // Known: values may overlap, so that a file of n bytes holds about n / 12
  // values of n bytes each (crashes/storage/attr-block-overlapping-values).
  if (value_bytes > blob.size() && !fuzz::skip_known_finding()) {
    fuzz::broken("the ATTR values take no more bytes than the file holds (none read twice)",
                 std::to_string(attributes.size()) + " values of " + std::to_string(value_bytes) +
                     " bytes from a file of " + std::to_string(blob.size()));
  }
}

using Reader = void (*)(uint8_t knob, const Blob& blob);
constexpr Reader kReaders[] = {container,     netatalk_metadata, afp_info,  dos_attrib,
                               server_fields, resource_sidecar,  attr_block};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Blob blob(data + 2, data + size);
  kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])](data[1], blob);
  return 0;
}
