// Path resolution and directory binding: a typed path becomes a PathSpec
// (server, connection, volume, directory, pattern) after the attachment and
// existence tests; every failure prints its message and ends the run (the
// run driver ends it).
#include "paths/resolve.h"

#include <cstdio>
#include <cstring>

#include "frontend/console.h"
#include "frontend/messages.h"
#include "local/local.h"
#include "shell/services.h"

namespace {

constexpr size_t kWorkSize = kVolumeNameSize + 1 + kPathSize;  // volume ":" path

RunStep not_found(RunState& run, const char* typed) {
  put_message(run, kMsgPathNotFound, typed);
  return RunStep::kEndsRunTold;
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

enum class Probe : uint8_t {
  kThere,
  kNotThere,
  kEndsRunTold,  // the server could not read it: told, and the run ends
};

// Whether the directory is there; a directory the server cannot read is a
// read error of the run, never taken for none (nor the path's last name for
// a pattern).
Probe probe_directory(RunState& run, const char* typed, const char* volume, const char* directory) {
  char work[kWorkSize];
  std::snprintf(work, sizeof work, "%s:%s", volume, directory);
  const CompletionCode code = map_drive(kProbeDrive, kNoBaseDrive, work, false);
  if (code == kDirectoryIoError) {
    put_message(run, kMsgReadError, typed);
    return Probe::kEndsRunTold;
  }
  return code == 0 ? Probe::kThere : Probe::kNotThere;
}

// A local drive: the directory test by changing into it, with the current
// drive and its current directory put back on every way out.
RunStep resolve_local(RunState& run, const char* typed, const char* path, PathSpec* spec) {
  // Without a server the volume must be a drive letter; a volume name here
  // means no server answered for it (no default connection), not a drive.
  if (spec->volume[0] < 'A' || spec->volume[0] > 'Z' || spec->volume[1] != '\0') {
    return not_found(run, typed);
  }
  uint8_t drive = static_cast<uint8_t>(spec->volume[0] - 'A');
  if (get_drive_info(drive, nullptr, nullptr) == 0) return not_found(run, typed);

  uint16_t current_drive = local_get_drive();
  local_set_drive(drive);
  char remembered[kCwdSize + 1] = "\\";
  if (local_getcwd(static_cast<uint8_t>(drive + 1), remembered + 1) != 0) {
    local_set_drive(current_drive);
    return not_found(run, typed);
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
  if (!found) return not_found(run, typed);
  return RunStep::kGoesOn;
}

}  // namespace

CompletionCode find_server_connection(const char* server_name, ConnectionId* connection) {
  uint8_t value[128];
  uint16_t code = read_property_value(server_name, 4, "NET_ADDRESS", 1, value, nullptr, nullptr);
  if (code != 0) return code == kPropertyReadFailedFE ? kPropertyReadFailedFE : kPropertyReadFailed;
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

CompletionCode map_drive(uint8_t target, uint8_t base, const char* path, bool permanent) {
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
    const CompletionCode code = find_server_connection(server, &connection);
    if (code != 0) return code;
    if (have_base && base_connection != connection) base_handle = 0;
  }

  ConnectionScope scope = ConnectionScope::held_only();
  if (connection != 0) set_preferred_connection(connection);
  char letter = static_cast<char>('A' + target);
  uint16_t code = permanent ? alloc_perm_dir_handle(base_handle, rest, letter, nullptr, nullptr)
                            : alloc_temp_dir_handle(base_handle, rest, letter, nullptr, nullptr);
  if (code != 0) return static_cast<CompletionCode>(code);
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
RunStep parse_and_attach(RunState& run, const char* typed, PathSpec* spec, char* path) {
  char work[kPathSize];
  if (std::strlen(typed) >= kPathSize) return not_found(run, typed);
  std::memcpy(work, typed, std::strlen(typed) + 1);

  spec->server[0] = '\0';
  spec->connection = get_default_connection();
  spec->volume[0] = '\0';
  spec->directory[0] = '\0';
  std::memcpy(spec->pattern, "*", 2);

  if (parse_path_spec(work, spec->server, spec->volume, path) != 0) return not_found(run, typed);
  if (spec->server[0] != '\0' && find_server_connection(spec->server, &spec->connection) != 0) {
    put_message(run, kMsgNotAttached, spec->server);
    return RunStep::kEndsRunTold;
  }
  return RunStep::kGoesOn;
}

// "*.*" and what follows it is "*"; the directory has no trailing "/".
void finish_spec(PathSpec* spec) {
  if (std::strncmp(spec->pattern, "*.*", 3) == 0) spec->pattern[1] = '\0';
  size_t length = std::strlen(spec->directory);
  if (length > 0 && spec->directory[length - 1] == '/') spec->directory[length - 1] = '\0';
}

}  // namespace

RunStep resolve_path_spec(RunState& run, const char* typed, ConnectionId selected_after,
                          PathSpec* spec) {
  char path[kPathSize];
  if (ends_run(parse_and_attach(run, typed, spec, path))) return RunStep::kEndsRunTold;
  if (spec->server[0] != '\0') {
    set_preferred_connection(spec->connection);
    const Probe whole = probe_directory(run, typed, spec->volume, path);
    if (whole == Probe::kEndsRunTold) return RunStep::kEndsRunTold;
    if (whole == Probe::kThere) {
      std::memcpy(spec->directory, path, std::strlen(path) + 1);
    } else {
      if (!split_pattern(path, spec)) return not_found(run, typed);
      const Probe split = probe_directory(run, typed, spec->volume, spec->directory);
      if (split == Probe::kEndsRunTold) return RunStep::kEndsRunTold;
      if (split == Probe::kNotThere) return not_found(run, typed);
    }
  } else if (ends_run(resolve_local(run, typed, path, spec))) {
    return RunStep::kEndsRunTold;
  }
  finish_spec(spec);
  set_preferred_connection(selected_after);
  return RunStep::kGoesOn;
}

RunStep resolve_restore_path_spec(RunState& run, const char* typed, ConnectionId selected_after,
                                  PathSpec* spec, RestorePathForms* forms, bool* there) {
  char path[kPathSize];
  if (ends_run(parse_and_attach(run, typed, spec, path))) return RunStep::kEndsRunTold;
  if (spec->server[0] == '\0') {
    if (ends_run(resolve_local(run, typed, path, spec))) return RunStep::kEndsRunTold;
    finish_spec(spec);
    set_preferred_connection(selected_after);
    *there = true;
    return RunStep::kGoesOn;
  }
  set_preferred_connection(spec->connection);
  const Probe whole = probe_directory(run, typed, spec->volume, path);
  if (whole == Probe::kEndsRunTold) return RunStep::kEndsRunTold;
  std::memcpy(spec->directory, path, std::strlen(path) + 1);
  if (whole == Probe::kNotThere) {
    forms->split = *spec;
    forms->can_split = split_pattern(path, &forms->split);
    forms->split_there = false;
    if (forms->can_split) {
      const Probe split = probe_directory(run, typed, spec->volume, forms->split.directory);
      if (split == Probe::kEndsRunTold) return RunStep::kEndsRunTold;
      forms->split_there = split == Probe::kThere;
      finish_spec(&forms->split);
    }
  }
  finish_spec(spec);
  set_preferred_connection(selected_after);
  *there = whole == Probe::kThere;
  return RunStep::kGoesOn;
}
