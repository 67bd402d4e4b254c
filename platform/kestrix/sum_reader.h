// The kestrix helper's reader of the sums file "Brenlow.sum" beside the
// archive log: a 16-byte header ("Brenlow sums\r\n", 1Ah, version 01h),
// then 32-byte entries (u64 log offset, u32 CRC-32 of the record, the
// 16-byte XXH3-128 digest of its archive file, u32 CRC-32 of the entry),
// and the digest of a file the way brenlow's platform takes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::archive {

constexpr const char* kSumName = "Brenlow.sum";

struct SumEntry {
  uint32_t at = 0;  // the entry's byte offset in the sums file
  uint64_t log_offset = 0;
  uint32_t record_crc = 0;
  uint8_t digest[16] = {};
};

// kTornEnd: a piece of an entry (or of the header) at the end, as a run
// that ended leaves it; kDamaged: an entry whose CRC is wrong, or whose
// offset does not rise; kForeign: no sums file's header.
enum class SumsState { kAbsent, kWhole, kForeign, kDamaged, kTornEnd };

struct Sums {
  SumsState state = SumsState::kAbsent;
  uint32_t problem_at = 0;        // where the damage or the torn end begins
  std::vector<SumEntry> entries;  // the whole entries before it, in file order
};

// Reads the sums file at a host path; false with *error when it is there
// but cannot be read.
bool read_sums(const std::string& path, Sums* sums, std::string* error);

// The entry at a log offset (entries rise, so the look is a binary search);
// nullptr when none.
const SumEntry* sum_entry_at(const Sums& sums, uint64_t log_offset);

// The XXH3-128 digest, canonical (big-endian), of the bytes of a host
// file; "" when it reads, else what went wrong. *bytes counts what was read.
std::string digest_of_host_file(const std::string& path, uint8_t digest[16], uint64_t* bytes);

}  // namespace kestrix::archive
