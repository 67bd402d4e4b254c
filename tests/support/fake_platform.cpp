/*
 * Provides two platform tables that code under test can run on in place of the real system. The
 * first answers from a global fake whose entries tests can replace one by one, and whose defaults
 * mostly refuse or report nothing found. The second wraps another table: an entry notes the call,
 * looks for a planned fault and then fails, alters or forwards it to the inner table. Both work on
 * file-wide globals, so installing either one starts its state afresh. Install first, then set
 * replies or faults, then run the code; an exit comes back to the test as an exception.
 */
#include "fake_platform.h"

#include "frontend/run_driver.h"
#include "frontend/run_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Global because the table entries are lambdas without captures and have no other way to reach the
// state they answer from.
FakePlatform g_fake;
RecordingPlatform g_recording;

// The request opens with a little-endian word that counts the bytes after it, so the whole is that
// count plus 2: 05 00 gives 7 bytes.
uint16_t shell_request_length(const uint8_t* request) {
  return static_cast<uint16_t>(request[0] | (request[1] << 8)) + 2;
}

// Must run before the request is answered: the first two reply bytes are read here as the capacity
// the caller wrote, and an answer may overwrite them. The request is copied, as its buffer stays
// the caller's.
RecordedRequest shell_record(uint8_t service, const uint8_t* request, const uint8_t* reply) {
  RecordedRequest r{RequestKind::kShell, service, {}, 0};
  r.request.assign(request, request + shell_request_length(request));
  r.reply_length = static_cast<uint16_t>(reply[0] | (reply[1] << 8));
  return r;
}

// Server functions pass both lengths as arguments, so nothing is read from the buffers to size the
// copy.
RecordedRequest function_record(uint8_t function, const uint8_t* request, uint16_t length,
                                uint16_t reply_length) {
  RecordedRequest r{RequestKind::kServerFunction, function, {}, reply_length};
  r.request.assign(request, request + length);
  return r;
}

// For calls that hand over a block of fixed size; service and reply length stay 0 because these
// calls have neither.
RecordedRequest block_record(RequestKind kind, const uint8_t* block, size_t length) {
  RecordedRequest r{kind, 0, {}, 0};
  r.request.assign(block, block + length);
  return r;
}

// ---- The fake's default entries ----

