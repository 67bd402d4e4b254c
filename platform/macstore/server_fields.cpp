/*
 * Converts the server's private fields to and from a fixed big-endian record, with the same byte
 * offsets in both directions, so a change to one function needs the same change in the other.
 */
#include "platform/macstore/server_fields.h"

#include "platform/macstore/appledouble_layout.h"

namespace kestrix::server {
namespace {

constexpr uint32_t kMagic = 0x4B585346;  // "KXSF"
constexpr uint8_t kVersion = 1;

}  // namespace

bool parse_server_fields(const uint8_t* b, size_t length, ServerFields* out) {
  // The length is tested first, before a byte is read; longer input is accepted and its tail
  // ignored. A refusal leaves *out untouched.
  if (length < kServerFieldsLength || load_be32(b) != kMagic || b[4] != kVersion) return false;
  ServerFields f;
  f.flags = b[5];
  f.extended_attributes = b[6];
  f.owner = load_be32(b + 8);
  f.archived_at = load_be32(b + 12);
  f.data_mtime_ns = static_cast<int64_t>(load_be64(b + 16));
  f.data_length = load_be64(b + 24);
  f.resource_length = load_be64(b + 32);
  f.sidecar_mtime_ns = static_cast<int64_t>(load_be64(b + 40));
  *out = f;
  return true;
}

std::vector<uint8_t> encode_server_fields(const ServerFields& f) {
  // Zero filling supplies byte 7, which is not set below.
  std::vector<uint8_t> out(kServerFieldsLength, 0);
  uint8_t* b = out.data();
  store_be32(b, kMagic);
  b[4] = kVersion;
  b[5] = f.flags;
  b[6] = f.extended_attributes;
  store_be32(b + 8, f.owner);
  store_be32(b + 12, f.archived_at);
  store_be64(b + 16, static_cast<uint64_t>(f.data_mtime_ns));
  store_be64(b + 24, f.data_length);
  store_be64(b + 32, f.resource_length);
  store_be64(b + 40, static_cast<uint64_t>(f.sidecar_mtime_ns));
  return out;
}

}  // namespace kestrix::server
