// Directory, file, connection and bindery services: each builds its request
// byte by byte, sends it through shell_request and, on success only, converts
// the reply fields the caller has a place for.
#include "shell/services.h"

#include <cstring>

#include "shell/fields.h"
#include "shell/text.h"

namespace {

// Every request here starts with two bytes for the length word and has its subfunction at byte 2;
// variable text is added through put_length_prefixed, whose result gives the next offset and the
// final length. Text that does not fit ends the call with kRequestRefused before anything is sent.
// send writes the length word and the reply's capacity word, so reply data starts at offset 2.
// Nothing here selects a connection, so the caller must have the right one preferred beforehand.
constexpr uint8_t kDirectoryService = 0xE2;
constexpr uint8_t kFileService = 0xE3;
// Room for the longest request: set_file_info with a 255-character path.
constexpr size_t kRequestRoom = 84 + kMaxRequestText;
// The capacity word plus the largest answer asked for, the 130 bytes of read_property_value.
// Raising a capacity above 130 needs a larger buffer.
constexpr size_t kReplyRoom = 2 + 130;

// A reply name field: the bytes before its first zero, at most width, then
// a NUL (the caller's room is the field's width and the NUL).
void copy_name(char* out, const uint8_t* field, size_t width) {
  copy_bounded(out, width + 1, field, width);
}

// Sets the length word (bytes after it) and the capacity word, then sends.
uint16_t send(uint8_t service, uint8_t* request, size_t request_length, uint8_t* reply,
              uint16_t capacity) {
  // A 4-byte request carries the length 2, low byte first. The fields after these two words are
  // big-endian instead, hence the put16be and get16be calls elsewhere.
  put16le(request, static_cast<uint16_t>(request_length - 2));
  // The capacity counts the bytes after its own word, so the reply buffer must be at least
  // capacity + 2 bytes long.
  put16le(reply, capacity);
  return shell_request(service, request, reply);
}

// Directory handle allocation, temporary (13h) or permanent (12h).
uint16_t alloc_dir_handle(uint8_t subfunction, DirHandle base, const char* path, char drive_letter,
                          DirHandle* new_handle, uint8_t* rights) {
  uint8_t request[kRequestRoom];
  uint8_t reply[kReplyRoom];
  request[2] = subfunction;
  request[3] = base;
  request[4] = static_cast<uint8_t>(drive_letter);
  int n = put_length_prefixed(request + 5, path);
  if (n < 0) return kRequestRefused;
  // Two bytes come back: the new handle at offset 2 and the rights at 3. The 5 is the fixed part
  // before the path.
  uint16_t code = send(kDirectoryService, request, 5 + n, reply, 2);
  if (code != 0) return code;
  if (new_handle != nullptr) *new_handle = reply[2];
  if (rights != nullptr) *rights = reply[3];
  return 0;
}

}  // namespace

uint16_t get_effective_rights(DirHandle handle, const char* path, uint8_t* rights) {
  uint8_t request[kRequestRoom];
  uint8_t reply[kReplyRoom];
  request[2] = 0x03;
  request[3] = handle;
  int n = put_length_prefixed(request + 4, path);
  if (n < 0) return kRequestRefused;
  uint16_t code = send(kDirectoryService, request, 4 + n, reply, 1);
  if (code != 0) return code;
  if (rights != nullptr) *rights = reply[2];
  return 0;
}

uint16_t get_volume_number(const char* volume_name, uint8_t* volume_number) {
  uint8_t request[kRequestRoom];
  uint8_t reply[kReplyRoom];
  request[2] = 0x05;
  int n = put_length_prefixed(request + 3, volume_name);
  if (n < 0) return kRequestRefused;
  uint16_t code = send(kDirectoryService, request, 3 + n, reply, 1);
  if (code != 0) return code;
  if (volume_number != nullptr) *volume_number = reply[2];
  return 0;
}

uint16_t scan_directory(DirHandle handle, const char* path, uint16_t* sequence, char* name,
                        uint32_t* dir_last_update, uint32_t* dir_owner_id, uint8_t* dir_rights) {
  uint8_t request[kRequestRoom];
  uint8_t reply[kReplyRoom];
  request[2] = 0x02;
  request[3] = handle;
  // Asks for the entry after the last one found: 0 sends 1, and 4 sends 5. Without a sequence each
  // call asks for entry 1, so a loop needs one to advance.
  put16be(request + 4, sequence != nullptr ? static_cast<uint16_t>(*sequence + 1) : 1);
  int n = put_length_prefixed(request + 6, path);
  if (n < 0) return kRequestRefused;
  uint16_t code = send(kDirectoryService, request, 6 + n, reply, 28);
  if (code != 0) return code;
  if (name != nullptr) copy_name(name, reply + 2, 16);
  if (dir_last_update != nullptr) *dir_last_update = get32be(reply + 18);
  if (dir_owner_id != nullptr) *dir_owner_id = get32be(reply + 22);
  if (dir_rights != nullptr) *dir_rights = reply[26];
  // The number the server found is stored, not the one asked for, so the next call goes on after
  // it even if numbers were skipped. A failure leaves the caller's number as it was.
  if (sequence != nullptr) *sequence = get16be(reply + 28);
  return 0;
}

