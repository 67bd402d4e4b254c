// Service E2h: the subdirectory scan, rights, volume numbers, directory
// handles and volume information.
#include <algorithm>

#include "platform/server/names/dos_names.h"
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
    if (!e.directory || !server::dos_pattern_match(scan.pattern, e.dos_name)) continue;
    listing->directory_scan_at = i;
    Location sub_dir = scan.dir;
    sub_dir.parts.push_back(e.host_name);
    EntryView v;
    if (s.view_code(sub_dir, &v) == completion::kHostError) return completion::kHostError;
    reply.field(e.dos_name, 16);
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
  s.cache.look_again(s.host_path(dir));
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
  uint8_t handle = s.allocate_handle(dir, permanent, static_cast<char>(drive));
  if (handle == 0) return completion::kOutOfHandles;
  reply.u8(handle);
  reply.u8(s.directory_rights(dir));
  return 0;
}

// The allocated handle a request names; 0 when it names none.
uint8_t allocated_handle(const FileServerImpl& s, RequestReader& in) {
  uint8_t handle = in.u8();
  if (!in.ok() || handle == 0 || !s.handles[handle].used) return 0;
  return handle;
}

// 14h: frees a directory handle.
uint8_t free_directory_handle(FileServerImpl& s, RequestReader& in) {
  uint8_t handle = allocated_handle(s, in);
  if (handle == 0) return completion::kBadDirectoryHandle;
  s.handles[handle] = DirHandleSlot{};
  return 0;
}

// 15h: the size, free space and name of a handle's volume.
uint8_t get_volume_info(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t handle = allocated_handle(s, in);
  if (handle == 0) return completion::kBadDirectoryHandle;
  int volume = s.handles[handle].dir.volume;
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
