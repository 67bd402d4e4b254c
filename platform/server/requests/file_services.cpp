// Service E3h: the file scan, setting a file's attributes, dates and owner,
// and the object logged in on a connection.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/base/byte_order.h"
#include "platform/base/host_time.h"
#include "platform/base/packed_time.h"
#include "platform/macstore/dos_attrib.h"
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

constexpr uint8_t kHiddenSystem = 0x06;

// Hidden and system files are found only when the search attributes include them.
bool search_finds(uint8_t search, uint8_t attributes) {
  return (attributes & kHiddenSystem & ~search) == 0;
}

// The fields of set_file_info: attributes, dates (packed) and owner.
struct FileInfo {
  uint8_t attributes = 0;
  uint8_t extended = 0;
  uint16_t creation = 0;
  uint16_t access = 0;
  uint32_t update = 0;
  uint32_t owner = 0;
  uint32_t archived = 0;
};

// Sets a file's attributes, dates and owner.
uint8_t write_file_info(FileServerImpl& s, const EntryView& file, const FileInfo& info) {
  if (file.unreadable) return completion::kHostError;
  // Last update is the host file's modification time, last access its access
  // time. Each is changed only when the packed value differs, so that a file
  // keeps its exact times when they are set back unchanged.
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (info.access != 0 && info.access != file.last_access_date) {
    time_t t = s.packed_times.time_of(uint32_t{info.access} << 16);
    if (t != -1) times[0] = {t, 0};
  }
  if (info.update != 0 && info.update != file.last_update) {
    time_t t = s.packed_times.time_of(info.update);
    if (t != -1) times[1] = {t, 0};
  }
  server::MacPaths paths = s.mac_paths(file);
  const bool set_times = times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT;
  if (set_times && (paths.fd != nullptr ? futimens(paths.fd->get(), times)
                                        : utimensat(AT_FDCWD, file.host_path.c_str(), times,
                                                    AT_SYMLINK_NOFOLLOW)) != 0) {
    return completion::kHostError;
  }
  // The file as this request found it, with the times just set (whole
  // seconds, which every file system keeps as they are given).
  struct stat st = file.st;
  if (times[0].tv_nsec != UTIME_OMIT) st.st_atim = times[0];
  if (times[1].tv_nsec != UTIME_OMIT) st.st_mtim = times[1];

  // DOSATTRIB: the attributes (bits above the DOS byte kept) and the
  // creation time, so that Samba shows them too.
  server::DosAttrib dos;
  uint32_t stored = 0;
  file.mac().stored_attributes(&stored);
  dos.has_attributes = true;
  dos.attributes = (stored & ~uint32_t{0xFF}) | info.attributes;
  // The creation time kept as it is (to the tick) unless its date changes.
  const bool creation_changed = info.creation != 0 && info.creation != file.creation_date;
  dos.has_create_time = true;
  if (creation_changed) {
    time_t created = s.packed_times.time_of(uint32_t{info.creation} << 16);
    dos.create_time = server::nttime_from_unix(created == -1 ? file.creation_time : created);
  } else if (file.mac().dos_state == server::PieceState::kValid && file.mac().dos.has_create_time) {
    dos.create_time = file.mac().dos.create_time;
  } else if (file.mac().sidecar_state == server::PieceState::kValid &&
             file.mac().sidecar.has_dos_attrib && file.mac().sidecar.dos_attrib.has_create_time) {
    dos.create_time = file.mac().sidecar.dos_attrib.create_time;
  } else {
    dos.create_time = server::nttime_from_unix(file.creation_time);
  }

  // The server's own fields, with the stamp of both forks as they are now.
  server::ServerFields f;
  f.flags = server::ServerFields::kAttributesSet;
  f.extended_attributes = info.extended;
  f.owner = info.owner;
  f.archived_at = info.archived;
  f.data_mtime_ns = nanoseconds_of(st.st_mtim);
  f.data_length = static_cast<uint64_t>(st.st_size);
  f.resource_length = file.resource_length;
  struct stat image_st {};
  bool has_image = false;
  if (s.settle_sidecar_image(file.where, &image_st, &has_image) != 0) {
    return completion::kHostError;
  }
  if (paths.form == server::StorageForm::kSidecarOnly) {
    f.sidecar_mtime_ns = server::ServerFields::kNotKept;  // this write changes it
  } else if (has_image) {
    f.sidecar_mtime_ns = nanoseconds_of(image_st.st_mtim);  // the "._" file it will have
  } else if (file.mac().sidecar_state != server::PieceState::kAbsent) {
    f.sidecar_mtime_ns = nanoseconds_of(file.mac().sidecar_st.st_mtim);
  }
  server::MacPaths::Through through{file.mac(), true};
  paths.through = &through;
  const int written = server::store_server_state(paths, file.mac(), dos, f, creation_changed);
  if (written != 0) through.exact = false;
  s.records.wrote(file.host_path, through);
  if (written != 0) return completion::kHostError;
  // A file made anew is complete now; when many wait, they are put in place.
  if (s.staged_at(file.where) != nullptr) {
    s.mark_complete(file.where);
    if (s.staging.group_full() && s.commit_staged() != 0) {
      return completion::kHostError;
    }
  }
  return 0;
}

