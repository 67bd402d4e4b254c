// Macintosh file services (file-server function 23h) and the B400h handle
// conversion. Each operation selects the given connection for its request and
// selects the previously preferred one again on every way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/transport.h"

struct EntryId {
  uint8_t bytes[4];  // kept exactly as the server gives them
};

struct ServerFileHandle {
  uint8_t bytes[6];
};

// A file's Macintosh information in host order, its fields named as the
// server fills them.
struct MacFileInfo {
  uint8_t entry_id[4];   // the file's, as stored
  uint8_t parent_id[4];  // its directory's, as stored
  uint16_t attributes;
  uint32_t data_fork_length;
  uint32_t resource_fork_length;
  // Creation date, a date the server keeps none of (0), last update (date,
  // time), last archive (date, time), last access date.
  uint16_t dates[7];
  uint8_t finder_info[32];
  char long_name[33];
  uint32_t owner_id;
  char short_name[13];
  uint16_t parent_rights;
};

constexpr uint8_t kForkData = 0;
constexpr uint8_t kForkResource = 1;
constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;
constexpr uint16_t kMacFileInfoReplyLength = 118;

// name: length-prefixed (length byte, then the characters).
uint16_t mac_create_file(ConnectionId connection, uint8_t volume_number, const EntryId* directory,
                         uint8_t replace_flag, const uint8_t finder_info[32], const uint8_t* name,
                         EntryId* new_entry);
// The same with the file's host name (UTF-8, length-prefixed) for its name:
// the file takes that name as it stands, and an existing file of that name
// (in any letter case or Unicode form) is the one it replaces.
uint16_t mac_create_file_by_host_name(ConnectionId connection, uint8_t volume_number,
                                      const EntryId* directory, uint8_t replace_flag,
                                      const uint8_t finder_info[32], const uint8_t* host_name,
                                      EntryId* new_entry);

// The host path of a file or directory from its volume's root (UTF-8, "/"
// between its names; empty for the root), in path (path_size bytes with the
// NUL), and flags (kHostPathLongNameWhole). A path longer than the room is
// refused, never cut.
constexpr uint8_t kHostPathLongNameWhole = 0x01;  // the long name shown stands for the host name
constexpr size_t kHostPathMax = 4096;
constexpr uint16_t kHostPathReplyLength = 3 + kHostPathMax;
uint16_t mac_get_host_path(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                           uint8_t* flags, char* path, size_t path_size);

// path: NUL-terminated; a leading server part is dropped.
uint16_t mac_get_entry_id(ConnectionId connection, DirHandle handle, const char* path,
                          EntryId* entry);
// room: bytes of the caller's record to fill (at most sizeof(MacFileInfo)).
uint16_t mac_get_file_info(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                           uint16_t request_mask, const uint8_t* name, size_t room,
                           MacFileInfo* info);
// When dos_handle is given, fork_length and server_handle must be given too; the
// result is then that of the handle conversion.
uint16_t mac_open_fork(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                       uint8_t fork, uint8_t access, const uint8_t* name, uint8_t* fork_entry_id,
                       uint32_t* fork_length, ServerFileHandle* server_handle,
                       uint16_t* dos_handle);
uint16_t handle_from_server_handle(ConnectionId connection, uint8_t access,
                                   const ServerFileHandle* server_handle, uint32_t value,
                                   uint16_t* dos_handle);
