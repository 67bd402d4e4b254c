// The Finder info and file dates as Netatalk and Samba keep them: an
// AppleDouble container in the extended attribute user.org.netatalk.Metadata.
//
// Samba writes it 402 bytes long with eight entries: comment (4) at 154,
// length 0, with room to 354; file dates (8) at 354, 16 bytes; Finder info
// (9) at 122, 32 bytes; AFP file info (14) at 370, 4 bytes; and four of
// Netatalk's private entries of length 0 after it, with room for 8, 8, 8
// and 4 bytes. Samba takes no other layout: it deletes a blob of another
// size, number of entries or entry it does not know. Any valid layout is
// read; a rewrite keeps every entry and byte it does not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/host_time.h"
#include "platform/macstore/appledouble_layout.h"

namespace kestrix::server {

constexpr char kMetadataAttribute[] = "user.org.netatalk.Metadata";
constexpr size_t kSambaMetadataLength = 402;

// The file dates entry: creation, modification, backup, access, as signed
// big-endian seconds from 2000-01-01 00:00:00 UTC; kNoAppleDate (80000000h)
// is "never".
struct FileDates {
  int32_t created = kNoAppleDate;
  int32_t modified = kNoAppleDate;
  int32_t backup = kNoAppleDate;
  int32_t accessed = kNoAppleDate;
};

struct NetatalkMetadata {
  std::vector<uint8_t> blob;  // as read
  AdLayout layout;
  bool has_finder_info = false;  // an entry 9 of at least 32 bytes
  uint8_t finder_info[32] = {};
  bool has_dates = false;  // an entry 8 of at least 16 bytes
  FileDates dates;
};

// false for a blob that is no valid container.
bool parse_netatalk_metadata(const std::vector<uint8_t>& blob, NetatalkMetadata* out);

// A blob Samba reads as it is.
bool is_samba_metadata(const NetatalkMetadata& metadata);

// The blob with new Finder info and/or dates (nullptr: left as they are),
// written in place where the entries are long enough. A blob without room
// for them is remade in Samba's layout, with the entries Samba knows carried
// over.
std::vector<uint8_t> metadata_with(const NetatalkMetadata& old, const uint8_t* finder_info,
                                   const FileDates* dates);

// A new blob in Samba's 402-byte layout.
std::vector<uint8_t> new_netatalk_metadata(const uint8_t finder_info[32], const FileDates& dates);

// Dates entry bytes <-> FileDates.
FileDates decode_file_dates(const uint8_t bytes[16]);
void encode_file_dates(const FileDates& dates, uint8_t bytes[16]);

}  // namespace kestrix::server
