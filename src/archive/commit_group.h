// Files go to stable storage in groups. An archive's group: its archive
// files, names entries and log records, then their marks; a restore's: the
// files restored. Each commit is a sync of the volume (tens of milliseconds
// whatever it holds), so groups are large; a power cut takes back at most
// one group's work, which the next run does again. A group of large files
// ends sooner, once its forks hold kCommitGroupBytes.
#pragma once

#include <cstdint>

// The most files of one group (archived files whose marks wait for one commit).
constexpr int kPendingMarkCapacity = 4096;
constexpr uint64_t kCommitGroupBytes = uint64_t{1} << 30;
