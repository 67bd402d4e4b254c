// Test platform records for the system's unit tests.
//
// FakePlatform: one process-wide fake whose every platform entry calls a
// std::function member that a test may replace. By default requests fail with
// a non-zero code, DOS calls fail, console and printer output is collected,
// keys come from a string, the clock is fixed and settable, and dos_exit
// throws FakeExit so a test can catch the end of the program.
//
// RecordingPlatform: forwards to any inner record (the real stand-in's, for
// example), records the same calls, and fails, shortens or answers the calls
// its faults take (the Nth call of one entry, or the calls of a request, a
// path or a handle).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/platform.h"

// Thrown by the fake dos_exit.
struct FakeExit {
  int status;
};

// One recorded request: which call, its service or function code, the
// request bytes as sent and the reply room the caller gave.
enum class RequestKind { kShell, kServerFunction, kServerFileCopy, kHandleConversion };

struct RecordedRequest {
  RequestKind kind;
  uint8_t code;                  // shell service (E2h/E3h) or server function (23h); 0 otherwise
  std::vector<uint8_t> request;  // shell: length word included; function: as passed
  uint16_t reply_length;         // shell: the reply's capacity word; function: reply_length
};

struct FakePlatform {
  // ---- Kestrix shell ----
  std::function<uint8_t(uint8_t service, const uint8_t* request, uint8_t* reply)> shell_request;
  std::function<uint8_t(uint8_t function, const uint8_t* request, uint16_t request_length,
                        uint8_t* reply, uint16_t reply_length)>
      server_function;
  std::function<void(uint8_t)> set_preferred_connection;
  std::function<uint8_t()> get_preferred_connection;
  std::function<uint8_t()> get_default_connection;
  std::function<uint8_t()> get_connection_number;
  std::function<uint8_t(uint16_t drive, uint8_t* handle)> get_directory_info;
  std::function<const uint8_t*()> drive_connection_table;
  std::function<const uint8_t*()> connection_table;
  std::function<const uint8_t*()> server_name_table;
  std::function<uint16_t(const uint8_t* block, uint8_t* dos_handle)> handle_from_server_handle;
  std::function<uint8_t(const uint8_t* block, uint32_t* copied)> server_file_copy;
  std::function<void(uint8_t* reply, uint8_t* major, uint8_t* minor)> get_shell_version;

  // ---- DOS ----
  std::function<uint16_t(const char*, uint8_t, uint16_t*)> dos_open;
  std::function<uint16_t(const char*, uint16_t, uint16_t*)> dos_create;
  std::function<uint16_t(uint16_t)> dos_close;
  std::function<uint16_t(uint16_t, void*, uint16_t, uint16_t*)> dos_read;
  std::function<uint16_t(uint16_t, const void*, uint16_t, uint16_t*)> dos_write;
  std::function<uint16_t(uint16_t, uint32_t, uint8_t, uint32_t*)> dos_seek;
  std::function<uint16_t(const char*)> dos_delete;
  std::function<uint16_t(uint16_t)> dos_commit;
  std::function<uint16_t(const char*)> dos_chdir;
  std::function<uint16_t(uint8_t, char*)> dos_getcwd;
  std::function<uint8_t()> dos_get_drive;
  std::function<uint8_t(uint8_t)> dos_set_drive;
  std::function<void(uint16_t*, uint8_t*, uint8_t*, uint8_t*)> dos_get_date;
  std::function<void(uint8_t*, uint8_t*, uint8_t*, uint8_t*)> dos_get_time;
  std::function<void(uint8_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*)> dos_free_space;
  std::function<void*(uint32_t)> dos_allocate;
  std::function<void(void*)> dos_release;
  std::function<void(uint8_t)> dos_exit;

  // ---- Console ----
  std::function<void(const char*, size_t)> console_write;
  std::function<void(const char*, size_t)> printer_write;
  std::function<uint8_t()> read_key;
  std::function<void(int, SignalHandler)> set_signal_handler;

  // ---- Archive file checksum ----
  std::function<uint16_t(uint16_t, uint8_t*)> file_digest;

  // ---- State the default entries use ----
  std::string console_output;
  std::string printer_output;
  std::string keys;  // read_key pops from the front; 'N' once empty
  uint8_t preferred_connection = 0;
  uint8_t default_connection = 1;
  uint8_t connection_number = 1;
  uint8_t drive_connections[32] = {};  // EF02h
  uint8_t connections[8 * 32] = {};    // EF03h
  uint8_t server_names[8 * 48] = {};   // EF04h
  uint8_t current_drive = 5;           // F
  uint16_t year = 2026;
  uint8_t month = 12, day = 23, weekday = 3;
  uint8_t hour = 6, minute = 30, second = 0, hundredths = 0;
  bool allocate_fails = false;
  SignalHandler interrupt_handler = nullptr;
  SignalHandler terminate_handler = nullptr;

  // ---- What happened ----
  std::vector<RecordedRequest> requests;
  std::vector<uint8_t> preferred_selections;  // every set_preferred_connection argument
  std::vector<void*> released;                // every dos_release argument
};

// Runs a step that may end the program through dos_exit; the exit status,
// or -1 when the step returned.
int exit_status_of(const std::function<void()>& step);
// Calls entry with "brenlow" and the arguments as its command line (argv
// ending in nullptr); the exit status, or -1 when it returned.
int exit_status_of_command(const std::function<void(int argc, char** argv)>& entry,
                           std::vector<std::string> arguments);

