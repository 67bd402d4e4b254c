// Fork copy: by the server itself when source and archive lie on one server,
// otherwise through the run's 32 KB copy buffer.
#pragma once

#include <cstdint>

#include "frontend/run_step.h"
#include "paths/path_spec.h"

struct RunState;

constexpr uint32_t kCopyBufferSize = 32768;

// How the forks of one run are copied: by the server when source and
// archive lie on one server, else through the copy buffer.
struct ForkCopyWay {
  bool by_server;
  uint8_t* buffer;  // kCopyBufferSize bytes
};
ForkCopyWay fork_copy_way(const PathSpec& source, const PathSpec& archive, uint8_t* buffer);

// Shell call F3h. Stores copied only on success.
uint16_t server_file_copy(uint16_t source, uint16_t destination, uint32_t source_offset,
                          uint32_t destination_offset, uint32_t count, uint32_t* copied);
// kNotDoneTold when the copy fails: the message names destination_name, and
// the caller leaves the file (it removes what was written and counts it).
WalkStep copy_fork(RunState& run, const ForkCopyWay& way, int source, int destination,
                   uint32_t source_offset, uint32_t destination_offset, uint32_t length,
                   const char* destination_name);