void set_defaults(FakePlatform& f) {
  // By default requests are refused with a nonzero code and the reply is left as the caller filled
  // it, so a test has to supply the answers it relies on.
  f.shell_request = [](uint8_t, const uint8_t*, uint8_t*) -> uint8_t { return 0xFF; };
  f.server_function = [](uint8_t, const uint8_t*, uint16_t, uint8_t*, uint16_t) -> uint8_t {
    return 0xFF;
  };
  // The connection, drive, clock, key and output entries use the global fake at call time, so a
  // test can change those fields after installing and the next call sees the new value.
  f.set_preferred_connection = [](uint8_t c) { g_fake.preferred_connection = c; };
  f.get_preferred_connection = [] { return g_fake.preferred_connection; };
  f.get_default_connection = [] { return g_fake.default_connection; };
  f.get_connection_number = [] { return g_fake.connection_number; };
  // Reports 0 but leaves the handle unwritten; a test that needs a handle must replace this entry.
  f.get_directory_info = [](uint16_t, uint8_t*) -> uint8_t { return 0; };
  f.drive_connection_table = []() -> const uint8_t* { return g_fake.drive_connections; };
  f.connection_table = []() -> const uint8_t* { return g_fake.connections; };
  f.server_name_table = []() -> const uint8_t* { return g_fake.server_names; };
  f.handle_from_server_handle = [](const uint8_t*, uint8_t*) -> uint16_t { return 0xFF; };
  f.server_file_copy = [](const uint8_t*, uint32_t*) -> uint8_t { return 0xFF; };
  f.get_shell_version = [](uint8_t*, uint8_t*, uint8_t*) {};

  // The DOS defaults act as a machine with no files: 2 is file not found, 3 path not found, 6
  // invalid handle and 15 invalid drive. FakeDosFiles takes over the file entries when a test
  // needs contents.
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
  // Drives 0 to 25 are taken; a higher number leaves the current drive alone. The answer is 26
  // either way, so a caller finds out by asking for the current drive.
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
  // DOS marks an invalid drive with 0xFFFF in the first result; the other three are left
  // unwritten.
  f.dos_free_space = [](uint8_t, uint16_t* spc, uint16_t*, uint16_t*, uint16_t*) { *spc = 0xFFFF; };
  f.dos_allocate = [](uint32_t bytes) -> void* {
    // A request for 0 bytes gets 1, since malloc(0) may return null and that would look like a
    // failed allocation.
    return g_fake.allocate_fails ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
  };
  f.dos_release = [](void* block) { std::free(block); };
  // Throwing stops the code under test where it stands, as a real exit would, while the test goes
  // on. exit_status_of catches it.
  f.dos_exit = [](uint8_t status) { throw FakeExit{status}; };

  f.console_write = [](const char* t, size_t n) { g_fake.console_output.append(t, n); };
  f.printer_write = [](const char* t, size_t n) { g_fake.printer_output.append(t, n); };
  // Keys are used up from the front. Once they run out the answer is 'N', so a prompt beyond the
  // script gets an answer instead of waiting.
  f.read_key = []() -> uint8_t {
    if (g_fake.keys.empty()) return 'N';
    uint8_t key = static_cast<uint8_t>(g_fake.keys[0]);
    g_fake.keys.erase(0, 1);
    return key;
  };
  // Handlers for the two known signals are kept; any other signal number is ignored.
  f.set_signal_handler = [](int signal, SignalHandler handler) {
    if (signal == platform_signal::kInterrupt) g_fake.interrupt_handler = handler;
    if (signal == platform_signal::kTerminate) g_fake.terminate_handler = handler;
  };
  // Reports success with 16 zero bytes, so by default files of different content have equal
  // digests.
  f.file_digest = [](uint16_t, uint8_t* digest) -> uint16_t {
    std::memset(digest, 0, 16);
    return 0;
  };
}

// ---- The fake's record: each entry records and calls the fake's member ----

const Platform kFakeRecord = {
    [](uint8_t service, const uint8_t* request, uint8_t* reply) -> uint8_t {
      // Recorded before the member runs, because the member may overwrite the capacity in the
      // reply. Entries here are matched to Platform's members by position, so their order must
      // follow its declaration.
      g_fake.requests.push_back(shell_record(service, request, reply));
      return g_fake.shell_request(service, request, reply);
    },
    [](uint8_t function, const uint8_t* request, uint16_t length, uint8_t* reply,
       uint16_t reply_length) -> uint8_t {
      g_fake.requests.push_back(function_record(function, request, length, reply_length));
      return g_fake.server_function(function, request, length, reply, reply_length);
    },
    [](uint8_t c) {
      // Noted apart from the stored value, so the sequence of selections survives even when a test
      // replaces the member.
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
      // Only the address is kept. The default release frees the block next, so the listed pointers
      // are for comparing, not for reading through, and one address may appear twice if the
      // allocator reuses it.
      g_fake.released.push_back(b);
      g_fake.dos_release(b);
    },
    [](uint8_t s) { g_fake.dos_exit(s); },
    [](const char* t, size_t n) { g_fake.console_write(t, n); },
    [](const char* t, size_t n) { g_fake.printer_write(t, n); },
    [] { return g_fake.read_key(); },
    [](int s, SignalHandler h) { g_fake.set_signal_handler(s, h); },
    [](uint16_t h, uint8_t* d) { return g_fake.file_digest(h, d); },
};

// ---- The recorder's record ----

// What a call carries that a fault may be narrowed by.
struct Call {
  // The defaults mean that the call carries no such value. A fault narrowed by that value then
  // does not match, because -1, null and length 0 fail the tests in matches().
  int service = -1;
  const uint8_t* request = nullptr;
  uint16_t request_length = 0;
  int dos_handle = -1;
  const char* path = nullptr;
  int access = -1;
};