// 0Fh: the next file of a directory that matches a pattern and the search
// attributes.
uint8_t scan_file_info(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t sequence[2];
  in.bytes(sequence, 2);
  uint8_t handle = in.u8();
  uint8_t search = in.u8();
  std::string path = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  ScanTarget scan;
  uint8_t code = scan_target(s, handle, path, sequence[0] == 0xFF && sequence[1] == 0xFF, &scan);
  if (code != 0) return code;
  Listing* listing = scan.listing;
  // FFh FFh starts the scan; otherwise the bytes are the position of the
  // last file found, modulo 65535, big-endian.
  size_t start = 0;
  if (!(sequence[0] == 0xFF && sequence[1] == 0xFF)) {
    uint32_t remainder = load_be16(sequence);
    start = scan_position_from_sequence(remainder, listing->file_scan_at) + 1;
  }
  for (size_t i = start; i < listing->entries.size(); ++i) {
    const ListedEntry& e = listing->entries[i];
    if (e.directory || !server::dos_pattern_match(scan.pattern, e.dos_name())) continue;
    Location file = scan.dir;
    file.parts.push_back(e.host_name);
    EntryView v;
    code = s.view_code(file, &v);
    // A file that cannot be looked at is a failed scan, never one passed over.
    if (code == completion::kHostError) return code;
    if (code != 0 || !search_finds(search, v.attributes)) continue;
    listing = s.listing(scan.dir, &code);  // view() may have read the directory again
    if (listing == nullptr) return code;
    listing->file_scan_at = i;
    reply.be16(static_cast<uint16_t>(i % 65535));
    reply.field(v.dos_name, 14);
    reply.u8(v.attributes);
    reply.u8(v.extended_attributes);
    reply.be32(static_cast<uint32_t>(
        std::min<int64_t>(v.st.st_size, 0xFFFFFFFF)));  // value D: data fork length
    reply.be16(v.creation_date);
    reply.be16(v.last_access_date);
    reply.be32(v.last_update);
    reply.be32(v.owner);
    reply.be32(v.archived_at);
    reply.zeros(56);
    return 0;
  }
  return completion::kNoMoreOrExists;
}

// 10h: sets a file's attributes, dates and owner.
uint8_t set_file_info(FileServerImpl& s, RequestReader& in) {
  FileInfo info;
  info.attributes = in.u8();
  info.extended = in.u8();
  in.skip(4);
  info.creation = in.be16();
  info.access = in.be16();
  info.update = in.be32();
  info.owner = in.be32();
  info.archived = in.be32();
  in.skip(56);
  uint8_t handle = in.u8();
  uint8_t search = in.u8();
  std::string path = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location file;
  uint8_t code = s.resolve_entry(handle, path, &file);
  if (code != 0) return code;
  EntryView v;
  code = s.view_code(file, &v);
  if (code != 0) return code;
  if (v.directory) return completion::kInvalidPath;
  if (!search_finds(search, v.attributes)) return completion::kNoMoreOrExists;
  Location parent = file;
  parent.parts.pop_back();
  if (!(s.directory_rights(parent) & rights::kModify)) return completion::kNoModifyRights;
  return write_file_info(s, v, info);
}

// 16h: the object logged in on a connection.
uint8_t get_connection_info(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t connection = in.u8();
  if (!in.ok() || connection == 0 || connection != s.identity.station) {
    return completion::kBadConnection;
  }
  reply.be32(s.identity.user_id);
  reply.be16(1);  // a user
  reply.field(s.identity.user, 48);
  reply.zeros(7);  // login time: not kept
  reply.u8(0);
  return 0;
}

}  // namespace

uint8_t file_service(FileServerImpl& s, uint8_t subfunction, RequestReader& in,
                     ReplyWriter& reply) {
  switch (subfunction) {
    case 0x0F:
      return scan_file_info(s, in, reply);
    case 0x10:
      return set_file_info(s, in);
    case 0x16:
      return get_connection_info(s, in, reply);
    case 0x3D:
      return bindery_read_property(s, in, reply);
    default:
      return completion::kUnknownRequest;
  }
}

}  // namespace kestrix
