// The server's fields that neither Samba nor Netatalk keep: the extended
// attributes byte, the owner, the last archive date and the fork stamp that
// tells whether a fork changed since the attributes were last set. One
// private extended attribute (or, where a volume has no user extended
// attributes, one entry of the "._" file).
//
// Layout (48 bytes, big-endian): "KXSF", version 1, flags, extended
// attributes, a zero byte, owner object id, last archive date and time
// (packed), then the stamp: the data fork's modification time in
// nanoseconds, its length, the resource fork's length and the "._" file's
// modification time in nanoseconds (0 where there was none, kNotKept where
// it is not kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrix::server {

constexpr char kServerFieldsAttribute[] = "user.org.kestrix.Server";
constexpr uint32_t kServerFieldsEntryId = 0xCB585346;  // "KXSF", high bit set
constexpr size_t kServerFieldsLength = 48;

struct ServerFields {
  static constexpr uint8_t kAttributesSet = 0x01;  // the attributes were set by this server
  static constexpr uint8_t kForkWritten = 0x02;    // a fork was written since (no DOSATTRIB)
  static constexpr int64_t kNotKept = INT64_MIN;   // sidecar_mtime_ns: not compared
  uint8_t flags = 0;
  uint8_t extended_attributes = 0;
  uint32_t owner = 1;
  uint32_t archived_at = 0;  // PackedDateTime, 0 for never
  int64_t data_mtime_ns = 0;
  uint64_t data_length = 0;
  uint64_t resource_length = 0;
  int64_t sidecar_mtime_ns = 0;
};

// false for a blob of another form or version.
bool parse_server_fields(const uint8_t* bytes, size_t length, ServerFields* out);
std::vector<uint8_t> encode_server_fields(const ServerFields& fields);

}  // namespace kestrix::server
