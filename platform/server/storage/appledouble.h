// AppleDouble version 2 sidecars ("._NAME" beside host file NAME).
//
// Layout (all numbers big-endian): magic 00051607h, version 00020000h, 16
// filler bytes, a 16-bit entry count, then per entry its id, offset and
// length (32 bits each). This server uses entry 9 (Finder info, its first 32
// bytes; macOS appends an "ATTR" block of extended attributes), entry 2
// (resource fork, kept last so it grows in place), entry 3 (real name), entry
// 8 (file dates) and its own entry kPrivateEntryId for the server fields a
// plain host file has no place for.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::server {

constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleDoubleVersion = 0x00020000;
constexpr uint32_t kEntryResourceFork = 2;
constexpr uint32_t kEntryRealName = 3;
constexpr uint32_t kEntryFileDates = 8;
constexpr uint32_t kEntryFinderInfo = 9;
// Ids from 80000000h on are left to applications; "KXTR" with the high bit set.
constexpr uint32_t kPrivateEntryId = 0xCB585452;
constexpr uint32_t kPrivateEntryLength = 32;
constexpr size_t kHeaderLength = 26;

// The server fields kept in the private entry (32 bytes, big-endian):
//   0 version (1), 1 flags, 2 attributes, 3 extended attributes, 4-7 owner
//   object id, 8-9 creation date (packed), 10-11 zero, 12-15 last archive
//   date and time (packed), 16-23 the data fork's modification time in
//   nanoseconds and 24-27 its length, 28-31 the resource fork's length, all
//   three as they were when the attributes were last set.
struct PrivateFields {
  static constexpr uint8_t kAttributesSet = 0x01;  // set_file_info has run
  static constexpr uint8_t kForkWritten = 0x02;    // a fork was written since
  static constexpr uint8_t kHasCreationDate = 0x04;
  uint8_t flags = 0;
  uint8_t attributes = 0;
  uint8_t extended_attributes = 0;
  uint32_t owner = 1;
  uint16_t creation_date = 0;
  uint32_t archived_at = 0;
  int64_t data_mtime_ns = 0;
  uint32_t data_length = 0;
  uint32_t resource_length = 0;
};

struct SidecarEntry {
  uint32_t id = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

enum class SidecarState { kAbsent, kValid, kInvalid };

// What a sidecar says about its file.
struct MacData {
  SidecarState state = SidecarState::kAbsent;
  uint8_t filler[16] = {};
  std::vector<SidecarEntry> entries;  // in table order
  uint64_t file_size = 0;
  uint8_t finder_info[32] = {};
  int resource_index = -1;            // index in entries, -1 when there is none
  bool resource_placeholder = false;  // macOS's blank resource map: reads as empty
  uint64_t resource_offset = 0;
  uint64_t resource_length = 0;  // 0 for the placeholder
  bool has_private = false;
  PrivateFields fields;
  bool has_real_name = false;
  std::string real_name;  // Mac Roman
  bool has_dates = false;
  int32_t dates[4] = {};  // create, modify, backup, access: seconds from 2000-01-01 UTC
};

// Checks a sidecar's header and table against its size. The entries must lie
// inside the file; false for anything malformed.
bool parse_sidecar_header(const uint8_t* bytes, size_t size, uint64_t file_size, MacData* data);
// Reads the sidecar at path. A missing sidecar is kAbsent; one that cannot be
// parsed (or read) is kInvalid and is never written by this server. seen
// (when given) receives the status of the file read (st_mode 0 when none).
MacData read_sidecar(const std::string& path, struct stat* seen = nullptr);

// A change to a sidecar: only the fields marked are written.
struct SidecarUpdate {
  bool set_finder_info = false;
  uint8_t finder_info[32] = {};
  bool set_fields = false;
  PrivateFields fields;
  bool set_real_name = false;
  std::string real_name;
  bool set_dates = false;
  int32_t dates[4] = {};
  bool empty_resource = false;  // make the resource fork empty
  bool resource_last = false;   // make sure a resource entry exists and is last
};

// Writes the update: in place when every field fits, else by writing a new
// sidecar beside it and renaming it over the old one (entries and bytes this
// server does not know are kept). Returns 0, or -1 (errno set; EINVAL for a
// sidecar that cannot be parsed, which is left as it is). known: the sidecar
// as read moments ago in the same request (not read again); nullptr reads it.
// *directory_changed (when given) tells whether a file was made or renamed
// in the sidecar's directory (false for a write in place).
int update_sidecar(const std::string& path, const SidecarUpdate& update,
                   const MacData* known = nullptr, bool* directory_changed = nullptr);

// A whole new sidecar: Finder info, real name (Mac Roman) and the resource
// fork, the fork last.
std::vector<uint8_t> build_sidecar(const uint8_t finder_info[32], const std::string& real_name,
                                   const std::string& resource);
// Writes bytes as path through a temporary file beside it and a rename.
int write_file_replacing(const std::string& path, const std::vector<uint8_t>& bytes);

// Grows or sets the resource fork's recorded length in place (the entry must
// be last). entry_index is the index in the table.
int set_resource_length(int fd, int entry_index, uint32_t length);
// Marks "a fork was written" in the private entry, when there is one.
int mark_fork_written(const std::string& path);
// The same through fd, a descriptor of the sidecar open for reading and
// writing, while path still names the file fd is open on (else by path).
int mark_fork_written(int fd, const std::string& path);

// Encodes and decodes the private entry.
void encode_private(const PrivateFields& fields, uint8_t out[kPrivateEntryLength]);
PrivateFields decode_private(const uint8_t in[kPrivateEntryLength]);

// The macOS placeholder resource fork ("This resource fork intentionally left blank").
bool is_placeholder_resource(const uint8_t* bytes, size_t length);

// "dir/name" -> "dir/._name".
std::string sidecar_path_for(const std::string& dir, const std::string& host_name);

}  // namespace kestrix::server
