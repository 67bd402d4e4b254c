// The stand-in's platform record: the shell, DOS and console procedures.
#include "platform/standin/standin.h"

#include "platform/console/host_console.h"
#include "platform/dos/dos.h"
#include "platform/shell/shell_state.h"

namespace kestrix {
namespace {

// Gathers the shell, DOS and console procedures into one constant record and starts and stops the
// modules behind it. start_standin loads a workstation and passes it to start_standin_with, which
// brings up the shell and then the console; stop_standin takes them down in reverse. The wrappers
// for the default connection and the tables deliver signals first, then answer from the shell's
// state, so a table pointer refers to the shell's own memory and not to a copy.
uint8_t get_default_connection_call() {
  deliver_signals();
  return default_connection();
}

const uint8_t* drive_connection_table_call() {
  deliver_signals();
  // Static, so the pointer outlives the call: with no shell running the caller still gets a
  // full-sized table of zeros instead of nullptr.
  static const uint8_t empty[kDrives] = {};
  return shell() != nullptr ? shell()->drive_connection_table : empty;
}

const uint8_t* connection_table_call() {
  deliver_signals();
  static const uint8_t empty[kConnections * 32] = {};
  return shell() != nullptr ? shell()->connection_table : empty;
}

const uint8_t* server_name_table_call() {
  deliver_signals();
  static const uint8_t empty[kConnections * 48] = {};
  return shell() != nullptr ? shell()->server_name_table : empty;
}

// DOS 4Ch: open files closed and servers released in order, then the
// process ends (printer flushed, terminal put back).
[[noreturn]] void exit_call(uint8_t status) {
  // Has to come first, because console_exit does not return.
  stop_standin();
  console_exit(status);
}

const Platform kRecord = {
    .shell_request = shell_request,
    .server_function = shell_server_function,
    .set_preferred_connection = shell_set_preferred,
    .get_preferred_connection = shell_get_preferred,
    .get_default_connection = get_default_connection_call,
    .get_connection_number = shell_get_connection_number,
    .get_directory_info = shell_directory_info,
    .drive_connection_table = drive_connection_table_call,
    .connection_table = connection_table_call,
    .server_name_table = server_name_table_call,
    .handle_from_server_handle = shell_handle_from_server_handle,
    .server_file_copy = shell_server_file_copy,
    .get_shell_version = shell_version,
    .dos_open = dos_open,
    .dos_create = dos_create,
    .dos_close = dos_close,
    .dos_read = dos_read,
    .dos_write = dos_write,
    .dos_seek = dos_seek,
    .dos_delete = dos_delete,
    .dos_commit = dos_commit,
    .dos_chdir = dos_chdir,
    .dos_getcwd = dos_getcwd,
    .dos_get_drive = dos_get_drive,
    .dos_set_drive = dos_set_drive,
    .dos_get_date = dos_get_date,
    .dos_get_time = dos_get_time,
    .dos_free_space = dos_free_space,
    .dos_allocate = dos_allocate,
    .dos_release = dos_release,
    .dos_exit = exit_call,
    .console_write = console_write,
    .printer_write = printer_write,
    .read_key = read_key,
    .set_signal_handler = set_signal_handler,
    .file_digest = file_digest,
};

// Set once every start step has succeeded; it makes a second stop_standin do nothing.
bool g_running = false;

}  // namespace

bool start_standin(std::string* error) {
  WorkstationConfig config;
  if (!load_workstation(&config, error)) return false;
  return start_standin_with(config, error);
}

bool start_standin_with(const WorkstationConfig& config, std::string* error) {
  stop_standin();
  // Needed even after stop_standin, which returns before its own reset when nothing was running.
  dos_reset();
  // A failure here returns before the console is started and leaves g_running false.
  if (!shell_start(config, error)) return false;
  console_start(config.printer);
  g_running = true;
  return true;
}

void stop_standin() {
  if (!g_running) return;
  console_stop();
  shell_stop();
  dos_reset();
  g_running = false;
}

const Platform* standin_record() {
  return &kRecord;
}

}  // namespace kestrix
