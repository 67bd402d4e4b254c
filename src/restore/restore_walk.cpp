// Restore walk: reads the archive log once from its start, selects the
// groups of the requested directory (and with "subdirectory" those below it)
// and recreates each matching file from its archive file.
//
// The log is outside input: every name and directory spec it holds is
// checked before it is used in a path, so that no record can make the walk
// read or write outside the archive directory and the restore volume.
#include "restore/restore_walk.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "archive/fork_copy.h"
#include "archive/log.h"
#include "archive/names_file.h"
#include "archive/walk_shared.h"
#include "frontend/console.h"
#include "frontend/messages.h"
#include "frontend/notices.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "restore/name_match.h"
#include "shell/mac_services.h"
#include "shell/services.h"
#include "shell/text.h"

namespace {

// A server file path or an archive file path: every path the archive walk
// can have written (a 126-character directory spec, "/" and a DOS name) fits;
// the limit is what a request's length byte can carry.
constexpr size_t kPathMax = kMaxRequestText;
constexpr size_t kPathRoom = kPathMax + 1;
constexpr size_t kSpecRoom = kLogRecordSize;  // 127 bytes of the record and a NUL

enum Outcome { kNextFile, kEndGroup, kEndWalk };

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// A name that stays inside its directory: not empty, not ".", no "..", no
// separator, no volume colon, no wildcard and no control character.
bool safe_name(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0) return false;
  if (std::strstr(name, "..") != nullptr) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || is_control(c)) return false;
  }
  return true;
}

// A long name the server can be asked for: not empty. A Macintosh name may
// hold any character but ":", control characters too (the Finder's
// "Icon\r"); it names a file of the group's directory only, and the server
// refuses what it cannot store.
bool safe_long_name(const char* name) {
  return name[0] != '\0';
}

// A directory spec from the log that names a directory of the
// requested volume and nothing else: the requested volume and ":" first,
// then names separated by "/" with no "..", "\", second ":", wildcard or
// control character.
bool safe_directory_spec(const char* spec, const char* requested) {
  const char* colon = std::strchr(requested, ':');
  if (colon == nullptr) return false;
  const size_t volume_length = static_cast<size_t>(colon - requested) + 1;
  if (std::strncmp(spec, requested, volume_length) != 0) return false;
  const char* rest = spec + volume_length;
  if (std::strstr(rest, "..") != nullptr) return false;
  for (const char* p = rest; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == ':' || c == '*' || c == '?' || is_control(c)) return false;
  }
  return true;
}

bool group_matches(RunState& run, const char* spec, const char* requested) {
  return safe_directory_spec(spec, requested) &&
         group_selected(spec, requested, run.options.subdirectory != 0);
}

// The directory spec of a directory record: bytes 1 to 127, up to the first NUL.
void spec_of(const LogRecord* record, char* spec) {
  copy_bounded(spec, kSpecRoom, record->bytes + 1, kSpecRoom - 1);
}

// A copy for the screen: control characters shown as "?".
void shown(char* out, size_t size, const char* text) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = is_control(c) ? '?' : text[i];
  }
  out[i] = '\0';
}

// A path of the texts joined, into a text of kPathRoom bytes; false when it
// is longer than kPathMax (out then holds as much as fits).
bool form_path(char* out, std::initializer_list<const char*> texts) {
  return join_texts(out, kPathRoom, texts);
}

// A number of a date or time as "%02d" writes it (at least two digits; the
// year has four); returns the end.
char* put_number(char* out, int value) {
  char digits[12];
  size_t n = 0;
  unsigned v = static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 2) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The group in hand: its directory spec as the log has it, where its files
// go on the server (that directory spec, with the DOS names the server gave the
// directories made for it), the directory's host path from the names file,
// and whether its directory is there.
enum DirectoryState { kNotLookedAt, kDirectoryReady, kDirectoryFailed };
struct Group {
  char spec[kSpecRoom];
  char target[kPathRoom];
  bool has_host_path;
  char host_path[kNamesTextMax + 1];
  DirectoryState state;
};
Group group;

// The i-th name of a directory path ("/" between names; empty names, as
// the "/" after a volume root gives, are not counted) into out (room
// bytes); false when there is none or it does not fit.
bool nth_name(const char* path, size_t i, char* out, size_t room) {
  size_t k = 0;
  for (const char* p = path; *p != '\0';) {
    const char* end = std::strchr(p, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length > 0 && k++ == i) {
      if (length >= room) return false;
      std::memcpy(out, p, length);
      out[length] = '\0';
      return true;
    }
    p += length;
    if (*p == '/') ++p;
  }
  return false;
}

