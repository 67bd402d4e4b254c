// Request transport and connection selection: the system's single door to the
// Kestrix shell, the shell's tables and the byte-order conversions.
#pragma once

#include <cstddef>
#include <cstdint>

using ConnectionId = uint16_t;  // 1 to 8; 0 means none
using DirHandle = uint8_t;      // 0 in a request: the path begins with a volume
// A request's answer as the server (or the shell) gives it: 00h done, any
// other value its completion code.
using CompletionCode = uint8_t;

constexpr int kConnectionSlots = 8;
constexpr int kConnectionEntrySize = 32;
constexpr int kServerNameEntrySize = 48;
constexpr int kDriveCount = 32;

// Drive flags of the drive information call.
constexpr uint8_t kDrivePermanent = 0x01;
constexpr uint8_t kDriveTemporary = 0x02;
constexpr uint8_t kDriveLocal = 0x80;

uint16_t swap16(uint16_t value);
uint32_t swap32(uint32_t value);

// E2h/E3h: request begins with its little-endian length word; the reply's
// capacity word is written by the caller. Returns the completion code.
uint16_t shell_request(uint8_t service, uint8_t* request, uint8_t* reply);
// F2h: request begins with its big-endian length word (request_length - 2).
uint16_t server_function_request(uint8_t function, uint8_t* request, uint16_t request_length,
                                 uint8_t* reply, uint16_t reply_length);

void set_preferred_connection(ConnectionId connection);

// The preferred connection held for a scope and selected again at its end,
// on every way out (the rule every caller that changes it keeps). Made with
// a connection, it selects that one for the scope (0 selects none); made
// with held_only(), it only holds the one in force.
struct ConnectionScope {
  explicit ConnectionScope(ConnectionId connection);
  static ConnectionScope held_only() { return ConnectionScope(); }
  ~ConnectionScope();
  ConnectionScope(ConnectionScope&& other) noexcept : held(other.held), holding(other.holding) {
    other.holding = false;
  }
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;
  ConnectionScope& operator=(ConnectionScope&&) = delete;
  ConnectionId held = 0;
  bool holding = false;

 private:
  ConnectionScope();
};
ConnectionId get_preferred_connection();
ConnectionId get_default_connection();
uint16_t get_connection_number();

// Returns the drive flags; connection and handle are optional outputs. The
// drive connection table is read only when a place for the connection is given.
uint16_t get_drive_info(uint16_t drive, ConnectionId* connection, DirHandle* handle);
// name: 48 bytes. Connection 0 is the default connection.
void get_server_name(ConnectionId connection, char* name);
// The shell's connection table: 8 entries of 32 bytes (in-use byte, then at
// offset 2 the server's 10-byte address).
const uint8_t* get_connection_table();

// Length-byte names of requests are built with this helper: writes the
// length byte and the text's bytes at out, returns the number of bytes written.
// A text longer than kMaxRequestText is not written and gives -1.
int put_length_prefixed(uint8_t* out, const char* text);

// The most characters a length byte can count.
constexpr size_t kMaxRequestText = 255;
// The result of a request that the system refuses to build (a text too long
// for its length byte, a missing input); nothing is sent.
constexpr CompletionCode kRequestRefused = 0xFD;
