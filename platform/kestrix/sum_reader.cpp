/*
 * Loads the sums file into a list of entries, finds the entry for a log offset, and takes the
 * digest of a host file to compare with it. read_sums admits an entry only if its offset is above
 * the last one's, and the binary search in sum_entry_at relies on that order. Damage is told
 * through the state, not the return value, so a caller must look at both. The digest function
 * shares nothing with the other two and can run on several threads at once.
 */
#include "platform/kestrix/sum_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/base/byte_order.h"
#include "platform/kestrix/archive_reader.h"

namespace kestrix::archive {
namespace {

constexpr uint8_t kHeader[16] = {'B', 'r', 'e', 'n', 'l',  'o',  'w',  ' ',
                                 's', 'u', 'm', 's', '\r', '\n', 0x1A, 0x01};
constexpr size_t kEntrySize = 32;

}  // namespace

bool read_sums(const std::string& path, Sums* sums, std::string* error) {
  *sums = Sums{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A file that is not there is no error: the state stays kAbsent.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
    *error = std::strerror(errno);
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "read error";
    return false;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // A short file is compared as far as it goes: "Brenl" is a torn header, five other bytes are
  // foreign, and an empty file counts as torn.
  const size_t have = std::min(bytes.size(), sizeof kHeader);
  if (std::memcmp(p, kHeader, have) != 0) {
    sums->state = SumsState::kForeign;
    return true;
  }
  if (have < sizeof kHeader) {
    sums->state = SumsState::kTornEnd;
    return true;
  }
  sums->state = SumsState::kWhole;
  size_t at = sizeof kHeader;
  // Takes whole entries only. In a 90-byte file they start at 16 and 48, and the loop ends with at
  // = 80, where the torn end begins.
  for (; at + kEntrySize <= bytes.size(); at += kEntrySize) {
    const uint8_t* e = p + at;
    SumEntry entry;
    entry.at = static_cast<uint32_t>(at);
    entry.log_offset = load_le32(e) | (uint64_t{load_le32(e + 4)} << 32);
    entry.record_crc = load_le32(e + 8);
    std::memcpy(entry.digest, e + 12, 16);
    const bool rises = sums->entries.empty() || entry.log_offset > sums->entries.back().log_offset;
    // The CRC covers the first 28 bytes and sits in the last 4. Reading stops at the first bad
    // entry; those before it are kept.
    if (crc32_of(e, kEntrySize - 4) != load_le32(e + kEntrySize - 4) || !rises) {
      sums->state = SumsState::kDamaged;
      sums->problem_at = entry.at;
      return true;
    }
    sums->entries.push_back(entry);
  }
  if (at < bytes.size()) {
    sums->state = SumsState::kTornEnd;
    sums->problem_at = static_cast<uint32_t>(at);
  }
  return true;
}

// The pointer leads into sums.entries, so it holds only while that vector lives unchanged.
const SumEntry* sum_entry_at(const Sums& sums, uint64_t log_offset) {
  auto it =
      std::lower_bound(sums.entries.begin(), sums.entries.end(), log_offset,
                       [](const SumEntry& e, uint64_t offset) { return e.log_offset < offset; });
  if (it == sums.entries.end() || it->log_offset != log_offset) return nullptr;
  return &*it;
}

// Adds to *bytes without clearing it, so the caller sets it to 0 first. After a read error the
// digest covers only part of the file; test the returned text before using it.
std::string digest_of_host_file(const std::string& path, uint8_t digest[16], uint64_t* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // One 4 MiB buffer per thread, kept from file to file.
  thread_local std::vector<char> buffer(4 << 20);
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  std::string failure;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = std::strerror(errno);
    if (got <= 0) break;
    XXH3_128bits_update(state, buffer.data(), static_cast<size_t>(got));
    *bytes += static_cast<uint64_t>(got);
  }
  close(fd);
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(state));
  XXH3_freeState(state);
  std::memcpy(digest, c.digest, 16);
  return failure;
}

}  // namespace kestrix::archive
