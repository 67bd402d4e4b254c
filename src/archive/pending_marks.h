// Marks of archived files, kept until their archive files and log records
// are on stable storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/commit_group.h"
#include "frontend/run_step.h"
#include "shell/transport.h"

struct RunState;

constexpr size_t kMarkPathSize = 160;

struct PendingMark {
  char path[kMarkPathSize];
  ConnectionId connection;
  uint8_t attributes;  // archive-needed bit already cleared
  uint8_t extended_attributes;
  uint16_t creation_date;
  uint16_t last_access_date;
  uint32_t last_update;
  uint32_t archived_at;
  uint32_t owner_id;
  uint64_t fork_bytes;  // archived with it, toward its group's kCommitGroupBytes
};

// Keeps one mark; flushes when its group is full.
RunStep add_pending_mark(RunState& run, const PendingMark* mark);
int pending_mark_count();
// Server files archived but not yet marked: brings their archive files and
// log records to stable storage, then marks them. Called at the end of the
// walk, before a question waits for the user, when a keep is full and on
// every way the run ends. A failed write of the names or the log is told
// and ends the run; a failed commit or mark is told and fails the run.
RunStep flush_pending_marks(RunState& run);
