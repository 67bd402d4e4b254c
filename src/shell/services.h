// Directory, file, connection and bindery services (shell services E2h, E3h).
// Every output is optional (nullptr for none); nothing is written after a
// failure. Each returns the completion code widened to 16 bits. The request
// goes to the connection that is preferred at the call.
#pragma once

#include <cstdint>

#include "shell/transport.h"

constexpr uint8_t kRightsNeeded = 0xCF;
constexpr uint8_t kAttributeArchiveNeeded = 0x20;
// The completion code by which a scan says that no further entry matches
// (FFh, as a create says that a file of that name exists); any other failure
// of a scan is a directory that could not be read.
constexpr uint16_t kNoMoreEntries = 0xFF;
// The server could not read a directory or file it was asked about.
constexpr uint16_t kDirectoryIoError = 0xA1;
// A create that names a parent path that does not exist.
constexpr uint16_t kPathNotFound = 0x9C;
// A create in a directory where the user may not create.
constexpr uint16_t kNoCreateRight = 0x84;
// A create of a name that cannot be stored, or where a file of that name is.
constexpr uint16_t kNameNotStorable = 0x9E;

uint16_t get_effective_rights(DirHandle handle, const char* path, uint8_t* rights);
uint16_t get_volume_number(const char* volume_name, uint8_t* volume_number);
// sequence: in-out number of the last entry found (0 before the first call);
// nullptr sends 1. name: 17 bytes.
// The reply's other fields: the subdirectory's last update (PackedDateTime),
// its owner and the caller's rights in it.
uint16_t scan_directory(DirHandle handle, const char* path, uint16_t* sequence, char* name,
                        uint32_t* dir_last_update, uint32_t* dir_owner_id, uint8_t* dir_rights);
uint16_t alloc_temp_dir_handle(DirHandle base, const char* path, char drive_letter,
                               DirHandle* new_handle, uint8_t* rights);
uint16_t alloc_perm_dir_handle(DirHandle base, const char* path, char drive_letter,
                               DirHandle* new_handle, uint8_t* rights);
uint16_t dealloc_dir_handle(DirHandle handle);
// Creates the directory a path names: its parent's path, then its DOS name.
// host_name: the host name it takes (UTF-8); nullptr or "" takes the path's
// last name as it stands. dos_name: 17 bytes, the DOS name it got.
// kNoMoreEntries: a directory of that name is there already.
uint16_t create_directory(DirHandle handle, const char* path, const char* host_name,
                          char* dos_name);
// name: 17 bytes. free_blocks counts blocks of 4096 bytes; the other
// counts as the server gives them (sectors of 512 bytes per block, blocks
// in all, directory slots, free slots, 0 for a volume not removable).
uint16_t get_volume_info(DirHandle handle, char* name, uint16_t* sectors_per_block,
                         uint16_t* total_blocks, uint16_t* free_blocks, uint16_t* directory_slots,
                         uint16_t* free_directory_slots, uint16_t* removable);
// sequence: the two bytes as stored, carried unchanged from one reply to the
// next request (FFh FFh before the first call; nullptr sends FFh FFh).
// name: 15 bytes.
uint16_t scan_file_info(DirHandle handle, const char* path, uint8_t search_attributes,
                        uint8_t* sequence, char* name, uint8_t* attributes,
                        uint8_t* extended_attributes, uint32_t* data_length,
                        uint16_t* creation_date, uint16_t* last_access_date, uint32_t* last_update,
                        uint32_t* archived_at, uint32_t* owner_id);
uint16_t set_file_info(DirHandle handle, const char* path, uint8_t search_attributes,
                       uint8_t attributes, uint8_t extended_attributes, uint16_t creation_date,
                       uint16_t last_access_date, uint32_t last_update, uint32_t archived_at,
                       uint32_t owner_id);
// name: 49 bytes; login_time: 7 bytes as stored (the server keeps none: zeros).
uint16_t get_connection_info(uint16_t connection_number, char* name, uint16_t* object_type,
                             uint32_t* object_id, uint8_t* login_time);
// value: 128 bytes, required.
uint16_t read_property_value(const char* object_name, uint16_t object_type,
                             const char* property_name, uint8_t segment, uint8_t* value,
                             uint8_t* more_segments, uint8_t* property_flags);
