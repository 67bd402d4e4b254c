// Fuzz target: the restore walk over an archive log made from the input.
//
// The log is outside input: no record may make the walk read or write outside
// the archive directory and the restore volume. The walk runs in this process
// over a fake platform that says yes to every request, so that each record
// goes as far as the walk lets it, and the fake checks what it is handed:
// - every server path (rights, entry id, file info) lies on the restore
//   volume, never climbs above its root (".", ".." and empty names resolved
//   as the server resolves them) and lies at or below the requested
//   directory by the walk's prefix rule (equal to it without "subdirectory");
// - a file path names one file: its last name is not empty, "." or "..", and
//   holds no wildcard;
// - files are created and forks opened by a name of 1 to 32 characters (a
//   host name from the names file: 1 to 255 bytes, one name) in a directory
//   whose entry id came from such a checked path; a directory that is gone
//   is made, and looked at, only where such a path leads (the requested
//   directory's own parents included);
// - the only DOS file opened is an archive file, for reading, named by one
//   name inside the archive directory; nothing is created or deleted, only
//   the forks are written and the log is only read;
// - every handle the walk opens is closed once, and all are closed when it
//   returns;
// - the screen shows no control character but line feed and bell.
//
// Input: bytes 0 and 1 choose the run, the rest is the log.
//   byte 0: bit 0 "subdirectory"; bit 1 the volume root SYS: requested
//   (else SYS:PUBLIC/MAC); bit 2 the archive on local drive C (else
//   SYS:ARCHIVE on the same server); bit 3 every file exists already (the
//   replace question is answered yes); bit 4 "confirm" (answered yes); bit 5
//   no rights; bit 6 few free blocks; bit 7 a names file beside the log,
//   whose entries after its header are the log's bytes again.
//   byte 1: one call that fails (byte 1 modulo the number of calls, see
//   Call; 0 none), at its call number byte 1 / that number + 1, so that the
//   ways out are walked too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/fork_copy.h"
#include "frontend/run_state.h"
#include "fuzz_platform.h"
#include "restore/restore_walk.h"
#include "shell/text.h"

namespace {

constexpr uint8_t kSubdirectory = 0x01;
constexpr uint8_t kVolumeRoot = 0x02;
constexpr uint8_t kLocalArchive = 0x04;
constexpr uint8_t kFilesExist = 0x08;
constexpr uint8_t kConfirm = 0x10;
constexpr uint8_t kNoRights = 0x20;
constexpr uint8_t kFewBlocks = 0x40;
constexpr uint8_t kNamesFile = 0x80;

constexpr uint16_t kLogHandle = 5;
constexpr uint8_t kSourceDirHandle = 7;
constexpr uint8_t kRestoreVolume = 1;
constexpr uint32_t kArchiveFileSize = 65536;  // each archive file reads as this many zeros
constexpr size_t kLongNameMax = 32;
constexpr uint32_t kCreatedIds = 0x40000000;  // entry ids of created files start above this

enum class Kind { kLog, kArchive, kFork, kNames };

// The calls that can be made to fail.
enum Call {
  kNoCall,
  kVolumeNumber,
  kEntryId,
  kCreate,
  kOpenDataFork,
  kOpenResourceFork,
  kHandleConversion,
  kArchiveOpen,
  kServerCopy,
  kArchiveRead,
  kForkWrite,
  kVolumeInfo,
  kRights,
  kConnectionInfo,
  kSetFileInfo,
  kFileInfo,
  kCommit,
  kCreateDirectory,
  kCallCount
};

struct OpenHandle {
  Kind kind;
  uint32_t position;
};

struct Walk {
  const uint8_t* log = nullptr;
  size_t log_size = 0;
  size_t log_at = 0;
  uint8_t flags = 0;
  std::string requested;                 // below the volume root; "" for the root
  std::string archive_prefix;            // the archive directory and "/"
  std::vector<std::string> directories;  // entry id n is directories[n - 1]
  uint32_t files_created = 0;            // created file n has entry id kCreatedIds + n
  std::map<uint16_t, OpenHandle> open;
  uint16_t next_handle = 10;
  int failing_call = kNoCall;
  int failing_at = 0;  // the failing call's number, from 1
  int calls[kCallCount] = {};
};

Walk w;
uint8_t g_copy_buffer[kCopyBufferSize];

std::string length_prefixed(const uint8_t* at) {
  return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
}

bool starts_ignoring_case(const std::string& text, const std::string& start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    if (upcase_char(text[i]) != upcase_char(start[i])) return false;
  }
  return true;
}

