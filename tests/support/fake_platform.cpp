#include "fake_platform.h"

#include "frontend/run_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

FakePlatform g_fake;
RecordingPlatform g_recording;

uint16_t shell_request_length(const uint8_t* request) {
  return static_cast<uint16_t>(request[0] | (request[1] << 8)) + 2;
}

RecordedRequest shell_record(uint8_t service, const uint8_t* request, const uint8_t* reply) {
  RecordedRequest r{RequestKind::kShell, service, {}, 0};
  r.request.assign(request, request + shell_request_length(request));
  r.reply_length = static_cast<uint16_t>(reply[0] | (reply[1] << 8));
  return r;
}

RecordedRequest function_record(uint8_t function, const uint8_t* request, uint16_t length,
                                uint16_t reply_length) {
  RecordedRequest r{RequestKind::kServerFunction, function, {}, reply_length};
  r.request.assign(request, request + length);
  return r;
}

RecordedRequest block_record(RequestKind kind, const uint8_t* block, size_t length) {
  RecordedRequest r{kind, 0, {}, 0};
  r.request.assign(block, block + length);
  return r;
}

// ---- The fake's default entries ----

void set_defaults(FakePlatform& f) {
  f.shell_request = [](uint8_t, const uint8_t*, uint8_t*) -> uint8_t { return 0xFF; };
  f.server_function = [](uint8_t, const uint8_t*, uint16_t, uint8_t*, uint16_t) -> uint8_t {
    return 0xFF;
  };
  f.set_preferred_connection = [](uint8_t c) { g_fake.preferred_connection = c; };
  f.get_preferred_connection = [] { return g_fake.preferred_connection; };
  f.get_default_connection = [] { return g_fake.default_connection; };
  f.get_connection_number = [] { return g_fake.connection_number; };
  f.get_directory_info = [](uint16_t, uint8_t*) -> uint8_t { return 0; };
  f.drive_connection_table = []() -> const uint8_t* { return g_fake.drive_connections; };
  f.connection_table = []() -> const uint8_t* { return g_fake.connections; };
  f.server_name_table = []() -> const uint8_t* { return g_fake.server_names; };
  f.handle_from_server_handle = [](const uint8_t*, uint8_t*) -> uint16_t { return 0xFF; };
  f.server_file_copy = [](const uint8_t*, uint32_t*) -> uint8_t { return 0xFF; };
  f.get_shell_version = [](uint8_t*, uint8_t*, uint8_t*) {};

  f.dos_open = [](const char*, uint8_t, uint16_t*) -> uint16_t { return 2; };
  f.dos_create = [](const char*, uint16_t, uint16_t*) -> uint16_t { return 3; };
  f.dos_close = [](uint16_t) -> uint16_t { return 6; };
  f.dos_read = [](uint16_t, void*, uint16_t, uint16_t*) -> uint16_t { return 6; };
  f.dos_write = [](uint16_t, const void*, uint16_t, uint16_t*) -> uint16_t { return 6; };
  f.dos_seek = [](uint16_t, uint32_t, uint8_t, uint32_t*) -> uint16_t { return 6; };
  f.dos_delete = [](const char*) -> uint16_t { return 2; };
  f.dos_commit = [](uint16_t) -> uint16_t { return 6; };
  f.dos_chdir = [](const char*) -> uint16_t { return 3; };
  f.dos_getcwd = [](uint8_t, char*) -> uint16_t { return 15; };
  f.dos_get_drive = [] { return g_fake.current_drive; };
  f.dos_set_drive = [](uint8_t d) -> uint8_t {
    if (d < 26) g_fake.current_drive = d;
    return 26;
  };
  f.dos_get_date = [](uint16_t* y, uint8_t* mo, uint8_t* d, uint8_t* wd) {
    *y = g_fake.year;
    *mo = g_fake.month;
    *d = g_fake.day;
    *wd = g_fake.weekday;
  };
  f.dos_get_time = [](uint8_t* h, uint8_t* mi, uint8_t* s, uint8_t* hs) {
    *h = g_fake.hour;
    *mi = g_fake.minute;
    *s = g_fake.second;
    *hs = g_fake.hundredths;
  };
  f.dos_free_space = [](uint8_t, uint16_t* spc, uint16_t*, uint16_t*, uint16_t*) { *spc = 0xFFFF; };
  f.dos_allocate = [](uint32_t bytes) -> void* {
    return g_fake.allocate_fails ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
  };
  f.dos_release = [](void* block) { std::free(block); };
  f.dos_exit = [](uint8_t status) { throw FakeExit{status}; };

  f.console_write = [](const char* t, size_t n) { g_fake.console_output.append(t, n); };
  f.printer_write = [](const char* t, size_t n) { g_fake.printer_output.append(t, n); };
  f.read_key = []() -> uint8_t {
    if (g_fake.keys.empty()) return 'N';
    uint8_t key = static_cast<uint8_t>(g_fake.keys[0]);
    g_fake.keys.erase(0, 1);
    return key;
  };
  f.set_signal_handler = [](int signal, SignalHandler handler) {
    if (signal == platform_signal::kInterrupt) g_fake.interrupt_handler = handler;
    if (signal == platform_signal::kTerminate) g_fake.terminate_handler = handler;
  };
}

