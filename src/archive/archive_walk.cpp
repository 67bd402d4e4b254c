// Archive walk: for each Macintosh file of a server directory that matches
// the source pattern, one archive file (data fork, then resource fork) in the
// archive directory, a file record in the log and, once both are on stable
// storage, the server file marked as archived.
#include "archive/archive_walk.h"

#include <cstdio>
#include <cstring>

#include "archive/archive_name.h"
#include "archive/checksum_file.h"
#include "archive/fork_copy.h"
#include "archive/log.h"
#include "archive/mac_file_look.h"
#include "archive/names_file.h"
#include "archive/pending_marks.h"
#include "archive/walk_shared.h"
#include "frontend/console.h"
#include "frontend/messages.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/mac_services.h"
#include "shell/services.h"
#include "shell/text.h"

namespace {

// A directory spec and "/" and a 14-character name, or an archive
// volume, directory and name, with room to spare: nothing is ever cut.
constexpr size_t kPathRoom = kMarkPathSize;
constexpr size_t kSpecRoom = kDirectorySpecMax + 1;

// The directory in hand: its directory spec, whether its directory record is
// written and where, and its host path from the volume root where its names are not
// those of its directory spec (the names file keeps it beside the record).
struct Directory {
  const char* spec;
  bool archived_here;
  uint32_t record_offset;  // where its directory record is (or was) in the log
  bool host_path_differs;
  char host_path[kHostPathMax + 1];
};

// The directory's host path, compared with its directory spec's path, when
// its first file is recorded. A directory the server cannot tell about then
// (gone meanwhile) is a read error of the run; its record keeps its
// directory spec alone.
void look_at_directory(RunState& run, Directory* directory, uint8_t volume_number) {
  EntryId entry{};
  if (mac_get_entry_id(run.source.connection, 0, directory->spec, &entry) != 0 ||
      mac_get_host_path(run.source.connection, volume_number, &entry, nullptr, directory->host_path,
                        sizeof directory->host_path) != 0) {
    put_message(run, kMsgReadError, directory->spec);
    run.run_failed = 1;
    directory->host_path_differs = false;
    return;
  }
  const char* colon = std::strchr(directory->spec, ':');
  const char* spec_path = colon != nullptr ? colon + 1 : directory->spec;
  if (*spec_path == '/') ++spec_path;  // below a volume root: "SYS:/PUBLIC"
  directory->host_path_differs = std::strcmp(spec_path, directory->host_path) != 0;
}

// One file as the file scan gives it.
struct ScannedFile {
  char name[15];
  uint8_t attributes;
  uint8_t extended_attributes;
  uint16_t creation_date;
  uint16_t last_access_date;
  uint32_t last_update;
  uint32_t archived_at;
  uint32_t owner_id;
};

// The directory spec, then a line of '-' as long as it.
void print_heading(RunState& run, const char* directory_spec) {
  put_message(run, kMsgDirectoryHeading, directory_spec);
  char line[kWorkTextSize];
  size_t length = std::strlen(directory_spec);
  if (length > sizeof line - 2) length = sizeof line - 2;
  std::memset(line, '-', length);
  line[length] = '\n';
  line[length + 1] = '\0';
  put_text(run, line);
}

SpaceVerdict check_space(RunState& run, uint32_t data_length, uint32_t resource_length) {
  const uint16_t log_bytes = run.totals.log_bytes_written;
  if (run.options.archive_on_local_drive) {
    const uint8_t drive = static_cast<uint8_t>(run.archive.volume[0] - 0x40);
    uint32_t total_bytes = 0;
    uint32_t free_bytes = 0;
    // No figure: nothing can be promised, so the file is not started.
    if (local_free_space(drive, &total_bytes, &free_bytes) != 0) return kSpaceUnknown;
    return local_space_verdict(free_bytes, log_bytes, data_length, resource_length);
  }
  return volume_space_verdict(run.archive_dir_handle, log_bytes, data_length, resource_length);
}

// The source path of a scanned file that the walk takes: not a server system
// file, a Macintosh file and, with "touched", changed since it was last
// archived. Any other file is passed over silently.
bool take_file(RunState& run, const char* directory_spec, const ScannedFile* file,
               char* source_path, MacFileLook* look) {
  if (is_server_system_file(file->name)) return false;
  if (!join_texts(source_path, kPathRoom, {directory_spec, "/", file->name})) return false;
  if (is_macintosh_file(run.source.connection, 0, source_path, look) == 0) return false;
  return !run.options.touched ||
         file_touched(file->attributes, file->last_update, file->archived_at);
}

// The DOS name padded to 13 columns (what "%-13s" makes of it), then the
// line end or the confirm prompt.
bool show_and_confirm(RunState& run, const ScannedFile* file) {
  char line[kWorkTextSize];
  static_assert(sizeof line > 13);
  size_t length = copy_bounded(line, sizeof line, file->name, sizeof file->name);
  while (length < 13) line[length++] = ' ';
  line[length] = '\0';
  put_text(run, line);
  return confirm_item(run) != 0;
}

// Where a source file lies on its volume, its Macintosh information, and
// its host path (whose last name is the file's name on the host).
struct SourceFile {
  uint8_t volume_number;
  EntryId entry;
  MacFileInfo info;
  uint8_t host_flags;
  char host_path[kHostPathMax + 1];
};

// The file's host name: the last name of its host path.
const char* host_name_of(const SourceFile* source) {
  const char* slash = std::strrchr(source->host_path, '/');
  return slash != nullptr ? slash + 1 : source->host_path;
}

// Whether every request for the file's Macintosh information answered. What
// the Macintosh file test read is taken as it is unless the user was asked
// about the file meanwhile (it may have changed while the question waited).
bool mac_info_read(RunState& run, const char* source_path, const MacFileLook* look,
                   SourceFile* source) {
  set_preferred_connection(run.source.connection);
  if (look->complete && !run.options.confirm) {
    source->volume_number = look->volume_number;
    source->entry = look->entry;
    source->info = look->info;
  } else {
    if (get_volume_number(run.source.volume, &source->volume_number) != 0) return false;
    if (mac_get_entry_id(run.source.connection, 0, source_path, &source->entry) != 0) return false;
    if (mac_get_file_info(run.source.connection, source->volume_number, &source->entry, 0xFFFF,
                          nullptr, sizeof source->info, &source->info) != 0) {
      return false;
    }
  }
  return mac_get_host_path(run.source.connection, source->volume_number, &source->entry,
                           &source->host_flags, source->host_path, sizeof source->host_path) == 0;
}

// The file was shown and its information cannot be read: it is not
// archived, and the user is told (nothing of it is taken for a file
// without Macintosh data); it counts as not processed.
WalkStep read_mac_info(RunState& run, const char* source_path, const MacFileLook* look,
                       SourceFile* source) {
  if (mac_info_read(run, source_path, look, source)) return WalkStep::kDone;
  put_message(run, kMsgCantOpen, source_path);
  ++run.totals.files_not_processed;
  return WalkStep::kNotDoneTold;
}

// The space rules on the archive drive or volume; a stop or a skip is
// reported (and counted) when the file is not done.
WalkStep room_for_file(RunState& run, const MacFileInfo* info) {
  set_preferred_connection(run.archive.connection);
  const SpaceVerdict space = check_space(run, info->data_fork_length, info->resource_fork_length);
  char volume_spec[kVolumeNameSize + 1];
  std::snprintf(volume_spec, sizeof volume_spec, "%s:", run.archive.volume);
  report_space_verdict(run, space, volume_spec);
  return space == kSpaceTake ? WalkStep::kDone : WalkStep::kNotDoneTold;
}

// The data fork by its DOS name, the resource fork through the Macintosh
// services; each only when it holds bytes. A fork that does not open is
// told, the file counted and its open files closed.
WalkStep open_source_forks(RunState& run, const char* source_path, const SourceFile* source,
                           OpenFiles* files) {
  set_preferred_connection(run.source.connection);
  if (source->info.data_fork_length > 0) {
    files->data = local_open(source_path, kOpenRead);
    if (files->data < 0) {
      not_processed(run, kMsgCantOpen, source_path, files);
      return WalkStep::kNotDoneTold;
    }
  }
  if (source->info.resource_fork_length > 0 &&
      !open_mac_fork(run.source.connection, source->volume_number, &source->entry, kForkResource,
                     kAccessRead, nullptr, &files->resource)) {
    not_processed(run, kMsgCantOpen, source_path, files);
    return WalkStep::kNotDoneTold;
  }
  return WalkStep::kDone;
}

// Names the archive file after the DOS name (the naming rule) and creates
// it; the record's DOS and archive names are filled in. A name or file that
// cannot be had is told, the file counted and its open files closed.
WalkStep create_archive_file(RunState& run, const ScannedFile* file, LogFileFields* fields,
                             char* archive_path, OpenFiles* files) {
  copy_bounded(fields->dos_name, sizeof fields->dos_name, file->name, sizeof file->name);
  set_preferred_connection(run.archive.connection);
  if (!choose_archive_name(run.archive, fields->dos_name, fields->archive_name, archive_path,
                           kPathRoom)) {
    not_processed(run, kMsgCantCreate, archive_path, files);
    return WalkStep::kNotDoneTold;
  }
  files->archive = local_create(archive_path, 0);
  if (files->archive < 0) {
    not_processed(run, kMsgCantCreate, archive_path, files);
    return WalkStep::kNotDoneTold;
  }
  return WalkStep::kDone;
}

// The data fork, then the resource fork right after it. A failed copy has
// printed its own line; the partly written archive file is removed, the
// skip told and the file counted.
WalkStep copy_forks(RunState& run, const MacFileInfo* info, const char* archive_path,
                    OpenFiles* files) {
  const uint32_t data_length = info->data_fork_length;
  const uint32_t resource_length = info->resource_fork_length;
  const ForkCopyWay way = fork_copy_way(run.source, run.archive, run.copy_buffer);
  WalkStep copied = WalkStep::kDone;
  if (data_length > 0) {
    copied = copy_fork(run, way, files->data, files->archive, 0, 0, data_length, archive_path);
  }
  if (!not_done(copied) && resource_length > 0) {
    copied = copy_fork(run, way, files->resource, files->archive, 0, data_length, resource_length,
                       archive_path);
  }
  // A file whose digest cannot be had has told its write error.
  const bool no_digest =
      !not_done(copied) && !take_archive_digest(run, files->archive, archive_path);
  if (!not_done(copied) && !no_digest) return WalkStep::kDone;
  if (!no_digest) put_message(run, kMsgSkippedForSpace);
  local_close(files->archive);
  files->archive = -1;
  local_delete(archive_path);
  ++run.totals.files_not_processed;
  close_open_files(files);
  return WalkStep::kNotDoneTold;
}

// The workstation's date and time, packed.
PackedDateTime packed_now() {
  const LocalDateTime now = local_date_time();
  return pack_date_time(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

// The directory record, after the names entry of the directory's host
// path where its names are not its directory spec's.
RunStep record_directory(RunState& run, Directory* directory) {
  directory->record_offset = run.log_end;
  LogRecord record;
  format_log_directory_record(&record, directory->spec);
  if (directory->host_path_differs && ends_run(write_names_entry(run, kNamesDirectory, run.log_end,
                                                                 &record, directory->host_path))) {
    return RunStep::kEndsRunTold;
  }
  return write_log_record(run, &record);
}

// The header and the directory record where still missing, then the file
// record (after the names entry of its host name where the long name does
// not stand for it). Sets the file's new archive date and time.
RunStep record_file(RunState& run, Directory* directory, const ScannedFile* file,
                    const SourceFile* source, LogFileFields* fields,
                    PackedDateTime* archived_at_out) {
  const MacFileInfo* info = &source->info;
  if (!run.log_has_header && ends_run(write_log_header(run))) return RunStep::kEndsRunTold;
  // A directory record dropped by a failed commit (past the log's end now)
  // is written again: the group's later files belong to it.
  if (directory->archived_here && directory->record_offset >= run.log_end) {
    directory->archived_here = false;
  }
  if (!directory->archived_here) {
    directory->archived_here = true;
    look_at_directory(run, directory, source->volume_number);
    if (ends_run(record_directory(run, directory))) return RunStep::kEndsRunTold;
  }
  const PackedDateTime archived_at = packed_now();

  copy_bounded(fields->long_name, sizeof fields->long_name, info->long_name,
               sizeof info->long_name);
  fields->data_fork_length = info->data_fork_length;
  fields->resource_fork_length = info->resource_fork_length;
  std::memcpy(fields->finder_info, info->finder_info, sizeof fields->finder_info);
  fields->attributes = file->attributes;
  fields->extended_attributes = file->extended_attributes;
  fields->creation_date = file->creation_date;
  fields->last_access_date = file->last_access_date;
  fields->last_update = file->last_update;
  fields->archived_at = archived_at;
  LogRecord record;
  format_log_file_record(&record, fields);
  if ((source->host_flags & kHostPathLongNameWhole) == 0 &&
      ends_run(write_names_entry(run, kNamesFile, run.log_end, &record, host_name_of(source)))) {
    return RunStep::kEndsRunTold;
  }
  if (ends_run(keep_sum_entry(run, run.log_end, &record))) return RunStep::kEndsRunTold;
  *archived_at_out = archived_at;
  return write_log_record(run, &record);
}

// The server file is marked once its archive file and record are on
// stable storage (flush_pending_marks).
RunStep queue_mark(RunState& run, const char* source_path, const ScannedFile* file,
                   PackedDateTime archived_at, uint64_t fork_bytes) {
  PendingMark mark{};
  copy_bounded(mark.path, sizeof mark.path, source_path, sizeof mark.path);
  mark.connection = run.source.connection;
  mark.attributes = static_cast<uint8_t>(file->attributes & ~kAttributeArchiveNeeded);
  mark.extended_attributes = file->extended_attributes;
  mark.creation_date = file->creation_date;
  mark.last_access_date = file->last_access_date;
  mark.last_update = file->last_update;
  mark.archived_at = archived_at;
  mark.owner_id = file->owner_id;
  mark.fork_bytes = fork_bytes;
  return add_pending_mark(run, &mark);
}

// One file of the scan, from the tests that pass it over silently to the
// closing of its files. A file not archived is told (or passed over
// silently) and the run goes on.
RunStep archive_file(RunState& run, Directory* directory, const ScannedFile* file) {
  const char* directory_spec = directory->spec;
  char source_path[kPathRoom];
  static MacFileLook look;
  if (!take_file(run, directory_spec, file, source_path, &look)) return RunStep::kGoesOn;
  // Before a question waits for the user, what was archived so far is put in
  // the log and marked, as a run left at a prompt (or ended there) expects.
  if (run.options.confirm && ends_run(flush_pending_marks(run))) return RunStep::kEndsRunTold;
  if (!show_and_confirm(run, file)) return RunStep::kGoesOn;
  static SourceFile source;
  source = SourceFile{};
  // A step that leaves the file has told why: the run goes on.
  if (not_done(read_mac_info(run, source_path, &look, &source))) return RunStep::kGoesOn;
  if (not_done(room_for_file(run, &source.info))) return RunStep::kGoesOn;

  OpenFiles files;
  if (not_done(open_source_forks(run, source_path, &source, &files))) return RunStep::kGoesOn;
  LogFileFields fields{};
  char archive_path[kPathRoom];
  if (not_done(create_archive_file(run, file, &fields, archive_path, &files))) {
    return RunStep::kGoesOn;
  }
  if (not_done(copy_forks(run, &source.info, archive_path, &files))) return RunStep::kGoesOn;

  PackedDateTime archived_at = 0;
  if (ends_run(record_file(run, directory, file, &source, &fields, &archived_at))) {
    return RunStep::kEndsRunTold;
  }
  ++run.totals.files_processed;

  close_open_files(&files);
  set_preferred_connection(run.source.connection);
  return queue_mark(run, source_path, file, archived_at,
                    uint64_t{fields.data_fork_length} + fields.resource_fork_length);
}

// "***** %s/%s is too long to be backed up *****" for a directory spec that
// the directory record cannot hold, split at its last "/" (or after ":").
void report_too_long(RunState& run, const char* directory_spec) {
  char parent[kWorkTextSize];
  copy_bounded(parent, sizeof parent, directory_spec, sizeof parent);
  char* cut = std::strrchr(parent, '/');
  if (cut == nullptr) cut = std::strchr(parent, ':');
  const char* name = "";
  if (cut != nullptr) {
    if (*cut == ':') {
      // Keep the colon with the volume: "SYS:" and the name.
      name = directory_spec + (cut - parent) + 1;
      cut[1] = '\0';
    } else {
      *cut = '\0';
      name = cut + 1;
    }
  }
  put_message(run, kMsgTooLong, parent, name);
}

// The end of a scan: "no more" (FFh) is the end; any other answer is a
// directory that could not be read, reported, and the run ends failed.
void end_of_scan(RunState& run, uint16_t code, const char* directory_spec) {
  if (code == kNoMoreEntries) return;
  put_message(run, kMsgReadError, directory_spec);
  run.run_failed = 1;
}

// What the file loop of a directory came to.
enum class FilesEnd : uint8_t {
  kScanEnded,    // the scan ended (or could not go on, as told)
  kAborted,      // the abort flag ended it: nothing more is printed for the directory
  kEndsRunTold,  // a failure that ends the run, told
};

// The file loop over the scan of the source pattern.
FilesEnd archive_files(RunState& run, Directory* directory) {
  const char* directory_spec = directory->spec;
  uint8_t sequence[2] = {0xFF, 0xFF};
  char search_path[kPathRoom];
  std::snprintf(search_path, sizeof search_path, "%s/%s", directory_spec, run.source.pattern);
  for (;;) {
    if (run.abort_flag) return FilesEnd::kAborted;
    set_preferred_connection(run.source.connection);
    ScannedFile file{};
    const uint16_t code = scan_file_info(0, search_path, 0x00, sequence, file.name,
                                         &file.attributes, &file.extended_attributes, nullptr,
                                         &file.creation_date, &file.last_access_date,
                                         &file.last_update, &file.archived_at, &file.owner_id);
    if (code != 0) {
      end_of_scan(run, code, directory_spec);
      return FilesEnd::kScanEnded;
    }
    if (ends_run(archive_file(run, directory, &file))) return FilesEnd::kEndsRunTold;
  }
}

RunStep walk_directory(RunState& run, const char* directory_spec);

// Every subdirectory in the order of the scan, each with all that lies below
// it before the next; one whose spec the directory record cannot hold is
// reported and passed over.
RunStep archive_subdirectories(RunState& run, const char* directory_spec) {
  char all_path[kPathRoom];
  std::snprintf(all_path, sizeof all_path, "%s/%s", directory_spec, "*");
  uint16_t dir_sequence = 0;
  for (;;) {
    if (run.abort_flag) return RunStep::kGoesOn;
    set_preferred_connection(run.source.connection);
    char name[17] = {};
    const uint16_t code =
        scan_directory(0, all_path, &dir_sequence, name, nullptr, nullptr, nullptr);
    if (code != 0) {
      end_of_scan(run, code, directory_spec);
      return RunStep::kGoesOn;
    }
    if (std::strlen(directory_spec) + 1 + std::strlen(name) > kDirectorySpecMax) {
      put_message(run, kMsgTooLong, directory_spec, name);
      run.passed_over = 1;
      continue;
    }
    // Room for any directory spec and name; the length was checked above.
    char sub_spec[kSpecRoom + 1 + sizeof name];
    std::snprintf(sub_spec, sizeof sub_spec, "%s/%s", directory_spec, name);
    if (ends_run(walk_directory(run, sub_spec))) return RunStep::kEndsRunTold;
  }
}

// One directory, then with "subdirectory" each below it.
RunStep walk_directory(RunState& run, const char* directory_spec) {
  if (run.abort_flag) return RunStep::kGoesOn;
  if (std::strlen(directory_spec) > kDirectorySpecMax) {
    // The directory record could not hold it, so nothing of it could be
    // restored: refused like a subdirectory that is too long.
    report_too_long(run, directory_spec);
    run.passed_over = 1;
    return RunStep::kGoesOn;
  }
  print_heading(run, directory_spec);

  set_preferred_connection(run.source.connection);
  if (not_done(rights_suffice(run, directory_spec))) return RunStep::kGoesOn;

  static Directory directory;  // one directory's files at a time
  directory = Directory{};
  directory.spec = directory_spec;
  const FilesEnd files_end = archive_files(run, &directory);
  if (files_end == FilesEnd::kEndsRunTold) return RunStep::kEndsRunTold;
  if (files_end == FilesEnd::kAborted) return RunStep::kGoesOn;
  if (!directory.archived_here) put_message(run, kMsgNoFiles);
  put_text(run, "\n");
  if (run.options.subdirectory) return archive_subdirectories(run, directory_spec);
  return RunStep::kGoesOn;
}

}  // namespace

bool file_touched(uint8_t attributes, uint32_t last_update, uint32_t archived_at) {
  if (attributes & kAttributeArchiveNeeded) return true;
  return static_cast<int32_t>(last_update) >= static_cast<int32_t>(archived_at);
}

RunStep archive_directory(RunState& run, const char* directory_spec) {
  // A full keep, and every way the run ends, bring the pending marks out.
  set_keep_full_step(run, flush_pending_marks);
  run.end_step = flush_pending_marks;
  return walk_directory(run, directory_spec);
}
