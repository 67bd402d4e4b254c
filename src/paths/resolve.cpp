// Path resolution and directory binding: a typed path becomes a PathSpec
// (server, connection, volume, directory, pattern) after the attachment and
// existence tests; every failure prints its message and ends the run.
#include "paths/resolve.h"

#include <cstdio>
#include <cstring>

#include "frontend/console.h"
#include "frontend/messages.h"
#include "frontend/run_driver.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/services.h"

namespace {

constexpr size_t kWorkSize = kVolumeNameSize + 1 + kPathSize;  // volume ":" path

[[noreturn]] void not_found(const char* typed) {
  put_message(kMsgPathNotFound, typed);
  end_run(1);
}

// Splits the path at its last "/", "\" or ":" into directory and pattern.
// False when there is none, it is the first character, or the pattern has no room.
bool split_pattern(const char* path, PathSpec* spec) {
  const char* last = nullptr;
  for (const char* c = path; *c != '\0'; ++c) {
    if (is_path_separator(*c) || *c == ':') last = c;
  }
  if (last == nullptr || last == path) return false;
  size_t pattern_length = std::strlen(last + 1);
  if (pattern_length >= kPatternSize) return false;
  std::memcpy(spec->pattern, last + 1, pattern_length + 1);
  size_t directory_length = static_cast<size_t>(last - path);
  std::memcpy(spec->directory, path, directory_length);
  spec->directory[directory_length] = '\0';
  return true;
}

// True when the directory is there; a directory the server cannot read is
// a read error of the run, never taken for none (nor the path's last name
// for a pattern).
bool probe_directory(const char* typed, const char* volume, const char* directory) {
  char work[kWorkSize];
  std::snprintf(work, sizeof work, "%s:%s", volume, directory);
  const uint8_t code = map_drive(kProbeDrive, kNoBaseDrive, work, false);
  if (code == kDirectoryIoError) {
    put_message(kMsgReadError, typed);
    end_run(1);
  }
  return code == 0;
}

// A local drive: the directory test by changing into it, with the current
// drive and its current directory put back on every way out.
void resolve_local(const char* typed, const char* path, PathSpec* spec) {
  // Without a server the volume must be a drive letter; a volume name here
  // means no server answered for it (no default connection), not a drive.
  if (spec->volume[0] < 'A' || spec->volume[0] > 'Z' || spec->volume[1] != '\0') {
    not_found(typed);
  }
  uint8_t drive = static_cast<uint8_t>(spec->volume[0] - 'A');
  if (get_drive_info(drive, nullptr, nullptr) == 0) not_found(typed);

  uint16_t current_drive = local_get_drive();
  local_set_drive(drive);
  char remembered[kCwdSize + 1] = "\\";
  if (local_getcwd(static_cast<uint8_t>(drive + 1), remembered + 1) != 0) {
    local_set_drive(current_drive);
    not_found(typed);
  }

  char work[kWorkSize];
  std::snprintf(work, sizeof work, "%s:%s", spec->volume, path);
  bool found = local_chdir(work) == 0;
  if (found) {
    std::memcpy(spec->directory, path, std::strlen(path) + 1);
  } else if (split_pattern(path, spec)) {
    std::snprintf(work, sizeof work, "%s:%s", spec->volume, spec->directory);
    found = local_chdir(work) == 0;
  }
  local_chdir(remembered);
  local_set_drive(current_drive);
  if (!found) not_found(typed);
}

}  // namespace

uint8_t find_server_connection(const char* server_name, ConnectionId* connection) {
  uint8_t value[128];
  uint16_t code = read_property_value(server_name, 4, "NET_ADDRESS", 1, value, nullptr, nullptr);
  if (code != 0) return code == 0xFE ? kPropertyReadFailedFE : kPropertyReadFailed;
  const uint8_t* table = get_connection_table();
  for (int k = 0; k < kConnectionSlots; ++k) {
    const uint8_t* entry = table + k * kConnectionEntrySize;
    if (entry[0] == 0) continue;
    if (std::memcmp(entry + 2, value, 10) == 0) {
      if (connection != nullptr) *connection = static_cast<ConnectionId>(k + 1);
      return 0x00;
    }
  }
  return kNoConnectionWithAddress;
}

