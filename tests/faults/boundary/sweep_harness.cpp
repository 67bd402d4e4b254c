#include "sweep_harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "frontend/run_driver.h"
#include "frontend/run_state.h"
#include "platform/server/mac_file_maker.h"

namespace boundary {

namespace {

// A run that takes longer than this is taken as hanging (a clean run of the
// tree takes milliseconds).
constexpr unsigned kChildSeconds = 20;
// With a stride of 4, ten calls are sampled at 1, 5, 9 and 10.
constexpr int kDefaultStride = 4;

const char* kTree = "FS1/SYS/PUBLIC/MAC";
const char* kServerArchive = "FS1/SYS/ARCHIVE";
const char* kLocalArchive = "c_drive/LOCAL";

// with_sidecar keeps its default here, and is_mac goes by that flag alone; the plain file in
// make_tree is the one that clears it.
TreeFile mac(const std::string& dir, const std::string& name, std::string data,
             std::string resource, const e2e::FinderInfo& finder) {
  TreeFile f;
  f.dir = dir;
  f.name = name;
  f.content.data = std::move(data);
  f.content.resource = std::move(resource);
  f.content.finder = finder;
  return f;
}

std::vector<TreeFile> make_tree() {
  using e2e::finder_info;
  using e2e::pattern_bytes;
  std::vector<TreeFile> files;
  files.push_back(mac("", "FILE.DAT", pattern_bytes(3000, 'a'), pattern_bytes(1000, 'R'),
                      finder_info("TEXT", "ttxt", 0x0100)));
  files.push_back(mac("", "Quarterly Report (final)", pattern_bytes(5000, 'q'),
                      pattern_bytes(700, 'Q'), finder_info("W8BN", "MSWD", 0x2000)));
  files.push_back(mac("", "NOTES.TXT", pattern_bytes(1200, 'n'), "", finder_info("TEXT", "KXED")));
  files.push_back(
      mac("", "ICONS.RSR", "", pattern_bytes(2500, 'i'), finder_info("rsrc", "RSED", 0x0400)));
  files.push_back(mac("", "EMPTY.DAT", "", "", finder_info("TEXT", "KXED", 0x0001)));
  // More than one 32 KB piece of the copy buffer.
  files.push_back(mac("", "Big picture", pattern_bytes(40000, 'b'), pattern_bytes(33000, 'B'),
                      finder_info("PICT", "MDRW", 0x0100)));
  // Built without mac() because it must have with_sidecar false. That makes changed_content return
  // it untouched and prepare pass over it before a restore.
  TreeFile plain;
  plain.name = "PLAIN.TXT";
  plain.content.data = "a plain host file, no Macintosh file";
  plain.content.with_sidecar = false;
  files.push_back(plain);
  files.push_back(mac("SUB", "INNER.DAT", pattern_bytes(300, 'x'), pattern_bytes(200, 'X'),
                      finder_info("TEXT", "ttxt")));
  TreeFile notes =
      mac("SUB", "Inner notes, long", pattern_bytes(400, 'l'), "", finder_info("TEXT", "ttxt"));
  notes.deleted_before_restore = true;
  files.push_back(notes);
  return files;
}

// A missing file reads as "", the same as an empty one. run_in_child relies on this: with no
// result file the parse fails and the outcome stays unfinished.
std::string read_file(const std::string& path) {
  auto bytes = test_support::read_host_file(path);
  return bytes ? *bytes : "";
}

// ---- The child's platform record: the stand-in's, with the console kept,
// keys from a string and the exit thrown back to the caller ----

std::string g_screen;
std::string g_keys;

void capture(const char* text, size_t length) {
  g_screen.append(text, length);
}

// Takes keys from the front of g_keys and answers 'Y' once they are used up, so a run that asks
// more questions than expected goes on instead of waiting for input.
uint8_t next_key() {
  if (g_keys.empty()) return 'Y';
  const uint8_t key = static_cast<uint8_t>(g_keys[0]);
  g_keys.erase(0, 1);
  return key;
}

// ---- The tracer above the recorder: names each call of the entries that
// touch files and servers (which request, which file), and shortens the nth
// server copy when asked: asked for half the count, it reports success with
// what it copied ----

const Platform* g_below = nullptr;  // the recorder's record
// Compared with a count that is at least 1 by then, so 0 means no copy is shortened.
int g_short_copy_at = 0;
// kEntryCount is no real entry, so no label matches it until a kill fault is set.
PlatformEntry g_kill_entry = PlatformEntry::kEntryCount;
int g_kill_at = 0;
// One list per entry, in call order. Its size doubles as the number of calls made so far, which
// the kill and short copy faults compare with their nth; entries without a tracer keep an empty
// list.
std::vector<std::string> g_labels[static_cast<int>(PlatformEntry::kEntryCount)];
// Filled when an open or create succeeds and not cleared on close; a handle number that is given
// out again simply gets its new name.
std::map<uint16_t, std::string> g_handle_names;
std::string g_last_path;  // the last path a Macintosh request named

bool write_all(int fd, const std::string& bytes);

// Names the call; a kill fault on it ends the run here, the call's name on
// standard error.
void label(PlatformEntry entry, const std::string& text) {
  // The text is stored before the comparison, so the first call has number 1, as Fault::nth
  // counts. The tracers call label before they pass the call down, so a killed call has no effect
  // below. SIGKILL runs no cleanup and flushes no stdio buffer, which is why the name goes
  // straight to descriptor 2 with write_all.
  std::vector<std::string>& labels = g_labels[static_cast<int>(entry)];
  labels.push_back(text);
  if (entry == g_kill_entry && static_cast<int>(labels.size()) == g_kill_at) {
    write_all(2, "killed at: " + text + "\n");
    raise(SIGKILL);
  }
}

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
  return text;
}

// The longest run of at least 3 printable characters after the subfunction:
// the path or name a request carries.
std::string text_in(const uint8_t* bytes, size_t length) {
  std::string best;
  std::string run;
  // Starts behind the two length bytes and the subfunction. The loop takes one step past the end,
  // where printable is false, so that a run reaching the last byte is still compared with the
  // best. Of two runs of equal length the first is kept.
  for (size_t i = 3; i <= length; ++i) {
    const bool printable = i < length && bytes[i] >= 0x20 && bytes[i] < 0x7F;
    if (printable) {
      run += static_cast<char>(bytes[i]);
      continue;
    }
    if (run.size() > best.size()) best = run;
    run.clear();
  }
  return best.size() >= 3 ? best : "";
}

// A pair that is not listed comes back as plain "request"; the label still tells it apart by the
// two hex codes put in front.
const char* request_name(uint8_t service, uint8_t subfunction) {
  if (service == 0xE2) {
    switch (subfunction) {
      case 0x02:
        return "scan directory";
      case 0x03:
        return "effective rights";
      case 0x05:
        return "volume number";
      case 0x0A:
        return "create directory";
      case 0x12:
        return "permanent handle";
      case 0x13:
        return "temporary handle";
      case 0x14:
        return "free handle";
      case 0x15:
        return "volume info";
    }
  } else if (service == 0xE3) {
    switch (subfunction) {
      case 0x0F:
        return "scan file info";
      case 0x10:
        return "set file info";
      case 0x16:
        return "connection info";
      case 0x3D:
        return "read property";
    }
  } else if (service == 0x23) {
    switch (subfunction) {
      case 0x02:
        return "mac create";
      case 0x05:
        return "mac file info";
      case 0x08:
        return "mac open fork";
      case 0x0C:
        return "mac entry id";
    }
  }
  return "request";
}

std::string handle_name(uint16_t handle) {
  auto it = g_handle_names.find(handle);
  return it != g_handle_names.end() ? it->second : "handle " + std::to_string(handle);
}

uint8_t traced_shell_request(uint8_t service, const uint8_t* request, uint8_t* reply) {
  // The first two bytes hold the length of what follows them, low byte first, so the whole request
  // is 2 longer: 05h 00h gives 7 bytes. A request with length 0 has no subfunction byte, and 0 is
  // used in the label.
  const size_t length = static_cast<size_t>(request[0] | (request[1] << 8)) + 2;
  const uint8_t subfunction = length > 2 ? request[2] : 0;
  std::string text =
      hex2(service) + "/" + hex2(subfunction) + " " + request_name(service, subfunction);
  const std::string path = text_in(request, length);
  if (!path.empty()) text += " " + path;
  label(PlatformEntry::kShellRequest, text);
  return g_below->shell_request(service, request, reply);
}

uint8_t traced_server_function(uint8_t function, const uint8_t* request, uint16_t length,
                               uint8_t* reply, uint16_t reply_length) {
  const uint8_t subfunction = length > 2 ? request[2] : 0;
  std::string text =
      hex2(function) + "/" + hex2(subfunction) + " " + request_name(function, subfunction);
  const std::string path = text_in(request, length);
  // Requests that carry no path are labelled with the last path seen here, so this must be updated
  // before the text is put together. The same path later names the forks in
  // traced_handle_from_server_handle.
  if (!path.empty()) g_last_path = path;
  // Byte 8 tells the forks apart, 0 for the data fork; the length check keeps a shorter request
  // from being read past its end.
  if (subfunction == 0x08 && length > 8) text += request[8] == 0 ? " data fork" : " resource fork";
  text += " " + (path.empty() ? "of " + g_last_path : path);
  label(PlatformEntry::kServerFunction, text);
  return g_below->server_function(function, request, length, reply, reply_length);
}

uint16_t traced_handle_from_server_handle(const uint8_t block[12], uint8_t* dos_handle) {
  label(PlatformEntry::kHandleFromServerHandle, "fork of " + g_last_path);
  const uint16_t code = g_below->handle_from_server_handle(block, dos_handle);
  // The new DOS handle is read on success only. Later reads, writes and server copies through it
  // are then labelled with the file instead of a number.
  if (code == 0) g_handle_names[*dos_handle] = "fork of " + g_last_path;
  return code;
}

uint8_t traced_server_file_copy(const uint8_t block[16], uint32_t* copied) {
  // The block holds the source handle in bytes 0 and 1, the destination handle in 2 and 3 and the
  // byte count in 12 to 15, low byte first. Count bytes B8h 0Bh 00h 00h thus give 3000.
  const uint16_t source = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const uint16_t destination = static_cast<uint16_t>(block[2] | (block[3] << 8));
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(block[12 + i]) << (8 * i);
  label(PlatformEntry::kServerFileCopy, handle_name(source) + " to " + handle_name(destination) +
                                            ", " + std::to_string(count) + " bytes");
  // label has already added this call, so the list's size is the number of this copy, counted from
  // 1.
  if (static_cast<int>(g_labels[static_cast<int>(PlatformEntry::kServerFileCopy)].size()) !=
      g_short_copy_at) {
    return g_below->server_file_copy(block, copied);
  }
  // The caller's block is const, so the halved count goes into a copy. 3000 bytes become 1500, and
  // an odd count is rounded down. The result is passed on unchanged, so the caller can notice the
  // short copy by *copied but not by an error code.
  uint8_t shortened[16];
  std::memcpy(shortened, block, 16);
  count /= 2;
  for (int i = 0; i < 4; ++i) shortened[12 + i] = static_cast<uint8_t>(count >> (8 * i));
  return g_below->server_file_copy(shortened, copied);
}

uint16_t traced_dos_open(const char* path, uint8_t access, uint16_t* handle) {
  label(PlatformEntry::kDosOpen,
        std::string(path) + (access == 0 ? " for reading" : " for writing"));
  const uint16_t code = g_below->dos_open(path, access, handle);
  // A failed open leaves *handle out of the table, so an older name is not overwritten by a handle
  // that was not given out.
  if (code == 0) g_handle_names[*handle] = path;
  return code;
}

uint16_t traced_dos_create(const char* path, uint16_t attributes, uint16_t* handle) {
  label(PlatformEntry::kDosCreate, path);
  const uint16_t code = g_below->dos_create(path, attributes, handle);
  if (code == 0) g_handle_names[*handle] = path;
  return code;
}

uint16_t traced_dos_close(uint16_t handle) {
  // The name stays in the table after the close; a later use of the closed handle is still
  // labelled with the file it belonged to.
  label(PlatformEntry::kDosClose, handle_name(handle));
  return g_below->dos_close(handle);
}

uint16_t traced_dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  label(PlatformEntry::kDosRead, handle_name(handle) + ", " + std::to_string(count) + " bytes");
  return g_below->dos_read(handle, buffer, count, done);
}

