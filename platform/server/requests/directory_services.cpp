// Service E2h: the subdirectory scan, rights, volume numbers, directory
// handles, volume information and directories made.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/mac_roman.h"
#include "platform/server/namespace/dos_names.h"
#include "platform/server/requests/handlers.h"
#include "platform/server/requests/scans.h"
#include "platform/server/server_impl.h"

namespace kestrix {

using server::ListedEntry;
using server::Listing;
using server::ReplyWriter;
using server::RequestReader;

namespace {

uint16_t saturate16(uint64_t v) {
  return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF));
}

// 02h: the next subdirectory of a directory that matches a pattern.
uint8_t scan_directory(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t handle = in.u8();
  uint16_t sequence = in.be16();
  std::string path = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  ScanTarget scan;
  uint8_t code = scan_target(s, handle, path, sequence == 1, &scan);
  if (code != 0) return code;
  Listing* listing = scan.listing;
  // The request carries the number of the last entry found + 1 (1 to
  // start); entry numbers are positions + 1, taken modulo 65535.
  size_t start = 0;
  if (sequence != 1) {
    uint32_t last_number = sequence == 0 ? 0xFFFF : sequence - 1u;
    size_t last =
        scan_position_from_sequence((last_number + 65535 - 1) % 65535, listing->directory_scan_at);
    start = last + 1;
  }
  for (size_t i = start; i < listing->entries.size(); ++i) {
    const ListedEntry& e = listing->entries[i];
    if (!e.directory || !server::dos_pattern_match(scan.pattern, e.dos_name())) continue;
    listing->directory_scan_at = i;
    Location sub_dir = scan.dir;
    sub_dir.parts.push_back(e.host_name);
    EntryView v;
    if (s.view_code(sub_dir, &v) == completion::kHostError) return completion::kHostError;
    reply.field(e.dos_name(), 16);
    reply.be32(v.last_update);  // value A: last update
    reply.be32(v.owner);        // value B: owner
    reply.u8(s.directory_rights(sub_dir));
    reply.u8(0);
    reply.be16(static_cast<uint16_t>(i % 65535 + 1));
    return 0;
  }
  return completion::kNoMoreOrExists;
}

// 03h: the rights in a directory.
uint8_t get_effective_rights(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t handle = in.u8();
  std::string path = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location dir;
  uint8_t code = s.resolve_directory(handle, path, &dir);
  if (code != 0) return code;
  // The rights as the directory's mode bits are now.
  s.cache.look_now(s.host_path(dir));
  reply.u8(s.directory_rights(dir));
  return 0;
}

// 05h: the number of a volume name.
uint8_t get_volume_number(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  std::string name = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  int index = s.volume_index(name);
  if (index < 0) return completion::kNoSuchVolume;
  reply.u8(static_cast<uint8_t>(index));
  return 0;
}

constexpr size_t kMaxHostName = 255;

// A name that can be one entry of a host directory: not empty, no "/" or
// NUL, not "." or "..", no sidecar's "._" name, at most 255 bytes of UTF-8.
bool single_host_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxHostName &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos &&
         !server::is_hidden_host_name(name) && server::is_valid_utf8(name);
}

// An entry of the name the new directory is to have, found as the server
// finds names: by DOS name (the path's last name, when no host name is
// given) or exact host name, else by the long name the host name stands for
// in any letter case or Unicode form. A file made anew and not in place yet
// counts as a file there.
uint8_t name_taken(FileServerImpl& s, const Location& dir, const std::string& last,
                   const std::string& host, bool host_given, const ListedEntry** found) {
  Location made = dir;
  made.parts.push_back(host);
  std::string long_name;
  if (!server::host_to_long_name(host, &long_name)) long_name = host;
  const bool staged =
      s.staged_at(made) != nullptr || (host_given ? s.staged_by_long_name(dir, long_name)
                                                  : s.staged_by_dos_name(dir, last)) != nullptr;
  if (staged) return completion::kInvalidName;
  const std::string key = server::long_name_key(host);
  uint8_t code = 0;
  *found = s.find_in_listing(
      dir,
      [&](const Listing& l) -> const ListedEntry* {
        if (!host_given) {
          const ListedEntry* e = l.find_dos(last);
          return e != nullptr ? e : l.find_host(host);
        }
        if (const ListedEntry* e = l.find_host(host)) return e;
        return l.find_long_key(key);
      },
      &code);
  return code;
}

