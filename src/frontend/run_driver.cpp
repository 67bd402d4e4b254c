// The run driver: the command line, the run sequence from the argument test
// to the summary, and end_run, the one way the run ends.
#include "frontend/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_walk.h"
#include "archive/checksum_file.h"
#include "archive/fork_copy.h"
#include "archive/log.h"
#include "archive/names_file.h"
#include "frontend/console.h"
#include "frontend/notices.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "paths/resolve.h"
#include "paths/version_check.h"
#include "restore/restore_walk.h"
#include "shell/platform.h"
#include "shell/services.h"
#include "shell/text.h"
#include "shell/transport.h"

namespace {

constexpr size_t kArgumentSize = kArgumentMax + 1;
// volume ':' directory '/' "Brenlow.log", with room to spare.
constexpr size_t kLogPathSize = kVolumeNameSize + kPathSize + 32;
constexpr size_t kDirectorySpecSize = kVolumeNameSize + kPathSize + 2;

// The platform calls a signal handler with the signal alone, nothing of the
// run: the run it stops is reached through this pointer, the one place of
// the system where the run is not handed down.
RunState* g_stoppable_run = nullptr;

[[noreturn]] void exit_process(uint16_t code) {
  set_stoppable_run(nullptr);  // the run ends with the process
  platform->dos_exit(static_cast<uint8_t>(code));
  std::_Exit(code);  // the platform's exit does not return; this is only a backstop
}

// Copies an argument into a buffer of kArgumentSize; false when it does not fit.
bool copy_argument(char* out, const char* argument) {
  const size_t length = strnlen(argument, kArgumentSize);
  if (length > kArgumentMax) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, argument, length + 1);
  return true;
}

// A path argument that does not fit is refused as a path that cannot exist.
void resolve_argument(RunState& run, const char* copy, bool fits, const char* argument,
                      PathSpec* spec) {
  if (!fits) {
    put_message(run, kMsgPathNotFound, argument);
    end_run(run, kStatusAbnormal);
  }
  if (ends_run(resolve_path_spec(run, copy, run.saved_connection, spec)))
    end_run(run, kStatusAbnormal);
}

// The walk's end-of-run step, where a walk set one.
RunStep run_end_step(RunState& run) {
  return run.end_step != nullptr ? run.end_step(run) : RunStep::kGoesOn;
}

// A group of the requested directory in the open log; a failed read ends
// the run.
bool log_has_group_or_end(RunState& run, const char* requested) {
  bool found = false;
  if (ends_run(log_has_group(run, requested, &found))) end_run(run, kStatusAbnormal);
  return found;
}

bool is_operator(const char* argument, MessageId word) {
  return match_option_word(argument, kMessages[word], std::strlen(kMessages[word]));
}

// One option word; false when it names none.
bool set_option(RunState& run, const char* argument) {
  if (argument[0] == '/' || argument[0] == '\\') ++argument;
  if (match_option_word(argument, kMessages[kMsgOptionConfirm], 1)) {
    run.options.confirm = 1;
  } else if (match_option_word(argument, kMessages[kMsgOptionTouched], 1)) {
    run.options.touched = 1;
  } else if (match_option_word(argument, kMessages[kMsgOptionPrint], 1)) {
    run.options.print = 1;
  } else if (match_option_word(argument, kMessages[kMsgOptionSubdirectory], 1)) {
    run.options.subdirectory = 1;
  } else {
    return false;
  }
  return true;
}

// A one-letter source volume is a DOS drive; only a drive of a server
// connection is accepted. Anything that is not a drive letter is refused.
void refuse_local_source_drive(RunState& run) {
  if (std::strlen(run.source.volume) != 1) return;
  const char letter = upcase_char(run.source.volume[0]);
  ConnectionId connection = 0;
  if (letter >= 'A' && letter <= 'Z') {
    get_drive_info(static_cast<uint16_t>(letter - 'A'), &connection, nullptr);
  }
  if (connection == 0) {
    put_message(run, kMsgLocalSourceDrive);
    end_run(run, 1);
  }
}

void allocate_dir_handle(const PathSpec* spec, char drive_letter, DirHandle* out) {
  char path[kDirectorySpecSize];
  std::snprintf(path, sizeof path, "%s:%s", spec->volume, spec->directory);
  DirHandle handle = 0;
  if (alloc_temp_dir_handle(0, path, drive_letter, &handle, nullptr) == 0) {
    *out = handle;
    return;
  }
  // A directory a restore brings back is not there yet: the volume's free
  // space is read through its root.
  std::snprintf(path, sizeof path, "%s:", spec->volume);
  if (alloc_temp_dir_handle(0, path, drive_letter, &handle, nullptr) == 0) *out = handle;
}