uint16_t traced_dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  label(PlatformEntry::kDosWrite, handle_name(handle) + ", " + std::to_string(count) + " bytes");
  return g_below->dos_write(handle, buffer, count, done);
}

uint16_t traced_dos_seek(uint16_t handle, uint32_t offset, uint8_t origin, uint32_t* position) {
  label(PlatformEntry::kDosSeek, handle_name(handle) + " to " + std::to_string(offset) +
                                     (origin == 0   ? " from the start"
                                      : origin == 2 ? " from the end"
                                                    : " from here"));
  return g_below->dos_seek(handle, offset, origin, position);
}

uint16_t traced_dos_delete(const char* path) {
  label(PlatformEntry::kDosDelete, path);
  return g_below->dos_delete(path);
}

uint16_t traced_dos_commit(uint16_t handle) {
  label(PlatformEntry::kDosCommit, handle_name(handle));
  return g_below->dos_commit(handle);
}

// Starts from a full copy, so entries not replaced here go straight to the record below and get no
// label. The replaced ones pass a call down exactly once unless it is killed, which keeps the
// tracer's numbering in step with the recorder's. g_below keeps the pointer, so the record below
// must outlive the run.
Platform tracer_record(const Platform* below) {
  g_below = below;
  Platform record = *below;
  record.shell_request = traced_shell_request;
  record.server_function = traced_server_function;
  record.handle_from_server_handle = traced_handle_from_server_handle;
  record.server_file_copy = traced_server_file_copy;
  record.dos_open = traced_dos_open;
  record.dos_create = traced_dos_create;
  record.dos_close = traced_dos_close;
  record.dos_read = traced_dos_read;
  record.dos_write = traced_dos_write;
  record.dos_seek = traced_dos_seek;
  record.dos_delete = traced_dos_delete;
  record.dos_commit = traced_dos_commit;
  return record;
}

