// The archive log: packed dates, the four record layouts, and the reader and
// writers that move whole 128-byte records.
#include "archive/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/fork_copy.h"
#include "frontend/console.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/fields.h"
#include "shell/text.h"

namespace {

constexpr const char kHeaderLine1[] = "Brenlow v1.00 log file\r\n";
constexpr const char kHeaderLine2[] = "Brenlow backup utility for Macintosh files\r\n";
// The DOS end-of-file character: TYPE stops here, before the binary records.
constexpr uint8_t kEndOfText = 0x1A;

// Field offsets of a file record.
constexpr size_t kDosNameAt = 0x01;
constexpr size_t kLongNameAt = 0x0E;
constexpr size_t kArchiveNameAt = 0x2F;
constexpr size_t kDataLengthAt = 0x3C;
constexpr size_t kResourceLengthAt = 0x40;
constexpr size_t kFinderInfoAt = 0x44;
constexpr size_t kAttributesAt = 0x64;
constexpr size_t kExtendedAttributesAt = 0x65;
constexpr size_t kCreationDateAt = 0x66;
constexpr size_t kLastAccessDateAt = 0x68;
constexpr size_t kLastUpdateAt = 0x6A;
// The fields adjoin without gaps (0Eh + 33 = 2Fh); this last one ends at 72h, and the 14 bytes
// after it stay zero.
constexpr size_t kArchivedAtAt = 0x6E;

constexpr size_t kDosNameWidth = 13;
constexpr size_t kLongNameWidth = 33;
constexpr size_t kArchiveNameWidth = 13;

// Copies at most width - 1 characters of text into a field of width bytes,
// so the field always ends in a NUL.
void put_text_field(uint8_t* at, size_t width, const char* text) {
  copy_bounded(reinterpret_cast<char*>(at), width, text, width - 1);
}

// The reverse: a NUL-terminated copy of a field, however the log was written.
void get_text_field(char* out, const uint8_t* at, size_t width) {
  copy_bounded(out, width, at, width - 1);
}

// One write takes this many records (a DOS write counts 16 bits).
constexpr size_t kRecordsPerWrite = 256;
// Room for 8208 records, about 1 MB. run.log_end counts what is kept here, so the two have to
// change together.
uint8_t kept[kKeptLogRecords * kLogRecordSize];
size_t kept_count = 0;

// The one way into the keep. The record's place is worked out after the step has run, since the
// step may have emptied the keep; when the step ends the run, the record is not kept.
RunStep write_record(RunState& run, const LogRecord* record) {
  if (kept_count == kKeptLogRecords && ends_run(empty_full_keep(run))) return RunStep::kEndsRunTold;
  std::memcpy(kept + kept_count * kLogRecordSize, record->bytes, kLogRecordSize);
  ++kept_count;
  // 16 bits: wraps to 0 every 512 records, as the space rules expect.
  run.totals.log_bytes_written = static_cast<uint16_t>(run.totals.log_bytes_written + 128);
  run.log_end += kLogRecordSize;
  return RunStep::kGoesOn;
}

RunStep read_error(RunState& run) {
  put_message(run, kMsgReadError, kLogName);
  return RunStep::kEndsRunTold;
}

}  // namespace

// 15 March 1994: the year leaves 1C00h (14 * 512), and 60h for the month and 0Fh for the day make
// 1C6Fh. The arguments must be in range: years 1980 to 2107 fit the seven bits.
PackedDate pack_date(int year, int month, int day) {
  // year * 512 puts the year in bits 15-9; less 7800h (1980 * 512 modulo
  // 10000h) leaves year - 1980 there, as the packed date counts from 1980.
  const uint16_t year_field = static_cast<uint16_t>(year * 512 - 0x7800);
  return static_cast<PackedDate>(year_field | month * 32 | day);
}

// Seconds are halved to fit five bits, so an odd one is lost: 13:45:31 packs to 6DAFh and unpacks
// as 13:45:30.
PackedTime pack_time(int hour, int minute, int second) {
  return static_cast<PackedTime>(hour * 2048 | minute * 32 | second / 2);
}

