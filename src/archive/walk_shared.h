// What the archive and the restore walk share: the handles of the file in
// hand, the giving up on a file, and the checks before a file is written (the
// user's rights on its directory, the free space where it goes).
#pragma once

#include <cstdint>

#include "frontend/messages.h"
#include "frontend/run_state.h"
#include "frontend/run_step.h"
#include "shell/mac_services.h"
#include "shell/transport.h"

// The handles opened for the file in hand; -1 when not open.
struct OpenFiles {
  int data = -1;
  int resource = -1;
  int archive = -1;
};

// Closes the archive file, then the resource fork, then the data fork, each
// only when open, and marks them closed.
void close_open_files(OpenFiles* files);
// A file that fails: its message (with one text), one more file not
// processed, and its open files closed.
void not_processed(RunState& run, MessageId id, const char* text, OpenFiles* files);

// A fork of a file or of a name in a directory (entry), opened through the
// Macintosh services on the connection (the source's); false when the
// request fails or gives no DOS handle.
bool open_mac_fork(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                   uint8_t fork, uint8_t access, const uint8_t* name, int* handle);

// Asks for the effective rights on a directory (directory handle 0). Done
// when one of the bits of CFh is set. Otherwise the directory is passed
// over, told: "Insuffucient rights ..." when none is set (the run then
// ends with status 2); a read error of the run ("File read error on file"
// and the directory) when the request fails, since it delivered no rights
// byte.
WalkStep rights_suffice(RunState& run, const char* directory_spec);

// Whether a group of the log belongs to the requested directory: the
// directory itself, and with "subdirectory" every directory below it (the
// requested spec and "/" before the rest; a volume root "SYS:" takes every
// group of the volume, "SYS:PUBLIC" as well as "SYS:/PUBLIC").
bool group_selected(const char* spec, const char* requested, bool subdirectory);

// kSpaceUnknown: the free space could not be had; nothing can be promised.
enum SpaceVerdict { kSpaceTake = 0, kSpaceSkip = 1, kSpaceStop = 2, kSpaceUnknown = 3 };

// The largest figures the free-space replies can carry: such a figure means
// "at least this much".
constexpr uint32_t kSaturatedFreeBytes = 65535u * 32768u;
constexpr uint16_t kSaturatedFreeBlocks = 0xFFFF;

// A local drive: free bytes of the drive, log bytes of this run, the two
// fork lengths.
SpaceVerdict local_space_verdict(uint32_t free_bytes, uint16_t log_bytes, uint32_t data_length,
                                 uint32_t resource_length);
// A server volume: free blocks of 4096 bytes. A restore writes no log, so it
// passes 0 log bytes.
SpaceVerdict server_space_verdict(uint16_t free_blocks, uint16_t log_bytes, uint32_t data_length,
                                  uint32_t resource_length);
// The free blocks of the volume of a directory handle, then the server rule;
// kSpaceUnknown without a figure.
SpaceVerdict volume_space_verdict(DirHandle handle, uint16_t log_bytes, uint32_t data_length,
                                  uint32_t resource_length);
// What a verdict says to the user: "There is no disk space left" and the
// abort flag for a stop, "File skipped due to lack of space" and one more
// file not processed for a skip, nothing for a take. A space that could not
// be had is no lack of space: a read error of the run on the volume
// (volume_spec, as "SYS:" or "C:"), and one more file not processed.
void report_space_verdict(RunState& run, SpaceVerdict verdict, const char* volume_spec);