size_t name_count(const char* path) {
  char name[kNamesTextMax + 1];
  size_t n = 0;
  while (nth_name(path, n, name, sizeof name)) ++n;
  return n;
}

// Makes every directory of the group's spec that is not on the server, from
// the volume root down, under the host names the names file keeps (else
// its DOS names). False, the group's directory failed, when one cannot be
// made or looked at: that is told once.
bool make_group_directory(RunState& run) {
  const char* colon = std::strchr(group.spec, ':');
  const size_t volume_length = static_cast<size_t>(colon - group.spec) + 1;
  const char* spec_path = group.spec + volume_length;
  const size_t names = name_count(spec_path);
  const bool host_names = group.has_host_path && name_count(group.host_path) == names;
  char target[kPathRoom];
  std::memcpy(target, group.spec, volume_length);
  target[volume_length] = '\0';
  for (size_t i = 0; i < names; ++i) {
    char dos_name[kPathRoom];
    char host_name[kNamesTextMax + 1];
    char candidate[kPathRoom];
    if (!nth_name(spec_path, i, dos_name, sizeof dos_name)) return false;
    if (!host_names || !nth_name(group.host_path, i, host_name, sizeof host_name)) {
      host_name[0] = '\0';
    }
    const char* separator = i == 0 ? "" : "/";
    if (!form_path(candidate, {target, separator, dos_name})) return false;
    EntryId entry{};
    uint16_t code = mac_get_entry_id(run.source.connection, 0, candidate, &entry);
    if (code == 0) {
      std::memcpy(target, candidate, std::strlen(candidate) + 1);
      continue;
    }
    if (code != kPathNotFound) {
      put_message(run, kMsgReadError, candidate);
      run.run_failed = 1;
      return false;
    }
    char given[17] = {};
    code = create_directory(0, candidate, host_name, given);
    if (code == kNoMoreEntries) {
      std::memcpy(target, candidate, std::strlen(candidate) + 1);
      continue;
    }
    if (code != 0 || given[0] == '\0') {
      char shown_spec[kPathRoom];
      shown(shown_spec, sizeof shown_spec, candidate);
      put_notice(run, kNoticeCantCreateDirectory, shown_spec);
      return false;
    }
    // The directory as the server named it (its DOS name is the one it had
    // unless another entry holds that name now).
    if (!form_path(candidate, {target, separator, given})) return false;
    std::memcpy(target, candidate, std::strlen(candidate) + 1);
  }
  std::memcpy(group.target, target, std::strlen(target) + 1);
  return true;
}

// The group's directory on the server, made where it is gone, for one of
// its files. When it cannot be had (told once for the group) the file is
// not done and counts as not processed.
WalkStep group_directory_ready(RunState& run) {
  if (group.state == kNotLookedAt) {
    group.state = kDirectoryFailed;
    EntryId entry{};
    const uint16_t code = mac_get_entry_id(run.source.connection, 0, group.spec, &entry);
    if (code == 0) {
      group.state = kDirectoryReady;
    } else if (code != kPathNotFound) {
      put_message(run, kMsgReadError, group.spec);
      run.run_failed = 1;
    } else if (make_group_directory(run)) {
      group.state = kDirectoryReady;
    }
  }
  if (group.state == kDirectoryReady) return WalkStep::kDone;
  ++run.totals.files_not_processed;
  return WalkStep::kNotDoneTold;
}

// A new group opened by a directory record at log_offset.
void open_group(RunState& run, const LogRecord* record, uint32_t log_offset) {
  group.state = kNotLookedAt;
  std::memcpy(group.target, group.spec, std::strlen(group.spec) + 1);
  const char* host_path = names_entry_for(run, kNamesDirectory, log_offset, record);
  group.has_host_path = host_path != nullptr;
  if (host_path != nullptr) {
    copy_bounded(group.host_path, sizeof group.host_path, host_path, sizeof group.host_path);
  }
}