// With the date in the upper half, a later moment is a larger number, so packed values can be
// compared as plain integers.
PackedDateTime pack_date_time(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<PackedDateTime>(pack_date(year, month, day)) << 16 |
         pack_time(hour, minute, second);
}

// A caller passes null for a part it does not need.
void unpack_date(PackedDate date, int* year, int* month, int* day) {
  if (year) *year = ((date & 0xFE00) >> 9) + 1980;
  if (month) *month = (date & 0x01E0) >> 5;
  if (day) *day = date & 0x001F;
}

void unpack_time(PackedTime time, int* hour, int* minute, int* second) {
  if (hour) *hour = (time & 0xF800) >> 11;
  if (minute) *minute = (time & 0x07E0) >> 5;
  if (second) *second = (time & 0x001F) * 2;
}

void unpack_date_time(PackedDateTime value, int* year, int* month, int* day, int* hour, int* minute,
                      int* second) {
  unpack_date(static_cast<PackedDate>(value >> 16), year, month, day);
  unpack_time(static_cast<PackedTime>(value & 0xFFFF), hour, minute, second);
}

// The kind byte and 24 + 44 bytes of text put the end-of-text byte at 69. The record is cleared
// first because write_log_header passes one that was never initialised.
void format_log_header(LogRecord* record) {
  std::memset(record->bytes, 0, kLogRecordSize);
  record->bytes[0] = kLogTextRecord;
  size_t at = 1;
  std::memcpy(record->bytes + at, kHeaderLine1, sizeof kHeaderLine1 - 1);
  at += sizeof kHeaderLine1 - 1;
  std::memcpy(record->bytes + at, kHeaderLine2, sizeof kHeaderLine2 - 1);
  at += sizeof kHeaderLine2 - 1;
  record->bytes[at] = kEndOfText;
}

void format_log_date_stamp(LogRecord* record, int year, int month, int day, int hour, int minute,
                           int second) {
  std::memset(record->bytes, 0, kLogRecordSize);
  record->bytes[0] = kLogTextRecord;
  char text[96];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", month, day, year, hour, minute,
                second);
  // 19 characters for any four-digit year; never more, so the NUL stays at 20.
  put_text_field(record->bytes + 1, 20, text);
}

// The field fills the record from byte 1 to its end; a spec longer than 126 characters is cut so
// that the NUL fits.
void format_log_directory_record(LogRecord* record, const char* directory_spec) {
  std::memset(record->bytes, 0, kLogRecordSize);
  record->bytes[0] = kLogDirectoryRecord;
  put_text_field(record->bytes + 1, kDirectorySpecMax + 1, directory_spec);
}

void format_log_file_record(LogRecord* record, const LogFileFields* fields) {
  std::memset(record->bytes, 0, kLogRecordSize);
  uint8_t* b = record->bytes;
  b[0] = kLogFileRecord;
  put_text_field(b + kDosNameAt, kDosNameWidth, fields->dos_name);
  put_text_field(b + kLongNameAt, kLongNameWidth, fields->long_name);
  put_text_field(b + kArchiveNameAt, kArchiveNameWidth, fields->archive_name);
  put32le(b + kDataLengthAt, fields->data_fork_length);
  put32le(b + kResourceLengthAt, fields->resource_fork_length);
  std::memcpy(b + kFinderInfoAt, fields->finder_info, sizeof fields->finder_info);
  b[kAttributesAt] = fields->attributes;
  b[kExtendedAttributesAt] = fields->extended_attributes;
  put16le(b + kCreationDateAt, fields->creation_date);
  put16le(b + kLastAccessDateAt, fields->last_access_date);
  put32le(b + kLastUpdateAt, fields->last_update);
  put32le(b + kArchivedAtAt, fields->archived_at);
}

