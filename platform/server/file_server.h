// One Kestrix file server over host directories: its volumes, directory
// handles, bindery and Macintosh file services, and the name space that DOS
// calls on "volume:path" names use.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/handles/handle_table.h"
#include "platform/workstation/workstation.h"

namespace kestrix {

struct ServerIdentity {
  uint8_t connection = 0;    // 1 to 8
  uint8_t address[10] = {};  // as in the connection table and NET_ADDRESS
  std::string user;          // logged in on this server
  uint32_t user_id = 0;      // SUPERVISOR is 00000001h
  uint8_t station = 0;       // this workstation's connection number on the server
};

// One entry of a directory as the server shows it (for kestrix dir).
struct DirectoryEntry {
  std::string dos_name;
  std::string long_name;  // Mac Roman
  std::string host_name;  // as the host has it
  bool directory = false;
  bool unreadable = false;  // its Macintosh data could not be read
  uint8_t finder_info[32] = {};
  uint64_t data_fork_length = 0;
  uint64_t resource_fork_length = 0;
  uint8_t attributes = 0;
  uint8_t extended_attributes = 0;
  uint32_t owner = 0;
  time_t created = 0;
  time_t modified = 0;
  time_t accessed = 0;
  uint32_t last_update = 0;  // PackedDateTime
  uint32_t archived_at = 0;  // PackedDateTime, 0 for never
};

class FileServerImpl;

class FileServer {
 public:
  FileServer(const ServerConfig& config, const ServerIdentity& identity);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  const ServerConfig& config() const;
  const ServerIdentity& identity() const;

  // E2h and E3h requests (length word, subfunction, fields) and their replies
  // (the capacity word set by the caller). Returns the completion code.
  uint8_t shell_request(uint8_t service, const uint8_t* request, uint8_t* reply);
  // Function 23h requests (big-endian length word, subfunction, fields).
  uint8_t mac_request(const uint8_t* request, uint16_t request_length, uint8_t* reply,
                      uint16_t reply_length);
  // B400h: the fork opened by mac_open_fork under this server handle, as an
  // open file for the DOS handle table; nullptr with *error set when unknown.
  std::unique_ptr<OpenFile> take_open_fork(const uint8_t server_handle[6], uint8_t access,
                                           uint16_t* error);

  // Directory handles (for the drive tables): allocates a handle for a
  // "VOLUME:path" directory; 0 on failure.
  uint8_t alloc_handle(const std::string& volume_path, bool permanent);
  // The directory of a handle as volume name and path below it ("/" between
  // names, DOS names, upper case); false when the handle is not allocated.
  bool handle_directory(uint8_t handle, std::string* volume, std::string* path) const;
  // Re-points an allocated handle at another directory (chdir on a server drive).
  bool set_handle_directory(uint8_t handle, const std::string& volume, const std::string& path);

  // DOS calls on names of this server. volume: the volume name; path: the
  // names below the volume root, "/" or "\" between them (8-bit, code page
  // 437 DOS names), looked up case-insensitively. Results are DOS error codes
  // (0 success, 2 file not found, 3 path not found, 5 access denied, 4 too
  // many open files).
  uint16_t dos_open(const std::string& volume, const std::string& path, uint8_t access,
                    std::unique_ptr<OpenFile>* file);
  uint16_t dos_create(const std::string& volume, const std::string& path,
                      std::unique_ptr<OpenFile>* file);
  uint16_t dos_delete(const std::string& volume, const std::string& path);
  // 0 when the path names a directory of the volume.
  uint16_t dos_directory_exists(const std::string& volume, const std::string& path);
  // Free bytes of a volume (statvfs, capped by free_limit).
  uint64_t free_bytes(const std::string& volume);
  // Free bytes (as free_bytes gives them) and total bytes of a volume, from
  // one look at the host file system; false for an unknown volume or when the
  // file system cannot be asked (both then 0).
  bool volume_space(const std::string& volume, uint64_t* free, uint64_t* total);

  // Puts the files made by mac_create_file that are complete (their
  // attributes set) in place, as a DOS commit of any of this server's files
  // does: 0, or -1 when they could not be.
  int commit_created_files();

  // How a volume keeps Macintosh data, for kestrix status ("" for an
  // unknown volume).
  std::string storage_form(const std::string& volume) const;
  // The share form the workstation gives a volume, as smb.conf spells it
  // ("fruit:resource = file, fruit:metadata = netatalk, fruit:encoding =
  // native"), and what on the volume disagrees with it (see
  // volume_form_check.h).
  std::string share_form(const std::string& volume) const;
  std::vector<std::string> form_mismatches(const std::string& volume) const;

  // The Macintosh view of a directory ("VOLUME:path"), for kestrix dir.
  bool list_directory(const std::string& volume_path, std::vector<DirectoryEntry>* entries,
                      std::string* error);

 private:
  std::unique_ptr<FileServerImpl> impl_;
};

}  // namespace kestrix