// The file's line (directory spec, DOS name, date and time of its
// archiving), then the line end or the confirm prompt. dos_name_shown, as
// large as the record's DOS name, receives the name as the screen shows it.
bool show_and_confirm(RunState& run, const char* spec, const LogFileFields* fields,
                      char* dos_name_shown) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unpack_date_time(fields->archived_at, &year, &month, &day, &hour, &minute, &second);
  shown(dos_name_shown, sizeof fields->dos_name, fields->dos_name);
  // The line "%s/%s archived on %02d/%02d/%02d %02d:%02d:%02d " formats
  // (the year in full), joined by hand: it is made for every file.
  char stamp[sizeof " archived on 00/00/0000 00:00:00 "];
  static constexpr char kArchivedOn[] = " archived on ";
  std::memcpy(stamp, kArchivedOn, sizeof kArchivedOn - 1);
  char* at = stamp + sizeof kArchivedOn - 1;
  at = put_number(at, month);
  *at++ = '/';
  at = put_number(at, day);
  *at++ = '/';
  at = put_number(at, year);
  *at++ = ' ';
  at = put_number(at, hour);
  *at++ = ':';
  at = put_number(at, minute);
  *at++ = ':';
  at = put_number(at, second);
  *at++ = ' ';
  *at = '\0';
  char line[kWorkTextSize];
  join_texts(line, sizeof line, {spec, "/", dos_name_shown, stamp});
  put_text(run, line);
  return confirm_item(run) != 0;
}

// Every name is checked, and both paths formed, before anything is asked of
// the server for this file.
WalkStep form_paths(RunState& run, const char* spec, const LogFileFields* fields,
                    const char* dos_name_shown, char* server_path, char* archive_path,
                    OpenFiles* files) {
  if (!safe_name(fields->dos_name) || !safe_long_name(fields->long_name) ||
      !form_path(server_path, {spec, "/", fields->dos_name})) {
    not_processed(run, kMsgCantCreate, dos_name_shown, files);
    return WalkStep::kNotDoneTold;
  }
  const bool archive_fits = form_path(
      archive_path, {run.archive.volume, ":", run.archive.directory, "/", fields->archive_name});
  if (!safe_name(fields->archive_name) || !archive_fits) {
    char archive_shown[kPathRoom];
    shown(archive_shown, sizeof archive_shown, archive_path);
    not_processed(run, kMsgCantOpen, archive_shown, files);
    return WalkStep::kNotDoneTold;
  }
  return WalkStep::kDone;
}

// The space rule on the restore volume, reported; a restore writes no log,
// so it is the server rule with 0 log bytes.
SpaceVerdict room_for_file(RunState& run, const LogFileFields* fields) {
  const SpaceVerdict space = volume_space_verdict(
      run.source_dir_handle, 0, fields->data_fork_length, fields->resource_fork_length);
  char volume_spec[kVolumeNameSize + 1];
  std::snprintf(volume_spec, sizeof volume_spec, "%s:", run.source.volume);
  report_space_verdict(run, space, volume_spec);
  return space;
}

// Where the file is created: the volume and the entry id of the group's
// directory, and the long name as a length-prefixed name; then the file
// created and the path the server knows it by.
struct Target {
  uint8_t volume_number;
  EntryId directory;
  uint8_t long_name[256];
  // The host name the names file keeps for the file, which it is made
  // under (its forks then opened through the file made).
  bool by_host_name;
  uint8_t host_name[256];
  EntryId created;
  char created_path[kPathRoom];
};

// Restored files wait for one commit of the volume they lie on, made through
// the last of them: every kRestoredPerCommit files (sooner where their forks
// hold kCommitGroupBytes), at the end of the walk and on every way the run
// ends.
struct RestoredFiles {
  uint32_t waiting;
  uint64_t bytes;  // of the forks of the files waiting
  uint8_t volume_number;
  EntryId last;
  char paths[kRestoredPerCommit][kPathRoom];  // of the files waiting, as the server named them
};
RestoredFiles restored{};

