// Macintosh file services (file-server function 23h) and the B400h handle
// conversion. Each service selects its connection for its one request and
// selects the previously preferred one again on every way out.
#include "shell/mac_services.h"

#include <cstring>

#include "paths/path_parse.h"
#include "shell/fields.h"
#include "shell/platform.h"

namespace {

// Each service lays out one function 23h request in a stack buffer: two bytes left for the count,
// the subfunction at byte 2, a volume number or directory handle at byte 3, then its own fields,
// with a variable-length name or path last. Null ids and unfit paths are refused before a
// ConnectionScope is made, so such calls leave the preferred connection alone. send fills in the
// count, and reply fields are read only after code 0. mac_open_fork can go one step further and
// hand its result to handle_from_server_handle, which goes to the platform directly and not
// through send.
constexpr uint8_t kMacFunction = 0x23;
// The 42 is the 41 bytes create_file puts before its name plus the name's length byte. The other
// requests begin their text at byte 4 or 10, so they fit as well.
constexpr size_t kRequestRoom = 42 + kMaxRequestText;

// Writes the length-prefixed name at out; nullptr is the empty name.
size_t put_name(uint8_t* out, const uint8_t* name) {
  // The name field is present even without a name: one zero length byte, counted in the request
  // length like any other.
  if (name == nullptr) {
    out[0] = 0;
    return 1;
  }
  // Copies the length byte together with the characters, with no NUL. The result is the bytes
  // used: a 5-character name gives 6, so create_file sends 41 + 6 = 47 bytes.
  std::memcpy(out, name, 1 + name[0]);
  return 1 + name[0];
}

// Sets the big-endian count (bytes after it) and sends function 23h.
uint16_t send(uint8_t* request, size_t request_length, uint8_t* reply, uint16_t reply_length) {
  // The count leaves out its own two bytes: a 47-byte request carries 45, sent as 00h 2Dh.
  uint16_t count = swap16(static_cast<uint16_t>(request_length - 2));
  std::memcpy(request, &count, 2);
  // The reply has no length word in front, so reply offsets in this file start at 0.
  return server_function_request(kMacFunction, request, static_cast<uint16_t>(request_length),
                                 reply, reply_length);
}

}  // namespace

namespace {

// Create (02h) and create by host name (11h) share their layout.
uint16_t create_file(uint8_t subfunction, ConnectionId connection, uint8_t volume_number,
                     const EntryId* directory, uint8_t replace_flag, const uint8_t finder_info[32],
                     const uint8_t* name, EntryId* new_entry) {
  if (directory == nullptr) return kRequestRefused;
  uint8_t request[kRequestRoom];
  uint8_t reply[4];
  request[2] = subfunction;
  request[3] = volume_number;
  std::memcpy(request + 4, directory->bytes, 4);
  request[8] = replace_flag;
  // The request buffer is not initialized, so missing Finder information has to be written as 32
  // zeros; otherwise stack contents would be sent.
  if (finder_info != nullptr) {
    std::memcpy(request + 9, finder_info, 32);
  } else {
    std::memset(request + 9, 0, 32);
  }
  size_t n = put_name(request + 41, name);
  ConnectionScope scope(connection);
  uint16_t code = send(request, 41 + n, reply, 4);
  // new_entry keeps its former contents when the create fails. The id is copied as bytes, without
  // swapping, so it can go back in a later request as it is.
  if (code == 0 && new_entry != nullptr) std::memcpy(new_entry->bytes, reply, 4);
  return code;
}

}  // namespace

uint16_t mac_create_file(ConnectionId connection, uint8_t volume_number, const EntryId* directory,
                         uint8_t replace_flag, const uint8_t finder_info[32], const uint8_t* name,
                         EntryId* new_entry) {
  return create_file(0x02, connection, volume_number, directory, replace_flag, finder_info, name,
                     new_entry);
}

uint16_t mac_create_file_by_host_name(ConnectionId connection, uint8_t volume_number,
                                      const EntryId* directory, uint8_t replace_flag,
                                      const uint8_t finder_info[32], const uint8_t* host_name,
                                      EntryId* new_entry) {
  // host_name goes through put_name too, so it needs its length byte in front, which limits it to
  // 255 bytes of UTF-8.
  return create_file(0x11, connection, volume_number, directory, replace_flag, finder_info,
                     host_name, new_entry);
}

uint16_t mac_get_host_path(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                           uint8_t* flags, char* path, size_t path_size) {
  if (entry == nullptr) return kRequestRefused;
  uint8_t request[8];
  uint8_t reply[kHostPathReplyLength];
  request[2] = 0x10;
  request[3] = volume_number;
  std::memcpy(request + 4, entry->bytes, 4);
  ConnectionScope scope(connection);
  uint16_t code = send(request, sizeof request, reply, sizeof reply);
  if (code != 0) return code;
  // The reply is a flags byte, a big-endian length and the path without a NUL. The length is
  // checked against the reply buffer and against the caller's room less one byte for the NUL: a
  // path_size of 64 takes 63 bytes and refuses 64. Both checks come before any output is written,
  // so a refusal leaves flags and path untouched.
  const size_t length = get16be(reply + 1);
  // A path the reply or the caller's room cannot hold is not cut to another path.
  if (length > kHostPathMax || (path != nullptr && length >= path_size)) return kRequestRefused;
  if (flags != nullptr) *flags = reply[0];
  if (path != nullptr) {
    std::memcpy(path, reply + 3, length);
    path[length] = '\0';
  }
  return 0;
}

