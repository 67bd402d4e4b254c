// Packed dates and the four record layouts of the archive log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/log.h"

namespace {

// Pins the bytes of the 128-byte log records and of the packed dates stored in them. A date and a
// time pack into 16 bits each and join with the date in the high half. Most layout tests fill the
// record with 55h before formatting, so a byte the formatter forgets to clear is caught. File
// records are also parsed back, which ties the writer and the reader to the same offsets.
TEST(PackedDate, ExampleFromJuly1991) {
  // The year counts from 1980: 11 * 512 + 7 * 32 + 3 = 5859, which is 16E3h.
  EXPECT_EQ(pack_date(1991, 7, 3), 0x16E3);
  // Seconds are kept in units of two: 14 * 2048 + 5 * 32 + 4 = 28836, which is 70A4h.
  EXPECT_EQ(pack_time(14, 5, 9), 0x70A4);  // the odd second is rounded down
  const PackedDateTime value = pack_date_time(1991, 7, 3, 14, 5, 9);
  EXPECT_EQ(value, 0x16E370A4u);

  LogFileFields fields = {};
  fields.archived_at = value;
  LogRecord record;
  format_log_file_record(&record, &fields);
  // The low byte goes first, so the time half comes before the date half in the record.
  const uint8_t stored[4] = {0xA4, 0x70, 0xE3, 0x16};
  EXPECT_EQ(std::memcmp(record.bytes + 0x6E, stored, 4), 0);

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unpack_date_time(value, &year, &month, &day, &hour, &minute, &second);
  EXPECT_EQ(year, 1991);
  EXPECT_EQ(month, 7);
  EXPECT_EQ(day, 3);
  EXPECT_EQ(hour, 14);
  EXPECT_EQ(minute, 5);
  EXPECT_EQ(second, 8);
}

// The year has seven bits, so 1980 + 127 = 2107 is the last one, and 58 is the last even second.
// 29 February 2026 does not exist but goes through unchanged: packing does not check the calendar.
TEST(PackedDate, RangeEndsAndOptionalOutputs) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}, {2026, 2, 29, 12, 0, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    const PackedDateTime v = pack_date_time(c.year, c.month, c.day, c.hour, c.minute, c.second);
    int y, mo, d, h, mi, s;
    unpack_date_time(v, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(mo, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(h, c.hour);
    EXPECT_EQ(mi, c.minute);
    EXPECT_EQ(s, c.second);
  }
  // Integer order is time order.
  EXPECT_LT(pack_date_time(1991, 7, 3, 23, 59, 58), pack_date_time(1991, 7, 4, 0, 0, 0));
  // A null output is skipped, so a caller can ask for one part alone.
  int day = -1;
  unpack_date(pack_date(2000, 5, 17), nullptr, nullptr, &day);
  EXPECT_EQ(day, 17);
  int minute = -1;
  unpack_time(pack_time(1, 42, 0), nullptr, &minute, nullptr);
  EXPECT_EQ(minute, 42);
}

// Byte 0 of each record holds one of these kinds. They are stored values, so changing one would
// make logs already written read wrongly.
TEST(LogLayout, RecordKindsAsTheLogHoldsThem) {
  EXPECT_EQ(kLogDirectoryRecord, 0x00);
  EXPECT_EQ(kLogFileRecord, 0x01);
  EXPECT_EQ(kLogTextRecord, 0xFF);
  EXPECT_EQ(kLogRecordSize, 128u);
}

// The first line is 24 characters in bytes 1 to 24 with no NUL after it; the second line starts at
// byte 25. The text of the second line is left open and only its shape is checked.
TEST(LogLayout, HeaderRecord) {
  LogRecord record;
  std::memset(record.bytes, 0x55, sizeof record.bytes);
  format_log_header(&record);
  EXPECT_EQ(record.bytes[0], kLogTextRecord);
  const char* line1 = "Brenlow v1.00 log file\r\n";
  EXPECT_EQ(std::memcmp(record.bytes + 1, line1, 24), 0);
  // The second line ends in CR LF and is followed by 1Ah, then zeros.
  const char* second = reinterpret_cast<const char*>(record.bytes + 25);
  // 103 is 128 - 25, which keeps the search inside the record.
  const char* end = static_cast<const char*>(std::memchr(second, '\x1a', 103));
  ASSERT_NE(end, nullptr);
  // At least 3 means that some character stands before the CR LF.
  const size_t n = static_cast<size_t>(end - second);
  ASSERT_GE(n, 3u);
  EXPECT_EQ(second[n - 2], '\r');
  EXPECT_EQ(second[n - 1], '\n');
  EXPECT_EQ(std::string(second, n).find('\0'), std::string::npos);
  // The 1Ah sits at byte 25 + n, so the zeros start at 26 + n.
  for (size_t i = 26 + n; i < kLogRecordSize; ++i) EXPECT_EQ(record.bytes[i], 0) << i;
}

// The stamp is 19 characters, month first, in bytes 1 to 19, so byte 20 is its NUL and the start
// of the zero fill.
TEST(LogLayout, DateRecord) {
  LogRecord record;
  std::memset(record.bytes, 0x55, sizeof record.bytes);
  format_log_date_stamp(&record, 1991, 7, 4, 9, 30, 0);
  EXPECT_EQ(record.bytes[0], kLogTextRecord);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 1)), "07/04/1991 09:30:00");
  for (size_t i = 20; i < kLogRecordSize; ++i) EXPECT_EQ(record.bytes[i], 0) << i;
}