// ---- The fake's record: each entry records and calls the fake's member ----

const Platform kFakeRecord = {
    [](uint8_t service, const uint8_t* request, uint8_t* reply) -> uint8_t {
      g_fake.requests.push_back(shell_record(service, request, reply));
      return g_fake.shell_request(service, request, reply);
    },
    [](uint8_t function, const uint8_t* request, uint16_t length, uint8_t* reply,
       uint16_t reply_length) -> uint8_t {
      g_fake.requests.push_back(function_record(function, request, length, reply_length));
      return g_fake.server_function(function, request, length, reply, reply_length);
    },
    [](uint8_t c) {
      g_fake.preferred_selections.push_back(c);
      g_fake.set_preferred_connection(c);
    },
    [] { return g_fake.get_preferred_connection(); },
    [] { return g_fake.get_default_connection(); },
    [] { return g_fake.get_connection_number(); },
    [](uint16_t drive, uint8_t* handle) { return g_fake.get_directory_info(drive, handle); },
    [] { return g_fake.drive_connection_table(); },
    [] { return g_fake.connection_table(); },
    [] { return g_fake.server_name_table(); },
    [](const uint8_t block[12], uint8_t* dos_handle) -> uint16_t {
      g_fake.requests.push_back(block_record(RequestKind::kHandleConversion, block, 12));
      return g_fake.handle_from_server_handle(block, dos_handle);
    },
    [](const uint8_t block[16], uint32_t* copied) -> uint8_t {
      g_fake.requests.push_back(block_record(RequestKind::kServerFileCopy, block, 16));
      return g_fake.server_file_copy(block, copied);
    },
    [](uint8_t reply[40], uint8_t* major, uint8_t* minor) {
      g_fake.get_shell_version(reply, major, minor);
    },
    [](const char* p, uint8_t a, uint16_t* h) { return g_fake.dos_open(p, a, h); },
    [](const char* p, uint16_t a, uint16_t* h) { return g_fake.dos_create(p, a, h); },
    [](uint16_t h) { return g_fake.dos_close(h); },
    [](uint16_t h, void* b, uint16_t n, uint16_t* d) { return g_fake.dos_read(h, b, n, d); },
    [](uint16_t h, const void* b, uint16_t n, uint16_t* d) { return g_fake.dos_write(h, b, n, d); },
    [](uint16_t h, uint32_t o, uint8_t w, uint32_t* p) { return g_fake.dos_seek(h, o, w, p); },
    [](const char* p) { return g_fake.dos_delete(p); },
    [](uint16_t h) { return g_fake.dos_commit(h); },
    [](const char* p) { return g_fake.dos_chdir(p); },
    [](uint8_t d, char* b) { return g_fake.dos_getcwd(d, b); },
    [] { return g_fake.dos_get_drive(); },
    [](uint8_t d) { return g_fake.dos_set_drive(d); },
    [](uint16_t* y, uint8_t* mo, uint8_t* d, uint8_t* wd) { g_fake.dos_get_date(y, mo, d, wd); },
    [](uint8_t* h, uint8_t* mi, uint8_t* s, uint8_t* hs) { g_fake.dos_get_time(h, mi, s, hs); },
    [](uint8_t d, uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* e) {
      g_fake.dos_free_space(d, a, b, c, e);
    },
    [](uint32_t n) { return g_fake.dos_allocate(n); },
    [](void* b) {
      g_fake.released.push_back(b);
      g_fake.dos_release(b);
    },
    [](uint8_t s) { g_fake.dos_exit(s); },
    [](const char* t, size_t n) { g_fake.console_write(t, n); },
    [](const char* t, size_t n) { g_fake.printer_write(t, n); },
    [] { return g_fake.read_key(); },
    [](int s, SignalHandler h) { g_fake.set_signal_handler(s, h); },
};

// ---- The recorder's record ----

