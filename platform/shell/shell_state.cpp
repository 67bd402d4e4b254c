// The workstation shell: connections, drive mappings, tables, and the
// requests it carries to the file servers.
#include "platform/shell/shell_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/console/host_console.h"

#ifndef __linux__
#error "the server file copy uses copy_file_range(2)"
#endif

namespace kestrix {
namespace {

// Not a static object: a shell still running when the process ends is left
// to the system to release, so that no static destructor runs against file
// servers whose own statics are already gone.
ShellState* g_shell = nullptr;

constexpr uint8_t kNoConnectionCode = 0xFC;  // no server on the connection
constexpr uint8_t kUnknownFunction = 0xFF;
constexpr uint8_t kBadHandleCode = 0x06;
constexpr size_t kCopyPiece = 8u << 20;  // a safe point between pieces of a server copy

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::vector<std::string> split_host_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A local drive whose root holds the host's current directory starts there.
std::vector<std::string> initial_local_cwd(const std::string& root) {
  char root_real[PATH_MAX];
  char cwd_real[PATH_MAX];
  if (realpath(root.c_str(), root_real) == nullptr) return {};
  if (getcwd(cwd_real, sizeof cwd_real) == nullptr) return {};
  std::string r = root_real;
  std::string c = cwd_real;
  if (r != "/") {
    if (c.compare(0, r.size(), r) != 0 || (c.size() > r.size() && c[r.size()] != '/')) return {};
    c = c.substr(r.size());
  }
  std::vector<std::string> parts = split_host_path(c);
  size_t length = 0;
  for (auto& part : parts) length += part.size() + 1;
  if (length > 63) return {};  // longer than a DOS current directory can be
  return parts;
}

void fill_tables(ShellState* state) {
  std::memset(state->connection_table, 0, sizeof state->connection_table);
  std::memset(state->server_name_table, 0, sizeof state->server_name_table);
  for (int slot = 0; slot < kConnections; ++slot) {
    FileServer* server = state->servers[slot].get();
    if (server == nullptr) continue;
    uint8_t* entry = state->connection_table + slot * 32;
    entry[0] = 0xFF;  // in use
    std::memcpy(entry + 2, server->identity().address, 10);
    const std::string& name = server->config().name;
    std::memcpy(state->server_name_table + slot * 48, name.data(),
                std::min<size_t>(name.size(), 47));
  }
  for (int drive = 0; drive < kDrives; ++drive)
    state->drive_connection_table[drive] = state->drives[drive].connection;
}

}  // namespace

ShellState* shell() {
  return g_shell;
}

void server_address(int slot, const std::string& name, uint8_t address[10]) {
  // Network number: the slot (big-endian); node: six bytes of a hash of the name.
  address[0] = 0;
  address[1] = 0;
  address[2] = 0;
  address[3] = static_cast<uint8_t>(slot + 1);
  uint64_t hash = fnv1a(name);
  for (int i = 0; i < 6; ++i) address[4 + i] = static_cast<uint8_t>(hash >> (8 * i));
}

uint32_t user_object_id(const std::string& user) {
  if (user == "SUPERVISOR") return 0x00000001u;
  uint32_t id = static_cast<uint32_t>(fnv1a(user) >> 16);
  id = (id & 0x0FFFFFFFu) | 0x10000000u;  // never 0, 1 or FFFFFFFFh
  return id;
}

bool shell_start(const WorkstationConfig& config, std::string* error) {
  shell_stop();
  auto state = std::make_unique<ShellState>();
  state->config = config;
  if (config.servers.size() > static_cast<size_t>(kConnections)) {
    if (error != nullptr) *error = config.origin + ": more than 8 servers";
    return false;
  }
  for (size_t slot = 0; slot < config.servers.size(); ++slot) {
    ServerIdentity identity;
    identity.connection = static_cast<uint8_t>(slot + 1);
    server_address(static_cast<int>(slot), config.servers[slot].name, identity.address);
    identity.user = config.user;
    identity.user_id = user_object_id(config.user);
    identity.station = static_cast<uint8_t>(slot + 1);
    state->servers[slot] = std::make_unique<FileServer>(config.servers[slot], identity);
  }
  for (auto& [letter, drive_config] : config.drives) {
    if (letter < 'A' || letter > 'Z') {
      if (error != nullptr) *error = config.origin + ": drive letter out of range";
      return false;
    }
    int drive = letter - 'A';
    DriveState& drive_state = state->drives[drive];
    if (drive_config.local) {
      drive_state.flags = kDriveLocal;
      drive_state.host_root = drive_config.host_root;
      drive_state.cwd = initial_local_cwd(drive_config.host_root);
      drive_state.free_limit = drive_config.free_limit;
      drive_state.configured_local = true;
      state->local_drives[drive] = drive_state;
      continue;
    }
    uint8_t connection = 0;
    for (int slot = 0; slot < kConnections; ++slot)
      if (state->servers[slot] && state->servers[slot]->config().name == drive_config.server)
        connection = static_cast<uint8_t>(slot + 1);
    if (connection == 0) {
      if (error != nullptr)
        *error =
            config.origin + ": drive " + letter + " names unknown server " + drive_config.server;
      return false;
    }
    std::string target = drive_config.volume + ":" + drive_config.path;
    uint8_t handle = state->servers[connection - 1]->alloc_handle(target, true);
    if (handle == 0) {
      if (error != nullptr)
        *error = config.origin + ": drive " + letter + ": cannot map " + drive_config.server + "/" +
                 target + " (no such directory on the volume)";
      return false;
    }
    drive_state.flags = kDrivePermanent;
    drive_state.connection = connection;
    drive_state.handle = handle;
  }
  if (config.current_drive < 'A' || config.current_drive > 'Z' ||
      state->drives[config.current_drive - 'A'].flags == kDriveUnused) {
    if (error != nullptr)
      *error = config.origin + ": current drive " + config.current_drive + " is not mapped";
    return false;
  }
  state->current_drive = static_cast<uint8_t>(config.current_drive - 'A');
  fill_tables(state.get());
  g_shell = state.release();
  return true;
}

void shell_stop() {
  delete g_shell;
  g_shell = nullptr;
}

FileServer* server_on(uint8_t connection) {
  if (!g_shell || connection < 1 || connection > kConnections) return nullptr;
  return g_shell->servers[connection - 1].get();
}

uint8_t connection_of_server(const std::string& name) {
  if (!g_shell) return 0;
  for (int slot = 0; slot < kConnections; ++slot)
    if (g_shell->servers[slot] && g_shell->servers[slot]->config().name == name)
      return static_cast<uint8_t>(slot + 1);
  return 0;
}

uint8_t default_connection() {
  if (!g_shell) return 0;
  if (g_shell->preferred != 0) return g_shell->preferred;
  const DriveState& current = g_shell->drives[g_shell->current_drive];
  if ((current.flags & (kDrivePermanent | kDriveTemporary)) != 0 && current.connection != 0)
    return current.connection;
  for (int slot = 0; slot < kConnections; ++slot)
    if (g_shell->servers[slot]) return static_cast<uint8_t>(slot + 1);
  return 0;
}

void bind_drive(int drive, uint8_t flags, uint8_t connection, uint8_t handle) {
  if (!g_shell || drive < 0 || drive >= kDrives) return;
  DriveState& state = g_shell->drives[drive];
  if (flags == kDriveUnused) {
    state =
        g_shell->local_drives[drive].configured_local ? g_shell->local_drives[drive] : DriveState{};
  } else {
    state = DriveState{};
    state.flags = flags;
    state.connection = connection;
    state.handle = handle;
    state.configured_local = g_shell->local_drives[drive].configured_local;
  }
  g_shell->drive_connection_table[drive] = state.connection;
}

uint8_t shell_request(uint8_t service, const uint8_t* request, uint8_t* reply) {
  deliver_signals();
  if (service != 0xE2 && service != 0xE3) return kUnknownFunction;
  uint8_t connection = default_connection();
  FileServer* server = server_on(connection);
  if (server == nullptr) return kNoConnectionCode;
  uint8_t code = server->shell_request(service, request, reply);
  if (code != 0 || service != 0xE2) return code;
  uint16_t length = static_cast<uint16_t>(request[0] | (request[1] << 8));
  if (length < 1) return code;
  uint8_t subfunction = request[2];
  if ((subfunction == 0x12 || subfunction == 0x13) && length >= 3) {
    // A handle allocated for a drive letter maps that drive; the previous
    // handle of the letter is the system's to free.
    int drive = static_cast<int>(request[4]) - 'A';
    if (drive >= 0 && drive < kDrives)
      bind_drive(drive, subfunction == 0x12 ? kDrivePermanent : kDriveTemporary, connection,
                 reply[2]);
  } else if (subfunction == 0x14 && length >= 2) {
    uint8_t handle = request[3];
    for (int drive = 0; drive < kDrives; ++drive) {
      const DriveState& state = g_shell->drives[drive];
      if ((state.flags & (kDrivePermanent | kDriveTemporary)) != 0 &&
          state.connection == connection && state.handle == handle)
        bind_drive(drive, kDriveUnused, 0, 0);
    }
  }
  return code;
}

uint8_t shell_server_function(uint8_t function, const uint8_t* request, uint16_t request_length,
                              uint8_t* reply, uint16_t reply_length) {
  deliver_signals();
  if (function != 0x23) return kUnknownFunction;
  FileServer* server = server_on(default_connection());
  if (server == nullptr) return kNoConnectionCode;
  return server->mac_request(request, request_length, reply, reply_length);
}

void shell_set_preferred(uint8_t connection) {
  deliver_signals();
  if (!g_shell || connection > kConnections) return;
  g_shell->preferred = connection;
}

uint8_t shell_get_preferred() {
  deliver_signals();
  return g_shell ? g_shell->preferred : 0;
}

uint8_t shell_get_connection_number() {
  deliver_signals();
  FileServer* server = server_on(default_connection());
  return server != nullptr ? server->identity().station : 0;
}

uint8_t shell_directory_info(uint16_t drive, uint8_t* handle) {
  deliver_signals();
  if (!g_shell || drive >= kDrives) {
    if (handle != nullptr) *handle = 0;
    return kDriveUnused;
  }
  const DriveState& state = g_shell->drives[drive];
  if (handle != nullptr) *handle = state.handle;
  return state.flags;
}

uint16_t shell_handle_from_server_handle(const uint8_t block[12], uint8_t* dos_handle) {
  deliver_signals();
  FileServer* server = server_on(block[0]);
  if (server == nullptr) return kNoConnectionCode;
  uint16_t error = 0;
  std::unique_ptr<OpenFile> file = server->take_open_fork(block + 2, block[1], &error);
  if (!file) return error != 0 ? error : kBadHandleCode;
  if (file->connection == 0) file->connection = block[0];
  int handle = g_shell->handles.add(std::move(file));
  if (handle < 0) return 0x04;  // too many open files
  if (dos_handle != nullptr) *dos_handle = static_cast<uint8_t>(handle);
  return 0;
}

uint64_t copy_host_bytes(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset,
                         uint64_t count, bool* failed, bool use_kernel) {
  uint64_t copied = 0;
  std::vector<char> buffer;
  while (copied < count) {
    deliver_signals();
    size_t piece = static_cast<size_t>(std::min<uint64_t>(count - copied, kCopyPiece));
    if (use_kernel) {
      loff_t in_pos = static_cast<loff_t>(in_offset + copied);
      loff_t out_pos = static_cast<loff_t>(out_offset + copied);
      ssize_t done = copy_file_range(in_fd, &in_pos, out_fd, &out_pos, piece, 0);
      if (done > 0) {
        copied += static_cast<uint64_t>(done);
        continue;
      }
      if (done == 0) break;  // the source ends here
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF || errno == ETXTBSY) {
        use_kernel = false;
        continue;
      }
      *failed = true;
      break;
    }
    if (buffer.empty()) buffer.resize(1u << 20);
    size_t want = std::min(piece, buffer.size());
    ssize_t got = pread(in_fd, buffer.data(), want, static_cast<off_t>(in_offset + copied));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *failed = true;
      break;
    }
    if (got == 0) break;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
      ssize_t put = pwrite(out_fd, buffer.data() + written, static_cast<size_t>(got) - written,
                           static_cast<off_t>(out_offset + copied + written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      written += static_cast<size_t>(put);
    }
    copied += written;
    if (written < static_cast<size_t>(got)) {
      *failed = true;
      break;
    }
  }
  return copied;
}

namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

uint8_t shell_server_file_copy(const uint8_t block[16], uint32_t* copied) {
  deliver_signals();
  if (!g_shell) return kNoConnectionCode;
  int source_handle = block[0] | (block[1] << 8);
  int destination_handle = block[2] | (block[3] << 8);
  uint32_t source_offset = le32(block + 4);
  uint32_t destination_offset = le32(block + 8);
  uint32_t count = le32(block + 12);
  OpenFile* source = g_shell->handles.get(source_handle);
  OpenFile* destination = g_shell->handles.get(destination_handle);
  if (source == nullptr || destination == nullptr) return kBadHandleCode;
  // Only between files of one server connection.
  if (source->connection == 0 || source->connection != destination->connection) return 0x01;
  if (!source->readable() || !destination->writable()) return 0x05;
  int64_t source_size = source->size();
  if (source_size < 0) return 0xFF;
  uint64_t available =
      static_cast<uint64_t>(source_size) > source_offset ? source_size - source_offset : 0;
  uint64_t want = std::min<uint64_t>(count, available);
  bool failed = false;
  uint64_t done = 0;
  if (want > 0)
    done = copy_host_bytes(source->host_fd(), source->region_offset() + source_offset,
                           destination->host_fd(),
                           destination->region_offset() + destination_offset, want, &failed);
  if (done > 0 && destination->note_written_to(destination_offset + done) != 0) return 0xFF;
  if (failed && done == 0) return 0xFF;
  // A short count tells the caller that not all was copied (a full disk).
  if (copied != nullptr) *copied = static_cast<uint32_t>(done);
  return 0;
}

void shell_version(uint8_t reply[40], uint8_t* major, uint8_t* minor) {
  deliver_signals();
  if (!g_shell || !g_shell->config.has_shell) return;  // no shell: the outputs stay as preset
  if (reply != nullptr) std::memset(reply, 0, 40);
  if (major != nullptr) *major = g_shell->config.shell_major;
  if (minor != nullptr) *minor = g_shell->config.shell_minor;
}

}  // namespace kestrix