// write may take part of the bytes or be interrupted by a signal, so it is repeated from where it
// stopped. A result of 0 counts as failure, as retrying it could loop for ever.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* scenario_name(Scenario scenario) {
  switch (scenario) {
    case Scenario::kArchive:
      return "archive";
    case Scenario::kArchiveLocal:
      return "archive-local";
    case Scenario::kRestore:
      return "restore";
    case Scenario::kRestoreLocal:
      return "restore-local";
  }
  return "?";
}

bool is_restore(Scenario scenario) {
  return scenario == Scenario::kRestore || scenario == Scenario::kRestoreLocal;
}

// Built on the first call and kept for the life of the process, so references to its files stay
// valid.
const std::vector<TreeFile>& tree() {
  static const std::vector<TreeFile> files = make_tree();
  return files;
}

bool is_mac(const TreeFile& file) {
  return file.content.with_sidecar;
}

size_t mac_file_count() {
  size_t n = 0;
  for (const TreeFile& f : tree()) n += is_mac(f) ? 1 : 0;
  return n;
}

e2e::MacFile changed_content(const TreeFile& file) {
  e2e::MacFile changed = file.content;
  if (!is_mac(file)) return changed;
  // Every fork changes, and a fork that was empty gets bytes: a replace must
  // empty it again.
  changed.data =
      "old data of " + file.name + " " + e2e::pattern_bytes(file.content.data.size() / 3 + 10, 'o');
  changed.resource = "old resource of " + file.name;
  changed.finder = e2e::finder_info("OLD ", "olde", 0x0000);
  return changed;
}

