// The sums file: one entry per file record, written beside the log.
#include "archive/checksum_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/commit_group.h"
#include "archive/crc32.h"
#include "archive/log.h"
#include "archive/names_file.h"
#include "frontend/console.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/fields.h"
#include "shell/platform.h"

namespace {

constexpr uint8_t kHeader[kSumHeaderSize] = {'B', 'r', 'e', 'n', 'l',  'o',  'w',  ' ',
                                             's', 'u', 'm', 's', '\r', '\n', 0x1A, 0x01};
constexpr size_t kPathRoom = 192;
// One entry per file record kept with the log (their marks wait for the
// same commit), and room to spare.
constexpr size_t kKeptEntries = kPendingMarkCapacity + 16;
constexpr size_t kEntriesPerPiece = 1024;  // one DOS write or read: 32 KB

uint8_t last_digest[kSumDigestSize];
uint8_t kept[kKeptEntries * kSumEntrySize];
size_t kept_count = 0;

struct Writer {
  bool tried = false;
  int handle = -1;
};
Writer writer;

void sum_path(RunState& run, char* out) {
  std::snprintf(out, kPathRoom, "%s:%s/%s", run.archive.volume, run.archive.directory,
                kSumFileName);
}

// A sums file that cannot be made or written ends the run; the records it
// was to vouch for are forgotten with its entries (none goes to the log on
// the way out).
RunStep give_up(RunState& run, MessageId message, const char* text) {
  if (writer.handle >= 0) local_close(writer.handle);
  writer.handle = -1;
  writer.tried = true;
  kept_count = 0;
  drop_kept_names_entries();
  drop_kept_log_records(run);
  put_message(run, message, text);
  return RunStep::kEndsRunTold;
}

RunStep write_failed(RunState& run) {
  return give_up(run, kMsgWriteError, kSumFileName);
}

enum class SumsOpening : uint8_t {
  kOpen,         // opened or made, ready for entries
  kForeign,      // a file of that name is no sums file: no sums are kept
  kEndsRunTold,  // it cannot be written: told, and the run ends
};

SumsOpening failed_opening(RunStep step) {
  return ends_run(step) ? SumsOpening::kEndsRunTold : SumsOpening::kOpen;
}

bool entry_whole(const uint8_t* entry) {
  return crc32_of(entry, kSumEntrySize - 4) == get32le(entry + kSumEntrySize - 4);
}

// How far an existing sums file holds whole entries that name records of
// the log as it stands (offsets rising, below the log's end): past its
// header; 0 when its header is not whole; -1 when it is no sums file.
int64_t whole_prefix(int handle, uint32_t log_end) {
  static uint8_t piece[kEntriesPerPiece * kSumEntrySize];
  int got = local_read(handle, piece, kSumHeaderSize);
  if (got < 0) return -1;
  const size_t have = static_cast<size_t>(got);
  if (std::memcmp(piece, kHeader, have) != 0) return -1;
  if (have < kSumHeaderSize) return 0;
  uint32_t whole = kSumHeaderSize;
  uint64_t last = 0;
  bool any = false;
  for (;;) {
    got = local_read(handle, piece, sizeof piece);
    if (got <= 0) return whole;
    const size_t entries = static_cast<size_t>(got) / kSumEntrySize;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* entry = piece + i * kSumEntrySize;
      const uint64_t offset = get32le(entry) | (uint64_t{get32le(entry + 4)} << 32);
      if (!entry_whole(entry) || offset >= log_end || (any && offset <= last)) return whole;
      last = offset;
      any = true;
      whole += kSumEntrySize;
    }
    if (static_cast<size_t>(got) % kSumEntrySize != 0) return whole;
  }
}

// Opens the sums file for appending, or makes it.
SumsOpening open_for_append(RunState& run) {
  char path[kPathRoom];
  sum_path(run, path);
  ConnectionScope scope(run.archive.connection);
  int handle = local_open(path, kOpenRead);
  if (handle < 0) {
    handle = local_create(path, 0);
    if (handle < 0) return failed_opening(give_up(run, kMsgCantCreate, path));
    writer.handle = handle;
    if (local_write(handle, kHeader, kSumHeaderSize) != static_cast<int>(kSumHeaderSize)) {
      return failed_opening(write_failed(run));
    }
    return SumsOpening::kOpen;
  }
  const int64_t prefix = whole_prefix(handle, log_end_written(run));
  local_close(handle);
  if (prefix < 0) return SumsOpening::kForeign;
  const uint32_t whole = static_cast<uint32_t>(prefix);
  handle = local_open(path, kOpenWrite);
  if (handle < 0) return failed_opening(write_failed(run));
  writer.handle = handle;
  // What an ended run left past the whole entries is cut (a write of 0
  // bytes truncates at the position); a header left in pieces is written
  // again.
  uint8_t none = 0;
  if (local_seek(handle, whole, kSeekStart) != whole || local_write(handle, &none, 0) != 0 ||
      local_seek(handle, 0, kSeekEnd) != whole) {
    return failed_opening(write_failed(run));
  }
  if (whole == 0 &&
      local_write(handle, kHeader, kSumHeaderSize) != static_cast<int>(kSumHeaderSize)) {
    return failed_opening(write_failed(run));
  }
  return SumsOpening::kOpen;
}

}  // namespace

bool take_archive_digest(RunState& run, int handle, const char* archive_path) {
  if (platform->file_digest(static_cast<uint16_t>(handle), last_digest) == 0) return true;
  put_message(run, kMsgWriteError, archive_path);
  return false;
}

RunStep keep_sum_entry(RunState& run, uint32_t log_offset, const LogRecord* record) {
  if (kept_count == kKeptEntries && ends_run(empty_full_keep(run))) return RunStep::kEndsRunTold;
  uint8_t* entry = kept + kept_count * kSumEntrySize;
  put32le(entry, log_offset);
  put32le(entry + 4, 0);
  put32le(entry + 8, crc32_of(record->bytes, kLogRecordSize));
  std::memcpy(entry + 12, last_digest, kSumDigestSize);
  put32le(entry + 28, crc32_of(entry, kSumEntrySize - 4));
  ++kept_count;
  return RunStep::kGoesOn;
}

RunStep write_kept_sum_entries(RunState& run) {
  if (kept_count == 0) return RunStep::kGoesOn;
  if (!writer.tried) {
    writer.tried = true;
    const SumsOpening opening = open_for_append(run);
    if (opening == SumsOpening::kEndsRunTold) return RunStep::kEndsRunTold;
    if (opening == SumsOpening::kForeign) writer.handle = -1;
  }
  const size_t count = kept_count;
  kept_count = 0;
  if (writer.handle < 0) return RunStep::kGoesOn;
  for (size_t at = 0; at < count; at += kEntriesPerPiece) {
    const size_t n = std::min(count - at, kEntriesPerPiece) * kSumEntrySize;
    if (local_write(writer.handle, kept + at * kSumEntrySize, static_cast<uint16_t>(n)) !=
        static_cast<int>(n)) {
      return write_failed(run);
    }
  }
  return RunStep::kGoesOn;
}

void drop_kept_sum_entries() {
  kept_count = 0;
}

void close_sum_file() {
  if (writer.handle >= 0) local_close(writer.handle);
  writer = Writer{};
}