// A fault field left negative, null or empty accepts any call; those that are set must all hold.
bool matches(const CallFault& f, const Call& c) {
  if (f.service >= 0 && f.service != c.service) return false;
  // Byte 2 is the first after the length word. The length is tested first, so a short request
  // counts as no match and is not read past its end.
  if (f.subfunction >= 0 && (c.request_length < 3 || c.request[2] != f.subfunction)) return false;
  // The handle is asked for at match time, so a fault can be planned before the directory handle
  // it concerns is known.
  if (f.dir_handle != nullptr && (c.request_length < 4 || c.request[3] != f.dir_handle()))
    return false;
  if (f.fork >= 0 && (c.request_length < 9 || c.request[8] != f.fork)) return false;
  if (f.dos_handle >= 0 && f.dos_handle != c.dos_handle) return false;
  // Paths are compared as exact text: another case or spelling of the same file does not match.
  if (!f.path.empty() && (c.path == nullptr || f.path != c.path)) return false;
  if (f.access >= 0 && f.access != c.access) return false;
  return true;
}

// Counts the call (for every fault it matches too); the first fault that
// takes it, or nullptr.
CallFault* fault(PlatformEntry entry, const Call& call = {}) {
  // Counted and listed ahead of the armed test, so calls made while unarmed show in the record but
  // do not advance any fault's match count.
  ++g_recording.calls[static_cast<int>(entry)];
  g_recording.order.push_back(entry);
  if (g_recording.armed != nullptr && !g_recording.armed()) return nullptr;
  CallFault* taken = nullptr;
  // The loop goes on after a fault is taken so that later ones still count this call. With two
  // faults on reads, nth 1 and nth 2, the first read takes the first and the second read takes the
  // second; stopping early would delay the second to the third read. An nth of 0 takes every
  // match. The result points into the list, which must not change while the entry still uses it.
  for (CallFault& f : g_recording.faults) {
    if (f.entry != entry || !matches(f, call)) continue;
    ++f.matched;
    if (taken == nullptr && (f.nth == 0 || f.matched == f.nth)) taken = &f;
  }
  return taken;
}

// True when the fault fails the call; a stop is asked for here.
bool fails(const CallFault* f) {
  if (f == nullptr) return false;
  // As a break answered yes: the stop handlers' run takes the stop.
  if (f->kind == FaultKind::kStop && stoppable_run() != nullptr) stoppable_run()->abort_flag = 1;
  // A stop returns false, so the call itself still goes through. Short writes and prepared answers
  // also return false; the entries that support them check the kind themselves, and elsewhere they
  // have no effect.
  return f->kind == FaultKind::kFail;
}

// Narrows the fault's code to the entry's return type. Call it only after fails() returned true,
// as the pointer is not tested here.
template <typename T>
T code(const CallFault* f) {
  return static_cast<T>(f->code);
}

// Looked up at each call, so the one constant table can wrap whichever platform was installed
// last.
const Platform* in() {
  return g_recording.inner;
}

Call shell_call(uint8_t service, const uint8_t* request) {
  return {service, request, shell_request_length(request), -1, nullptr, -1};
}

Call handle_call(uint16_t handle) {
  Call c;
  c.dos_handle = handle;
  return c;
}

// Without an access argument the value stays -1, so a fault narrowed by access skips creates,
// deletes and directory changes.
Call path_call(const char* path, int access = -1) {
  Call c;
  c.path = path;
  c.access = access;
  return c;
}

