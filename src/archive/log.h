// The archive log "Brenlow.log": 128-byte records, little-endian integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/commit_group.h"
#include "frontend/run_step.h"

struct RunState;

using PackedDate = uint16_t;
using PackedTime = uint16_t;
using PackedDateTime = uint32_t;

constexpr size_t kLogRecordSize = 128;
constexpr uint8_t kLogDirectoryRecord = 0x00;
constexpr uint8_t kLogFileRecord = 0x01;
constexpr uint8_t kLogTextRecord = 0xFF;
constexpr const char* kLogName = "Brenlow.log";
constexpr size_t kDirectorySpecMax = 126;

struct LogRecord {
  uint8_t bytes[kLogRecordSize];
};

// The fields of a file record, in host order.
struct LogFileFields {
  char dos_name[13];
  char long_name[33];
  char archive_name[13];
  uint32_t data_fork_length;
  uint32_t resource_fork_length;
  uint8_t finder_info[32];
  uint8_t attributes;
  uint8_t extended_attributes;
  PackedDate creation_date;
  PackedDate last_access_date;
  PackedDateTime last_update;
  PackedDateTime archived_at;
};

PackedDate pack_date(int year, int month, int day);
PackedTime pack_time(int hour, int minute, int second);
PackedDateTime pack_date_time(int year, int month, int day, int hour, int minute, int second);
void unpack_date(PackedDate date, int* year, int* month, int* day);
void unpack_time(PackedTime time, int* hour, int* minute, int* second);
void unpack_date_time(PackedDateTime value, int* year, int* month, int* day, int* hour, int* minute,
                      int* second);

// Record layouts (no I/O).
void format_log_header(LogRecord* record);
void format_log_date_stamp(LogRecord* record, int year, int month, int day, int hour, int minute,
                           int second);
void format_log_directory_record(LogRecord* record, const char* directory_spec);
void format_log_file_record(LogRecord* record, const LogFileFields* fields);
void parse_log_file_record(const LogRecord* record, LogFileFields* fields);

// Writers: each record counts in log_bytes_written and takes its place at
// the log's end (run.log_end) at once; the records are kept in their order
// and go to the log together (write_kept_log_records), after the archive
// files they name are on stable storage, so that no record on the disk ever
// names an archive file that is not (flush_pending_marks keeps that order; a
// full keep brings it about at once, through the step set below). A failure
// on the way is told and ends the run.
RunStep write_log_header(RunState& run);
RunStep write_log_date_stamp(RunState& run);
RunStep write_log_directory_record(RunState& run, const char* directory_spec);
RunStep write_log_file_record(RunState& run, const LogFileFields* fields);
// Any record laid out before.
RunStep write_log_record(RunState& run, const LogRecord* record);
// The records kept until their archive files are on stable storage: those
// of one group of marks, with the directory records among them, and room to
// spare.
constexpr size_t kKeptLogRecords = 2 * kPendingMarkCapacity + 16;
// What brings every kept record and names entry out when a keep is full:
// the archive walk sets its flush of the pending marks before it writes.
void set_keep_full_step(RunState& run, RunStep (*step)(RunState& run));
// That step (nothing when none is set).
RunStep empty_full_keep(RunState& run);
// The kept records written to the log, in pieces of many records; a failed
// or short write prints the write error and ends the run.
RunStep write_kept_log_records(RunState& run);
// Kept records are forgotten (their archive files could not be made
// durable: their files stay unmarked, to be archived again).
void drop_kept_log_records(RunState& run);
bool log_records_kept();
// Where the log on the disk ends: run.log_end less the records kept.
uint32_t log_end_written(RunState& run);
// The next record into buffer, *got the bytes of it there are (128, fewer at
// the end, 0 after it, and 0 from the run's read limit on). The log is read
// in pieces of many records; run.log_read_at follows. A failed read prints
// the read error and ends the run.
RunStep read_log_record(RunState& run, uint8_t* buffer, int* got);

// What a restore finds when it checks the log before it restores: the
// records before `whole_end` are whole and of known kinds.
struct LogCheck {
  uint32_t whole_end;      // the end of the part that can be restored from
  uint32_t length;         // the log's length
  bool damaged;            // a record of unknown kind, or a file record before any directory
  uint8_t damaged_kind;    // the kind byte found there (for an unknown kind)
  bool file_before_group;  // the damage is a file record before any directory record
  bool torn;               // the log ends in a piece of a record (an archive run ended there)
};
// Reads the open log from its start to its end into *check, then puts its
// position back at the start. A failed read prints the read error and ends
// the run.
RunStep check_log(RunState& run, LogCheck* check);
// Puts the open log's position back at its start, for reading again; a
// failure prints the read error and ends the run.
RunStep rewind_log(RunState& run);
