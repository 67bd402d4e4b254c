// Packed dates and the four record layouts of the archive log, compared with
// the bytes the log must hold.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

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

// The 128 bytes of a record from a hex text (spaces between the bytes).
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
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

struct WrittenRecord {
  const char* name;
  void (*format)(LogRecord*);
  const char* hex;
};

// Named in test listings by the case.
void PrintTo(const WrittenRecord& c, std::ostream* out) {
  *out << c.name;
}

class LogRecordWritten : public ::testing::TestWithParam<WrittenRecord> {};

// Each record as the log holds it, every one of its 128 bytes: the kind, the
// fields at their offsets, little-endian numbers, the NULs and the zeros.
TEST_P(LogRecordWritten, ByteForByte) {
  LogRecord record;
  std::memset(record.bytes, 0x55, sizeof record.bytes);
  GetParam().format(&record);
  const std::vector<uint8_t> expected = from_hex(GetParam().hex);
  ASSERT_EQ(expected.size(), sizeof record.bytes);
  EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + sizeof record.bytes), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LogRecordWritten,
    ::testing::Values(
        WrittenRecord{"Header", [](LogRecord* r) { format_log_header(r); },
                      "FF 42 72 65 6E 6C 6F 77 20 76 31 2E 30 30 20 6C "
                      "6F 67 20 66 69 6C 65 0D 0A 42 72 65 6E 6C 6F 77 "
                      "20 62 61 63 6B 75 70 20 75 74 69 6C 69 74 79 20 "
                      "66 6F 72 20 4D 61 63 69 6E 74 6F 73 68 20 66 69 "
                      "6C 65 73 0D 0A 1A 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        WrittenRecord{"Date", [](LogRecord* r) { format_log_date_stamp(r, 1991, 7, 4, 9, 30, 0); },
                      "FF 30 37 2F 30 34 2F 31 39 39 31 20 30 39 3A 33 "
                      "30 3A 30 30 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        WrittenRecord{"Directory",
                      [](LogRecord* r) { format_log_directory_record(r, "SYS:PUBLIC/MAC/Sub"); },
                      "00 53 59 53 3A 50 55 42 4C 49 43 2F 4D 41 43 2F "
                      "53 75 62 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        WrittenRecord{"File",
                      [](LogRecord* r) {
                        const LogFileFields f = sample_fields();
                        format_log_file_record(r, &f);
                      },
                      "01 50 49 43 54 55 52 45 00 00 00 00 00 00 50 69 "
                      "63 74 75 72 65 20 6F 66 20 74 68 65 20 44 61 79 "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 50 "
                      "49 43 54 55 52 45 2E 30 30 31 00 00 04 03 02 01 "
                      "D0 C0 B0 A0 E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB "
                      "EC ED EE EF F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB "
                      "FC FD FE FF 21 10 34 12 78 56 F0 DE BC 9A A4 70 "
                      "E3 16 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LogLayout, DirectorySpecOfTheLongestLengthAndLonger) {
  // The longest directory spec, 126 characters, fits with its NUL; a longer
  // one is cut, never written past the record.
  LogRecord record;
  const std::string longest(126, 'D');
  format_log_directory_record(&record, longest.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 1)), longest);
  EXPECT_EQ(record.bytes[127], 0);
  const std::string too_long(200, 'E');
  format_log_directory_record(&record, too_long.c_str());
  EXPECT_EQ(record.bytes[127], 0);
}

TEST(LogLayout, FileRecordReadsBackItsFields) {
  const LogFileFields f = sample_fields();
  LogRecord record;
  format_log_file_record(&record, &f);
  LogFileFields back;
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

TEST(LogLayout, ParsingAFieldWithoutItsNulStaysInsideTheField) {
  LogRecord record;
  std::memset(record.bytes, 'Z', sizeof record.bytes);
  record.bytes[0] = 0x01;  // a file record
  LogFileFields back;
  parse_log_file_record(&record, &back);
  EXPECT_EQ(std::string(back.dos_name), std::string(12, 'Z'));
  EXPECT_EQ(std::string(back.long_name), std::string(32, 'Z'));
  EXPECT_EQ(std::string(back.archive_name), std::string(12, 'Z'));
}

}  // namespace
