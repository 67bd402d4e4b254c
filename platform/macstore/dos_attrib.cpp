#include "platform/macstore/dos_attrib.h"

#include <cstring>

#include "platform/base/byte_order.h"

namespace kestrix::server {
namespace {

constexpr uint32_t kValidAttributes = 0x01;
constexpr uint32_t kValidCreateTime = 0x10;
// NTTIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochNt = 116444736000000000ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr size_t kMaxText = 16;

uint8_t* put_le(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

size_t align(size_t at, size_t to) {
  return (at + to - 1) / to * to;
}

// The text that leads every form: empty, or "0x" and the attributes in hex
// (what older versions stored alone). false when it is something else.
bool parse_hex_text(const std::vector<uint8_t>& blob, size_t end, uint32_t* value) {
  if (end < 3 || blob[0] != '0' || (blob[1] != 'x' && blob[1] != 'X')) return false;
  uint32_t v = 0;
  for (size_t i = 2; i < end; ++i) {
    const uint8_t c = blob[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0 || v > 0x0FFFFFFF) return false;
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

// The fields of an NDR form after the text; false for an unknown version.
bool parse_versioned(const std::vector<uint8_t>& blob, size_t at, uint32_t* valid,
                     DosAttrib* value) {
  if (at + 4 > blob.size()) return false;
  const uint16_t version = load_le16(blob.data() + at);
  if (load_le16(blob.data() + at + 2) != version) return false;
  const size_t info = align(at + 4, 4);
  if (info > blob.size()) return false;
  const uint8_t* p = blob.data() + info;
  const size_t left = blob.size() - info;
  switch (version) {
    case 5:  // valid flags, attributes, creation time
      if (left < 16) return false;
      value->create_time = load_le64(p + 8);
      break;
    case 4:  // valid flags, attributes, itime, creation time
      if (left < 24) return false;
      value->create_time = load_le64(p + 16);
      break;
    case 3: {  // valid flags, attributes, EA size, size, allocation size, creation, change
      const size_t sizes = align(info + 12, 8);
      if (blob.size() < sizes + 32) return false;
      value->create_time = load_le64(blob.data() + sizes + 16);
      break;
    }
    default:
      return false;
  }
  *valid = load_le32(p);
  value->attributes = load_le32(p + 4);
  return true;
}

}  // namespace

// NDR with natural alignment: a NUL-terminated text, the version and the
// union's level (16 bits each, at a multiple of 2), then at the next
// multiple of 4 the fields of the version (64-bit sizes at a multiple of 8).
bool parse_dos_attrib(const std::vector<uint8_t>& blob, DosAttrib* out) {
  size_t text_end = 0;
  while (text_end < blob.size() && text_end < kMaxText && blob[text_end] != 0) ++text_end;
  if (text_end >= blob.size() || blob[text_end] != 0) return false;
  uint32_t hex_value = 0;
  const bool has_hex = parse_hex_text(blob, text_end, &hex_value);
  if (text_end > 0 && !has_hex) return false;
  DosAttrib value;
  uint32_t valid = 0;
  if (!parse_versioned(blob, align(text_end + 1, 2), &valid, &value)) {
    if (!has_hex) return false;
    // The text alone: the attributes, no creation time.
    *out = DosAttrib{};
    out->has_attributes = true;
    out->attributes = hex_value;
    return true;
  }
  value.has_attributes = (valid & kValidAttributes) != 0;
  value.has_create_time = (valid & kValidCreateTime) != 0 && value.create_time != 0;
  if (!value.has_attributes) value.attributes = 0;
  *out = value;
  return true;
}

void encode_dos_attrib(const DosAttrib& value, uint8_t out[kDosAttribSize]) {
  uint8_t* at = out;
  at = put_le(at, 0, 2);  // the empty text and its alignment
  at = put_le(at, 5, 2);
  at = put_le(at, 5, 2);
  at = put_le(at, 0, 2);
  uint32_t valid = 0;
  if (value.has_attributes) valid |= kValidAttributes;
  if (value.has_create_time) valid |= kValidCreateTime;
  at = put_le(at, valid, 4);
  at = put_le(at, value.has_attributes ? value.attributes : 0, 4);
  put_le(at, value.has_create_time ? value.create_time : 0, 8);
}

std::vector<uint8_t> encode_dos_attrib(const DosAttrib& value) {
  uint8_t bytes[kDosAttribSize];
  encode_dos_attrib(value, bytes);
  return std::vector<uint8_t>(bytes, bytes + kDosAttribSize);
}

bool is_encoded_dos_attrib(const std::vector<uint8_t>& blob, const DosAttrib& value) {
  if (blob.size() != kDosAttribSize) return false;
  uint8_t bytes[kDosAttribSize];
  encode_dos_attrib(value, bytes);
  return std::memcmp(bytes, blob.data(), kDosAttribSize) == 0;
}

uint64_t nttime_from_unix(time_t t) {
  const int64_t ticks = static_cast<int64_t>(t) * static_cast<int64_t>(kTicksPerSecond);
  return kUnixEpochNt + static_cast<uint64_t>(ticks);
}

time_t unix_from_nttime(uint64_t nt) {
  const int64_t ticks = static_cast<int64_t>(nt - kUnixEpochNt);
  // Toward minus infinity, so that a time before 1970 keeps its second.
  int64_t seconds = ticks / static_cast<int64_t>(kTicksPerSecond);
  if (ticks % static_cast<int64_t>(kTicksPerSecond) < 0) --seconds;
  return static_cast<time_t>(seconds);
}

}  // namespace kestrix::server