// The directory a server path names, as names below the volume root.
std::string resolved_directory(const std::string& path) {
  const size_t colon = path.find(':');
  if (colon == std::string::npos || !starts_ignoring_case(path, "SYS") || colon != 3) {
    fuzz::broken("a server path lies on the restore volume SYS", fuzz::quoted(path));
  }
  std::vector<std::string> names;
  size_t at = colon + 1;
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (names.empty()) {
        fuzz::broken("a server path never climbs above the volume root", fuzz::quoted(path));
      }
      names.pop_back();
      continue;
    }
    if (name.find(':') != std::string::npos) {
      fuzz::broken("a server path names one volume", fuzz::quoted(path));
    }
    names.push_back(name);
  }
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : "/") + name;
  return joined;
}

// A directory of the restore: the requested one, or with "subdirectory" one
// whose path begins with the requested one's.
std::string checked_directory(const std::string& path) {
  const std::string directory = resolved_directory(path);
  const bool inside = (w.flags & kSubdirectory) ? starts_ignoring_case(directory, w.requested)
                                                : directory.size() == w.requested.size() &&
                                                      starts_ignoring_case(directory, w.requested);
  if (!inside) {
    fuzz::broken("a server path lies in the requested directory",
                 fuzz::quoted(path) + " resolves to " + fuzz::quoted(directory) + ", requested " +
                     fuzz::quoted(w.requested));
  }
  return directory;
}

// A directory the restore may look at or make: a checked one, or one of the
// requested directory's parents (made again when the whole path is gone).
std::string directory_or_parent(const std::string& path) {
  const std::string directory = resolved_directory(path);
  const bool parent = starts_ignoring_case(w.requested, directory) &&
                      (directory.empty() || w.requested.size() == directory.size() ||
                       w.requested[directory.size()] == '/');
  return parent ? directory : checked_directory(path);
}

// One name in a directory: not empty, "." or "..", no separator, volume colon or wildcard.
bool one_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:*?") == std::string::npos;
}

void check_file_path(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t colon = path.find(':');
  const size_t cut = slash == std::string::npos || slash < colon ? colon : slash;
  checked_directory(path.substr(0, cut == colon ? colon + 1 : cut));
  if (!one_name(path.substr(cut + 1))) {
    fuzz::broken("a server file path names one file in its directory", fuzz::quoted(path));
  }
}

uint32_t entry_id_of(const uint8_t* request) {
  return uint32_t{request[4]} << 24 | uint32_t{request[5]} << 16 | uint32_t{request[6]} << 8 |
         request[7];
}

// A file the walk created, named by its own entry id and no name.
bool names_created_file(const uint8_t* request, const uint8_t* name) {
  const uint32_t id = entry_id_of(request);
  return request[3] == kRestoreVolume && id > kCreatedIds && id <= kCreatedIds + w.files_created &&
         name[0] == 0;
}

void check_target(const uint8_t* request, const uint8_t* name, const char* what,
                  bool host_name = false) {
  if (request[3] != kRestoreVolume) fuzz::broken(what, "another volume number");
  const uint32_t id = entry_id_of(request);
  if (id == 0 || id > w.directories.size()) {
    fuzz::broken(what, "a directory entry id that no checked path gave");
  }
  if (host_name && !one_name(length_prefixed(name))) {
    fuzz::broken("a host name is one name", fuzz::quoted(name + 1, name[0]));
  }
  if (!host_name && (name[0] == 0 || name[0] > kLongNameMax)) {
    fuzz::broken("a long name has 1 to 32 characters", fuzz::quoted(name + 1, name[0]));
  }
}

// Counts the call; true when it is the one to fail.
bool fails(Call call) {
  return ++w.calls[call] == w.failing_at && call == w.failing_call;
}

uint16_t new_handle(Kind kind) {
  const uint16_t handle = w.next_handle++;
  w.open[handle] = OpenHandle{kind, 0};
  return handle;
}

OpenHandle& handle_of(uint16_t handle, const char* call) {
  auto it = w.open.find(handle);
  if (it == w.open.end()) {
    fuzz::broken("calls name open handles only",
                 std::string(call) + " on handle " + std::to_string(handle));
  }
  return it->second;
}