// The spec is 18 characters in bytes 1 to 18, and the zeros begin at byte 19.
TEST(LogLayout, DirectoryRecord) {
  LogRecord record;
  std::memset(record.bytes, 0x55, sizeof record.bytes);
  format_log_directory_record(&record, "SYS:PUBLIC/MAC/Sub");
  EXPECT_EQ(record.bytes[0], kLogDirectoryRecord);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 1)), "SYS:PUBLIC/MAC/Sub");
  for (size_t i = 19; i < kLogRecordSize; ++i) EXPECT_EQ(record.bytes[i], 0) << i;

  // The longest directory spec fits with its NUL; a longer one is cut, never
  // written past the record.
  const std::string longest(kDirectorySpecMax, 'D');
  // The record is not refilled between these calls, so the formatter has to set byte 127 itself
  // each time.
  format_log_directory_record(&record, longest.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 1)), longest);
  EXPECT_EQ(record.bytes[127], 0);
  const std::string too_long(200, 'E');
  format_log_directory_record(&record, too_long.c_str());
  EXPECT_EQ(record.bytes[127], 0);
}

// Nearly every byte of the numbers differs from its neighbours, so a swapped byte order or two
// exchanged fields cannot pass unseen. The struct starts zeroed, which leaves the rest of each
// name field zero.
LogFileFields sample_fields() {
  LogFileFields f = {};
  std::strcpy(f.dos_name, "PICTURE");
  std::strcpy(f.long_name, "Picture of the Day");
  std::strcpy(f.archive_name, "PICTURE.001");
  f.data_fork_length = 0x01020304;
  f.resource_fork_length = 0xA0B0C0D0;
  for (int i = 0; i < 32; ++i) f.finder_info[i] = static_cast<uint8_t>(0xE0 + i);
  f.attributes = 0x21;
  f.extended_attributes = 0x10;
  f.creation_date = 0x1234;
  f.last_access_date = 0x5678;
  f.last_update = 0x9ABCDEF0;
  f.archived_at = 0x16E370A4;
  return f;
}

