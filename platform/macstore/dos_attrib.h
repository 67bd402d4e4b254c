// DOS attributes and the creation time as Samba keeps them: the extended
// attribute user.DOSATTRIB in NDR encoding, so that Samba's clients and this
// server see the same attributes, archive bit included.
//
// Samba writes version 5, 24 bytes, little-endian: an empty text (a NUL and
// a byte of alignment), the version (5), the version again as the union's
// level, two bytes of alignment, then the valid flags (01h attributes, 10h
// creation time), the attributes (32 bits) and the creation time as NTTIME
// (100 ns since 1601-01-01 UTC, 64 bits). Versions 3 and 4, and the text
// "0x" with the attributes in hex that older versions stored alone, are
// read too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace kestrix::server {

constexpr char kDosAttribAttribute[] = "user.DOSATTRIB";

struct DosAttrib {
  bool has_attributes = false;
  uint32_t attributes = 0;
  bool has_create_time = false;
  uint64_t create_time = 0;  // NTTIME
};

// false for a blob of no known form.
bool parse_dos_attrib(const std::vector<uint8_t>& blob, DosAttrib* out);
// A version 5 blob.
constexpr size_t kDosAttribSize = 24;
void encode_dos_attrib(const DosAttrib& value, uint8_t out[kDosAttribSize]);
std::vector<uint8_t> encode_dos_attrib(const DosAttrib& value);
// The blob is the version 5 blob of the value, byte for byte.
bool is_encoded_dos_attrib(const std::vector<uint8_t>& blob, const DosAttrib& value);

// NTTIME <-> host time (whole seconds; NTTIME 0 is no time).
uint64_t nttime_from_unix(time_t t);
time_t unix_from_nttime(uint64_t nt);

}  // namespace kestrix::server