bool is_restore_operator(int argc, char** argv) {
  return argc > 2 &&
         (is_operator(argv[2], kMsgOperatorFrom) || is_operator(argv[2], kMsgOperatorRestore));
}

// A restore's directory that is not on the server: the log says whether the
// whole path names a directory it holds groups of (to be made again), or
// the last name is a pattern of the directory before it. Neither: the path
// is not found.
void settle_restore_directory(RunState& run, const char* typed, const RestorePathForms* forms) {
  char log_path[kLogPathSize];
  std::snprintf(log_path, sizeof log_path, "%s:%s/%s", run.archive.volume, run.archive.directory,
                kLogName);
  set_preferred_connection(run.archive.connection);
  run.log_handle = local_open(log_path, kOpenRead);
  run.log_read_at = 0;
  set_preferred_connection(run.saved_connection);
  char requested[kDirectorySpecSize];
  std::snprintf(requested, sizeof requested, "%s:%s", run.source.volume, run.source.directory);
  bool found = run.log_handle >= 0 && log_has_group_or_end(run, requested);
  if (!found && forms->can_split) {
    std::snprintf(requested, sizeof requested, "%s:%s", forms->split.volume,
                  forms->split.directory);
    found = forms->split_there || (run.log_handle >= 0 && log_has_group_or_end(run, requested));
    if (found) run.source = forms->split;
  }
  if (run.log_handle >= 0) local_close(run.log_handle);
  run.log_handle = -1;
  if (!found) {
    put_message(run, kMsgPathNotFound, typed);
    end_run(run, 1);
  }
}

// An archive whose archive directory is the directory it archives, or lies
// below it with "subdirectory", would archive its own archive files: it is
// refused before anything is written.
void refuse_archive_into_source(RunState& run) {
  if (!run.options.operation || run.archive.server[0] == '\0') return;
  if (std::strcmp(run.source.server, run.archive.server) != 0 ||
      std::strcmp(run.source.volume, run.archive.volume) != 0) {
    return;
  }
  const char* source = run.source.directory;
  const char* archive = run.archive.directory;
  const size_t length = std::strlen(source);
  const bool below =
      run.options.subdirectory &&
      (length == 0 || (std::strncmp(archive, source, length) == 0 && archive[length] == '/'));
  if (std::strcmp(source, archive) != 0 && !below) return;
  char archive_spec[kDirectorySpecSize];
  char source_spec[kDirectorySpecSize];
  std::snprintf(archive_spec, sizeof archive_spec, "%s:%s", run.archive.volume, archive);
  std::snprintf(source_spec, sizeof source_spec, "%s:%s", run.source.volume, source);
  put_notice(run, kNoticeArchiveInsideSource, archive_spec, source_spec);
  end_run(run, kStatusAbnormal);
}

// The log checked before anything is restored from it: an empty log ends
// the run; a damaged one is restored from up to its first damaged record
// and ends with status 1; a torn last record is left out and the run ends
// with status 2.
void check_restore_log(RunState& run) {
  LogCheck check{};
  if (ends_run(check_log(run, &check))) end_run(run, kStatusAbnormal);
  if (check.length == 0) {
    put_notice(run, kNoticeLogEmpty);
    end_run(run, kStatusAbnormal);
  }
  if (check.damaged) {
    char reason[64];
    if (check.file_before_group) {
      std::snprintf(reason, sizeof reason, "a file record before any directory record");
    } else {
      std::snprintf(reason, sizeof reason, "a record of unknown kind %02Xh", check.damaged_kind);
    }
    put_notice(run, kNoticeLogDamaged, static_cast<unsigned long>(check.whole_end), reason);
    run.log_read_limit = check.whole_end;
    run.log_read_limited = 1;
    run.run_failed = 1;
  } else if (check.torn) {
    put_notice(run, kNoticeLogTorn, static_cast<unsigned long>(check.whole_end),
               static_cast<unsigned>(check.length - check.whole_end));
    run.log_read_limit = check.whole_end;
    run.log_read_limited = 1;
    run.passed_over = 1;
  }
}