uint8_t map_drive(uint8_t target, uint8_t base, const char* path, bool permanent) {
  if (target >= kDriveCount || (base >= kDriveCount && base != kNoBaseDrive)) {
    return kDriveNumberRefused;
  }

  char server[kServerNameSize];
  const char* rest = split_server_prefix(path, server);
  // A server name longer than its room is refused rather than cut to another name.
  if (rest != path && static_cast<size_t>(rest - path - 1) >= kServerNameSize) {
    return kRequestRefused;
  }
  if (server[0] == '\0' && rest[0] != '\0' && rest[1] == ':') {
    int letter = static_cast<unsigned char>(rest[0]) - 'A';
    if (letter < 0 || letter >= kDriveCount) return kDriveNumberRefused;
    base = static_cast<uint8_t>(letter);
    rest += 2;
  }
  bool have_base = base != kNoBaseDrive;

  ConnectionId target_connection = 0;
  DirHandle target_handle = 0;
  uint16_t target_flags = get_drive_info(target, &target_connection, &target_handle);

  DirHandle base_handle = 0;
  ConnectionId base_connection = 0;
  uint16_t base_flags = 0;
  if (have_base) base_flags = get_drive_info(base, &base_connection, &base_handle);

  bool local =
      server[0] == '\0' && ((have_base && !(base_flags & (kDrivePermanent | kDriveTemporary))) ||
                            (!have_base && (target_flags & kDriveLocal)));
  if (local) {
    if (have_base && base != target) return kBaseDriveElsewhere;
    char work[kMaxRequestText + 3];
    int written = (rest[0] != '\0' && rest[1] == ':')
                      ? std::snprintf(work, sizeof work, "%s", rest)
                      : std::snprintf(work, sizeof work, "%c:%s", 'A' + target, rest);
    if (written < 0 || static_cast<size_t>(written) >= sizeof work) {
      return kLocalChdirFailed;  // never cut
    }
    return local_chdir(work) == 0 ? 0x00 : kLocalChdirFailed;
  }

  ConnectionId connection = 0;
  if (server[0] == '\0') {
    connection = have_base ? base_connection : 0;
  } else {
    uint8_t code = find_server_connection(server, &connection);
    if (code != 0) return code;
    if (have_base && base_connection != connection) base_handle = 0;
  }

  ConnectionScope scope = ConnectionScope::held_only();
  if (connection != 0) set_preferred_connection(connection);
  char letter = static_cast<char>('A' + target);
  uint16_t code = permanent ? alloc_perm_dir_handle(base_handle, rest, letter, nullptr, nullptr)
                            : alloc_temp_dir_handle(base_handle, rest, letter, nullptr, nullptr);
  if (code != 0) return static_cast<uint8_t>(code);
  ConnectionId new_connection = 0;
  get_drive_info(target, &new_connection, nullptr);
  bool was_temporary = (target_flags & kDriveTemporary) != 0;
  bool was_permanent_elsewhere =
      (target_flags & kDrivePermanent) != 0 && target_connection != new_connection;
  if (was_temporary || was_permanent_elsewhere) {
    set_preferred_connection(target_connection);
    dealloc_dir_handle(target_handle);
  }
  return 0x00;
}

namespace {

// Parses the typed text into spec (server, connection, volume) and the path
// below the volume; the attachment test for a server path. Every failure
// prints its message and ends the run.
void parse_and_attach(const char* typed, PathSpec* spec, char* path) {
  char work[kPathSize];
  if (std::strlen(typed) >= kPathSize) not_found(typed);
  std::memcpy(work, typed, std::strlen(typed) + 1);

  spec->server[0] = '\0';
  spec->connection = get_default_connection();
  spec->volume[0] = '\0';
  spec->directory[0] = '\0';
  std::memcpy(spec->pattern, "*", 2);

  if (parse_path_spec(work, spec->server, spec->volume, path) != 0) not_found(typed);
  if (spec->server[0] != '\0' && find_server_connection(spec->server, &spec->connection) != 0) {
    put_message(kMsgNotAttached, spec->server);
    end_run(1);
  }
}

// "*.*" and what follows it is "*"; the directory has no trailing "/".
void finish_spec(PathSpec* spec) {
  if (std::strncmp(spec->pattern, "*.*", 3) == 0) spec->pattern[1] = '\0';
  size_t length = std::strlen(spec->directory);
  if (length > 0 && spec->directory[length - 1] == '/') spec->directory[length - 1] = '\0';
}

}  // namespace

void resolve_path_spec(const char* typed, PathSpec* spec) {
  char path[kPathSize];
  parse_and_attach(typed, spec, path);
  if (spec->server[0] != '\0') {
    set_preferred_connection(spec->connection);
    if (probe_directory(typed, spec->volume, path)) {
      std::memcpy(spec->directory, path, std::strlen(path) + 1);
    } else {
      if (!split_pattern(path, spec)) not_found(typed);
      if (!probe_directory(typed, spec->volume, spec->directory)) not_found(typed);
    }
  } else {
    resolve_local(typed, path, spec);
  }
  finish_spec(spec);
  set_preferred_connection(run.saved_connection);
}

bool resolve_restore_path_spec(const char* typed, PathSpec* spec, RestorePathForms* forms) {
  char path[kPathSize];
  parse_and_attach(typed, spec, path);
  if (spec->server[0] == '\0') {
    resolve_local(typed, path, spec);
    finish_spec(spec);
    set_preferred_connection(run.saved_connection);
    return true;
  }
  set_preferred_connection(spec->connection);
  const bool whole_there = probe_directory(typed, spec->volume, path);
  std::memcpy(spec->directory, path, std::strlen(path) + 1);
  if (!whole_there) {
    forms->split = *spec;
    forms->can_split = split_pattern(path, &forms->split);
    forms->split_there =
        forms->can_split && probe_directory(typed, spec->volume, forms->split.directory);
    if (forms->can_split) finish_spec(&forms->split);
  }
  finish_spec(spec);
  set_preferred_connection(run.saved_connection);
  return whole_there;
}
