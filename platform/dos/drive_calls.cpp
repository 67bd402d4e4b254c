// DOS drive and directory calls: the current directory and drive, and free
// space.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/base/mac_roman.h"
#include "platform/console/host_console.h"
#include "platform/dos/dos.h"
#include "platform/dos/local_listings.h"
#include "platform/dos/path_resolution.h"
#include "platform/shell/shell_state.h"

namespace kestrix {

using dos::join_host;
using dos::resolve;
using dos::resolve_local;
using dos::server_path;
using dos::Target;
using server::utf8_to_cp437;

namespace {

// Turns a DOS drive argument into an index into the shell's drive table: 0 stands for the current
// drive and 1 for index 0, so 3 gives index 2. The result is -1 without a shell state, for an
// index outside the table and for an unused entry. Callers may use shell() without a null test
// once the result is not negative.
int drive_number(uint8_t drive_with_default) {
  ShellState* state = shell();
  if (state == nullptr) return -1;
  int drive = drive_with_default == 0 ? state->current_drive : drive_with_default - 1;
  if (drive < 0 || drive >= kDrives || state->drives[drive].flags == kDriveUnused) return -1;
  return drive;
}

}  // namespace

uint16_t dos_chdir(const char* path) {
  deliver_signals();
  ShellState* state = shell();
  Target target;
  // To a change of directory a missing name is a missing path, so file-not-found never leaves this
  // function.
  if (uint16_t error = resolve(path, &target))
    return error == dos_error::kFileNotFound ? dos_error::kPathNotFound : error;
  int drive = target.drive;
  if (drive < 0) {
    // A volume name: the current drive, when it is a server drive of that connection.
    drive = state->current_drive;
    const DriveState& current = state->drives[drive];
    if ((current.flags & (kDrivePermanent | kDriveTemporary)) == 0 ||
        current.connection != target.connection)
      return dos_error::kPathNotFound;
  }
  DriveState& drive_state = state->drives[drive];
  if (target.local) {
    std::string dir, last, dos_last;
    std::vector<std::string> resolved;
    // An empty last beside a filled dos_last means the final name has no match on the host. With
    // dos_last empty there is no final name to test and the stat is skipped.
    if (resolve_local(target, &dir, &last, &dos_last, &resolved) != 0)
      return dos_error::kPathNotFound;
    if (!dos_last.empty()) {
      if (last.empty()) return dos_error::kPathNotFound;
      struct stat st;
      if (stat(join_host(dir, last).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return dos_error::kPathNotFound;
    }
    // Counts each name in its CP437 bytes plus one separator, not in UTF-8, where a letter can
    // take more. The joined path is one shorter than this sum: AB\CD counts 6 and is 5 long. The
    // limit of 64 thus admits 63 characters, the longest text dos_getcwd returns.
    size_t length = 0;
    for (auto& name : resolved) length += utf8_to_cp437(name).size() + 1;
    if (length > 64) return dos_error::kPathNotFound;  // longer than DOS's current directory
    // Stored only after all checks, so a refused change leaves the old directory in force. The
    // names stay in host UTF-8; dos_getcwd converts them.
    drive_state.cwd = resolved;
    return 0;
  }
  // A server drive keeps its directory in the server's handle, not in cwd, so the handle is moved
  // here and dos_getcwd asks the server for it.
  FileServer* server = server_on(target.connection);
  std::string path_below = server_path(target);
  if (server->dos_directory_exists(target.volume, path_below) != 0) return dos_error::kPathNotFound;
  if (!server->set_handle_directory(drive_state.handle, target.volume, path_below))
    return dos_error::kPathNotFound;
  return 0;
}

// Writes the path without drive letter or leading backslash, so the root gives an empty string.
// The buffer needs 64 bytes: up to 63 characters and the final null. On an error nothing is
// written to it.
uint16_t dos_getcwd(uint8_t drive_with_default, char* buffer) {
  deliver_signals();
  int drive = drive_number(drive_with_default);
  if (drive < 0) return dos_error::kInvalidDrive;
  const DriveState& state = shell()->drives[drive];
  std::string text;
  if (state.flags & kDriveLocal) {
    for (auto& name : state.cwd) {
      if (!text.empty()) text += '\\';
      text += ascii::upper(utf8_to_cp437(name));
    }
  } else {
    FileServer* server = server_on(state.connection);
    std::string volume, dir;
    if (server == nullptr || !server->handle_directory(state.handle, &volume, &dir))
      return dos_error::kInvalidDrive;
    for (char c : dir) text += (c == '/') ? '\\' : c;
    while (!text.empty() && text[0] == '\\') text.erase(0, 1);
  }
  if (text.size() > 63) return dos_error::kPathNotFound;
  if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// The answer counts from 0, unlike the drive argument of dos_getcwd, where 0 means the current
// drive.
uint8_t dos_get_drive() {
  deliver_signals();
  ShellState* state = shell();
  return state != nullptr ? state->current_drive : 0;
}

// Returns the size of the drive table whether or not the drive was changed; a caller learns the
// outcome from dos_get_drive.
uint8_t dos_set_drive(uint8_t drive) {
  deliver_signals();
  ShellState* state = shell();
  if (state != nullptr && drive < kDrives && state->drives[drive].flags != kDriveUnused)
    state->current_drive = drive;
  return kDrives;
}

void dos_allocation_figures(uint64_t free_bytes, uint64_t total_bytes,
                            uint16_t* sectors_per_cluster, uint16_t* available_clusters,
                            uint16_t* bytes_per_sector, uint16_t* total_clusters) {
  // For 1000000 bytes free of 10000000 the cluster doubles to 16, since 1000000 / 8 is still above
  // 65535. That gives 62500 free clusters, while the total of 625000 is held at 65535.
  uint64_t cluster = 1;
  while (cluster < 32768 && free_bytes / cluster > 0xFFFF) cluster *= 2;
  uint64_t available = std::min<uint64_t>(free_bytes / cluster, 0xFFFF);
  uint64_t total = std::min<uint64_t>(std::max(total_bytes, free_bytes) / cluster, 0xFFFF);
  if (total < available) total = available;
  // A cluster under 512 bytes is reported as one sector of its own size. A cluster of 2048 becomes
  // 4 sectors of 512, and the largest, 32768, becomes 64.
  uint64_t sector = std::min<uint64_t>(cluster, 512);
  if (sectors_per_cluster != nullptr)
    *sectors_per_cluster = static_cast<uint16_t>(cluster / sector);
  if (bytes_per_sector != nullptr) *bytes_per_sector = static_cast<uint16_t>(sector);
  if (available_clusters != nullptr) *available_clusters = static_cast<uint16_t>(available);
  if (total_clusters != nullptr) *total_clusters = static_cast<uint16_t>(total);
}

// Failure shows only as FFFFh in sectors_per_cluster; the other outputs are then left untouched,
// so a caller must test that one first.
void dos_free_space(uint8_t drive_with_default, uint16_t* sectors_per_cluster,
                    uint16_t* available_clusters, uint16_t* bytes_per_sector,
                    uint16_t* total_clusters) {
  deliver_signals();
  int drive = drive_number(drive_with_default);
  if (drive < 0) {
    if (sectors_per_cluster != nullptr) *sectors_per_cluster = 0xFFFF;
    return;
  }
  const DriveState& state = shell()->drives[drive];
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  std::string host_dir;
  if (state.flags & kDriveLocal) {
    host_dir = state.host_root;
  } else {
    FileServer* server = server_on(state.connection);
    std::string volume;
    if (server == nullptr || !server->handle_directory(state.handle, &volume, nullptr)) {
      if (sectors_per_cluster != nullptr) *sectors_per_cluster = 0xFFFF;
      return;
    }
    // Free and total bytes from one look at the volume's file system.
    server->volume_space(volume, &free_bytes, &total_bytes);
  }
  struct statvfs fs;
  if ((state.flags & kDriveLocal) && !host_dir.empty() && statvfs(host_dir.c_str(), &fs) == 0) {
    total_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    if (state.flags & kDriveLocal) {
      // f_bavail leaves out blocks reserved for privileged users, and both block counts are in
      // units of f_frsize. The drive's own limit then caps what is reported.
      free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
      free_bytes = std::min(free_bytes, state.free_limit);
    }
  }
  if (state.flags & kDriveLocal) {
    // The total is held to the same limit as the free space; UINT64_MAX means the drive has none.
    if (state.free_limit != UINT64_MAX) total_bytes = std::min(total_bytes, state.free_limit);
  }
  dos_allocation_figures(free_bytes, total_bytes, sectors_per_cluster, available_clusters,
                         bytes_per_sector, total_clusters);
}

}  // namespace kestrix