// Counts the call; true when this call is the one to fail.
bool fails(PlatformEntry entry) {
  int& n = g_recording.calls[static_cast<int>(entry)];
  ++n;
  return g_recording.fail_at != 0 && g_recording.fail_entry == entry && n == g_recording.fail_at;
}

template <typename T>
T code() {
  return static_cast<T>(g_recording.fail_code);
}

const Platform* in() {
  return g_recording.inner;
}

const Platform kRecordingRecord = {
    [](uint8_t service, const uint8_t* request, uint8_t* reply) -> uint8_t {
      g_recording.requests.push_back(shell_record(service, request, reply));
      if (fails(PlatformEntry::kShellRequest)) return code<uint8_t>();
      return in()->shell_request(service, request, reply);
    },
    [](uint8_t function, const uint8_t* request, uint16_t length, uint8_t* reply,
       uint16_t reply_length) -> uint8_t {
      g_recording.requests.push_back(function_record(function, request, length, reply_length));
      if (fails(PlatformEntry::kServerFunction)) return code<uint8_t>();
      return in()->server_function(function, request, length, reply, reply_length);
    },
    [](uint8_t c) {
      g_recording.preferred_selections.push_back(c);
      if (fails(PlatformEntry::kSetPreferredConnection)) return;
      in()->set_preferred_connection(c);
    },
    []() -> uint8_t {
      if (fails(PlatformEntry::kGetPreferredConnection)) return code<uint8_t>();
      return in()->get_preferred_connection();
    },
    []() -> uint8_t {
      if (fails(PlatformEntry::kGetDefaultConnection)) return code<uint8_t>();
      return in()->get_default_connection();
    },
    []() -> uint8_t {
      if (fails(PlatformEntry::kGetConnectionNumber)) return code<uint8_t>();
      return in()->get_connection_number();
    },
    [](uint16_t drive, uint8_t* handle) -> uint8_t {
      if (fails(PlatformEntry::kGetDirectoryInfo)) return code<uint8_t>();
      return in()->get_directory_info(drive, handle);
    },
    []() -> const uint8_t* {
      fails(PlatformEntry::kDriveConnectionTable);
      return in()->drive_connection_table();
    },
    []() -> const uint8_t* {
      fails(PlatformEntry::kConnectionTable);
      return in()->connection_table();
    },
    []() -> const uint8_t* {
      fails(PlatformEntry::kServerNameTable);
      return in()->server_name_table();
    },
    [](const uint8_t block[12], uint8_t* dos_handle) -> uint16_t {
      g_recording.requests.push_back(block_record(RequestKind::kHandleConversion, block, 12));
      if (fails(PlatformEntry::kHandleFromServerHandle)) return code<uint16_t>();
      return in()->handle_from_server_handle(block, dos_handle);
    },
    [](const uint8_t block[16], uint32_t* copied) -> uint8_t {
      g_recording.requests.push_back(block_record(RequestKind::kServerFileCopy, block, 16));
      if (fails(PlatformEntry::kServerFileCopy)) return code<uint8_t>();
      return in()->server_file_copy(block, copied);
    },
    [](uint8_t reply[40], uint8_t* major, uint8_t* minor) {
      if (fails(PlatformEntry::kGetShellVersion)) return;
      in()->get_shell_version(reply, major, minor);
    },
    [](const char* p, uint8_t a, uint16_t* h) -> uint16_t {
      if (fails(PlatformEntry::kDosOpen)) return code<uint16_t>();
      return in()->dos_open(p, a, h);
    },
    [](const char* p, uint16_t a, uint16_t* h) -> uint16_t {
      if (fails(PlatformEntry::kDosCreate)) return code<uint16_t>();
      return in()->dos_create(p, a, h);
    },
    [](uint16_t h) -> uint16_t {
      if (fails(PlatformEntry::kDosClose)) return code<uint16_t>();
      return in()->dos_close(h);
    },
    [](uint16_t h, void* b, uint16_t n, uint16_t* d) -> uint16_t {
      if (fails(PlatformEntry::kDosRead)) return code<uint16_t>();
      return in()->dos_read(h, b, n, d);
    },
    [](uint16_t h, const void* b, uint16_t n, uint16_t* d) -> uint16_t {
      if (fails(PlatformEntry::kDosWrite)) {
        if (g_recording.fault == FaultKind::kShortWrite) {
          return in()->dos_write(h, b, static_cast<uint16_t>(n / 2), d);
        }
        return code<uint16_t>();
      }
      return in()->dos_write(h, b, n, d);
    },
    [](uint16_t h, uint32_t o, uint8_t w, uint32_t* p) -> uint16_t {
      if (fails(PlatformEntry::kDosSeek)) return code<uint16_t>();
      return in()->dos_seek(h, o, w, p);
    },
    [](const char* p) -> uint16_t {
      if (fails(PlatformEntry::kDosDelete)) return code<uint16_t>();
      return in()->dos_delete(p);
    },
    [](uint16_t h) -> uint16_t {
      if (fails(PlatformEntry::kDosCommit)) return code<uint16_t>();
      return in()->dos_commit(h);
    },
    [](const char* p) -> uint16_t {
      if (fails(PlatformEntry::kDosChdir)) return code<uint16_t>();
      return in()->dos_chdir(p);
    },
    [](uint8_t d, char* b) -> uint16_t {
      if (fails(PlatformEntry::kDosGetcwd)) return code<uint16_t>();
      return in()->dos_getcwd(d, b);
    },
    []() -> uint8_t {
      fails(PlatformEntry::kDosGetDrive);
      return in()->dos_get_drive();
    },
    [](uint8_t d) -> uint8_t {
      if (fails(PlatformEntry::kDosSetDrive)) return code<uint8_t>();
      return in()->dos_set_drive(d);
    },
    [](uint16_t* y, uint8_t* mo, uint8_t* d, uint8_t* wd) {
      fails(PlatformEntry::kDosGetDate);
      in()->dos_get_date(y, mo, d, wd);
    },
    [](uint8_t* h, uint8_t* mi, uint8_t* s, uint8_t* hs) {
      fails(PlatformEntry::kDosGetTime);
      in()->dos_get_time(h, mi, s, hs);
    },
    [](uint8_t d, uint16_t* spc, uint16_t* avail, uint16_t* bps, uint16_t* total) {
      if (fails(PlatformEntry::kDosFreeSpace)) {
        *spc = 0xFFFF;  // an invalid drive
        return;
      }
      in()->dos_free_space(d, spc, avail, bps, total);
    },
    [](uint32_t n) -> void* {
      if (fails(PlatformEntry::kDosAllocate)) return nullptr;
      return in()->dos_allocate(n);
    },
    [](void* b) {
      fails(PlatformEntry::kDosRelease);
      in()->dos_release(b);
    },
    [](uint8_t s) {
      fails(PlatformEntry::kDosExit);
      in()->dos_exit(s);
    },
    [](const char* t, size_t n) {
      if (fails(PlatformEntry::kConsoleWrite)) return;
      in()->console_write(t, n);
    },
    [](const char* t, size_t n) {
      if (fails(PlatformEntry::kPrinterWrite)) return;
      in()->printer_write(t, n);
    },
    []() -> uint8_t {
      if (fails(PlatformEntry::kReadKey)) return code<uint8_t>();
      return in()->read_key();
    },
    [](int s, SignalHandler h) {
      fails(PlatformEntry::kSetSignalHandler);
      in()->set_signal_handler(s, h);
    },
};

}  // namespace

