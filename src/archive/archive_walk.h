// Archive walk: archives the Macintosh files of one server directory (and
// with "subdirectory" of the directories below it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/run_step.h"

struct RunState;

// The walk's end-of-run step (its pending marks brought out) is registered
// with the run as it starts; a failure that ends the run is told first.
RunStep archive_directory(RunState& run, const char* directory_spec);

// ---- The walk's rules, on their own ----

// With "touched": the file is taken when its archive-needed bit is set or its
// last update is not earlier than its last archive date and time.
bool file_touched(uint8_t attributes, uint32_t last_update, uint32_t archived_at);