// The fields lie end to end: names of 13, 33 and 13 bytes at 01h, 0Eh and 2Fh, two lengths at 3Ch,
// 32 bytes of finder_info at 44h, two attribute bytes at 64h, then dates from 66h to 71h. Moving
// one shifts all that follow.
TEST(LogLayout, FileRecordFieldsAtTheirOffsets) {
  const LogFileFields f = sample_fields();
  LogRecord record;
  std::memset(record.bytes, 0x55, sizeof record.bytes);
  format_log_file_record(&record, &f);
  const uint8_t* b = record.bytes;
  EXPECT_EQ(b[0], kLogFileRecord);
  EXPECT_EQ(std::memcmp(b + 0x01, "PICTURE\0\0\0\0\0\0", 13), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 0x0E)), "Picture of the Day");
  EXPECT_EQ(b[0x0E + 18], 0);
  EXPECT_EQ(std::memcmp(b + 0x2F, "PICTURE.001\0\0", 13), 0);
  // Both lengths are stored low byte first: 01020304h becomes 04 03 02 01.
  const uint8_t lengths[8] = {0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(std::memcmp(b + 0x3C, lengths, 8), 0);
  EXPECT_EQ(std::memcmp(b + 0x44, f.finder_info, 32), 0);
  EXPECT_EQ(b[0x64], 0x21);
  EXPECT_EQ(b[0x65], 0x10);
  // Two 16-bit dates come first, then two 32-bit values, each low byte first.
  const uint8_t dates[12] = {0x34, 0x12, 0x78, 0x56, 0xF0, 0xDE,
                             0xBC, 0x9A, 0xA4, 0x70, 0xE3, 0x16};
  EXPECT_EQ(std::memcmp(b + 0x66, dates, 12), 0);
  for (size_t i = 0x72; i < kLogRecordSize; ++i) EXPECT_EQ(b[i], 0) << i;

  LogFileFields back;
  // With 55h in every field beforehand, one that the parser skips fails its comparison.
  std::memset(&back, 0x55, sizeof back);
  parse_log_file_record(&record, &back);
  EXPECT_STREQ(back.dos_name, f.dos_name);
  EXPECT_STREQ(back.long_name, f.long_name);
  EXPECT_STREQ(back.archive_name, f.archive_name);
  EXPECT_EQ(back.data_fork_length, f.data_fork_length);
  EXPECT_EQ(back.resource_fork_length, f.resource_fork_length);
  EXPECT_EQ(std::memcmp(back.finder_info, f.finder_info, 32), 0);
  EXPECT_EQ(back.attributes, f.attributes);
  EXPECT_EQ(back.extended_attributes, f.extended_attributes);
  EXPECT_EQ(back.creation_date, f.creation_date);
  EXPECT_EQ(back.last_access_date, f.last_access_date);
  EXPECT_EQ(back.last_update, f.last_update);
  EXPECT_EQ(back.archived_at, f.archived_at);
}

// The longest name fills bytes 14 to 45, and byte 46 must stay NUL so that the name does not run
// into the next field.
TEST(LogLayout, LongNameOfThirtyTwoCharacters) {
  LogFileFields f = sample_fields();
  const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  ASSERT_EQ(name32.size(), 32u);
  std::strcpy(f.long_name, name32.c_str());
  LogRecord record;
  format_log_file_record(&record, &f);
  EXPECT_EQ(std::memcmp(record.bytes + 14, name32.data(), 32), 0);
  EXPECT_EQ(record.bytes[46], 0);
  EXPECT_EQ(record.bytes[47], 'P');  // archive_name starts right after
  LogFileFields back;
  parse_log_file_record(&record, &back);
  EXPECT_EQ(std::string(back.long_name), name32);
}

// With no NUL in the record, each name stops one byte short of its field width, 12 of 13 or 32 of
// 33, and the parser supplies the NUL. A plain string copy would run on through the following
// fields.
TEST(LogLayout, ParsingAFieldWithoutItsNulStaysInsideTheField) {
  LogRecord record;
  std::memset(record.bytes, 'Z', sizeof record.bytes);
  record.bytes[0] = kLogFileRecord;
  LogFileFields back;
  parse_log_file_record(&record, &back);
  EXPECT_EQ(std::string(back.dos_name), std::string(12, 'Z'));
  EXPECT_EQ(std::string(back.long_name), std::string(32, 'Z'));
  EXPECT_EQ(std::string(back.archive_name), std::string(12, 'Z'));
}

}  // namespace