uint16_t mac_get_entry_id(ConnectionId connection, DirHandle handle, const char* path,
                          EntryId* entry) {
  // The server part is dropped without being reported, so the connection argument alone decides
  // which server is asked.
  const char* rest = split_server_prefix(path, nullptr);
  uint8_t request[kRequestRoom];
  uint8_t reply[4];
  request[2] = 0x0C;
  request[3] = handle;
  int n = put_length_prefixed(request + 4, rest);
  if (n < 0) return kRequestRefused;
  ConnectionScope scope(connection);
  uint16_t code = send(request, 4 + n, reply, 4);
  if (code == 0 && entry != nullptr) std::memcpy(entry->bytes, reply, 4);
  return code;
}

uint16_t mac_get_file_info(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                           uint16_t request_mask, const uint8_t* name, size_t room,
                           MacFileInfo* info) {
  if (entry == nullptr) return kRequestRefused;
  uint8_t request[kRequestRoom];
  uint8_t reply[kMacFileInfoReplyLength];
  request[2] = 0x05;
  request[3] = volume_number;
  std::memcpy(request + 4, entry->bytes, 4);
  std::memcpy(request + 8, &request_mask, 2);  // the caller's two bytes as they lie
  size_t n = put_name(request + 10, name);
  ConnectionScope scope(connection);
  // The reply is decoded into a complete local record first, which lets a caller take just the
  // front of it.
  uint16_t code = send(request, 10 + n, reply, kMacFileInfoReplyLength);
  if (code == 0 && info != nullptr) {
    MacFileInfo got{};
    std::memcpy(got.entry_id, reply + 0, 4);
    std::memcpy(got.parent_id, reply + 4, 4);
    got.attributes = get16be(reply + 8);
    got.data_fork_length = get32be(reply + 10);
    got.resource_fork_length = get32be(reply + 14);
    // Seven big-endian words at offsets 18 to 30; the last ends at byte 31, just before the Finder
    // information.
    for (int i = 0; i < 7; ++i) got.dates[i] = get16be(reply + 18 + 2 * i);
    std::memcpy(got.finder_info, reply + 32, 32);
    // The field may fill all 32 bytes, so the NUL goes into the record's extra 33rd byte. The
    // short name does the same with 12 and 13.
    std::memcpy(got.long_name, reply + 64, 32);
    got.long_name[32] = '\0';
    got.owner_id = get32be(reply + 96);
    std::memcpy(got.short_name, reply + 100, 12);
    got.short_name[12] = '\0';
    got.parent_rights = get16be(reply + 112);
    // room must not exceed the caller's storage. A room of 8 delivers the two ids and nothing
    // after them, so reordering MacFileInfo changes what callers with a small room receive.
    std::memcpy(info, &got, room < sizeof(MacFileInfo) ? room : sizeof(MacFileInfo));
  }
  return code;
}

uint16_t mac_open_fork(ConnectionId connection, uint8_t volume_number, const EntryId* entry,
                       uint8_t fork, uint8_t access, const uint8_t* name, uint8_t* fork_entry_id,
                       uint32_t* fork_length, ServerFileHandle* server_handle,
                       uint16_t* dos_handle) {
  if (entry == nullptr) return kRequestRefused;
  uint8_t request[kRequestRoom];
  uint8_t reply[14];
  request[2] = 0x08;
  request[3] = volume_number;
  std::memcpy(request + 4, entry->bytes, 4);
  request[8] = fork;
  request[9] = access;
  size_t n = put_name(request + 10, name);
  ConnectionScope scope(connection);
  uint16_t code = send(request, 10 + n, reply, 14);
  // The reply holds the fork's entry id at 0, its length at 4 and the 6-byte server handle at 8.
  // The outputs are stored before the conversion, so they hold the server's answer even when the
  // conversion's error code is returned.
  if (code == 0) {
    // The conversion uses the reply's own values: the caller may give one
    // place for both 4-byte outputs.
    uint32_t value = get32be(reply + 4);
    ServerFileHandle handle;
    std::memcpy(handle.bytes, reply + 8, 6);
    if (fork_entry_id != nullptr) std::memcpy(fork_entry_id, reply, 4);
    if (fork_length != nullptr) *fork_length = value;
    if (server_handle != nullptr) *server_handle = handle;
    if (dos_handle != nullptr) {
      // The access asked of the server is passed on, so the DOS handle is requested with the same
      // access. The conversion's code replaces the 0 of the open.
      code = handle_from_server_handle(connection, access, &handle, value, dos_handle);
    }
  }
  return code;
}

uint16_t handle_from_server_handle(ConnectionId connection, uint8_t access,
                                   const ServerFileHandle* server_handle, uint32_t value,
                                   uint16_t* dos_handle) {
  if (server_handle == nullptr) return kRequestRefused;
  // The block holds the connection at 0, the access at 1, the server handle at 2 to 7 and the
  // value at 8 to 11. It names its connection itself, so no ConnectionScope is needed here.
  uint8_t block[12];
  block[0] = static_cast<uint8_t>(connection);
  block[1] = access;
  std::memcpy(block + 2, server_handle->bytes, 6);
  // The value arrives in host order and goes out big-endian: 4096 becomes 00h 00h 10h 00h.
  uint32_t wire = swap32(value);
  std::memcpy(block + 8, &wire, 4);
  uint8_t handle = 0;
  uint16_t code = platform->handle_from_server_handle(block, &handle);
  if (code != 0) return code;
  // The platform gives a one-byte handle, widened here to the 16 bits the DOS calls take.
  if (dos_handle != nullptr) *dos_handle = handle;
  return 0;
}