FakePlatform& fake() {
  return g_fake;
}

void install_fake_platform() {
  g_fake = FakePlatform{};
  set_defaults(g_fake);
  install_platform(&kFakeRecord);
  reset_run_state();
}

void fake_shell_reply(uint8_t code, const std::vector<uint8_t>& fields) {
  g_fake.shell_request = [code, fields](uint8_t, const uint8_t*, uint8_t* reply) -> uint8_t {
    // Never more than the capacity the caller wrote: the reply buffer is theirs.
    size_t capacity = static_cast<size_t>(reply[0] | (reply[1] << 8));
    if (code == 0) std::copy_n(fields.begin(), std::min(capacity, fields.size()), reply + 2);
    return code;
  };
}

void fake_function_reply(uint8_t code, const std::vector<uint8_t>& bytes) {
  g_fake.server_function = [code, bytes](uint8_t, const uint8_t*, uint16_t, uint8_t* reply,
                                         uint16_t reply_length) -> uint8_t {
    size_t room = std::min<size_t>(reply_length, bytes.size());
    if (code == 0) std::copy_n(bytes.begin(), room, reply);
    return code;
  };
}

std::vector<uint8_t> last_request() {
  return g_fake.requests.empty() ? std::vector<uint8_t>{} : g_fake.requests.back().request;
}

RecordingPlatform& recording() {
  return g_recording;
}

void install_recording_platform(const Platform* inner) {
  g_recording = RecordingPlatform{};
  g_recording.inner = inner;
  install_platform(&kRecordingRecord);
}

const Platform* recording_record() {
  return &kRecordingRecord;
}
