// The workstation shell: connections, drive mappings and tables, built at
// start and released at stop.
#include "platform/shell/shell_state.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kestrix {
namespace {

// Not a static object: a shell still running when the process ends is left
// to the system to release, so that no static destructor runs against file
// servers whose own statics are already gone.
ShellState* g_shell = nullptr;

// Each byte is xored in before the multiply, so the order of the characters counts. server_address
// and user_object_id both derive their numbers from this hash, so changing a constant here changes
// node addresses and user ids.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Empty parts are dropped: "/src//lib/" gives src and lib, and "/" gives an empty list, which as a
// drive's current directory means its root.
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
  // Both paths are resolved first, because a symbolic link in the configured root would otherwise
  // defeat the prefix comparison below. If either cannot be resolved, the drive starts at its
  // root.
  if (realpath(root.c_str(), root_real) == nullptr) return {};
  if (getcwd(cwd_real, sizeof cwd_real) == nullptr) return {};
  std::string r = root_real;
  std::string c = cwd_real;
  if (r != "/") {
    // A matching prefix is not enough: with root /home/ann, the directory /home/anna matches all
    // nine characters, but the next one is not '/', so it is refused. /home/ann/src passes and
    // leaves /src.
    if (c.compare(0, r.size(), r) != 0 || (c.size() > r.size() && c[r.size()] != '/')) return {};
    c = c.substr(r.size());
  }
  std::vector<std::string> parts = split_host_path(c);
  size_t length = 0;
  // Each name counts with one separator, so src and lib make 4 + 4 = 8.
  for (auto& part : parts) length += part.size() + 1;
  if (length > 63) return {};  // longer than a DOS current directory can be
  return parts;
}

// Works on the state passed in because shell_start calls it before g_shell is set. The zeroing
// comes first, so slots without a server read as not in use.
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
    // At most 47 of the 48 bytes are copied, so the name always ends in a zero byte.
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

// The network number is slot + 1, the same as the connection number, so slot 2 gives 00 00 00 03.
// The node takes the hash's lowest byte first and depends on the name alone, so it survives a
// change of slot.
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
  // The mask keeps 28 bits and the OR sets bit 28, so results lie between 10000000h and 1FFFFFFFh
  // and cannot meet the supervisor's fixed id.
  id = (id & 0x0FFFFFFFu) | 0x10000000u;  // never 0, 1 or FFFFFFFFh
  return id;
}

bool shell_start(const WorkstationConfig& config, std::string* error) {
  // The old shell goes before the new one is checked, so a failed start leaves no shell running.
  // The new state stays in a local owner until the end, and each early return releases whatever
  // was built.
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
      // This copy is what bind_drive puts back when a server mapping of the letter is freed,
      // including the current directory found at start.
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
    // The server resolves the directory here. Handle 0 means it refused, and the whole start fails
    // rather than leaving the letter unmapped.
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
  // The range test must come first, since the letter is then used as an index. Any mapped drive
  // has non-zero flags, so kDriveUnused means the letter was not configured.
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
  // Deleting null does nothing, so this may be called with no shell running, as shell_start does
  // on a first start.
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
  // A local drive has only the 80h flag and fails this test, so requests then go to the lowest
  // slot that holds a server.
  if ((current.flags & (kDrivePermanent | kDriveTemporary)) != 0 && current.connection != 0)
    return current.connection;
  for (int slot = 0; slot < kConnections; ++slot)
    if (g_shell->servers[slot]) return static_cast<uint8_t>(slot + 1);
  return 0;
}

// Overwriting the drive's handle number does not release the old handle on its server; that is
// left to the caller.
void bind_drive(int drive, uint8_t flags, uint8_t connection, uint8_t handle) {
  if (!g_shell || drive < 0 || drive >= kDrives) return;
  DriveState& state = g_shell->drives[drive];
  if (flags == kDriveUnused) {
    state =
        g_shell->local_drives[drive].configured_local ? g_shell->local_drives[drive] : DriveState{};
  } else {
    // The reset clears the host root, current directory and free limit of a local drive that the
    // server mapping now covers.
    state = DriveState{};
    state.flags = flags;
    state.connection = connection;
    state.handle = handle;
    state.configured_local = g_shell->local_drives[drive].configured_local;
  }
  // Callers read this table directly through the platform record, so it must follow each change of
  // the mapping.
  g_shell->drive_connection_table[drive] = state.connection;
}

}  // namespace kestrix
