// Archive walk: archives the Macintosh files of one server directory (and
// with "subdirectory" of the directories below it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/transport.h"

void archive_directory(const char* directory_spec);
// Server files archived but not yet marked: brings their archive files and
// log records to stable storage, then marks them. Called at the end of the
// walk and on every way the run ends.
void flush_pending_marks();

// ---- The walk's rules, on their own ----

// With "touched": the file is taken when its archive-needed bit is set or its
// last update is not earlier than its last archive date and time.
bool file_touched(uint8_t attributes, uint32_t last_update, uint32_t archived_at);

// ---- Marks waiting for stable storage ----

constexpr int kPendingMarkCapacity = 1024;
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
};

// Keeps one mark; flushes when the list is full.
void add_pending_mark(const PendingMark* mark);
int pending_mark_count();
