// The sums file "Brenlow.sum" as the tests expect it: its header and one
// entry per file record (log offset, record CRC, XXH3-128 of the archive
// file, entry CRC).
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <string>

#include "platform/kestrix/archive_reader.h"

namespace e2e {

inline const std::string kSumHeader = std::string("Brenlow sums\r\n\x1a\x01", 16);

inline std::string xxh3_128(const std::string& bytes) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(bytes.data(), bytes.size()));
  return std::string(reinterpret_cast<const char*>(c.digest), 16);
}

inline std::string sum_entry(uint64_t log_offset, const std::string& record,
                             const std::string& archive_file) {
  std::string e;
  auto put = [&e](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) e.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(log_offset, 8);
  put(kestrix::archive::crc32_of(record.data(), record.size()), 4);
  e += xxh3_128(archive_file);
  put(kestrix::archive::crc32_of(e.data(), e.size()), 4);
  return e;
}

}  // namespace e2e