[[noreturn]] void unknown_request(const char* kind, unsigned code, unsigned subfunction) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %02Xh %02Xh (teach this target what it means)", kind, code,
                subfunction);
  fuzz::broken("the restore walk sends only the requests this target knows", text);
}

uint8_t shell_request(uint8_t service, const uint8_t* request, uint8_t* reply) {
  const uint8_t subfunction = request[2];
  if (service == 0xE2 && subfunction == 0x03) {  // effective rights
    if (request[3] != 0) fuzz::broken("server paths start at a volume", "rights with a handle");
    checked_directory(length_prefixed(request + 4));
    if (fails(kRights)) return 0x98;
    reply[2] = (w.flags & kNoRights) ? 0x00 : 0xFF;
    return 0;
  }
  if (service == 0xE2 && subfunction == 0x05) {  // volume number
    if (length_prefixed(request + 3) != "SYS") {
      fuzz::broken("the restore volume is SYS", fuzz::quoted(length_prefixed(request + 3)));
    }
    if (fails(kVolumeNumber)) return 0x98;
    reply[2] = kRestoreVolume;
    return 0;
  }
  if (service == 0xE2 && subfunction == 0x15) {  // volume information
    if (request[3] != kSourceDirHandle) fuzz::broken("free space of the restore volume", "");
    if (fails(kVolumeInfo)) return 0x98;
    std::memset(reply + 2, 0, 28);
    const uint16_t free_blocks = (w.flags & kFewBlocks) ? 6 : 0xFFFF;
    reply[6] = static_cast<uint8_t>(free_blocks >> 8);
    reply[7] = static_cast<uint8_t>(free_blocks);
    return 0;
  }
  if (service == 0xE2 && subfunction == 0x0A) {  // create a directory
    if (request[3] != 0) fuzz::broken("server paths start at a volume", "create with a handle");
    const std::string path = length_prefixed(request + 4);
    directory_or_parent(path);
    const std::string host = length_prefixed(request + 5 + request[4]);
    if (!host.empty() && !one_name(host)) {
      fuzz::broken("a directory's host name is one name", fuzz::quoted(host));
    }
    if (fails(kCreateDirectory)) return 0x84;
    const std::string last = path.substr(path.find_last_of("/:") + 1);
    std::memset(reply + 2, 0, 16);
    std::memcpy(reply + 2, last.data(), std::min<size_t>(last.size(), 16));
    return 0;
  }
  if (service == 0xE3 && subfunction == 0x16) {  // connection information
    if (fails(kConnectionInfo)) return 0xFC;
    std::memset(reply + 2, 0, 62);
    reply[5] = 0x01;
    return 0;
  }
  if (service == 0xE3 && subfunction == 0x10) {  // set file information
    if (request[81] != 0) fuzz::broken("server paths start at a volume", "file info with a handle");
    check_file_path(length_prefixed(request + 83));
    return fails(kSetFileInfo) ? 0xFF : 0;
  }
  unknown_request("shell request", service, subfunction);
}