e2e::FinderInfo restored_finder(const e2e::FinderInfo& archived) {
  e2e::FinderInfo finder = archived;
  // Clears the lowest bit of byte 8 and keeps the rest: 21h becomes 20h.
  finder[8] = static_cast<uint8_t>(finder[8] & ~0x01);
  return finder;
}

const char* entry_name(PlatformEntry entry) {
  // Indexed by the enum's value, so the names must stand in the order of PlatformEntry. The
  // assertion below catches a missing or extra name but not two that are swapped.
  static const char* const kNames[] = {
      "shell_request",
      "server_function",
      "set_preferred_connection",
      "get_preferred_connection",
      "get_default_connection",
      "get_connection_number",
      "get_directory_info",
      "drive_connection_table",
      "connection_table",
      "server_name_table",
      "handle_from_server_handle",
      "server_file_copy",
      "get_shell_version",
      "dos_open",
      "dos_create",
      "dos_close",
      "dos_read",
      "dos_write",
      "dos_seek",
      "dos_delete",
      "dos_commit",
      "dos_chdir",
      "dos_getcwd",
      "dos_get_drive",
      "dos_set_drive",
      "dos_get_date",
      "dos_get_time",
      "dos_free_space",
      "dos_allocate",
      "dos_release",
      "dos_exit",
      "console_write",
      "printer_write",
      "read_key",
      "set_signal_handler",
      "file_digest",
  };
  static_assert(sizeof kNames / sizeof kNames[0] ==
                static_cast<size_t>(PlatformEntry::kEntryCount));
  return kNames[static_cast<int>(entry)];
}