// The Finder info as it goes to the server (bit 0 of byte 8 cleared), the
// long name, and the group's directory on the volume.
WalkStep locate_target(RunState& run, const char* spec, LogFileFields* fields,
                       const char* host_name, const char* dos_name_shown, Target* target,
                       OpenFiles* files) {
  // Bit 0 of the Finder flags (byte 8) is "inited": cleared, the Finder
  // places the restored file's icon anew instead of where it stood.
  fields->finder_info[8] = static_cast<uint8_t>(fields->finder_info[8] & ~0x01);
  make_length_prefixed(target->long_name, fields->long_name);
  target->by_host_name =
      host_name != nullptr && put_length_prefixed(target->host_name, host_name) > 0;
  if (get_volume_number(run.source.volume, &target->volume_number) != 0 ||
      mac_get_entry_id(run.source.connection, 0, spec, &target->directory) != 0) {
    not_processed(run, kMsgCantCreate, dos_name_shown, files);
    return WalkStep::kNotDoneTold;
  }
  return WalkStep::kDone;
}

// The archive file is opened before the file is created: a missing archive
// file then leaves the server as it was, an existing file included.
WalkStep open_archive_file(RunState& run, const char* archive_path, OpenFiles* files) {
  set_preferred_connection(run.archive.connection);
  files->archive = local_open(archive_path, kOpenRead);
  set_preferred_connection(run.source.connection);
  if (files->archive >= 0) return WalkStep::kDone;
  not_processed(run, kMsgCantOpen, archive_path, files);
  return WalkStep::kNotDoneTold;
}

// Creates the file; an existing one is replaced only when the user says so
// (no at the question leaves it alone and counts nothing).
WalkStep create_file(RunState& run, Target* target, const LogFileFields* fields, const char* spec,
                     const char* dos_name_shown, OpenFiles* files) {
  const auto create = target->by_host_name ? mac_create_file_by_host_name : mac_create_file;
  const uint8_t* name = target->by_host_name ? target->host_name : target->long_name;
  uint16_t code = create(run.source.connection, target->volume_number, &target->directory, 0,
                         fields->finder_info, name, &target->created);
  if (code == 0xFF) {
    put_text(run, kMessages[kMsgReplaceExisting]);
    if (!ask_yes_no(run)) {
      close_open_files(files);
      return WalkStep::kNotDoneTold;
    }
    code = create(run.source.connection, target->volume_number, &target->directory, 1,
                  fields->finder_info, name, &target->created);
  }
  // The DOS name the server gave the file it created: the one the record
  // holds may belong to another file there now.
  static const uint8_t kEmptyName[1] = {0};
  MacFileInfo info{};
  if (code == 0) {
    code = mac_get_file_info(run.source.connection, target->volume_number, &target->created, 0xFFFF,
                             kEmptyName, sizeof info, &info);
  }
  if (code == 0) {
    info.short_name[sizeof info.short_name - 1] = '\0';
    if (form_path(target->created_path, {spec, "/", info.short_name})) {
      return WalkStep::kDone;
    }
  }
  not_processed(run, kMsgCantCreate, dos_name_shown, files);
  return WalkStep::kNotDoneTold;
}

// Each fork that holds bytes, opened for writing.
WalkStep open_forks(RunState& run, const Target* target, const LogFileFields* fields,
                    const char* server_path, OpenFiles* files) {
  static const uint8_t kEmptyName[1] = {0};
  const EntryId* entry = target->by_host_name ? &target->created : &target->directory;
  const uint8_t* name = target->by_host_name ? kEmptyName : target->long_name;
  if (fields->data_fork_length > 0 &&
      !open_mac_fork(run.source.connection, target->volume_number, entry, kForkData, kAccessWrite,
                     name, &files->data)) {
    not_processed(run, kMsgCantOpen, server_path, files);
    return WalkStep::kNotDoneTold;
  }
  if (fields->resource_fork_length > 0 &&
      !open_mac_fork(run.source.connection, target->volume_number, entry, kForkResource,
                     kAccessWrite, name, &files->resource)) {
    not_processed(run, kMsgCantOpen, server_path, files);
    return WalkStep::kNotDoneTold;
  }
  return WalkStep::kDone;
}

// The data fork from the start of the archive file, the resource fork from
// right after it.
WalkStep copy_forks(RunState& run, const LogFileFields* fields, const char* server_path,
                    OpenFiles* files) {
  set_preferred_connection(run.archive.connection);
  const ForkCopyWay way = fork_copy_way(run.source, run.archive, run.copy_buffer);
  WalkStep copied = WalkStep::kDone;
  if (fields->data_fork_length > 0) {
    copied = copy_fork(run, way, files->archive, files->data, 0, 0, fields->data_fork_length,
                       server_path);
  }
  if (!not_done(copied) && fields->resource_fork_length > 0) {
    copied = copy_fork(run, way, files->archive, files->resource, fields->data_fork_length, 0,
                       fields->resource_fork_length, server_path);
  }
  if (!not_done(copied)) return WalkStep::kDone;
  // The copy has printed its own line; the file is not whole, so its
  // attributes are not set back.
  ++run.totals.files_not_processed;
  close_open_files(files);
  set_preferred_connection(run.source.connection);
  return WalkStep::kNotDoneTold;
}

