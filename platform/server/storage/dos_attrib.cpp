/*
 * Converts a file's DOS attributes and creation time between an attribute blob and DosAttrib, and
 * times between NTTIME and Unix seconds. The parser tries the text form first and then binary
 * versions 5 and 4, while the encoder writes version 5 alone. The forms cannot be confused: text
 * starts with the character "0", a binary blob with two zero bytes. Parsers assign their result
 * only on success, so a refused blob leaves the caller's value as it was.
 */
#include "platform/server/storage/dos_attrib.h"

namespace kestrix::server {
namespace {

constexpr uint32_t kValidAttributes = 0x01;
constexpr uint32_t kValidCreateTime = 0x10;
// NTTIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochNt = 116444736000000000ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before its shift: a promoted int would overflow for a top byte of 0x80 or
  // more.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t le64(const uint8_t* p) {
  return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}
void put_le(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The old form: the attributes as text, "0x" and hex digits.
bool parse_hex_form(const std::vector<uint8_t>& blob, DosAttrib* out) {
  if (blob.size() < 3 || blob[0] != '0' || (blob[1] != 'x' && blob[1] != 'X')) return false;
  uint32_t value = 0;
  size_t i = 2;
  // The text ends at the first NUL or at the blob's end; bytes after a NUL are ignored.
  for (; i < blob.size() && blob[i] != 0; ++i) {
    const uint8_t c = blob[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    // Checked before multiplying: 0x0FFFFFFF still has room for one more digit (0xFFFFFFFF),
    // anything larger would lose its top bits.
    if (digit < 0 || value > 0x0FFFFFFF) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (i == 2) return false;
  *out = DosAttrib{};
  out->has_attributes = true;
  out->attributes = value;
  return true;
}

}  // namespace

bool parse_dos_attrib(const std::vector<uint8_t>& blob, DosAttrib* out) {
  if (parse_hex_form(blob, out)) return true;
  if (blob.size() < 8) return false;
  const uint16_t version = le16(blob.data() + 2);
  // The version stands twice and both copies must agree. Bytes 6 and 7 are not looked at.
  if (le16(blob.data()) != 0 || le16(blob.data() + 4) != version) return false;
  const uint8_t* info = blob.data() + 8;
  const size_t length = blob.size() - 8;
  DosAttrib value;
  uint32_t valid = 0;
  if (version == 5 && length >= 16) {  // valid flags, attributes, creation time
    valid = le32(info);
    value.attributes = le32(info + 4);
    value.create_time = le64(info + 8);
  } else if (version == 4 && length >= 24) {  // valid flags, attributes, itime, creation time
    valid = le32(info);
    value.attributes = le32(info + 4);
    // Version 4 has the 8-byte itime at 8, which is skipped, so its creation time stands 8 bytes
    // later than in version 5.
    value.create_time = le64(info + 16);
  } else {
    return false;
  }
  value.has_attributes = (valid & kValidAttributes) != 0;
  // A creation time of zero counts as none, even when its flag is set.
  value.has_create_time = (valid & kValidCreateTime) != 0 && value.create_time != 0;
  if (!value.has_attributes) value.attributes = 0;
  *out = value;
  return true;
}

std::vector<uint8_t> encode_dos_attrib(const DosAttrib& value) {
  std::vector<uint8_t> out;
  // An 8-byte head, then 4 + 4 + 8 bytes of fields: 24 in all, the 16 after the head being what
  // the parser asks of version 5.
  out.reserve(24);
  put_le(&out, 0, 2);
  put_le(&out, 5, 2);
  put_le(&out, 5, 2);
  put_le(&out, 0, 2);
  uint32_t valid = 0;
  if (value.has_attributes) valid |= kValidAttributes;
  if (value.has_create_time) valid |= kValidCreateTime;
  put_le(&out, valid, 4);
  put_le(&out, value.has_attributes ? value.attributes : 0, 4);
  put_le(&out, value.has_create_time ? value.create_time : 0, 8);
  return out;
}

uint64_t nttime_from_unix(time_t t) {
  const int64_t ticks = static_cast<int64_t>(t) * static_cast<int64_t>(kTicksPerSecond);
  // Unsigned wraparound does the subtraction for times before 1970: t = -1 gives
  // 116444735990000000.
  return kUnixEpochNt + static_cast<uint64_t>(ticks);
}

time_t unix_from_nttime(uint64_t nt) {
  const int64_t ticks = static_cast<int64_t>(nt - kUnixEpochNt);
  // Toward minus infinity, so that a time before 1970 keeps its second.
  int64_t seconds = ticks / static_cast<int64_t>(kTicksPerSecond);
  // Division cuts toward zero: -15000000 ticks give -1 with a negative remainder, so the result
  // becomes -2.
  if (ticks % static_cast<int64_t>(kTicksPerSecond) < 0) --seconds;
  return static_cast<time_t>(seconds);
}

}  // namespace kestrix::server
