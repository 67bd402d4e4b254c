// The workstation shell's state: eight connection slots with their servers,
// the drive mappings, the preferred connection and the shell's tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handles/handle_table.h"
#include "platform/server/file_server.h"
#include "platform/workstation/workstation.h"
#include "shell/platform.h"

namespace kestrix {

constexpr int kConnections = 8;
constexpr int kDrives = 32;  // A to Z and the six letters after Z

constexpr uint8_t kDriveUnused = 0x00;
constexpr uint8_t kDrivePermanent = 0x01;
constexpr uint8_t kDriveTemporary = 0x02;
constexpr uint8_t kDriveLocal = 0x80;

// Completion codes of the shell's own calls.
constexpr uint8_t kShellNoConnection = 0xFC;  // no server on the connection
constexpr uint8_t kShellBadHandle = 0x06;

struct DriveState {
  uint8_t flags = kDriveUnused;
  uint8_t connection = 0;  // server drive: 1 to 8
  uint8_t handle = 0;      // server drive: its directory handle
  // Local drive: the host root and the current directory below it (host
  // names, as found on disk).
  std::string host_root;
  std::vector<std::string> cwd;
  uint64_t free_limit = UINT64_MAX;
  // The local drive the letter had at start (restored when a server mapping
  // of the letter is freed).
  bool configured_local = false;
};

struct ShellState {
  WorkstationConfig config;
  std::unique_ptr<FileServer> servers[kConnections];
  DriveState drives[kDrives];
  DriveState local_drives[kDrives];  // the local drives of the workstation file
  uint8_t preferred = 0;
  uint8_t current_drive = 0;  // 0 = A
  HandleTable handles;

  uint8_t connection_table[kConnections * 32] = {};
  uint8_t server_name_table[kConnections * 48] = {};
  uint8_t drive_connection_table[kDrives] = {};
};

// The running shell, or nullptr while the stand-in is stopped.
ShellState* shell();
// Builds the shell from a workstation: servers on their connections, drives
// mapped (server drives through permanent handles). false and error on failure.
bool shell_start(const WorkstationConfig& config, std::string* error);
void shell_stop();

// The connection requests go to: the preferred one while one is set, else the
// current drive's when it is a server drive, else the first in use; 0 for none.
uint8_t default_connection();
// The server on a connection, nullptr when the slot is not in use.
FileServer* server_on(uint8_t connection);
// The connection whose server has this name (upper case), 0 when none.
uint8_t connection_of_server(const std::string& name);
// Binds a drive to a server handle, or frees it (flags 0: back to its local
// mapping from the workstation file, or unused).
void bind_drive(int drive, uint8_t flags, uint8_t connection, uint8_t handle);

// Shell calls of the platform record.
uint8_t shell_request(uint8_t service, const uint8_t* request, uint8_t* reply);
uint8_t shell_server_function(uint8_t function, const uint8_t* request, uint16_t request_length,
                              uint8_t* reply, uint16_t reply_length);
void shell_set_preferred(uint8_t connection);
uint8_t shell_get_preferred();
uint8_t shell_get_connection_number();
uint8_t shell_directory_info(uint16_t drive, uint8_t* handle);
uint16_t shell_handle_from_server_handle(const uint8_t block[12], uint8_t* dos_handle);
uint8_t shell_server_file_copy(const uint8_t block[16], uint32_t* copied);
void shell_version(uint8_t reply[40], uint8_t* major, uint8_t* minor);

// Copies count bytes between two host descriptors at the given offsets: the
// kernel copies (or clones) where it can (use_kernel), else a read/write
// loop. Returns the bytes copied, fewer at the source's end; *failed is set
// when an error ended the copy early.
uint64_t copy_host_bytes(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset,
                         uint64_t count, bool* failed, bool use_kernel = true);

// The 10-byte address of the server on a connection slot, and the stable id of a user.
void server_address(int slot, const std::string& name, uint8_t address[10]);
uint32_t user_object_id(const std::string& user);

}  // namespace kestrix
