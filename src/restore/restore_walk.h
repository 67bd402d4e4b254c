// Restore walk: recreates the files of the log's groups for a directory.
#pragma once

#include <cstdint>

#include "archive/commit_group.h"
#include "frontend/run_step.h"

struct RunState;

// The walk's end-of-run step (the commit of the files restored) is
// registered with the run as it starts; a failed read of the log is told
// and ends the run.
RunStep restore_walk(RunState& run, const char* requested_directory);
// Whether the open log holds a group of that directory or of one below it
// (*found); the log is read from its start and put back there. A failed
// read is told and ends the run.
RunStep log_has_group(RunState& run, const char* requested, bool* found);
// Restored files are brought to stable storage in groups of this many (or
// fewer, once their forks hold kCommitGroupBytes).
constexpr uint32_t kRestoredPerCommit = kPendingMarkCapacity;
// Brings the files restored so far to stable storage (one commit of their
// volume); a failure is reported and fails the run. Called by the walk as it
// goes, at its end and on every way the run ends.
void commit_restored_files(RunState& run);
// Length byte and characters; 0, or 1 (nothing written) for 254 or more characters.
int make_length_prefixed(uint8_t* out, const char* text);
