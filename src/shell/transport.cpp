// Request transport: the two request paths, connection selection, the shell's
// tables and the byte-order conversions.
#include "shell/transport.h"

#include <cstring>

#include "shell/platform.h"

// Everything here except the byte swaps and the length-prefixed text passes through the global
// platform object, which must be set before a call. A ConnectionScope reads the preferred
// connection when made and selects it again when destroyed, so a change inside the scope ends with
// it. The drive and server name lookups check their number before they index a table.
uint16_t swap16(uint16_t value) {
  return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t swap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

uint16_t shell_request(uint8_t service, uint8_t* request, uint8_t* reply) {
  return platform->shell_request(service, request, reply);
}

uint16_t server_function_request(uint8_t function, uint8_t* request, uint16_t request_length,
                                 uint8_t* reply, uint16_t reply_length) {
  return platform->server_function(function, request, request_length, reply, reply_length);
}

void set_preferred_connection(ConnectionId connection) {
  platform->set_preferred_connection(static_cast<uint8_t>(connection));
}

ConnectionScope::ConnectionScope() : held(get_preferred_connection()), holding(true) {}

// The delegated constructor saves the old connection before this body selects the new one; in the
// other order the scope would restore its own choice.
ConnectionScope::ConnectionScope(ConnectionId connection) : ConnectionScope() {
  set_preferred_connection(connection);
}

ConnectionScope::~ConnectionScope() {
  // A moved-from scope has holding false, so the connection is restored once, by the last owner.
  if (holding) set_preferred_connection(held);
}

ConnectionId get_preferred_connection() {
  return platform->get_preferred_connection();
}

ConnectionId get_default_connection() {
  return platform->get_default_connection();
}

uint16_t get_connection_number() {
  return platform->get_connection_number();
}

uint16_t get_drive_info(uint16_t drive, ConnectionId* connection, DirHandle* handle) {
  // The shell's drive tables end at drive 31; any other number reads as a
  // drive that is not in use.
  if (drive >= kDriveCount) return 0;
  if (connection != nullptr) *connection = platform->drive_connection_table()[drive];
  uint8_t drive_handle = 0;
  uint8_t flags = platform->get_directory_info(drive, &drive_handle);
  if (handle != nullptr) *handle = drive_handle;
  return flags;
}

void get_server_name(ConnectionId connection, char* name) {
  if (connection == 0) connection = get_default_connection();
  name[0] = '\0';
  if (connection < 1 || connection > kConnectionSlots) return;  // no such slot: no name
  // Connections count from 1: connection 3 has its entry at byte 96.
  const uint8_t* entry = platform->server_name_table() + (connection - 1) * kServerNameEntrySize;
  size_t length = 0;
  while (length < kServerNameEntrySize - 1 && entry[length] != 0) ++length;
  std::memcpy(name, entry, length);
  name[length] = '\0';
}

const uint8_t* get_connection_table() {
  return platform->connection_table();
}

int put_length_prefixed(uint8_t* out, const char* text) {
  size_t length = std::strlen(text);
  // Tested before anything is written. "SYS" gives 03h and three letters, and returns 4.
  if (length > kMaxRequestText) return -1;
  out[0] = static_cast<uint8_t>(length);
  std::memcpy(out + 1, text, length);
  return static_cast<int>(length) + 1;
}