// 0Ah: makes a directory: the path's parent, then the new directory's DOS
// name; the host name it takes (none: the path's last name as it stands).
// The reply is the DOS name it got. A directory made here needs no sync of
// its own: the restore's commit syncs the whole file system of the files
// put in it, which holds this directory's entry too.
uint8_t create_directory(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t handle = in.u8();
  std::string path = in.name();
  std::string host = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location dir;
  std::vector<std::string> names;
  uint8_t code = s.split_request_path(handle, path, &dir, &names);
  if (code != 0) return code;
  const std::string last = names.back();
  code = s.walk(&dir, names, names.size() - 1);
  if (code != 0) return code;
  if (s.listing(dir, &code) == nullptr) return code;
  const bool host_given = !host.empty();
  if (!host_given) host = last;
  if (!single_host_name(last) || !single_host_name(host)) return completion::kInvalidName;
  const ListedEntry* existing = nullptr;
  code = name_taken(s, dir, last, host, host_given, &existing);
  if (code != 0) return code;
  if (existing != nullptr) {
    return existing->directory ? completion::kNoMoreOrExists : completion::kInvalidName;
  }
  if (!(s.directory_rights(dir) & rights::kCreate)) return completion::kNoCreateRights;
  const std::string dir_path = s.host_path(dir);
  const std::string made_path = dir_path + "/" + host;
  // The mode of any new directory there (the umask applies), the process's user its owner.
  if (mkdir(made_path.c_str(), 0777) != 0) {
    if (errno != EEXIST) return completion::kHostError;
    // Made beside the server since its listing was read: what is there
    // decides, and the listing is read again.
    s.cache.read_again(dir_path);
    struct stat st {};
    if (lstat(made_path.c_str(), &st) != 0) return completion::kHostError;
    return S_ISDIR(st.st_mode) ? completion::kNoMoreOrExists : completion::kInvalidName;
  }
  s.cache.added(dir_path, host, true);
  Location made = dir;
  made.parts.push_back(host);
  const ListedEntry* e = s.listed(made, &code);
  if (e == nullptr) return code != 0 ? code : completion::kHostError;
  reply.field(e->dos_name(), 16);
  return 0;
}

// 12h and 13h: a permanent or temporary handle on a directory, for a drive.
uint8_t allocate_directory_handle(FileServerImpl& s, RequestReader& in, ReplyWriter& reply,
                                  bool permanent) {
  uint8_t base = in.u8();
  uint8_t drive = in.u8();
  std::string path = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location dir;
  uint8_t code = s.resolve_directory(base, path, &dir);
  if (code != 0) return code;
  uint8_t handle = s.handles.allocate(dir, permanent, static_cast<char>(drive));
  if (handle == 0) return completion::kOutOfHandles;
  reply.u8(handle);
  reply.u8(s.directory_rights(dir));
  return 0;
}

// The allocated handle a request names; 0 when it names none.
uint8_t allocated_handle(const FileServerImpl& s, RequestReader& in) {
  uint8_t handle = in.u8();
  if (!in.ok() || !s.handles.allocated(handle)) return 0;
  return handle;
}

// 14h: frees a directory handle.
uint8_t free_directory_handle(FileServerImpl& s, RequestReader& in) {
  uint8_t handle = allocated_handle(s, in);
  if (handle == 0) return completion::kBadDirectoryHandle;
  s.handles.release(handle);
  return 0;
}

// 15h: the size, free space and name of a handle's volume.
uint8_t get_volume_info(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t handle = allocated_handle(s, in);
  if (handle == 0) return completion::kBadDirectoryHandle;
  int volume = s.handles.directory(handle).volume;
  constexpr uint64_t kBlock = 4096;
  uint64_t free = 0, total = 0;
  s.volume_space(volume, &free, &total);   // one look at the file system for both
  reply.be16(kBlock / 512);                // sectors per block
  reply.be16(saturate16(total / kBlock));  // total blocks
  reply.be16(saturate16(free / kBlock));   // free blocks
  reply.be16(0xFFFF);                      // directory slots
  reply.be16(0xFFFF);                      // free directory slots
  reply.field(s.config.volumes[static_cast<size_t>(volume)].first, 16);
  reply.be16(0);  // not removable
  return 0;
}

}  // namespace

uint8_t directory_service(FileServerImpl& s, uint8_t subfunction, RequestReader& in,
                          ReplyWriter& reply) {
  switch (subfunction) {
    case 0x02:
      return scan_directory(s, in, reply);
    case 0x03:
      return get_effective_rights(s, in, reply);
    case 0x05:
      return get_volume_number(s, in, reply);
    case 0x0A:
      return create_directory(s, in, reply);
    case 0x12:
      return allocate_directory_handle(s, in, reply, true);
    case 0x13:
      return allocate_directory_handle(s, in, reply, false);
    case 0x14:
      return free_directory_handle(s, in);
    case 0x15:
      return get_volume_info(s, in, reply);
    default:
      return completion::kUnknownRequest;
  }
}

}  // namespace kestrix
