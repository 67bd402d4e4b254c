// Function 23h: Macintosh file services (create, information, open a fork,
// entry ids).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/base/host_time.h"
#include "platform/handles/host_file.h"
#include "platform/server/names/mac_roman.h"
#include "platform/server/packed_time.h"
#include "platform/server/requests/handlers.h"
#include "platform/server/server_impl.h"
#include "platform/server/storage/fork_file.h"

namespace kestrix {

using server::ListedEntry;
using server::ReplyWriter;
using server::RequestReader;

namespace {

constexpr size_t kMaxHostName = 255;

// A long name that can be a host name: not empty, no NUL, no ":" (a Macintosh
// name never holds one; "/" is stored as ":"), not "." or "..", not a
// sidecar's name, and short enough for the host.
bool storable_long_name(const std::string& long_name, std::string* host) {
  if (long_name.empty() || long_name.find('\0') != std::string::npos ||
      long_name.find(':') != std::string::npos) {
    return false;
  }
  std::string h = server::long_name_to_host(long_name);
  if (h == "." || h == ".." || server::is_hidden_host_name(h) || h.size() > kMaxHostName) {
    return false;
  }
  *host = h;
  return true;
}

// Volume number + entry id (+ name): the entry named, or the file of that
// long name in the directory named.
uint8_t locate(FileServerImpl& s, uint8_t volume, uint32_t id, const std::string& name,
               Location* where) {
  if (volume >= s.config.volumes.size()) return completion::kNoSuchVolume;
  Location loc;
  if (!s.location_of_id(id, &loc) || loc.volume != volume) return completion::kInvalidPath;
  if (!name.empty()) {
    const ListedEntry* e = s.find_by_long_name(loc, name);
    if (e == nullptr) return completion::kInvalidPath;
    loc.parts.push_back(e->host_name);
  }
  *where = loc;
  return 0;
}

uint32_t clamp32(uint64_t n) {
  return static_cast<uint32_t>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
}

// Create over an existing file: the same host file, both forks emptied.
uint8_t replace_file(FileServerImpl& s, const Location& dir, const ListedEntry& existing,
                     const std::string& host, server::SidecarUpdate u, ReplyWriter& reply) {
  const std::string dir_path = s.host_path(dir);
  Location file = dir;
  file.parts.push_back(existing.host_name);
  std::string file_path = s.host_path(file);
  std::string sidecar = server::sidecar_path_for(dir_path, existing.host_name);
  const server::MacData old = server::read_sidecar(sidecar);
  if (old.state == server::SidecarState::kInvalid) return completion::kHostError;
  int fd = open(file_path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return completion::kHostError;
  close(fd);
  u.empty_resource = true;
  if (existing.host_name != host) u.set_real_name = false;
  s.forget_sidecar(sidecar);
  if (server::update_sidecar(sidecar, u, &old) != 0) return completion::kHostError;
  s.cache.touched(dir_path);
  reply.be32(s.entry_id_for(file));
  return 0;
}

// Create of a new file: the host file and its sidecar with every server field.
uint8_t create_new_file(FileServerImpl& s, const Location& dir, const std::string& host,
                        server::SidecarUpdate u, ReplyWriter& reply) {
  const std::string dir_path = s.host_path(dir);
  std::string file_path = dir_path + "/" + host;
  int fd = open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? completion::kNoMoreOrExists : completion::kHostError;
  close(fd);
  std::string sidecar = server::sidecar_path_for(dir_path, host);
  // A sidecar left without its file is taken over, its resource fork emptied.
  u.empty_resource = true;
  // Every fixed-size entry is there from the start, so that setting the
  // attributes later writes in place, also while a fork is still open.
  u.set_fields = true;
  u.fields.flags = server::PrivateFields::kHasCreationDate;
  u.fields.owner = s.identity.user_id;
  u.fields.creation_date = server::packed_date_of(server::packed_from_time(time(nullptr)));
  u.set_dates = true;
  u.dates[0] = u.dates[1] = u.dates[3] = apple_seconds(time(nullptr));
  u.dates[2] = kNoAppleDate;
  s.forget_sidecar(sidecar);
  if (server::update_sidecar(sidecar, u) != 0) {
    unlink(file_path.c_str());
    return completion::kHostError;
  }
  s.cache.added(dir_path, host, false);
  Location file = dir;
  file.parts.push_back(host);
  reply.be32(s.entry_id_for(file));
  return 0;
}

// 02h: creates a file (or replaces one) with its Finder info and long name.
uint8_t create_file(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t volume = in.u8();
  uint32_t dir_id = in.be32();
  uint8_t replace = in.u8();
  uint8_t finder_info[32];
  in.bytes(finder_info, 32);
  std::string long_name = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location dir;
  uint8_t code = locate(s, volume, dir_id, "", &dir);
  if (code != 0) return code;
  EntryView dir_view;
  if (!s.view(dir, &dir_view) || !dir_view.directory) return completion::kInvalidPath;
  std::string host;
  if (!storable_long_name(long_name, &host)) return completion::kInvalidName;
  if (!(s.directory_rights(dir) & rights::kCreate)) return completion::kNoCreateRights;
  server::SidecarUpdate u;
  u.set_finder_info = true;
  std::memcpy(u.finder_info, finder_info, 32);
  u.set_real_name = true;
  u.real_name = long_name;
  u.resource_last = true;
  if (const ListedEntry* existing = s.find_by_long_name(dir, long_name)) {
    if (existing->directory) return completion::kInvalidName;
    if (replace != 1) return completion::kNoMoreOrExists;
    return replace_file(s, dir, *existing, host, u, reply);
  }
  return create_new_file(s, dir, host, u, reply);
}

// 05h: everything the server knows of a file or directory.
uint8_t get_file_info(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t volume = in.u8();
  uint32_t id = in.be32();
  in.skip(2);  // request mask: everything is always given
  std::string name = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location where;
  uint8_t code = locate(s, volume, id, name, &where);
  if (code != 0) return code;
  EntryView v;
  if (!s.view(where, &v)) return completion::kInvalidPath;
  Location parent = where;
  if (!parent.parts.empty()) parent.parts.pop_back();
  const bool mac = v.mac.state == server::SidecarState::kValid;
  reply.be32(s.entry_id_for(where));
  reply.be32(where.parts.empty() ? 0 : s.entry_id_for(parent));
  reply.be16(v.attributes);
  reply.be32(v.directory ? 0 : clamp32(static_cast<uint64_t>(v.st.st_size)));
  reply.be32(v.directory || !mac ? 0 : clamp32(v.mac.resource_length));
  reply.be16(v.creation_date);
  reply.be16(0);
  reply.be16(static_cast<uint16_t>(v.last_update >> 16));
  reply.be16(static_cast<uint16_t>(v.last_update));
  reply.be16(static_cast<uint16_t>(v.archived_at >> 16));
  reply.be16(static_cast<uint16_t>(v.archived_at));
  reply.be16(v.last_access_date);
  if (mac) {
    reply.bytes(v.mac.finder_info, 32);
  } else {
    reply.zeros(32);
  }
  reply.field(v.long_name, 32);
  reply.be32(v.owner);
  reply.field(v.dos_name, 12);
  reply.be16(s.directory_rights(parent));
  reply.zeros(4);
  return 0;
}

// An open fork and its length.
struct OpenedFork {
  std::unique_ptr<OpenFile> file;
  uint64_t length = 0;
};

uint8_t open_data_fork(FileServerImpl& s, const EntryView& v, bool write, OpenedFork* fork) {
  int fd = open(v.host_path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return completion::kHostError;
  fork->file = make_host_file(fd, true, write, s.identity.connection);
  fork->length = static_cast<uint64_t>(v.st.st_size);
  return 0;
}

// A file without a resource fork reads as an empty one.
uint8_t open_resource_fork_for_reading(FileServerImpl& s, const EntryView& v, OpenedFork* fork) {
  const bool has = v.mac.state == server::SidecarState::kValid && v.mac.resource_index >= 0 &&
                   v.mac.resource_length > 0;
  int fd = has ? open(v.sidecar_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (has && fd < 0) return completion::kHostError;
  fork->length = has ? v.mac.resource_length : 0;
  fork->file =
      server::make_resource_fork(fd, false, v.mac.resource_index, has ? v.mac.resource_offset : 0,
                                 fork->length, v.sidecar_path, s.identity.connection);
  return 0;
}

// The resource fork must be the sidecar's last entry so that it grows in
// place; the placeholder of macOS is emptied first.
uint8_t open_resource_fork_for_writing(FileServerImpl& s, const EntryView& v,
                                       const Location& parent, OpenedFork* fork) {
  if (v.mac.state == server::SidecarState::kInvalid) return completion::kHostError;
  server::MacData mac = v.mac;
  const bool last = mac.resource_index >= 0 &&
                    static_cast<size_t>(mac.resource_index) + 1 == mac.entries.size() &&
                    mac.resource_offset + mac.entries[mac.resource_index].length == mac.file_size;
  if (mac.state == server::SidecarState::kAbsent || !last || mac.resource_placeholder) {
    server::SidecarUpdate u;
    u.resource_last = true;
    u.empty_resource = mac.resource_placeholder;
    s.forget_sidecar(v.sidecar_path);
    if (server::update_sidecar(v.sidecar_path, u, &v.mac) != 0) return completion::kHostError;
    s.cache.touched(s.host_path(parent));
    mac = server::read_sidecar(v.sidecar_path);
    if (mac.state != server::SidecarState::kValid || mac.resource_index < 0) {
      return completion::kHostError;
    }
  }
  int fd = open(v.sidecar_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return completion::kHostError;
  fork->length = mac.resource_length;
  fork->file = server::make_resource_fork(fd, true, mac.resource_index, mac.resource_offset,
                                          fork->length, v.sidecar_path, s.identity.connection);
  return 0;
}

// 08h: opens the data or resource fork for reading or writing; the DOS
// handle comes from B400h with the server handle of the reply.
uint8_t open_fork(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t volume = in.u8();
  uint32_t id = in.be32();
  uint8_t fork = in.u8();
  uint8_t access = in.u8();
  std::string name = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  if (fork > 1 || (access != 1 && access != 2)) return completion::kInvalidPath;
  Location where;
  uint8_t code = locate(s, volume, id, name, &where);
  if (code != 0) return code;
  EntryView v;
  if (!s.view(where, &v) || v.directory) return completion::kInvalidPath;
  Location parent = where;
  parent.parts.pop_back();
  uint8_t r = s.directory_rights(parent);
  const bool write = access == 2;
  if (write && !(r & rights::kWrite)) return completion::kNoWriteRights;
  if (!write && !(r & rights::kRead)) return completion::kNoReadRights;
  OpenedFork opened;
  if (fork == 0) {
    code = open_data_fork(s, v, write, &opened);
  } else if (!write) {
    code = open_resource_fork_for_reading(s, v, &opened);
  } else {
    code = open_resource_fork_for_writing(s, v, parent, &opened);
  }
  if (code != 0) return code;
  uint8_t handle[6];
  s.hold_fork(fork, access, std::move(opened.file), handle);
  reply.be32(s.entry_id_for(where));
  reply.be32(clamp32(opened.length));
  reply.bytes(handle, 6);
  return 0;
}

// 0Ch: the entry id of a path.
uint8_t get_entry_id(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t handle = in.u8();
  std::string path = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location where;
  uint8_t code = s.resolve_entry(handle, path, &where);
  if (code != 0) return code;
  reply.be32(s.entry_id_for(where));
  return 0;
}

}  // namespace

uint8_t mac_service(FileServerImpl& s, uint8_t subfunction, RequestReader& in, ReplyWriter& reply) {
  switch (subfunction) {
    case 0x02:
      return create_file(s, in, reply);
    case 0x05:
      return get_file_info(s, in, reply);
    case 0x08:
      return open_fork(s, in, reply);
    case 0x0C:
      return get_entry_id(s, in, reply);
    default:
      return completion::kUnknownRequest;
  }
}

}  // namespace kestrix
