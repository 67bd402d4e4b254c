/*
 * Packs ServerFields into a fixed-length record and reads it back, both sides using the same
 * hand-set offsets. A magic number and a version guard the layout, so moving a field needs a new
 * version. Byte 7 belongs to no field: it is written as zero and ignored on reading.
 */
#include "platform/server/storage/server_fields.h"

#include "platform/server/storage/appledouble_layout.h"

namespace kestrix::server {
namespace {

constexpr uint32_t kMagic = 0x4B585346;  // "KXSF"
constexpr uint8_t kVersion = 1;

uint64_t get64(const uint8_t* p) {
  // The high word comes first: 0x0000000100000002 is stored as the word 1, then the word 2.
  return (uint64_t{ad_get32(p)} << 32) | ad_get32(p + 4);
}
void put64(uint8_t* p, uint64_t v) {
  ad_put32(p, static_cast<uint32_t>(v >> 32));
  ad_put32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace

bool parse_server_fields(const uint8_t* b, size_t length, ServerFields* out) {
  // A longer record is accepted and its extra bytes ignored; the length is tested before any byte
  // is read.
  if (length < kServerFieldsLength || ad_get32(b) != kMagic || b[4] != kVersion) return false;
  ServerFields f;
  f.flags = b[5];
  f.extended_attributes = b[6];
  f.owner = ad_get32(b + 8);
  f.archived_at = ad_get32(b + 12);
  // The cast through unsigned keeps the bit pattern, so negative times survive the round trip.
  f.data_mtime_ns = static_cast<int64_t>(get64(b + 16));
  f.data_length = get64(b + 24);
  f.resource_length = get64(b + 32);
  f.sidecar_mtime_ns = static_cast<int64_t>(get64(b + 40));
  *out = f;
  return true;
}

std::vector<uint8_t> encode_server_fields(const ServerFields& f) {
  std::vector<uint8_t> out(kServerFieldsLength, 0);
  uint8_t* b = out.data();
  ad_put32(b, kMagic);
  b[4] = kVersion;
  b[5] = f.flags;
  b[6] = f.extended_attributes;
  ad_put32(b + 8, f.owner);
  ad_put32(b + 12, f.archived_at);
  put64(b + 16, static_cast<uint64_t>(f.data_mtime_ns));
  put64(b + 24, f.data_length);
  put64(b + 32, f.resource_length);
  put64(b + 40, static_cast<uint64_t>(f.sidecar_mtime_ns));
  return out;
}

}  // namespace kestrix::server