// The entries share one pattern: note the call, ask fault(), then return its code without reaching
// the inner platform, or forward. A failed call mostly leaves its output arguments unwritten.
// Order follows Platform's members here too.
const Platform kRecordingRecord = {
    [](uint8_t service, const uint8_t* request, uint8_t* reply) -> uint8_t {
      // Recorded before the fault is looked up, so a request that is made to fail still shows.
      g_recording.requests.push_back(shell_record(service, request, reply));
      const CallFault* f = fault(PlatformEntry::kShellRequest, shell_call(service, request));
      if (fails(f)) return code<uint8_t>(f);
      const uint8_t result = in()->shell_request(service, request, reply);
      // The inner reply comes first and the fault's bytes are laid over it, so the rest stays
      // genuine: two bytes at reply_at 2 replace reply[2] and reply[3]. They must fit the caller's
      // buffer, which is not checked here. A refused request is left alone.
      if (f != nullptr && f->kind == FaultKind::kAnswer && result == 0)
        std::copy(f->reply.begin(), f->reply.end(), reply + f->reply_at);
      return result;
    },
    [](uint8_t function, const uint8_t* request, uint16_t length, uint8_t* reply,
       uint16_t reply_length) -> uint8_t {
      g_recording.requests.push_back(function_record(function, request, length, reply_length));
      const CallFault* f =
          fault(PlatformEntry::kServerFunction, {function, request, length, -1, nullptr, -1});
      if (fails(f)) return code<uint8_t>(f);
      return in()->server_function(function, request, length, reply, reply_length);
    },
    [](uint8_t c) {
      // The selection is listed even when a fault then drops it, so the list shows what was asked,
      // not what took effect.
      g_recording.preferred_selections.push_back(c);
      if (fails(fault(PlatformEntry::kSetPreferredConnection))) return;
      in()->set_preferred_connection(c);
    },
    []() -> uint8_t {
      // This call has no separate status, so a failing fault's code comes back as if it were the
      // connection number.
      const CallFault* f = fault(PlatformEntry::kGetPreferredConnection);
      if (fails(f)) return code<uint8_t>(f);
      return in()->get_preferred_connection();
    },
    []() -> uint8_t {
      const CallFault* f = fault(PlatformEntry::kGetDefaultConnection);
      if (fails(f)) return code<uint8_t>(f);
      return in()->get_default_connection();
    },
    []() -> uint8_t {
      const CallFault* f = fault(PlatformEntry::kGetConnectionNumber);
      if (fails(f)) return code<uint8_t>(f);
      return in()->get_connection_number();
    },
    [](uint16_t drive, uint8_t* handle) -> uint8_t {
      const CallFault* f = fault(PlatformEntry::kGetDirectoryInfo);
      if (fails(f)) return code<uint8_t>(f);
      return in()->get_directory_info(drive, handle);
    },
    []() -> const uint8_t* {
      // The result is ignored: the call is counted and a stop takes effect, but a failing fault
      // still gets the real table.
      fault(PlatformEntry::kDriveConnectionTable);
      return in()->drive_connection_table();
    },
    []() -> const uint8_t* {
      fault(PlatformEntry::kConnectionTable);
      return in()->connection_table();
    },
    []() -> const uint8_t* {
      fault(PlatformEntry::kServerNameTable);
      return in()->server_name_table();
    },
    [](const uint8_t block[12], uint8_t* dos_handle) -> uint16_t {
      g_recording.requests.push_back(block_record(RequestKind::kHandleConversion, block, 12));
      // No call details are passed, so a fault for this entry must leave all its narrowing fields
      // unset or it will not match.
      const CallFault* f = fault(PlatformEntry::kHandleFromServerHandle);
      if (fails(f)) return code<uint16_t>(f);
      return in()->handle_from_server_handle(block, dos_handle);
    },
    [](const uint8_t block[16], uint32_t* copied) -> uint8_t {
      g_recording.requests.push_back(block_record(RequestKind::kServerFileCopy, block, 16));
      const CallFault* f = fault(PlatformEntry::kServerFileCopy);
      if (fails(f)) return code<uint8_t>(f);
      return in()->server_file_copy(block, copied);
    },
    [](uint8_t reply[40], uint8_t* major, uint8_t* minor) {
      if (fails(fault(PlatformEntry::kGetShellVersion))) return;
      in()->get_shell_version(reply, major, minor);
    },
    [](const char* p, uint8_t a, uint16_t* h) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosOpen, path_call(p, a));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_open(p, a, h);
    },
    [](const char* p, uint16_t a, uint16_t* h) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosCreate, path_call(p));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_create(p, a, h);
    },
    [](uint16_t h) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosClose, handle_call(h));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_close(h);
    },
    [](uint16_t h, void* b, uint16_t n, uint16_t* d) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosRead, handle_call(h));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_read(h, b, n, d);
    },
    [](uint16_t h, const void* b, uint16_t n, uint16_t* d) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosWrite, handle_call(h));
      if (fails(f)) return code<uint16_t>(f);
      if (f != nullptr && f->kind == FaultKind::kShortWrite) {
        // A negative short_by leaves out the larger half: of 5 bytes 3 are dropped and 2 written.
        // Otherwise that many are dropped, up to the whole: 10 off a 4-byte write forwards 0
        // bytes. DOS takes a write of 0 bytes as setting the file's length to the current
        // position, so that case can truncate.
        const int left_out = f->short_by < 0 ? n - n / 2 : std::min<int>(f->short_by, n);
        return in()->dos_write(h, b, static_cast<uint16_t>(n - left_out), d);
      }
      return in()->dos_write(h, b, n, d);
    },
    [](uint16_t h, uint32_t o, uint8_t w, uint32_t* p) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosSeek, handle_call(h));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_seek(h, o, w, p);
    },
    [](const char* p) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosDelete, path_call(p));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_delete(p);
    },
    [](uint16_t h) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosCommit, handle_call(h));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_commit(h);
    },
    [](const char* p) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosChdir, path_call(p));
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_chdir(p);
    },
    [](uint8_t d, char* b) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kDosGetcwd);
      if (fails(f)) return code<uint16_t>(f);
      return in()->dos_getcwd(d, b);
    },
    []() -> uint8_t {
      fault(PlatformEntry::kDosGetDrive);
      return in()->dos_get_drive();
    },
    [](uint8_t d) -> uint8_t {
      // On a fault the inner platform is not asked, so the drive stays as it was and the code
      // stands in for the drive count.
      const CallFault* f = fault(PlatformEntry::kDosSetDrive);
      if (fails(f)) return code<uint8_t>(f);
      return in()->dos_set_drive(d);
    },
    [](uint16_t* y, uint8_t* mo, uint8_t* d, uint8_t* wd) {
      fault(PlatformEntry::kDosGetDate);
      in()->dos_get_date(y, mo, d, wd);
    },
    [](uint8_t* h, uint8_t* mi, uint8_t* s, uint8_t* hs) {
      fault(PlatformEntry::kDosGetTime);
      in()->dos_get_time(h, mi, s, hs);
    },
    [](uint8_t d, uint16_t* spc, uint16_t* avail, uint16_t* bps, uint16_t* total) {
      const CallFault* f = fault(PlatformEntry::kDosFreeSpace);
      if (fails(f)) {
        *spc = 0xFFFF;  // an invalid drive
        return;
      }
      // Unlike a shell answer, this replaces the whole result and the inner platform is not asked.
      if (f != nullptr && f->kind == FaultKind::kAnswer) {
        *spc = f->free_space[0];
        *avail = f->free_space[1];
        *bps = f->free_space[2];
        *total = f->free_space[3];
        return;
      }
      in()->dos_free_space(d, spc, avail, bps, total);
    },
    [](uint32_t n) -> void* {
      // Failure is a null pointer; the fault's code plays no part.
      if (fails(fault(PlatformEntry::kDosAllocate))) return nullptr;
      return in()->dos_allocate(n);
    },
    [](void* b) {
      // Forwarded whatever the fault says, so a planned failure cannot keep a block from being
      // released.
      fault(PlatformEntry::kDosRelease);
      in()->dos_release(b);
    },
    [](uint8_t s) {
      // Counted first because the inner exit need not return: the fake's throws.
      fault(PlatformEntry::kDosExit);
      in()->dos_exit(s);
    },
    [](const char* t, size_t n) {
      // A failing fault drops the text without a sign to the caller, as the entry returns nothing.
      if (fails(fault(PlatformEntry::kConsoleWrite))) return;
      in()->console_write(t, n);
    },
    [](const char* t, size_t n) {
      if (fails(fault(PlatformEntry::kPrinterWrite))) return;
      in()->printer_write(t, n);
    },
    []() -> uint8_t {
      const CallFault* f = fault(PlatformEntry::kReadKey);
      // The code is the key the caller reads, so a fault can answer one chosen prompt, and the
      // inner platform's keys are not used up.
      if (fails(f)) return code<uint8_t>(f);
      return in()->read_key();
    },
    [](int s, SignalHandler h) {
      fault(PlatformEntry::kSetSignalHandler);
      in()->set_signal_handler(s, h);
    },
    [](uint16_t h, uint8_t* d) -> uint16_t {
      const CallFault* f = fault(PlatformEntry::kFileDigest, handle_call(h));
      if (fails(f)) return code<uint16_t>(f);
      return in()->file_digest(h, d);
    },
};

}  // namespace