uint8_t server_function(uint8_t function, const uint8_t* request, uint16_t request_length,
                        uint8_t* reply, uint16_t reply_length) {
  const uint8_t subfunction = request_length > 2 ? request[2] : 0;
  if (function != 0x23) unknown_request("server function", function, subfunction);
  std::memset(reply, 0, reply_length);
  if (subfunction == 0x0C) {  // entry id of a directory
    if (request[3] != 0) fuzz::broken("server paths start at a volume", "entry id with a handle");
    const std::string directory = directory_or_parent(length_prefixed(request + 4));
    if (fails(kEntryId)) return 0x9C;
    w.directories.push_back(directory);
    reply[3] = static_cast<uint8_t>(w.directories.size());
    reply[2] = static_cast<uint8_t>(w.directories.size() >> 8);
    return 0;
  }
  if (subfunction == 0x02 || subfunction == 0x11) {  // create a file (by its host name)
    check_target(request, request + 41, "files are created in a checked directory",
                 subfunction == 0x11);
    if (fails(kCreate)) return 0x84;
    if ((w.flags & kFilesExist) && request[8] == 0) return 0xFF;
    const uint32_t id = kCreatedIds + ++w.files_created;
    for (int i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    return 0;
  }
  if (subfunction == 0x05) {  // file information of a created file: its DOS name
    if (!names_created_file(request, request + 10)) {
      fuzz::broken("file information is asked of a file the walk created", "");
    }
    if (fails(kFileInfo)) return 0x9C;
    std::memcpy(reply + 100, "RESTORED.DAT", 12);
    return 0;
  }
  if (subfunction == 0x08 && request[9] == 1) {  // a created file opened to commit it
    if (!names_created_file(request, request + 10)) {
      fuzz::broken("a fork opened for reading is one the walk created", "");
    }
    return fails(kCommit) ? 0x9C : 0;
  }
  if (subfunction == 0x08 && names_created_file(request, request + 10)) {
    if (request[9] != 2) fuzz::broken("forks are opened for writing", "another access");
    return fails(request[8] == 0 ? kOpenDataFork : kOpenResourceFork) ? 0x9C : 0;
  }
  if (subfunction == 0x08) {  // open a fork
    check_target(request, request + 10, "forks are opened in a checked directory");
    if (request[9] != 2) fuzz::broken("forks are opened for writing", "another access");
    if (fails(request[8] == 0 ? kOpenDataFork : kOpenResourceFork)) return 0x9C;
    return 0;
  }
  unknown_request("Macintosh service", function, subfunction);
}

uint16_t handle_from_server_handle(const uint8_t block[12], uint8_t* dos_handle) {
  if (fails(kHandleConversion)) return 0xFF;
  *dos_handle = static_cast<uint8_t>(new_handle(Kind::kFork));
  (void)block;
  return 0;
}

uint8_t server_file_copy(const uint8_t block[16], uint32_t* copied) {
  const uint16_t source = static_cast<uint16_t>(block[0] | block[1] << 8);
  const uint16_t destination = static_cast<uint16_t>(block[2] | block[3] << 8);
  if (handle_of(source, "server copy").kind != Kind::kArchive ||
      handle_of(destination, "server copy").kind != Kind::kFork) {
    fuzz::broken("a copy goes from an archive file to a fork", "");
  }
  if (fails(kServerCopy)) return 0x01;
  *copied = uint32_t{block[12]} | uint32_t{block[13]} << 8 | uint32_t{block[14]} << 16 |
            uint32_t{block[15]} << 24;
  return 0;
}

uint16_t dos_open(const char* path, uint8_t access, uint16_t* handle) {
  const std::string p = path;
  if (starts_ignoring_case(p, w.archive_prefix) &&
      starts_ignoring_case(p.substr(w.archive_prefix.size()), "BRENLOW.NAM") &&
      p.size() == w.archive_prefix.size() + 11) {
    if (access != 0) fuzz::broken("a restore only reads the names file", fuzz::quoted(p));
    if (!(w.flags & kNamesFile)) return 2;
    *handle = new_handle(Kind::kNames);
    return 0;
  }
  if (p.compare(0, w.archive_prefix.size(), w.archive_prefix) != 0 ||
      !one_name(p.substr(w.archive_prefix.size()))) {
    fuzz::broken("the walk opens only archive files, each one name in the archive directory",
                 fuzz::quoted(p));
  }
  if (access != 0) fuzz::broken("archive files are opened for reading", fuzz::quoted(p));
  if (fails(kArchiveOpen)) return 2;
  *handle = new_handle(Kind::kArchive);
  return 0;
}

uint16_t dos_create(const char* path, uint16_t, uint16_t*) {
  fuzz::broken("a restore creates no DOS file", fuzz::quoted(path));
}

uint16_t dos_delete(const char* path) {
  fuzz::broken("a restore deletes no DOS file", fuzz::quoted(path));
}

uint16_t dos_close(uint16_t handle) {
  if (handle_of(handle, "close").kind == Kind::kLog) {
    fuzz::broken("the walk leaves the log to the run driver", "the log closed");
  }
  w.open.erase(handle);
  return 0;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  OpenHandle& h = handle_of(handle, "read");
  if (h.kind == Kind::kLog) {
    const size_t n = std::min<size_t>(count, w.log_size - w.log_at);
    std::memcpy(buffer, w.log + w.log_at, n);
    w.log_at += n;
    *done = static_cast<uint16_t>(n);
    return 0;
  }
  if (h.kind == Kind::kNames) {
    static const char kHeader[] = "Brenlow names\r\n\x1a";
    std::string names(kHeader, 16);
    names.append(reinterpret_cast<const char*>(w.log), w.log_size);
    const size_t n =
        h.position >= names.size() ? 0 : std::min<size_t>(count, names.size() - h.position);
    std::memcpy(buffer, names.data() + h.position, n);
    h.position += static_cast<uint32_t>(n);
    *done = static_cast<uint16_t>(n);
    return 0;
  }
  if (h.kind != Kind::kArchive) fuzz::broken("the walk reads only the log and archive files", "");
  if (fails(kArchiveRead)) return 5;
  const uint32_t n =
      h.position >= kArchiveFileSize ? 0 : std::min<uint32_t>(count, kArchiveFileSize - h.position);
  std::memset(buffer, 0, n);
  h.position += n;
  *done = static_cast<uint16_t>(n);
  return 0;
}

uint16_t dos_write(uint16_t handle, const void*, uint16_t count, uint16_t* done) {
  if (handle_of(handle, "write").kind != Kind::kFork) {
    fuzz::broken("a restore writes only the forks it restores", std::to_string(handle));
  }
  if (fails(kForkWrite)) return 5;
  *done = count;
  return 0;
}

uint16_t dos_seek(uint16_t handle, uint32_t offset, uint8_t origin, uint32_t* position) {
  OpenHandle& h = handle_of(handle, "seek");
  if (origin != 0) fuzz::broken("copies seek from the start", std::to_string(origin));
  h.position = offset;
  *position = offset;
  return 0;
}

void console_write(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\a') || c == 0x7F) {
      fuzz::broken("the screen shows no control character but line feed and bell",
                   fuzz::quoted(text, length));
    }
  }
}