// The attributes and dates as the record holds them, the restoring user as
// owner, set on the file created. The server takes a file it made as whole
// once they are set, so a failure here leaves no file: it is reported, the
// file counted and its open files closed.
WalkStep set_back_attributes(RunState& run, const Target* target, const LogFileFields* fields,
                             uint32_t owner_id, OpenFiles* files) {
  set_preferred_connection(run.source.connection);
  if (set_file_info(0, target->created_path, 0x06, fields->attributes, fields->extended_attributes,
                    fields->creation_date, fields->last_access_date, fields->last_update,
                    fields->archived_at, owner_id) == 0) {
    return WalkStep::kDone;
  }
  put_message(run, kMsgWriteError, target->created_path);
  ++run.totals.files_not_processed;
  close_open_files(files);
  return WalkStep::kNotDoneTold;
}

// One more file restored: it waits for the commit of its volume.
void note_restored(RunState& run, const Target* target, const LogFileFields* fields) {
  restored.volume_number = target->volume_number;
  restored.last = target->created;
  copy_bounded(restored.paths[restored.waiting], kPathRoom, target->created_path, kPathRoom);
  restored.bytes += uint64_t{fields->data_fork_length} + fields->resource_fork_length;
  if (++restored.waiting >= kRestoredPerCommit || restored.bytes >= kCommitGroupBytes) {
    commit_restored_files(run);
  }
}

// One file record of a selected group: shown and confirmed, its directory
// there (made where it is gone), the rights and the space checked, then
// made with its Finder info under its name (the whole host name where the
// names file keeps one), both forks copied back, its attributes set.
Outcome restore_file(RunState& run, LogFileFields* fields, const char* host_name,
                     uint32_t owner_id) {
  set_preferred_connection(run.source.connection);
  char dos_name_shown[sizeof fields->dos_name];
  if (!show_and_confirm(run, group.spec, fields, dos_name_shown)) return kNextFile;
  if (not_done(group_directory_ready(run))) return kNextFile;
  const char* spec = group.target;
  if (not_done(rights_suffice(run, spec))) return kEndGroup;

  OpenFiles files;
  char server_path[kPathRoom];
  char archive_path[kPathRoom];
  // A step that leaves the file has told why: the walk goes on with the next.
  if (not_done(form_paths(run, spec, fields, dos_name_shown, server_path, archive_path, &files))) {
    return kNextFile;
  }
  const SpaceVerdict space = room_for_file(run, fields);
  if (space == kSpaceStop) return kEndWalk;
  if (space == kSpaceSkip || space == kSpaceUnknown) return kNextFile;

  Target target{};
  if (not_done(locate_target(run, spec, fields, host_name, dos_name_shown, &target, &files)) ||
      not_done(open_archive_file(run, archive_path, &files)) ||
      not_done(create_file(run, &target, fields, spec, dos_name_shown, &files)) ||
      not_done(open_forks(run, &target, fields, server_path, &files)) ||
      not_done(copy_forks(run, fields, server_path, &files)) ||
      not_done(set_back_attributes(run, &target, fields, owner_id, &files))) {
    return kNextFile;
  }
  ++run.totals.files_processed;
  close_open_files(&files);
  note_restored(run, &target, fields);
  return kNextFile;
}

// The object id of the user logged in on this workstation's connection to
// the restore server: the owner of every restored file.
uint32_t restoring_user(RunState& run) {
  set_preferred_connection(run.source.connection);
  const uint16_t connection_number = get_connection_number();
  uint32_t owner_id = 0;
  // Without the user's id the files are restored with owner 0.
  if (get_connection_info(connection_number, nullptr, nullptr, &owner_id, nullptr) != 0) {
    owner_id = 0;
  }
  return owner_id;
}

}  // namespace

int make_length_prefixed(uint8_t* out, const char* text) {
  // The walk's own limit is below a request's: 253 characters.
  if (std::strlen(text) > 253) return 1;
  put_length_prefixed(out, text);
  return 0;
}

