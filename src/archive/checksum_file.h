// The sums file "Brenlow.sum" beside the archive log: for each file record,
// the XXH3-128 digest of its archive file, taken by the platform as the
// forks were copied into it.
//
// Layout, integers little-endian. A header of 16 bytes, "Brenlow sums\r\n",
// 1Ah and the version byte 01h, then entries of 32 bytes in log order:
//   0  u64  the byte offset of the file record in the log
//   8  u32  the CRC-32 of that record's 128 bytes
//   12 16   the digest of the archive file (big-endian, as XXH3 gives it)
//   28 u32  the CRC-32 of the entry's bytes before it
// Entries are kept with the log records and written just before the commit
// that makes the archive files durable (the sums file shares their file
// system), so before the records they vouch for (flush_pending_marks). A run that
// opens the file cuts what an ended run left past its whole entries; an
// entry whose record never reached the log names nothing. A restore does
// not read the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/log.h"

constexpr const char* kSumFileName = "Brenlow.sum";
constexpr size_t kSumHeaderSize = 16;
constexpr size_t kSumEntrySize = 32;
constexpr size_t kSumDigestSize = 16;

// The digest of the archive file just copied, asked before it is closed and
// kept for the file's record; false (the write error told) when the
// platform cannot give it.
bool take_archive_digest(RunState& run, int handle, const char* archive_path);
// The entry of the file record written next, at log_offset, with the digest
// taken last.
RunStep keep_sum_entry(RunState& run, uint32_t log_offset, const LogRecord* record);
// The kept entries written, before the commit of the archive files.
// A write that fails ends the run as a failed log write does; a file of that
// name that is no sums file is left alone, and no sums are kept.
RunStep write_kept_sum_entries(RunState& run);
void drop_kept_sum_entries();
void close_sum_file();