std::string describe(const Fault& fault) {
  char text[96];
  const char* entry = entry_name(fault.entry);
  // kill and short_copy are looked at first because such a fault may still have the default kind,
  // kFail, and would otherwise be described as a plain failure.
  if (fault.kill) {
    std::snprintf(text, sizeof text, "%s #%d killed", entry, fault.nth);
  } else if (fault.short_copy) {
    std::snprintf(text, sizeof text, "%s #%d short copy", entry, fault.nth);
  } else if (fault.kind == FaultKind::kShortWrite) {
    std::snprintf(text, sizeof text, "%s #%d short write", entry, fault.nth);
  } else if (fault.kind == FaultKind::kStop) {
    std::snprintf(text, sizeof text, "%s #%d stop", entry, fault.nth);
  } else {
    std::snprintf(text, sizeof text, "%s #%d fail %02Xh", entry, fault.nth, fault.code);
  }
  return text;
}

Sweep::Sweep(Scenario scenario) : scenario_(scenario) {
  ws_.add_server("FS1", {"SYS"});
  ws_.make_dir(std::string(kTree) + "/SUB");
  ws_.make_dir(kServerArchive);
  ws_.map_server_drive('F', "FS1", "SYS", "");
  ws_.map_local_drive('C', "c_drive");
  ws_.make_dir(kLocalArchive);
  ws_.config.current_drive = 'F';
}

std::string Sweep::tree_dir() const {
  return ws_.path(kTree);
}

// Must choose by the same test as archive_spec, so that the host directory a caller inspects is
// the one the command was told to use: c_drive/LOCAL here is c:/local there.
std::string Sweep::archive_dir() const {
  const bool local = scenario_ == Scenario::kArchiveLocal || scenario_ == Scenario::kRestoreLocal;
  return ws_.path(local ? kLocalArchive : kServerArchive);
}

std::string Sweep::volume_dir() const {
  return ws_.path("FS1/SYS");
}

std::string Sweep::scratch_dir() const {
  return ws_.path("snapshot");
}

std::string Sweep::archive_spec() const {
  const bool local = scenario_ == Scenario::kArchiveLocal || scenario_ == Scenario::kRestoreLocal;
  return local ? "c:/local" : "sys:archive";
}

