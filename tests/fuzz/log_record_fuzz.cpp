// Fuzz target: one 128-byte archive log record as a reader takes it (the
// input, cut or padded with zeros to 128 bytes).
//
// Properties:
// - parse_log_file_record gives every text field NUL-terminated inside its
//   place, whatever the record holds;
// - writing the parsed fields back gives the record again: kind 01h, each
//   text up to its NUL, every number and the Finder info; the reserved bytes
//   and the bytes after each text's NUL zero; and that record parses to the
//   same fields;
// - a directory record written from the record's directory path holds
//   that text and ends it inside the record;
// - the archive date unpacks into numbers that pack to the same value, and
//   the date record text made from them is 19 characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/log.h"
#include "fuzz_platform.h"

namespace {

constexpr size_t kTextFields[][2] = {{0x01, 13}, {0x0E, 33}, {0x2F, 13}};  // offset, width
constexpr size_t kNumbersAt = 0x3C;
constexpr size_t kReservedAt = 0x72;

bool terminated(const char* text, size_t size) {
  return strnlen(text, size) < size;
}

bool same_fields(const LogFileFields& a, const LogFileFields& b) {
  return std::strcmp(a.dos_name, b.dos_name) == 0 && std::strcmp(a.long_name, b.long_name) == 0 &&
         std::strcmp(a.archive_name, b.archive_name) == 0 &&
         a.data_fork_length == b.data_fork_length &&
         a.resource_fork_length == b.resource_fork_length &&
         std::memcmp(a.finder_info, b.finder_info, 32) == 0 && a.attributes == b.attributes &&
         a.extended_attributes == b.extended_attributes && a.creation_date == b.creation_date &&
         a.last_access_date == b.last_access_date && a.last_update == b.last_update &&
         a.archived_at == b.archived_at;
}

void check_file_record(const LogRecord& record) {
  LogFileFields fields;
  std::memset(&fields, 0xA5, sizeof fields);  // nothing may rely on a zeroed place
  parse_log_file_record(&record, &fields);
  if (!terminated(fields.dos_name, sizeof fields.dos_name) ||
      !terminated(fields.long_name, sizeof fields.long_name) ||
      !terminated(fields.archive_name, sizeof fields.archive_name)) {
    fuzz::broken("parsed text fields end inside their places", "");
  }

  LogRecord again;
  format_log_file_record(&again, &fields);
  if (again.bytes[0] != kLogFileRecord) fuzz::broken("a file record is kind 01h", "");
  for (const auto& field : kTextFields) {
    const uint8_t* in = record.bytes + field[0];
    const uint8_t* out = again.bytes + field[0];
    const size_t length = strnlen(reinterpret_cast<const char*>(in), field[1] - 1);
    if (std::memcmp(in, out, length) != 0) {
      fuzz::broken("a text field is written back as read", fuzz::quoted(in, length));
    }
    for (size_t i = length; i < field[1]; ++i) {
      if (out[i] != 0) fuzz::broken("a text field is zero after its text", fuzz::quoted(out, i));
    }
  }
  if (std::memcmp(record.bytes + kNumbersAt, again.bytes + kNumbersAt, kReservedAt - kNumbersAt)) {
    fuzz::broken("lengths, Finder info, attributes and dates are written back as read", "");
  }
  for (size_t i = kReservedAt; i < kLogRecordSize; ++i) {
    if (again.bytes[i] != 0) fuzz::broken("the reserved bytes are zero", std::to_string(i));
  }

  LogFileFields reread;
  parse_log_file_record(&again, &reread);
  if (!same_fields(fields, reread)) fuzz::broken("a written record parses to its fields", "");
}

void check_directory_record(const LogRecord& record) {
  char spec[kLogRecordSize];
  const size_t length = strnlen(reinterpret_cast<const char*>(record.bytes + 1), kDirectorySpecMax);
  std::memcpy(spec, record.bytes + 1, length);
  spec[length] = '\0';
  LogRecord written;
  format_log_directory_record(&written, spec);
  if (written.bytes[0] != kLogDirectoryRecord ||
      std::memcmp(written.bytes + 1, spec, length) != 0 || written.bytes[1 + length] != 0) {
    fuzz::broken("a directory record holds its path and ends it", fuzz::quoted(spec));
  }
}

void check_dates(PackedDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unpack_date_time(value, &year, &month, &day, &hour, &minute, &second);
  if (pack_date_time(year, month, day, hour, minute, second) != value) {
    fuzz::broken("a packed date and time unpacks to numbers that pack to it",
                 std::to_string(value));
  }
  LogRecord stamp;
  format_log_date_stamp(&stamp, year, month, day, hour, minute, second);
  if (stamp.bytes[0] != kLogTextRecord ||
      strnlen(reinterpret_cast<char*>(stamp.bytes + 1), 127) != 19) {
    fuzz::broken("a date record's text is 19 characters", std::to_string(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogRecord record{};
  std::memcpy(record.bytes, data, size < kLogRecordSize ? size : kLogRecordSize);
  check_file_record(record);
  check_directory_record(record);
  uint32_t archived_at = 0;
  std::memcpy(&archived_at, record.bytes + 0x6E, 4);
  check_dates(archived_at);
  return 0;
}