// The inverse of format_log_file_record: a change of layout belongs in both. The kind byte is not
// looked at, so the caller must know that this is a file record.
void parse_log_file_record(const LogRecord* record, LogFileFields* fields) {
  const uint8_t* b = record->bytes;
  get_text_field(fields->dos_name, b + kDosNameAt, kDosNameWidth);
  get_text_field(fields->long_name, b + kLongNameAt, kLongNameWidth);
  get_text_field(fields->archive_name, b + kArchiveNameAt, kArchiveNameWidth);
  fields->data_fork_length = get32le(b + kDataLengthAt);
  fields->resource_fork_length = get32le(b + kResourceLengthAt);
  std::memcpy(fields->finder_info, b + kFinderInfoAt, sizeof fields->finder_info);
  fields->attributes = b[kAttributesAt];
  fields->extended_attributes = b[kExtendedAttributesAt];
  fields->creation_date = get16le(b + kCreationDateAt);
  fields->last_access_date = get16le(b + kLastAccessDateAt);
  fields->last_update = get32le(b + kLastUpdateAt);
  fields->archived_at = get32le(b + kArchivedAtAt);
}

RunStep write_log_header(RunState& run) {
  LogRecord record;
  format_log_header(&record);
  if (ends_run(write_record(run, &record))) return RunStep::kEndsRunTold;
  // Set only once the record is in the keep; drop_kept_log_records clears it when the log falls
  // back to empty.
  run.log_has_header = 1;
  return RunStep::kGoesOn;
}

RunStep write_log_date_stamp(RunState& run) {
  const LocalDateTime now = local_date_time();
  LogRecord record;
  format_log_date_stamp(&record, now.year, now.month, now.day, now.hour, now.minute, now.second);
  return write_record(run, &record);
}

RunStep write_log_directory_record(RunState& run, const char* directory_spec) {
  LogRecord record;
  format_log_directory_record(&record, directory_spec);
  return write_record(run, &record);
}

RunStep write_log_record(RunState& run, const LogRecord* record) {
  return write_record(run, record);
}

void set_keep_full_step(RunState& run, RunStep (*step)(RunState& run)) {
  run.keep_full_step = step;
}

// keep_sum_entry calls this too when its own keep is full, so the step has to make room there as
// well as here.
RunStep empty_full_keep(RunState& run) {
  return run.keep_full_step != nullptr ? run.keep_full_step(run) : RunStep::kGoesOn;
}

// No seek is made here: the records go where the log's handle stands, which must be the end of the
// written log.
RunStep write_kept_log_records(RunState& run) {
  for (size_t at = 0; at < kept_count;) {
    // 600 kept records go out as 256, 256 and 88; 256 of them are 32768 bytes, within the 16-bit
    // count.
    const size_t n = std::min(kept_count - at, kRecordsPerWrite);
    const int bytes = static_cast<int>(n * kLogRecordSize);
    if (local_write(run.log_handle, kept + at * kLogRecordSize, static_cast<uint16_t>(bytes)) !=
        bytes) {
      kept_count = 0;  // the run ends here: nothing is written twice
      put_message(run, kMsgWriteError, kLogName);
      return RunStep::kEndsRunTold;
    }
    at += n;
  }
  kept_count = 0;
  return RunStep::kGoesOn;
}

void drop_kept_log_records(RunState& run) {
  // What was dropped is not in the log: the next record goes where it would
  // have, and a log left empty gets its header again before it.
  const auto dropped = static_cast<uint32_t>(kept_count * kLogRecordSize);
  // A log end of 640 with 3 records kept goes back to 256. The comparison keeps the unsigned
  // difference from wrapping.
  run.log_end = run.log_end >= dropped ? run.log_end - dropped : 0;
  kept_count = 0;
  if (run.log_end == 0) run.log_has_header = 0;
}

bool log_records_kept() {
  return kept_count != 0;
}

// A log end of 1280 with 2 records kept gives 1024. The sums file is cut by this value when it is
// opened: entries for offsets at or past it name records that are not on the disk.
uint32_t log_end_written(RunState& run) {
  return run.log_end - static_cast<uint32_t>(kept_count * kLogRecordSize);
}

RunStep write_log_file_record(RunState& run, const LogFileFields* fields) {
  LogRecord record;
  format_log_file_record(&record, fields);
  return write_record(run, &record);
}