uint16_t alloc_temp_dir_handle(DirHandle base, const char* path, char drive_letter,
                               DirHandle* new_handle, uint8_t* rights) {
  return alloc_dir_handle(0x13, base, path, drive_letter, new_handle, rights);
}

uint16_t alloc_perm_dir_handle(DirHandle base, const char* path, char drive_letter,
                               DirHandle* new_handle, uint8_t* rights) {
  return alloc_dir_handle(0x12, base, path, drive_letter, new_handle, rights);
}

uint16_t dealloc_dir_handle(DirHandle handle) {
  uint8_t request[4];
  uint8_t reply[2];
  request[2] = 0x14;
  request[3] = handle;
  // With a capacity of 0 the reply is just its capacity word, which is why two bytes are enough;
  // the completion code is the whole answer.
  return send(kDirectoryService, request, 4, reply, 0);
}

uint16_t create_directory(DirHandle handle, const char* path, const char* host_name,
                          char* dos_name) {
  // Two texts of up to 255 characters each.
  uint8_t request[6 + 2 * kMaxRequestText];
  uint8_t reply[2 + 16];
  request[2] = 0x0A;
  request[3] = handle;
  int n = put_length_prefixed(request + 4, path);
  if (n < 0) return kRequestRefused;
  // The host name follows directly after the path, so its offset depends on the path's length: a
  // 10-character path takes 11 bytes and puts the host name at 15. A null host name is sent as an
  // empty text, which keeps the field in the request.
  int m = put_length_prefixed(request + 4 + n, host_name != nullptr ? host_name : "");
  if (m < 0) return kRequestRefused;
  uint16_t code = send(kDirectoryService, request, 4 + n + m, reply, 16);
  if (code != 0) return code;
  if (dos_name != nullptr) copy_name(dos_name, reply + 2, 16);
  return 0;
}

uint16_t get_volume_info(DirHandle handle, char* name, uint16_t* sectors_per_block,
                         uint16_t* total_blocks, uint16_t* free_blocks, uint16_t* directory_slots,
                         uint16_t* free_directory_slots, uint16_t* removable) {
  uint8_t request[4];
  uint8_t reply[kReplyRoom];
  request[2] = 0x15;
  request[3] = handle;
  // The 28 bytes are five big-endian counts at offsets 2 to 11, the 16-byte name at 12 and the
  // removable word at 28.
  uint16_t code = send(kDirectoryService, request, 4, reply, 28);
  if (code != 0) return code;
  if (sectors_per_block != nullptr) *sectors_per_block = get16be(reply + 2);
  if (total_blocks != nullptr) *total_blocks = get16be(reply + 4);
  if (free_blocks != nullptr) *free_blocks = get16be(reply + 6);
  if (directory_slots != nullptr) *directory_slots = get16be(reply + 8);
  if (free_directory_slots != nullptr) *free_directory_slots = get16be(reply + 10);
  if (name != nullptr) copy_name(name, reply + 12, 16);
  if (removable != nullptr) *removable = get16be(reply + 28);
  return 0;
}

uint16_t scan_file_info(DirHandle handle, const char* path, uint8_t search_attributes,
                        uint8_t* sequence, char* name, uint8_t* attributes,
                        uint8_t* extended_attributes, uint32_t* data_length,
                        uint16_t* creation_date, uint16_t* last_access_date, uint32_t* last_update,
                        uint32_t* archived_at, uint32_t* owner_id) {
  uint8_t request[kRequestRoom];
  uint8_t reply[kReplyRoom];
  request[2] = 0x0F;
  // Unlike the number in scan_directory, these two bytes are neither incremented nor swapped; they
  // go back exactly as the last reply gave them.
  if (sequence != nullptr) {
    request[3] = sequence[0];
    request[4] = sequence[1];
  } else {
    // FFh FFh starts the scan, so a call without a sequence asks from the beginning.
    request[3] = 0xFF;
    request[4] = 0xFF;
  }
  request[5] = handle;
  request[6] = search_attributes;
  int n = put_length_prefixed(request + 7, path);
  if (n < 0) return kRequestRefused;
  uint16_t code = send(kFileService, request, 7 + n, reply, 94);
  if (code != 0) return code;
  // The position is updated only after success, so a failed call can be repeated from the same
  // place.
  if (sequence != nullptr) {
    sequence[0] = reply[2];
    sequence[1] = reply[3];
  }
  // The field is 14 bytes wide, so the caller's room must be 15; copy_name adds the NUL after a
  // name that fills it.
  if (name != nullptr) copy_name(name, reply + 4, 14);
  if (attributes != nullptr) *attributes = reply[18];
  if (extended_attributes != nullptr) *extended_attributes = reply[19];
  if (data_length != nullptr) *data_length = get32be(reply + 20);
  if (creation_date != nullptr) *creation_date = get16be(reply + 24);
  if (last_access_date != nullptr) *last_access_date = get16be(reply + 26);
  if (last_update != nullptr) *last_update = get32be(reply + 28);
  // The owner comes before the archive time in the reply, while the parameters run the other way
  // round. Both are uint32_t, so the compiler would not notice a swap.
  if (owner_id != nullptr) *owner_id = get32be(reply + 32);
  if (archived_at != nullptr) *archived_at = get32be(reply + 36);
  return 0;
}

