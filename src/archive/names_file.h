// The names file "Brenlow.nam" beside the archive log: for each log record
// whose name the log cannot hold whole, the name as the host has it.
//
// The log keeps its form: a file whose host name is longer than its
// long-name field, holds characters Mac Roman lacks, or is in another
// Unicode form than its long name gives back is logged under the long name
// the server shows (its DOS name, or the Mac Roman form); a directory whose
// host names are not the DOS names of its directory spec likewise. The names
// file holds the whole name for those records, so that a restore brings the
// file back under the name it had.
//
// Layout, integers little-endian. A header of 16 bytes, "Brenlow names\r\n"
// and 1Ah, then entries in log order:
//   0  u16  the entry's length L (every byte of it)
//   2  u8   the kind of the log record: 00h directory, 01h file
//   3  u8   00h
//   4  u64  the byte offset of the log record in the log
//   12 u32  the CRC-32 of that record's 128 bytes
//   16 u16  n, the length of the text
//   18 n    the text, UTF-8: a file's host name; a directory's host path
//           from the volume root ("/" between its names)
//   ..      (room for fields of later versions, up to L - 4)
//   L-4 u32 the CRC-32 of the entry's bytes before it
// An entry is written just before its log record, and made durable with
// the log. A reader takes an entry only for the record at its offset whose
// bytes have its CRC: an entry whose record never reached the log (a run
// ended between the two) names nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/log.h"

struct RunState;

constexpr const char* kNamesFileName = "Brenlow.nam";
constexpr uint8_t kNamesDirectory = 0x00;
constexpr uint8_t kNamesFile = 0x01;
// The longest text an entry holds (a directory's host path).
constexpr size_t kNamesTextMax = 4096;

// ---- Archive ----

// The entry of the log record that is written next, at log_offset: kept
// with the record, and written before it (write_kept_names_entries). The
// names file is opened (or made) the first time entries are written: a
// torn or stale end that an ended run left is cut first. A write that fails
// is told and ends the run as a failed log write does. A file of that name
// that is no names file is left alone: the run says so and keeps no names.
RunStep write_names_entry(RunState& run, uint8_t kind, uint32_t log_offset, const LogRecord* record,
                          const char* text);
// The kept entries written and made durable, before the log's kept records.
RunStep write_kept_names_entries(RunState& run);
void drop_kept_names_entries();
void close_names_file();

// ---- Restore ----

// Opens the names file of the archive directory for the restore, when there
// is one.
void open_names_for_restore(RunState& run);
// The text of the entry for a log record of that kind at log_offset, or
// nullptr. Records are asked for in log order. A damaged entry is told once,
// and the rest of the file is not used.
const char* names_entry_for(RunState& run, uint8_t kind, uint32_t log_offset,
                            const LogRecord* record);
void close_names_for_restore(RunState& run);