// The end of the log shows as a count of 0, not in the returned step. Only the first *got_out
// bytes of buffer are set.
RunStep read_log_record(RunState& run, uint8_t* buffer, int* got_out) {
  *got_out = 0;
  if (run.log_read_limited && run.log_read_at >= run.log_read_limit) return RunStep::kGoesOn;
  // Records are read many at a time; what is left of the piece read comes first.
  if (run.log_ahead_end - run.log_ahead_at < static_cast<int>(kLogRecordSize)) {
    // A record may be split between two pieces: with 40 bytes left, those move to the front and
    // the read goes in behind them, so the record lies in one stretch again.
    const uint16_t left = static_cast<uint16_t>(run.log_ahead_end - run.log_ahead_at);
    std::memmove(run.log_ahead, run.log_ahead + run.log_ahead_at, left);
    const int got = local_read(run.log_handle, run.log_ahead + left,
                               static_cast<uint16_t>(sizeof run.log_ahead - left));
    if (got < 0) return read_error(run);
    run.log_ahead_at = 0;
    run.log_ahead_end = static_cast<uint16_t>(left + got);
  }
  int n = std::min<int>(kLogRecordSize, run.log_ahead_end - run.log_ahead_at);
  // The check at the top leaves log_read_at below the limit, so the difference cannot wrap: limit
  // 300 at position 256 gives 44 bytes.
  if (run.log_read_limited && run.log_read_limit - run.log_read_at < static_cast<uint32_t>(n)) {
    n = static_cast<int>(run.log_read_limit - run.log_read_at);
  }
  std::memcpy(buffer, run.log_ahead + run.log_ahead_at, static_cast<size_t>(n));
  run.log_ahead_at = static_cast<uint16_t>(run.log_ahead_at + n);
  run.log_read_at += static_cast<uint32_t>(n);
  *got_out = n;
  return RunStep::kGoesOn;
}

// Goes through the log by way of the copy buffer, whose contents are lost, and stops at the first
// damage. Offsets count from 0, so the handle must stand at the log's start on entry.
RunStep check_log(RunState& run, LogCheck* check_out) {
  LogCheck check{};
  uint8_t record[kLogRecordSize];
  size_t have = 0;  // bytes of the record in hand
  uint32_t at = 0;  // where the record in hand begins
  bool group_seen = false;
  for (;;) {
    const int got = local_read(run.log_handle, run.copy_buffer, kCopyBufferSize);
    if (got < 0) return read_error(run);
    if (got == 0) break;
    for (int i = 0; i < got && !check.damaged;) {
      // A read need not end on a record: of 200 bytes, 128 complete one and 72 stay in hand, and
      // the next read supplies the missing 56 first.
      const size_t take = std::min<size_t>(kLogRecordSize - have, static_cast<size_t>(got - i));
      std::memcpy(record + have, run.copy_buffer + i, take);
      have += take;
      i += static_cast<int>(take);
      if (have < kLogRecordSize) break;
      const uint8_t kind = record[0];
      if (kind != kLogDirectoryRecord && kind != kLogFileRecord && kind != kLogTextRecord) {
        check.damaged = true;
        check.damaged_kind = kind;
      } else if (kind == kLogFileRecord && !group_seen) {
        check.damaged = true;
        check.file_before_group = true;
      } else {
        group_seen = group_seen || kind == kLogDirectoryRecord;
        at += kLogRecordSize;
        have = 0;
      }
    }
    if (check.damaged) break;
  }
  // A bad fourth record gives whole_end 384 and length 512, as reading stops there. An undamaged
  // log of 300 bytes gives 256 and 300.
  check.whole_end = at;
  check.length = at + static_cast<uint32_t>(have);
  if (!check.damaged && have > 0) {
    // A piece of a record: the end of a run that ended as it wrote it, when
    // it begins as a record does.
    const uint8_t kind = record[0];
    if (kind == kLogDirectoryRecord || kind == kLogFileRecord || kind == kLogTextRecord) {
      check.torn = true;
    } else {
      check.damaged = true;
      check.damaged_kind = kind;
    }
  }
  *check_out = check;
  return rewind_log(run);
}

RunStep rewind_log(RunState& run) {
  if (local_seek(run.log_handle, 0, kSeekStart) != 0) return read_error(run);
  // Bytes read ahead belong to the old position; if kept, they would be handed out before those at
  // the start. The read limit stays as it was.
  run.log_ahead_at = 0;
  run.log_ahead_end = 0;
  run.log_read_at = 0;
  return RunStep::kGoesOn;
}