// An earlier run that crashed mid-record leaves a torn last record. It is cut
// so that every record of this run starts on a 128-byte boundary; whole
// records are never cut. A write of 0 bytes truncates at the position.
// Returns where the next record goes.
uint32_t cut_torn_tail(RunState& run, int handle, uint32_t end) {
  const uint32_t torn = end % kLogRecordSize;
  if (end == kSeekFailed) {
    put_message(run, kMsgWriteError, kLogName);
    end_run(run, 1);
  }
  if (torn == 0) return end;
  const uint32_t cut = end - torn;
  bool cut_done = local_seek(handle, cut, kSeekStart) == cut;
  if (cut_done) {
    uint8_t none = 0;
    cut_done = local_write(handle, &none, 0) == 0 && local_seek(handle, 0, kSeekEnd) == cut;
  }
  if (!cut_done) {
    put_message(run, kMsgWriteError, kLogName);
    end_run(run, 1);
  }
  return cut;
}

}  // namespace

void set_stoppable_run(RunState* run) {
  g_stoppable_run = run;
}

RunState* stoppable_run() {
  return g_stoppable_run;
}

int on_break(int /*signal*/) {
  ask_to_stop(*g_stoppable_run);
  // The platform removes the handler at each delivery.
  platform->set_signal_handler(platform_signal::kInterrupt, on_break);
  return 0;
}

int on_terminate(int /*signal*/) {
  g_stoppable_run->abort_flag = 1;
  platform->set_signal_handler(platform_signal::kTerminate, on_terminate);
  return 0;
}

void open_archive_log(RunState& run, const char* log_path) {
  int handle = local_open(log_path, kOpenWrite);
  if (handle >= 0) {
    run.log_handle = handle;
    run.log_end = cut_torn_tail(run, handle, local_seek(handle, 0, kSeekEnd));
    run.log_has_header = 1;
    return;
  }
  handle = local_create(log_path, 0);
  if (handle < 0) {
    put_message(run, kMsgCantCreate, log_path);
    end_run(run, 1);
  }
  run.log_handle = handle;
}

void open_restore_log(RunState& run, const char* log_path) {
  const int handle = local_open(log_path, kOpenRead);
  if (handle < 0) {
    put_message(run, kMsgCantOpen, log_path);
    end_run(run, 1);
  }
  run.log_handle = handle;
  run.log_read_at = 0;
  run.log_read_limited = 0;
}

void read_operator_and_options(RunState& run, int argc, char** argv) {
  const char* word = argc > 2 ? argv[2] : "";
  if (is_operator(word, kMsgOperatorTo) || is_operator(word, kMsgOperatorArchive)) {
    run.options.operation = 1;
  } else if (is_operator(word, kMsgOperatorFrom) || is_operator(word, kMsgOperatorRestore)) {
    run.options.operation = 0;
  } else {
    show_usage(run);
  }
  for (int i = 4; i < argc; ++i) {
    if (!set_option(run, argv[i])) show_usage(run);
  }
}

bool match_option_word(const char* argument, const char* word, size_t minimum_length) {
  const size_t argument_length = std::strlen(argument);
  const size_t word_length = std::strlen(word);
  size_t n = minimum_length > argument_length ? minimum_length : argument_length;
  if (n > word_length) n = word_length;
  if (argument_length != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (upcase_char(argument[i]) != upcase_char(word[i])) return false;
  }
  return true;
}

void show_usage(RunState& run) {
  put_text(run, kMessages[kMsgBanner]);
  put_text(run, kMessages[kMsgUsage]);
  put_text(run, kMessages[kMsgExample]);
  exit_process(1);
}

void end_run(RunState& run, uint16_t code) {
  // Files archived so far are marked, and files restored so far committed,
  // on every way out. A fault while doing so ends the run abnormally, and
  // the step is not run again.
  if (!run.ending_run) {
    run.ending_run = 1;
    if (ends_run(run_end_step(run))) code = kStatusAbnormal;
  }
  if (code == kStatusAbnormal) put_text(run, kMessages[kMsgAbnormalTermination]);
  set_preferred_connection(run.saved_connection);
  if (run.copy_buffer) {
    platform->dos_release(run.copy_buffer);
    run.copy_buffer = nullptr;
  }
  exit_process(code);
}

