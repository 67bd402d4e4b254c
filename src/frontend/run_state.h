// The run state: one instance for the whole run, made by the run driver's
// entry and handed down to every step that reads or changes it.
#pragma once

#include <cstdint>

#include "frontend/run_step.h"
#include "paths/path_spec.h"
#include "shell/transport.h"

struct RunOptions {
  uint16_t operation;  // 1 archive, 0 restore
  uint16_t confirm;
  uint16_t print;
  uint16_t subdirectory;
  uint16_t touched;
  uint16_t archive_on_local_drive;
};

// The file counts are 32-bit: a directory may hold more than 65535 files, and
// a wrapped count would print a wrong summary (or none for the files not
// processed).
struct RunTotals {
  uint32_t files_processed;
  uint32_t files_not_processed;
  // 128 per log record of this run; a 16-bit count, so it wraps to 0 after
  // 512 records (the space rules read it as the DOS program did).
  uint16_t log_bytes_written;
};

struct RunState {
  RunOptions options;
  RunTotals totals;
  volatile uint16_t abort_flag;  // a stop was asked for (Ctrl-Break answered yes, SIGTERM)
  ConnectionId saved_connection;
  uint8_t* copy_buffer;  // kCopyBufferSize bytes
  PathSpec source;
  PathSpec archive;
  DirHandle source_dir_handle;
  DirHandle archive_dir_handle;
  int log_handle = -1;  // -1 while the log is not open
  // The log as a restore reads it: records read ahead in one piece, and
  // where the next one begins in it.
  uint8_t log_ahead[64 * 128];
  uint16_t log_ahead_at;
  uint16_t log_ahead_end;
  uint16_t log_has_header;
  // Where the next record written goes (an archive), and where the next
  // record read begins and, once the log was checked, where reading ends (at
  // its first record that is not whole).
  uint32_t log_end;
  uint32_t log_read_at;
  uint32_t log_read_limit;
  uint16_t log_read_limited;
  // The walk's step on every way the run ends (bringing its pending marks
  // out, committing the files it restored): set by the walk as it starts,
  // run once by end_run.
  RunStep (*end_step)(RunState& run);
  // What brings every kept log record and names entry out when a keep is
  // full (set by the archive walk before it writes; see set_keep_full_step).
  RunStep (*keep_full_step)(RunState& run);
  uint16_t ending_run;  // set while end_run runs the end step
  // A fault of the run was reported and the run went on (a directory that
  // cannot be read, files that could not be brought to stable storage): it
  // ends with status 1.
  uint16_t run_failed;
  // A directory, or a piece of the log or names file, was passed over for an
  // error while the run went on: it ends with status 2 (as when a file was
  // not processed) unless it ended abnormally.
  uint16_t passed_over;
};
