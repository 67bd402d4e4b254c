// Path resolution and directory binding.
#pragma once

#include <cstdint>

#include "frontend/run_step.h"
#include "paths/path_spec.h"
#include "shell/transport.h"

struct RunState;

constexpr uint8_t kProbeDrive = 26;  // "["
constexpr uint8_t kNoBaseDrive = 0xFF;

// On failure prints the message and ends the run. Once resolved, the
// connection `selected_after` (the run's own) is selected again.
RunStep resolve_path_spec(RunState& run, const char* typed, ConnectionId selected_after,
                          PathSpec* spec);
// A restore may go to a directory that is gone from the server, to bring it
// back from the log. True when the path names a directory of the server (or
// a local drive's) (*there): spec is resolved as resolve_path_spec resolves
// it. False when it does not: spec names the whole path as its directory (pattern
// "*"), and forms the other reading, the last name a pattern of the
// directory before it, and whether that directory is there. Which of the two
// the restore takes is the log's to say. Other failures are told and end
// the run.
struct RestorePathForms {
  PathSpec split;    // directory before the last name, the last name as pattern
  bool can_split;    // the path has a last name after a first one
  bool split_there;  // that directory is on the server
};
RunStep resolve_restore_path_spec(RunState& run, const char* typed, ConnectionId selected_after,
                                  PathSpec* spec, RestorePathForms* forms, bool* there);

// The results of the attachment test and of the drive mapping beside the
// completion codes of the requests.
constexpr CompletionCode kNoConnectionWithAddress =
    0xF8;                                               // the property read, no connection has it
constexpr CompletionCode kPropertyReadFailedFE = 0xFE;  // the property read failed with FEh
constexpr CompletionCode kPropertyReadFailed = 0xFC;    // ... with any other code
constexpr CompletionCode kDriveNumberRefused = 0xFB;    // a drive number above 31
constexpr CompletionCode kBaseDriveElsewhere = 0xF6;    // a local path of another base drive
constexpr CompletionCode kLocalChdirFailed = 0xFF;      // the change of directory failed

// 00h found, or kNoConnectionWithAddress, kPropertyReadFailedFE, kPropertyReadFailed.
CompletionCode find_server_connection(const char* server_name, ConnectionId* connection);
// 00h, kDriveNumberRefused, kBaseDriveElsewhere, kLocalChdirFailed, a code of
// find_server_connection or of the allocation.
CompletionCode map_drive(uint8_t target, uint8_t base, const char* path, bool permanent);