// Gives the status the step exited with, or -1 when it returned normally; a status is an unsigned
// byte, so the two cannot be confused. Other exceptions pass through.
int exit_status_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const FakeExit& e) {
    return e.status;
  }
  return -1;
}

// The arguments are taken by value because argv points into these strings, which must be writable
// and live until the command ends.
int exit_status_of_command(const std::function<void(int argc, char** argv)>& entry,
                           std::vector<std::string> arguments) {
  // The program name goes in before any pointer is taken, since inserting may move the strings.
  arguments.insert(arguments.begin(), "brenlow");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  // The closing null follows the C convention for argv and is not counted: two arguments give argc
  // 3 and a null at argv[3].
  argv.push_back(nullptr);
  return exit_status_of([&] { entry(static_cast<int>(arguments.size()), argv.data()); });
}

FakePlatform& fake() {
  return g_fake;
}

// Discards earlier replies, records and state before the defaults go in, so a test's own entries
// must be set after this call.
void install_fake_platform() {
  g_fake = FakePlatform{};
  set_defaults(g_fake);
  install_platform(&kFakeRecord);
}

// Replaces the answer for every shell service until set again. Fields go in after the length word,
// which keeps the caller's value: capacity 4 with 6 fields fills reply[2] to reply[5]. A nonzero
// code writes nothing. The fields are copied into the entry, so the caller's vector may go away.
void fake_shell_reply(uint8_t code, const std::vector<uint8_t>& fields) {
  g_fake.shell_request = [code, fields](uint8_t, const uint8_t*, uint8_t* reply) -> uint8_t {
    // Never more than the capacity the caller wrote: the reply buffer is theirs.
    size_t capacity = static_cast<size_t>(reply[0] | (reply[1] << 8));
    if (code == 0) std::copy_n(fields.begin(), std::min(capacity, fields.size()), reply + 2);
    return code;
  };
}

