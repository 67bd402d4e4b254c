// A resolved path: where a run reads or writes.
#pragma once

#include "paths/path_parse.h"
#include "shell/transport.h"

struct PathSpec {
  char server[kServerNameSize];  // empty for a local drive
  ConnectionId connection;
  char volume[kVolumeNameSize];  // the drive letter alone for a local drive
  char directory[kPathSize];     // from the volume root, no trailing "/"
  char pattern[kPatternSize];    // "*" when the path names a directory
};