void brenlow_main(int argc, char** argv) {
  // The one run state of the process, handed down to every step.
  RunState run{};
  set_stoppable_run(&run);
  const int arguments = argc - 1;
  if ((arguments >= 1 && match_option_word(argv[1], kMessages[kMsgHelp], 4)) || arguments < 3) {
    show_usage(run);
  }

  char source_argument[kArgumentSize];
  char archive_argument[kArgumentSize];
  const bool source_fits = copy_argument(source_argument, argv[1]);
  const bool archive_fits = copy_argument(archive_argument, argv[3]);

  run.saved_connection = get_preferred_connection();

  run.copy_buffer = static_cast<uint8_t*>(platform->dos_allocate(kCopyBufferSize));
  if (!run.copy_buffer) {
    put_message(run, kMsgMallocError);
    exit_process(1);
  }

  // A restore may bring back a directory that is gone: the log decides.
  RestorePathForms forms{};
  bool source_there = true;
  if (is_restore_operator(argc, argv) && source_fits) {
    if (ends_run(resolve_restore_path_spec(run, source_argument, run.saved_connection, &run.source,
                                           &forms, &source_there))) {
      end_run(run, kStatusAbnormal);
    }
  } else {
    resolve_argument(run, source_argument, source_fits, argv[1], &run.source);
  }
  refuse_local_source_drive(run);
  if (!check_server_and_shell(run.source.connection)) {
    put_message(run, kMsgVersionRequired, run.source.server);
    end_run(run, 1);
  }

  set_preferred_connection(run.source.connection);
  allocate_dir_handle(&run.source, ']', &run.source_dir_handle);
  set_preferred_connection(run.saved_connection);

  resolve_argument(run, archive_argument, archive_fits, argv[3], &run.archive);
  if (run.archive.pattern[0] != '\0' && std::strcmp(run.archive.pattern, "*") != 0) {
    put_message(run, kMsgDestinationFileSpec, run.archive.pattern);
    end_run(run, 1);
  }

  set_preferred_connection(run.archive.connection);
  if (run.archive.server[0] != '\0') {
    run.options.archive_on_local_drive = 0;
    allocate_dir_handle(&run.archive, '[', &run.archive_dir_handle);
  } else {
    run.options.archive_on_local_drive = 1;
  }
  set_preferred_connection(run.saved_connection);
  if (!source_there) settle_restore_directory(run, argv[1], &forms);

  read_operator_and_options(run, argc, argv);
  refuse_archive_into_source(run);

  put_text(run, kMessages[kMsgBanner]);
  const char* separator = run.archive.server[0] != '\0' ? "/" : "";
  put_message(run, run.options.operation ? kMsgArchiving : kMsgRestoring, run.source.server,
              run.source.volume, run.source.directory, run.source.pattern, run.archive.server,
              separator, run.archive.volume, run.archive.directory);

  const LocalDateTime now = local_date_time();
  put_message(run, kMsgExecutedOn, now.month, now.day, now.year, now.hour, now.minute);

  put_text(run, kMessages[kMsgPressAnyKey]);
  platform->read_key();
  put_text(run, "\n\n");

  platform->set_signal_handler(platform_signal::kInterrupt, on_break);
  platform->set_signal_handler(platform_signal::kTerminate, on_terminate);

  char log_path[kLogPathSize];
  std::snprintf(log_path, sizeof log_path, "%s:%s/%s", run.archive.volume, run.archive.directory,
                kLogName);
  char directory_spec[kDirectorySpecSize];
  std::snprintf(directory_spec, sizeof directory_spec, "%s:%s", run.source.volume,
                run.source.directory);

  set_preferred_connection(run.archive.connection);
  // The walk's end step brings out what it still holds: the archive's
  // pending marks, the restore's files not yet committed.
  if (run.options.operation) {
    open_archive_log(run, log_path);
    if (ends_run(archive_directory(run, directory_spec))) end_run(run, kStatusAbnormal);
    if (run.log_has_header && ends_run(write_log_date_stamp(run))) end_run(run, kStatusAbnormal);
    if (ends_run(run_end_step(run))) end_run(run, kStatusAbnormal);
    close_names_file();
    close_sum_file();
  } else {
    open_restore_log(run, log_path);
    check_restore_log(run);
    if (ends_run(restore_walk(run, directory_spec))) end_run(run, kStatusAbnormal);
    if (ends_run(run_end_step(run))) end_run(run, kStatusAbnormal);
  }

  local_close(run.log_handle);
  run.log_handle = -1;

  show_summary(run);
  end_run(run, run_status(run));
}

uint16_t run_status(RunState& run) {
  if (run.abort_flag || run.run_failed) return kStatusAbnormal;
  if (run.totals.files_not_processed != 0 || run.passed_over) return kStatusIncomplete;
  return kStatusComplete;
}

void show_summary(RunState& run) {
  if (run.totals.files_not_processed != 0) {
    put_message(run, kMsgNotProcessed, static_cast<int>(run.totals.files_not_processed));
  }
  put_message(run, run.options.operation ? kMsgArchiveCompleted : kMsgRestoreCompleted,
              static_cast<int>(run.totals.files_processed));
}
