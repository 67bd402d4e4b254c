// The "._NAME" file beside host file NAME: an AppleDouble container that
// holds the resource fork.
//
// Samba (fruit:resource = file) writes and accepts exactly one layout, which
// this server writes too: filler "Netatalk" and eight blanks, two entries,
// the resource fork (2) listed first and placed last at 52h, and a 32-byte
// Finder info entry (9) at 32h, all zero (the Finder info lives in the
// metadata attribute). Other layouts are read as they are: macOS's (a longer
// Finder info entry with an "ATTR" block of extended attributes, and the
// 286-byte placeholder resource fork that reads as empty), the layout of
// earlier versions of this server (a private entry CB585452h with the server
// fields), and on volumes without user extended attributes this server's own
// layout with the Finder info, the file dates, the DOS attributes and the
// server fields as entries of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/macstore/appledouble_layout.h"
#include "platform/macstore/dos_attrib.h"
#include "platform/macstore/netatalk_metadata.h"
#include "platform/macstore/server_fields.h"

namespace kestrix::server {

constexpr uint32_t kLegacyFieldsEntryId = 0xCB585452;  // "KXTR", high bit set
constexpr uint32_t kDosAttribEntryId = 0xCB584441;     // "KXDA", high bit set
constexpr size_t kSambaSidecarHeadLength = 0x52;       // resource fork starts here
constexpr size_t kSambaSidecarResourceEntryIndex = 0;  // the table's first entry
constexpr size_t kPlaceholderResourceLength = 286;

// The server fields of a sidecar written by earlier versions of this server.
struct LegacyFields {
  static constexpr uint8_t kAttributesSet = 0x01;
  static constexpr uint8_t kForkWritten = 0x02;
  static constexpr uint8_t kHasCreationDate = 0x04;
  uint8_t flags = 0;
  uint8_t attributes = 0;
  uint8_t extended_attributes = 0;
  uint32_t owner = 1;
  uint16_t creation_date = 0;  // packed
  uint32_t archived_at = 0;    // packed
  int64_t data_mtime_ns = 0;
  uint32_t data_length = 0;
  uint32_t resource_length = 0;
};

struct ResourceSidecar {
  AdLayout layout;
  int resource_index = -1;  // index in layout.entries, -1: no resource fork entry
  uint64_t resource_offset = 0;
  uint64_t resource_length = 0;  // 0 for the placeholder
  bool placeholder = false;      // macOS's blank resource map
  // A Finder info entry holding more than zeros, in a layout whose Finder
  // info counts (in Samba's own the attribute holds it).
  bool has_finder_info = false;
  uint8_t finder_info[32] = {};
  bool has_attr_block = false;  // macOS's extended attributes after the Finder info
  bool has_dates = false;
  FileDates dates;
  bool has_legacy_fields = false;
  LegacyFields legacy;
  bool has_dos_attrib = false;
  DosAttrib dos_attrib;
  bool has_server_fields = false;
  ServerFields server_fields;
  bool has_real_name = false;
  std::string real_name;  // Mac Roman

  // The resource fork's bytes end the file, so it can grow in place.
  bool resource_at_end() const {
    return resource_index >= 0 &&
           resource_offset + layout.entries[resource_index].length == layout.size;
  }
  // A layout Samba reads: two entries, the resource fork and a 32-byte
  // Finder info.
  bool samba_layout() const;
  // macOS wrote it (filler "Mac OS X"): Samba converts such a file to its own
  // layout before it writes, and so does this server.
  bool written_by_macos() const;
};

// Reads `count` bytes at `offset` of the file; false on an I/O error.
using SidecarReader = std::function<bool(void* out, size_t count, uint64_t offset)>;

enum class SidecarParse { kValid, kDamaged, kUnreadable };

// Parses a "._" file of `size` bytes whose first `available` bytes are at
// `first`; further bytes are fetched through `read`. kDamaged for a file that
// is no valid container, kUnreadable when a read failed.
SidecarParse parse_resource_sidecar(const uint8_t* first, size_t available, uint64_t size,
                                    const SidecarReader& read, ResourceSidecar* out);

// The head of a "._" file in Samba's layout for a resource fork of that length.
std::vector<uint8_t> samba_sidecar_head(uint32_t resource_length);
// A new "._" file in Samba's layout with an empty resource fork, as parsed.
ResourceSidecar new_samba_sidecar();
// A "._" file whose resource fork ends it, after writes of the fork that
// keep its recorded length as they go: the length follows the file's size.
void follow_resource_to_size(ResourceSidecar* s, uint64_t size);

// The extended attributes in macOS's "ATTR" block of a Finder info entry
// (entry bytes as read, at `entry_offset` in the file): names and values.
// false when the block is malformed.
bool parse_attr_block(const std::vector<uint8_t>& entry, uint32_t entry_offset,
                      const SidecarReader& read,
                      std::vector<std::pair<std::string, std::vector<uint8_t>>>* attributes);

bool is_placeholder_resource(const uint8_t* bytes, size_t length);

// "dir/name" -> "dir/._name".
std::string sidecar_path_for(const std::string& dir, const std::string& host_name);

}  // namespace kestrix::server