// Server function replies have no length word, so bytes start at reply[0]. A set shorter than the
// buffer leaves the rest untouched, and a longer one is cut.
void fake_function_reply(uint8_t code, const std::vector<uint8_t>& bytes) {
  g_fake.server_function = [code, bytes](uint8_t, const uint8_t*, uint16_t, uint8_t* reply,
                                         uint16_t reply_length) -> uint8_t {
    size_t room = std::min<size_t>(reply_length, bytes.size());
    if (code == 0) std::copy_n(bytes.begin(), room, reply);
    return code;
  };
}

// The newest request of any recorded kind, or empty when there is none. It reads the fake's own
// list, so a call that the recorder failed does not appear.
std::vector<uint8_t> last_request() {
  return g_fake.requests.empty() ? std::vector<uint8_t>{} : g_fake.requests.back().request;
}

RecordingPlatform& recording() {
  return g_recording;
}

// Clears the faults along with the record, so plan faults after this call. The inner table is kept
// by pointer and must outlive its use; it must not be the recording table itself, or forwarding
// would never end.
void install_recording_platform(const Platform* inner) {
  g_recording = RecordingPlatform{};
  g_recording.inner = inner;
  install_platform(&kRecordingRecord);
}

// Gives the table without installing it; its entries still need an inner platform set by
// install_recording_platform.
const Platform* recording_record() {
  return &kRecordingRecord;
}

// Starts a new count without losing the setup: faults, arming and inner platform stay. Match
// counts return to 0, so a fault with nth 2 fires on the second match after this call, even if it
// fired before.
void RecordingPlatform::clear_record() {
  requests.clear();
  preferred_selections.clear();
  order.clear();
  for (int& n : calls) n = 0;
  for (CallFault& f : faults) f.matched = 0;
}