std::string Sweep::directory_spec(const std::string& dir) {
  return dir.empty() ? "SYS:PUBLIC/MAC" : "SYS:PUBLIC/MAC/" + dir;
}

// Archive and restore name the two directories in the same order; the word between them gives the
// direction.
std::vector<std::string> Sweep::arguments(bool archive) const {
  return {"sys:public/mac", archive ? "to" : "from", archive_spec(), "subdirectory"};
}

bool Sweep::prepare(std::string* error) {
  for (const TreeFile& f : tree()) {
    const std::string dir = f.dir.empty() ? tree_dir() : tree_dir() + "/" + f.dir;
    if (!e2e::write_mac_file(dir, f.name, f.content)) {
      *error = "cannot write " + f.name;
      return false;
    }
  }
  if (!is_restore(scenario_)) return true;
  // The archive is made by the command itself, without a fault. A child that did not report back
  // counts as a failure just like a nonzero exit status, since a restore from a partial archive
  // would prove nothing.
  const RunOutcome archived = run_in_child(arguments(true), nullptr);
  if (!archived.finished || archived.status != 0) {
    *error = "the archive run before the restore failed:\n" + archived.screen + archived.errors;
    return false;
  }
  for (const TreeFile& f : tree()) {
    if (!is_mac(f)) continue;
    const std::string dir = f.dir.empty() ? tree_dir() : tree_dir() + "/" + f.dir;
    if (f.deleted_before_restore) {
      // The data file and its "._" companion go together; one left behind would mean that the file
      // is not wholly missing when the restore begins.
      std::filesystem::remove(dir + "/" + f.name);
      std::filesystem::remove(dir + "/._" + f.name);
      continue;
    }
    // The change is written to the host files directly, after the archive is complete, so the
    // archive keeps the original content that the restore must bring back.
    const e2e::MacFile changed = changed_content(f);
    std::string why;
    if (!kestrix::write_mac_file(dir, f.name, changed.data, changed.resource, changed.finder.data(),
                                 false, &why)) {
      *error = "cannot change " + f.name + ": " + why;
      return false;
    }
  }
  return true;
}

// Does not set the tree up again: a second run works on whatever the one before it left, which is
// what a rerun after a fault needs.
RunOutcome Sweep::run(const Fault* fault) {
  return run_in_child(arguments(!is_restore(scenario_)), fault);
}

