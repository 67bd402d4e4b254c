/*
 * Reads, patches and builds the AfpInfo blob that carries a file's 32 Finder info bytes, working
 * on byte vectors and leaving the attribute's own reads and writes to the caller.
 */
#include "platform/macstore/afp_info.h"

#include <cstring>

#include "platform/macstore/appledouble_layout.h"

namespace kestrix::server {
namespace {

constexpr uint32_t kSignature = 0x41465000;  // "AFP\0"
constexpr uint32_t kVersion = 0x00000100;

}  // namespace

bool parse_afp_info(const std::vector<uint8_t>& blob, uint8_t finder_info[32]) {
  if (blob.size() < kAfpInfoLength) return false;
  if (load_be32(blob.data()) != kSignature || load_be32(blob.data() + 4) != kVersion) return false;
  std::memcpy(finder_info, blob.data() + kAfpInfoFinderAt, 32);
  return true;
}

std::vector<uint8_t> afp_info_with(const std::vector<uint8_t>& old, const uint8_t finder_info[32]) {
  std::vector<uint8_t> blob = old;
  // old must hold at least 48 bytes (16 + 32); a blob that passed parse_afp_info has 60 or more.
  std::memcpy(blob.data() + kAfpInfoFinderAt, finder_info, 32);
  return blob;
}

std::vector<uint8_t> new_afp_info(const uint8_t finder_info[32]) {
  std::vector<uint8_t> blob(kAfpInfoLength + 1, 0);
  store_be32(blob.data(), kSignature);
  store_be32(blob.data() + 4, kVersion);
  store_be32(blob.data() + 12, 0x80000000);  // never backed up
  std::memcpy(blob.data() + kAfpInfoFinderAt, finder_info, 32);
  return blob;
}

}  // namespace kestrix::server