uint16_t set_file_info(DirHandle handle, const char* path, uint8_t search_attributes,
                       uint8_t attributes, uint8_t extended_attributes, uint16_t creation_date,
                       uint16_t last_access_date, uint32_t last_update, uint32_t archived_at,
                       uint32_t owner_id) {
  // Zeroed as a whole because some ranges are not filled below. The other requests set each byte
  // they send and need no clearing.
  uint8_t request[kRequestRoom] = {};
  uint8_t reply[2];
  request[2] = 0x10;
  request[3] = attributes;
  request[4] = extended_attributes;
  // Bytes 5-8 (the scan's value D) and 25-80 stay zero.
  put16be(request + 9, creation_date);
  put16be(request + 11, last_access_date);
  put32be(request + 13, last_update);
  // As in the scan reply, the owner goes before the archive time, against the parameter order.
  put32be(request + 17, owner_id);
  put32be(request + 21, archived_at);
  request[81] = handle;
  request[82] = search_attributes;
  // The path begins at 83, after the handle and the search attributes, which makes this the
  // request that sets kRequestRoom.
  int n = put_length_prefixed(request + 83, path);
  if (n < 0) return kRequestRefused;
  return send(kFileService, request, 83 + n, reply, 0);
}

uint16_t get_connection_info(uint16_t connection_number, char* name, uint16_t* object_type,
                             uint32_t* object_id, uint8_t* login_time) {
  uint8_t request[4];
  uint8_t reply[kReplyRoom];
  request[2] = 0x16;
  // One byte travels, so the connection number must lie within 0 to 255.
  request[3] = static_cast<uint8_t>(connection_number);
  uint16_t code = send(kFileService, request, 4, reply, 62);
  if (code != 0) return code;
  if (object_id != nullptr) *object_id = get32be(reply + 2);
  if (object_type != nullptr) *object_type = get16be(reply + 6);
  if (name != nullptr) copy_name(name, reply + 8, 48);
  // The seven bytes are copied raw, without a NUL or any conversion.
  if (login_time != nullptr) std::memcpy(login_time, reply + 56, 7);
  return 0;
}

uint16_t read_property_value(const char* object_name, uint16_t object_type,
                             const char* property_name, uint8_t segment, uint8_t* value,
                             uint8_t* more_segments, uint8_t* property_flags) {
  // The 8 covers the length word, the subfunction, the object type, the segment and the two length
  // bytes of the names.
  uint8_t request[8 + 2 * kMaxRequestText];
  uint8_t reply[kReplyRoom];
  request[2] = 0x3D;
  put16be(request + 3, object_type);
  int n = put_length_prefixed(request + 5, object_name);
  if (n < 0) return kRequestRefused;
  // The segment number stands between the two names, so it and the property name move with the
  // object name: with a 4-character object name n is 5, the segment is at 10 and the property name
  // starts at 11.
  request[5 + n] = segment;
  int p = put_length_prefixed(request + 6 + n, property_name);
  if (p < 0) return kRequestRefused;
  uint16_t code = send(kFileService, request, 6 + n + p, reply, 130);
  if (code != 0) return code;
  // One segment is 128 bytes at offsets 2 to 129, copied whole whatever it holds. The two bytes
  // after it, at 130 and 131, end the reply buffer exactly.
  if (value != nullptr) std::memcpy(value, reply + 2, 128);
  // One call fetches one segment; a caller wanting a longer value uses this byte to decide whether
  // to call again with another segment number.
  if (more_segments != nullptr) *more_segments = reply[130];
  if (property_flags != nullptr) *property_flags = reply[131];
  return 0;
}