void commit_restored_files(RunState& run) {
  if (restored.waiting == 0) return;
  const uint32_t waiting = restored.waiting;
  restored.waiting = 0;
  restored.bytes = 0;
  // A commit of the last file restored brings every file restored before it
  // on its volume to stable storage.
  static const uint8_t kEmptyName[1] = {0};
  bool committed = false;
  {
    ConnectionScope scope(run.source.connection);
    int handle = -1;
    committed = open_mac_fork(run.source.connection, restored.volume_number, &restored.last,
                              kForkData, kAccessRead, kEmptyName, &handle) &&
                local_commit(handle) == 0;
    if (handle >= 0) local_close(handle);
  }
  if (committed) return;
  // Which of them are in place the commit does not say: each is reported
  // and counted as not restored.
  for (uint32_t i = 0; i < waiting; ++i) put_message(run, kMsgWriteError, restored.paths[i]);
  run.totals.files_processed -= waiting;
  run.totals.files_not_processed += waiting;
  run.run_failed = 1;
}

namespace {

// The commit as the run's end step: a failure is told and fails the run,
// which ends as it was to end.
RunStep commit_restored_files_step(RunState& run) {
  commit_restored_files(run);
  return RunStep::kGoesOn;
}

}  // namespace

RunStep log_has_group(RunState& run, const char* requested, bool* found_out) {
  static LogRecord record;
  char spec[kSpecRoom];
  bool found = false;
  while (!found) {
    int got = 0;
    if (ends_run(read_log_record(run, record.bytes, &got))) return RunStep::kEndsRunTold;
    if (got != static_cast<int>(kLogRecordSize)) break;
    if (record.bytes[0] != kLogDirectoryRecord) continue;
    spec_of(&record, spec);
    found = safe_directory_spec(spec, requested) && group_selected(spec, requested, true);
  }
  *found_out = found;
  return rewind_log(run);
}

namespace {

// The log from its start: the groups of the requested directory selected,
// each matching file of them restored.
RunStep walk_groups(RunState& run, const char* requested_directory, uint32_t owner_id) {
  static LogRecord record;
  bool in_group = false;
  for (;;) {
    if (in_group && run.abort_flag) return RunStep::kGoesOn;
    int got = 0;
    if (ends_run(read_log_record(run, record.bytes, &got))) return RunStep::kEndsRunTold;
    // A final piece shorter than a record is not a record: the log ends there.
    if (got < static_cast<int>(kLogRecordSize)) return RunStep::kGoesOn;
    const uint32_t offset = run.log_read_at - kLogRecordSize;
    if (record.bytes[0] == kLogDirectoryRecord) {
      spec_of(&record, group.spec);
      in_group = group_matches(run, group.spec, requested_directory);
      if (in_group) open_group(run, &record, offset);
      continue;
    }
    if (!in_group) continue;
    if (record.bytes[0] != kLogFileRecord) {
      in_group = false;
      continue;
    }

    LogFileFields fields{};
    parse_log_file_record(&record, &fields);
    if (match_name(run.source.pattern, fields.dos_name) == 0) continue;
    // A group whose directory cannot be had: each of its files is one not processed.
    if (group.state == kDirectoryFailed) {
      ++run.totals.files_not_processed;
      continue;
    }
    static char host_name[kNamesTextMax + 1];
    const char* entry = names_entry_for(run, kNamesFile, offset, &record);
    if (entry != nullptr) copy_bounded(host_name, sizeof host_name, entry, sizeof host_name);
    const Outcome outcome =
        restore_file(run, &fields, entry != nullptr ? host_name : nullptr, owner_id);
    if (outcome == kEndWalk) return RunStep::kGoesOn;
    if (outcome == kEndGroup) in_group = false;
  }
}

}  // namespace

RunStep restore_walk(RunState& run, const char* requested_directory) {
  restored = RestoredFiles{};
  // Every way the run ends commits the files restored so far.
  run.end_step = commit_restored_files_step;
  if (run.abort_flag) return RunStep::kGoesOn;
  open_names_for_restore(run);
  if (ends_run(walk_groups(run, requested_directory, restoring_user(run))))
    return RunStep::kEndsRunTold;
  close_names_for_restore(run);
  return RunStep::kGoesOn;
}
