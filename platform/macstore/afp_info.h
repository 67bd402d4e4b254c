// The Finder info as Samba keeps it with fruit:metadata = stream: the
// 60-byte AfpInfo stream in the extended attribute
// user.DosStream.AFP_AfpInfo:$DATA, with the NUL that Samba's stream
// attributes carry after their bytes.
//
// AfpInfo: "AFP\0", version 00000100h, 4 reserved bytes, the backup date
// (big-endian, seconds from 2000), the 32-byte Finder info, 6 bytes of
// ProDOS info and 6 reserved bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrix::server {

constexpr char kAfpInfoAttribute[] = "user.DosStream.AFP_AfpInfo:$DATA";
constexpr size_t kAfpInfoLength = 60;
constexpr size_t kAfpInfoFinderAt = 16;

// The Finder info of an AfpInfo blob; false when it is none (too short,
// another signature or version).
bool parse_afp_info(const std::vector<uint8_t>& blob, uint8_t finder_info[32]);
// The blob with new Finder info, every other byte kept.
std::vector<uint8_t> afp_info_with(const std::vector<uint8_t>& old, const uint8_t finder_info[32]);
// A new blob (60 bytes and the NUL), backup date "never".
std::vector<uint8_t> new_afp_info(const uint8_t finder_info[32]);

}  // namespace kestrix::server
