// Fork copy: one server copy request when both ends lie on the same server,
// otherwise pieces of at most 32 KB through the run's copy buffer.
#include "archive/fork_copy.h"

#include <cstring>

#include "frontend/console.h"
#include "local/local.h"
#include "shell/fields.h"
#include "shell/platform.h"

ForkCopyWay fork_copy_way(const PathSpec& source, const PathSpec& archive, uint8_t* buffer) {
  ForkCopyWay way{};
  way.by_server = archive.server[0] != '\0' && std::strcmp(source.server, archive.server) == 0;
  way.buffer = buffer;
  return way;
}

uint16_t server_file_copy(uint16_t source, uint16_t destination, uint32_t source_offset,
                          uint32_t destination_offset, uint32_t count, uint32_t* copied) {
  uint8_t block[16];
  put16le(block + 0, source);
  put16le(block + 2, destination);
  put32le(block + 4, source_offset);
  put32le(block + 8, destination_offset);
  put32le(block + 12, count);
  uint32_t done = 0;
  const uint8_t code = platform->server_file_copy(block, &done);
  if (code == 0 && copied) *copied = done;
  return code;
}

WalkStep copy_fork(RunState& run, const ForkCopyWay& way, int source, int destination,
                   uint32_t source_offset, uint32_t destination_offset, uint32_t length,
                   const char* destination_name) {
  if (way.by_server) {
    uint32_t copied = 0;
    const uint16_t code =
        server_file_copy(static_cast<uint16_t>(source), static_cast<uint16_t>(destination),
                         source_offset, destination_offset, length, &copied);
    if (code != 0 || copied != length) {
      put_message(run, kMsgServerCopyFailed, destination_name);
      return WalkStep::kNotDoneTold;
    }
    return WalkStep::kDone;
  }

  // A seek that does not land where asked would put the bytes in the wrong
  // place of the archive while the copy reports success: it fails the copy.
  if (local_seek(destination, destination_offset, kSeekStart) != destination_offset ||
      local_seek(source, source_offset, kSeekStart) != source_offset) {
    put_message(run, kMsgWriteError, destination_name);
    return WalkStep::kNotDoneTold;
  }
  uint32_t remaining = length;
  while (remaining != 0) {
    const uint16_t chunk =
        static_cast<uint16_t>(remaining < kCopyBufferSize ? remaining : kCopyBufferSize);
    const int got = local_read(source, way.buffer, chunk);
    // A failed read, or a source that ends before the length, ends the copy:
    // nothing is written that was not read, and the loop cannot spin.
    if (got <= 0 || got > chunk) {
      put_message(run, kMsgWriteError, destination_name);
      return WalkStep::kNotDoneTold;
    }
    const int written = local_write(destination, way.buffer, static_cast<uint16_t>(got));
    if (written != got) {
      put_message(run, kMsgWriteError, destination_name);
      return WalkStep::kNotDoneTold;
    }
    remaining -= static_cast<uint32_t>(got);
  }
  return WalkStep::kDone;
}
