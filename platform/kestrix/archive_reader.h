// The kestrix helper's own reader of an archive directory: the archive log
// "Brenlow.log" (128-byte records: text records FFh, directory records 00h,
// file records 01h) and the names file "Brenlow.nam" beside it (a header,
// then entries binding a whole host name to a log record by its offset and
// CRC-32). The helper is the stand-in's, so it reads both layouts itself
// rather than through brenlow's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::archive {

constexpr size_t kRecordSize = 128;
constexpr uint8_t kDirectoryRecord = 0x00;
constexpr uint8_t kFileRecord = 0x01;
constexpr uint8_t kTextRecord = 0xFF;
constexpr const char* kLogName = "Brenlow.log";
constexpr const char* kNamesName = "Brenlow.nam";
constexpr uint8_t kNamesDirectory = 0x00;
constexpr uint8_t kNamesFile = 0x01;

// The fields of a file record; text fields up to their NUL.
struct FileFields {
  std::string dos_name;
  std::string long_name;  // Mac Roman
  std::string archive_name;
  uint32_t data_length = 0;
  uint32_t rsrc_length = 0;
  uint8_t finder_info[32] = {};
  uint8_t attributes = 0;
  uint8_t extended_attributes = 0;
  uint16_t creation_date = 0;     // packed date
  uint16_t last_access_date = 0;  // packed date
  uint32_t last_update = 0;       // packed date and time
  uint32_t archived_at = 0;       // packed date and time
};

struct Record {
  uint32_t offset = 0;
  uint8_t kind = 0;
  std::string text;  // a directory record's spec, a text record's text
  FileFields file;   // a file record's fields
  uint32_t crc = 0;  // CRC-32 of the 128 bytes
};

// What stops the log from being read whole, as a restore checks it first.
enum class LogDamage { kNone, kEmpty, kUnknownKind, kFileBeforeGroup, kTorn };

struct Log {
  std::vector<Record> records;  // the whole records before any damage
  uint32_t length = 0;
  LogDamage damage = LogDamage::kNone;
  uint32_t damage_at = 0;                        // byte offset of the damaged or torn record
  uint8_t damage_kind = 0;                       // the kind byte found there
  std::vector<std::string> later_archive_names;  // named by file records after the damage
};

// Reads the log at a host path; false with *error when it cannot be read.
bool read_log(const std::string& path, Log* log, std::string* error);

struct NamesEntry {
  uint32_t at = 0;  // the entry's byte offset in the names file
  uint8_t kind = 0;
  uint64_t log_offset = 0;
  uint32_t record_crc = 0;
  std::string text;  // UTF-8: a file's host name, a directory's host path
};

enum class NamesState { kAbsent, kWhole, kForeign, kDamaged, kTornEnd };

struct Names {
  NamesState state = NamesState::kAbsent;
  uint32_t problem_at = 0;          // where the damage or the torn end begins
  std::vector<NamesEntry> entries;  // the whole entries before it, in file order
};

// Reads the names file at a host path (absent is no error); false with
// *error when it is there but cannot be read.
bool read_names(const std::string& path, Names* names, std::string* error);

// The entry bound to a record: same offset, kind and CRC; nullptr when none.
// Entries are in log order, so the look is a binary search.
const NamesEntry* entry_for(const Names& names, const Record& record);

uint32_t crc32_of(const void* bytes, size_t length);

}  // namespace kestrix::archive