RunOutcome Sweep::run_in_child(const std::vector<std::string>& args, const Fault* fault) {
  RunOutcome outcome;
  const std::string screen_path = ws_.path("child.screen");
  const std::string result_path = ws_.path("child.result");
  const std::string errors_path = ws_.path("child.errors");
  // Results of an earlier run are removed before the fork; otherwise a child that dies early would
  // seem to have reported them.
  std::filesystem::remove(screen_path);
  std::filesystem::remove(result_path);
  // The child inherits unwritten stdio buffers and could write the parent's pending text a second
  // time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    outcome.errors = "fork failed";
    return outcome;
  }
  if (pid == 0) {
    // An alarm that is not handled ends the child with SIGALRM, which the parent reports as
    // timed_out.
    alarm(kChildSeconds);
    const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors >= 0) dup2(errors, 2);
    std::string why;
    if (!ws_.start(&why)) {
      write_all(2, "stand-in: " + why + "\n");
      _exit(3);
    }
    Platform record = *ws_.record();
    record.dos_exit = [](uint8_t status) { throw FakeExit{status}; };
    record.console_write = capture;
    record.read_key = next_key;
    install_recording_platform(&record);
    const Platform traced = tracer_record(recording_record());
    install_platform(&traced);
    if (fault != nullptr && fault->short_copy) g_short_copy_at = fault->nth;
    if (fault != nullptr && fault->kill) {
      g_kill_entry = fault->entry;
      g_kill_at = fault->nth;
    }
    // Counting starts here, after the setup and before the command, so nth refers to the command's
    // own calls. The fault is set after the clearing, which would otherwise remove it.
    recording().clear_record();
    recording().faults.clear();
    if (fault != nullptr && !fault->short_copy && !fault->kill) {
      recording().fail_call(fault->entry, fault->nth, fault->code, fault->kind);
    }
    g_screen.clear();
    // The first key is a space and the later ones Y, 64 from this string and then the fallback in
    // next_key.
    g_keys = " " + std::string(64, 'Y');
    const int status = exit_status_of_command(brenlow_main, args);
    // The first line holds the status and the call counts in enum order, the second the label. The
    // parent reads them back in this same order, so both sides must change together.
    std::ostringstream result;
    result << status;
    for (int i = 0; i < static_cast<int>(PlatformEntry::kEntryCount); ++i)
      result << ' ' << recording().calls[i];
    result << '\n';
    if (fault != nullptr) {
      const std::vector<std::string>& labels = g_labels[static_cast<int>(fault->entry)];
      // An nth beyond the calls made, or an entry that is not traced, leaves the label line empty.
      if (fault->nth >= 1 && static_cast<size_t>(fault->nth) <= labels.size())
        result << labels[fault->nth - 1];
    }
    result << '\n';
    // The stand-in as the program's exit leaves it: files closed, servers released.
    ws_.stop();
    const int screen = open(screen_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int results = open(result_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = screen >= 0 && results >= 0 && write_all(screen, g_screen) &&
                         write_all(results, result.str());
    _exit(written ? 0 : 4);
  }
  int wait_status = 0;
  // A signal that reaches the parent can interrupt the wait; without the retry the child's status
  // would be lost.
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  outcome.errors = read_file(errors_path);
  outcome.screen = read_file(screen_path);
  // A child ended by a signal brings back no status or counts, so those keep their defaults and
  // finished stays false.
  if (WIFSIGNALED(wait_status)) {
    outcome.signal = WTERMSIG(wait_status);
    static const std::string kKilled = "killed at: ";
    // The label is what stands between the marker and the end of its line. With the 11 character
    // marker at 0 and the line break at 30, it is the 19 characters from position 11.
    const size_t at = outcome.errors.find(kKilled);
    if (at != std::string::npos) {
      const size_t end = outcome.errors.find('\n', at);
      outcome.fault_label = outcome.errors.substr(at + kKilled.size(), end - at - kKilled.size());
    }
    outcome.timed_out = outcome.signal == SIGALRM;
    return outcome;
  }
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
    outcome.errors += "child ended with status " + std::to_string(WEXITSTATUS(wait_status)) + "\n";
    return outcome;
  }
  std::istringstream result(read_file(result_path));
  if (!(result >> outcome.status)) return outcome;
  for (int& calls : outcome.calls) result >> calls;
  // Taken before the label is read, so it depends on the status and the full set of counts alone.
  outcome.finished = static_cast<bool>(result);
  // Skips the line break after the last count; without this getline would stop at it and return an
  // empty label.
  result.ignore(1);
  std::getline(result, outcome.fault_label);
  return outcome;
}

int sweep_stride() {
  const char* text = std::getenv("BRENLOW_SWEEP_STRIDE");
  if (text == nullptr || *text == '\0') return kDefaultStride;
  const int stride = std::atoi(text);
  // Text that is not a number gives 0 from atoi and so a stride of 1, as do 0 and negative values:
  // the sweep then takes every call. sweep_points needs this, as its loop would not end with a
  // stride of 0.
  return stride > 0 ? stride : 1;
}

std::vector<int> sweep_points(int count, int stride) {
  std::vector<int> points;
  for (int n = 1; n <= count; n += stride) points.push_back(n);
  // With a stride of 4, a count of 10 gives 1, 5, 9 and then 10, while a count of 9 already ends
  // in 9 and gets no duplicate. The test for a positive count comes first because back() must not
  // be called on an empty vector.
  if (count > 0 && points.back() != count) points.push_back(count);
  return points;
}

}  // namespace boundary
