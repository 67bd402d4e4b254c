// What the archive and the restore walk share.
#include "archive/walk_shared.h"

#include <cstring>

#include "frontend/console.h"
#include "frontend/messages.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/services.h"

// The reset to -1 makes a second call harmless: no handle is closed twice.
void close_open_files(OpenFiles* files) {
  if (files->archive >= 0) local_close(files->archive);
  if (files->resource >= 0) local_close(files->resource);
  if (files->data >= 0) local_close(files->data);
  *files = OpenFiles{};
}

void not_processed(RunState& run, MessageId id, const char* text, OpenFiles* files) {
  put_message(run, id, text);
  ++run.totals.files_not_processed;
  close_open_files(files);
}

bool open_mac_fork(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                   uint8_t fork, uint8_t access, const uint8_t* name, int* handle) {
  uint8_t fork_entry_id[4];
  uint32_t fork_length = 0;
  ServerFileHandle server_handle{};
  uint16_t dos_handle = 0;
  const uint16_t code = mac_open_fork(connection, volume_number, entry, fork, access, name,
                                      fork_entry_id, &fork_length, &server_handle, &dos_handle);
  // Read as signed, a DOS handle from 8000h up is negative and counts as a failure. *handle is
  // then left as it was, so a field of OpenFiles stays at -1.
  if (code != 0 || static_cast<int16_t>(dos_handle) < 0) return false;
  *handle = dos_handle;
  return true;
}

WalkStep rights_suffice(RunState& run, const char* directory_spec) {
  uint8_t rights = 0;
  if (get_effective_rights(0, directory_spec, &rights) != 0) {
    put_message(run, kMsgReadError, directory_spec);
    run.run_failed = 1;
    return WalkStep::kNotDoneTold;
  }
  // One of the bits is enough; they need not all be set. Missing rights set passed_over, while the
  // failed request above sets run_failed.
  if ((rights & kRightsNeeded) != 0) return WalkStep::kDone;
  put_message(run, kMsgInsufficientRights);
  run.passed_over = 1;
  return WalkStep::kNotDoneTold;
}

bool group_selected(const char* spec, const char* requested, bool subdirectory) {
  const size_t length = std::strlen(requested);
  // A matching prefix is not yet a match: "SYS:PUBLIC" begins with "SYS:PUB", but the next
  // character is "L", so the last test refuses it. The comparison minds case.
  if (std::strncmp(spec, requested, length) != 0) return false;
  if (spec[length] == '\0') return true;
  if (!subdirectory) return false;
  // Below it: after a "/", or anywhere on a volume whose root is asked for.
  return spec[length] == '/' || (length > 0 && requested[length - 1] == ':');
}

SpaceVerdict local_space_verdict(uint32_t free_bytes, uint16_t log_bytes, uint32_t data_length,
                                 uint32_t resource_length) {
  // A saturated figure says only "at least this much": no need is refused.
  if (free_bytes >= kSaturatedFreeBytes) return kSpaceTake;
  // Widened to 64 bits, because two fork lengths near 4 GB would wrap in 32 bits and seem to fit.
  const uint64_t free_space = free_bytes;
  const uint64_t reserve = uint64_t{log_bytes} + 1000;
  // Stop means that not even an empty file would fit, so going on is pointless; skip means only
  // this file is too large. With no log bytes the reserve is 1000: 1000 free bytes stop, and 1500
  // free bytes skip a file of 500 but take one of 499.
  if (reserve >= free_space) return kSpaceStop;
  if (uint64_t{data_length} + resource_length + reserve >= free_space) return kSpaceSkip;
  return kSpaceTake;
}

SpaceVerdict server_space_verdict(uint16_t free_blocks, uint16_t log_bytes, uint32_t data_length,
                                  uint32_t resource_length) {
  if (free_blocks == kSaturatedFreeBlocks) return kSpaceTake;
  const uint64_t free_space = free_blocks;
  const uint64_t reserve = uint64_t{log_bytes} / 4096 + 4;
  if (reserve >= free_space) return kSpaceStop;
  // Each division rounds down and loses less than one block, so the 4 blocks in the reserve
  // outweigh the three remainders. With no log bytes, forks of 5000 and 4096 bytes need 1 + 1 + 4
  // = 6 blocks: 6 free blocks skip the file, 7 take it.
  const uint64_t need = uint64_t{data_length} / 4096 + uint64_t{resource_length} / 4096 + reserve;
  if (need >= free_space) return kSpaceSkip;
  return kSpaceTake;
}

SpaceVerdict volume_space_verdict(DirHandle handle, uint16_t log_bytes, uint32_t data_length,
                                  uint32_t resource_length) {
  uint16_t free_blocks = 0;
  const uint16_t code =
      get_volume_info(handle, nullptr, nullptr, nullptr, &free_blocks, nullptr, nullptr, nullptr);
  // The failure becomes a verdict of its own, since a free_blocks still at 0 would otherwise read
  // as a full volume and stop the run.
  if (code != 0) return kSpaceUnknown;
  return server_space_verdict(free_blocks, log_bytes, data_length, resource_length);
}

void report_space_verdict(RunState& run, SpaceVerdict verdict, const char* volume_spec) {
  if (verdict == kSpaceUnknown) {
    put_message(run, kMsgReadError, volume_spec);
    ++run.totals.files_not_processed;
    run.run_failed = 1;
    return;
  }
  // A stop raises the abort flag but does not count the file in hand as not processed, unlike the
  // skip and the unknown verdict.
  if (verdict == kSpaceStop) {
    put_message(run, kMsgNoDiskSpace);
    run.abort_flag = 1;
  } else if (verdict == kSpaceSkip) {
    put_message(run, kMsgSkippedForSpace);
    ++run.totals.files_not_processed;
  }
}