// The fake in force; install_fake_platform gives a fresh one.
FakePlatform& fake();
// A fresh fake with the default entries, installed as the platform, and a
// fresh run state.
void install_fake_platform();

// Scripts the fake's shell_request to answer with code and, on success, the
// reply fields from reply byte 2 on (after the capacity word).
void fake_shell_reply(uint8_t code, const std::vector<uint8_t>& fields = {});
// Scripts the fake's server_function to answer with code and, on success,
// the reply bytes from byte 0 on.
void fake_function_reply(uint8_t code, const std::vector<uint8_t>& reply = {});
// The bytes of the last recorded request (empty when none).
std::vector<uint8_t> last_request();

// Entries of the platform record, for fault injection.
enum class PlatformEntry {
  kShellRequest,
  kServerFunction,
  kSetPreferredConnection,
  kGetPreferredConnection,
  kGetDefaultConnection,
  kGetConnectionNumber,
  kGetDirectoryInfo,
  kDriveConnectionTable,
  kConnectionTable,
  kServerNameTable,
  kHandleFromServerHandle,
  kServerFileCopy,
  kGetShellVersion,
  kDosOpen,
  kDosCreate,
  kDosClose,
  kDosRead,
  kDosWrite,
  kDosSeek,
  kDosDelete,
  kDosCommit,
  kDosChdir,
  kDosGetcwd,
  kDosGetDrive,
  kDosSetDrive,
  kDosGetDate,
  kDosGetTime,
  kDosFreeSpace,
  kDosAllocate,
  kDosRelease,
  kDosExit,
  kConsoleWrite,
  kPrinterWrite,
  kReadKey,
  kSetSignalHandler,
  kFileDigest,
  kEntryCount
};

// What a fault does to a call it takes:
// kFail: the call fails with the fault's code and no outputs (nullptr for
//   dos_allocate, nothing done for an entry without a result, an invalid
//   drive for dos_free_space);
// kShortWrite (dos_write): writes fewer bytes and reports success;
// kStop: the call goes through, with a stop asked for while it runs (as a
//   Ctrl-Break answered yes);
// kAnswer: the fault's figures are answered (see CallFault).
enum class FaultKind { kFail, kShortWrite, kStop, kAnswer };

// A fault on the calls of one entry that match its narrowing fields (every
// call of the entry when none is set): every such call, or only the nth.
struct CallFault {
  PlatformEntry entry = PlatformEntry::kShellRequest;
  FaultKind kind = FaultKind::kFail;
  uint16_t code = 0xFF;  // kFail: the result
  int nth = 0;  // 1 = the first matching call after the fault is added; 0: every matching call
  int short_by = -1;  // kShortWrite: bytes left unwritten; -1: half of them

  // Narrowing; unset fields match any call.
  int service = -1;                   // shell_request: the service; server_function: the function
  int subfunction = -1;               // shell_request, server_function: request byte 2
  uint8_t (*dir_handle)() = nullptr;  // shell_request: request byte 3 equals dir_handle()
                                      // at the time of the call
  int fork = -1;                      // server_function: request byte 8 (the fork of a fork open)
  int dos_handle = -1;                // DOS calls on a handle: this handle only
  std::string path;                   // DOS calls on a path: this path only
  int access = -1;                    // dos_open: this access only

  // kAnswer, shell_request: after a successful call, these bytes replace the
  // reply's from reply byte reply_at (the capacity word is bytes 0 and 1).
  std::vector<uint8_t> reply;
  size_t reply_at = 0;
  // kAnswer, dos_free_space: sectors per cluster, available clusters, bytes
  // per sector and total clusters, answered instead of the inner record's.
  uint16_t free_space[4] = {};

  int matched = 0;  // matching calls so far
};

struct RecordingPlatform {
  const Platform* inner = nullptr;
  std::vector<RecordedRequest> requests;
  std::vector<uint8_t> preferred_selections;
  std::vector<PlatformEntry> order;                              // every call, in order
  int calls[static_cast<int>(PlatformEntry::kEntryCount)] = {};  // calls so far, per entry
  std::vector<CallFault> faults;  // of those that take a call, the first acts on it
  // Faults act only while this answers true (always when unset).
  bool (*armed)() = nullptr;

  // Adds a fault on the nth call of entry from now on (1 = the next; 0: every
  // call) and returns it, to be narrowed further; the reference holds until
  // the next fault is added.
  CallFault& fail_call(PlatformEntry entry, int nth, uint16_t code = 0xFF,
                       FaultKind kind = FaultKind::kFail) {
    CallFault fault;
    fault.entry = entry;
    fault.nth = nth;
    fault.code = code;
    fault.kind = kind;
    faults.push_back(fault);
    return faults.back();
  }
  int count(PlatformEntry entry) const { return calls[static_cast<int>(entry)]; }
  // Forgets the calls and requests recorded so far and what the faults have
  // matched; the faults stay.
  void clear_record();
};

// The recorder in force.
RecordingPlatform& recording();
// A fresh recorder around inner, installed as the platform.
void install_recording_platform(const Platform* inner);
// The recorder's record (to install or copy by hand).
const Platform* recording_record();