const Platform& walk_platform() {
  static const Platform record = [] {
    Platform p = fuzz::refusing_platform();
    p.shell_request = shell_request;
    p.server_function = server_function;
    p.handle_from_server_handle = handle_from_server_handle;
    p.server_file_copy = server_file_copy;
    p.dos_open = dos_open;
    p.dos_create = dos_create;
    p.dos_delete = dos_delete;
    p.dos_close = dos_close;
    p.dos_read = dos_read;
    p.dos_write = dos_write;
    p.dos_seek = dos_seek;
    p.dos_commit = [](uint16_t handle) -> uint16_t {
      handle_of(handle, "commit");
      return 0;
    };
    p.console_write = console_write;
    p.read_key = []() -> uint8_t { return 'Y'; };
    return p;
  }();
  return record;
}

void set_text(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  w = Walk{};
  w.flags = data[0];
  w.failing_call = data[1] % kCallCount;
  w.failing_at = data[1] / kCallCount + 1;
  w.log = data + 2;
  w.log_size = size - 2;
  w.open[kLogHandle] = OpenHandle{Kind::kLog, 0};
  w.requested = (w.flags & kVolumeRoot) ? "" : "PUBLIC/MAC";

  install_platform(&walk_platform());
  RunState run{};
  run.copy_buffer = g_copy_buffer;
  run.log_handle = kLogHandle;
  run.options.subdirectory = (w.flags & kSubdirectory) ? 1 : 0;
  run.options.confirm = (w.flags & kConfirm) ? 1 : 0;
  set_text(run.source.server, sizeof run.source.server, "FS1");
  run.source.connection = 1;
  set_text(run.source.volume, sizeof run.source.volume, "SYS");
  set_text(run.source.directory, sizeof run.source.directory, w.requested.c_str());
  set_text(run.source.pattern, sizeof run.source.pattern, "*");
  run.source_dir_handle = kSourceDirHandle;
  if (w.flags & kLocalArchive) {
    run.options.archive_on_local_drive = 1;
    set_text(run.archive.volume, sizeof run.archive.volume, "C");
    set_text(run.archive.directory, sizeof run.archive.directory, "/LOCAL");
    w.archive_prefix = "C:/LOCAL/";
  } else {
    set_text(run.archive.server, sizeof run.archive.server, "FS1");
    run.archive.connection = 1;
    set_text(run.archive.volume, sizeof run.archive.volume, "SYS");
    set_text(run.archive.directory, sizeof run.archive.directory, "ARCHIVE");
    w.archive_prefix = "SYS:ARCHIVE/";
  }

  const std::string requested = "SYS:" + w.requested;
  try {
    static_cast<void>(restore_walk(run, requested.c_str()));  // how it ended is not looked at
  } catch (const fuzz::RunEnded&) {
    return 0;  // the run ended on its own; what was open goes with the process
  }
  for (const auto& [handle, open] : w.open) {
    if (open.kind != Kind::kLog) {
      fuzz::broken("every handle the walk opens is closed when it returns",
                   "handle " + std::to_string(handle) + " still open");
    }
  }
  return 0;
}
