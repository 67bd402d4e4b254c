// Function 23h: Macintosh file services (create, information, open a fork,
// entry ids).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/base/ascii.h"
#include "platform/base/host_time.h"
#include "platform/base/mac_roman.h"
#include "platform/base/packed_time.h"
#include "platform/handles/host_file.h"
#include "platform/handles/write_notice.h"
#include "platform/macstore/fork_file.h"
#include "platform/macstore/resource_stream.h"
#include "platform/macstore/temporary_names.h"
#include "platform/server/namespace/private_names.h"
#include "platform/server/requests/handlers.h"
#include "platform/server/server_impl.h"

namespace kestrix {

using server::ListedEntry;
using server::ReplyWriter;
using server::RequestReader;

namespace {

constexpr size_t kMaxHostName = 255;
// The longest host path the host path request gives (its reply's room).
constexpr size_t kMaxHostPath = 4096;

// The process's file mode creation mask (asked once: nothing here changes it).
mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

// A long name that can be a host name: not empty, no NUL, no ":" (a Macintosh
// name never holds one; "/" is stored as ":"), not "." or "..", not a
// sidecar's name, and short enough for the host. private_use: in the form
// of a volume whose share keeps Samba's private-use characters.
bool storable_long_name(const std::string& long_name, bool private_use, std::string* host) {
  if (long_name.empty() || long_name.find('\0') != std::string::npos ||
      long_name.find(':') != std::string::npos) {
    return false;
  }
  std::string h = server::long_name_to_host(long_name);
  if (private_use) h = server::private_use_host_name(h);
  if (h == "." || h == ".." || server::is_hidden_host_name(h) || h.size() > kMaxHostName) {
    return false;
  }
  *host = h;
  return true;
}

// A host name given as it stands (UTF-8): one name of a directory that the
// server can show and that keeps no sidecar's place.
bool storable_host_name(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostName || host == "." || host == ".." ||
      host.find('\0') != std::string::npos || host.find('/') != std::string::npos ||
      server::is_hidden_host_name(host)) {
    return false;
  }
  return server::is_valid_utf8(host);
}

// Volume number + entry id (+ name): the entry named, or the file of that
// long name in the directory named.
uint8_t locate(FileServerImpl& s, uint8_t volume, uint32_t id, const std::string& name,
               Location* where) {
  if (volume >= s.config.volumes.size()) return completion::kNoSuchVolume;
  Location loc;
  if (!s.entry_ids.location_of(id, &loc) || loc.volume != volume) return completion::kInvalidPath;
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

// The Macintosh data of a file made by create: its Finder info and the
// dates of a new file, the archive-needed bit and the creation time in
// DOSATTRIB, the owner in the server's fields.
uint8_t store_new_mac_data(FileServerImpl& s, const EntryView& v, const uint8_t finder_info[32],
                           bool afp_info) {
  server::MacPaths paths = s.mac_paths(v);
  paths.afp_info_for_new = paths.afp_info_for_new || afp_info;
  const bool sidecar_only = paths.form == server::StorageForm::kSidecarOnly;
  const time_t now = time(nullptr);
  server::FileDates dates;
  dates.created = dates.modified = dates.accessed = apple_seconds(now);
  server::MacPaths::Through through{v.mac(), true};
  if (sidecar_only) {
    // A "._" file with every entry from the start: the writes below go in place.
    s.records.forget(v.host_path);
    server::ResourceTarget target;
    if (server::open_resource_for_writing(paths, v.mac(), true, &target, nullptr) != 0) {
      return completion::kHostError;
    }
    close(target.fd);
    through.record = server::read_mac_record(paths.path, paths.sidecar_path, paths.form, true);
  }
  // The attributes written keep the record true, so that it need not be read again.
  paths.through = &through;
  if (server::store_finder_info(paths, through.record, finder_info, dates) != 0) {
    s.records.forget(v.host_path);
    return completion::kHostError;
  }
  if (!through.exact) {
    through.record =
        server::read_mac_record(paths.path, paths.sidecar_path, paths.form, sidecar_only);
    through.exact = true;
  }
  const server::MacRecord r = through.record;
  server::DosAttrib dos;
  dos.has_attributes = true;
  dos.attributes = kArchiveNeeded;
  dos.has_create_time = true;
  dos.create_time = server::nttime_from_unix(now);
  server::ServerFields fields;
  fields.owner = s.identity.user_id;
  if (!sidecar_only && s.staged_at(v.where) != nullptr) {
    // The file is put in place only once its information is set, which
    // writes these again: until then they are kept in the record alone.
    server::take_attribute(&through.record, server::kDosAttribAttribute,
                           server::encode_dos_attrib(dos));
    server::take_attribute(&through.record, server::kServerFieldsAttribute,
                           server::encode_server_fields(fields));
    s.records.wrote(v.host_path, through);
    return 0;
  }
  const int stored = server::store_server_state(paths, r, dos, fields, false);
  if (stored != 0 || sidecar_only) through.exact = false;
  s.records.wrote(v.host_path, through);
  if (stored != 0) return completion::kHostError;
  return 0;
}

// A file made anew, or to replace old: written under a temporary name in
// its directory, to take the host name it is created with (the long name it
// is given, in another letter case or Unicode form than the old one's too)
// once it is complete; until then the old file stays as it is.
uint8_t stage_file(FileServerImpl& s, const Location& dir, const std::string& host,
                   const EntryView* old, const uint8_t finder_info[32], ReplyWriter& reply) {
  const std::string dir_path = s.host_path(dir);
  const mode_t mode = old != nullptr ? (old->st.st_mode & 07777) : 0666;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = server::temporary_name("kxnew");
    fd = open((dir_path + "/" + temp).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              mode);
    if (fd < 0 && errno != EEXIST) return completion::kHostError;
  }
  if (fd < 0) return completion::kHostError;
  // The old file's rights, whatever the umask.
  if (old != nullptr && (mode & process_umask()) != 0) fchmod(fd, mode);
  // A file just made has no Macintosh data yet: its record is known without
  // a read, and it was born as it was last changed.
  struct stat made {};
  if (fstat(fd, &made) == 0) {
    s.records.keep(dir_path + "/" + temp,
                   KnownRecord{.data_st = made,
                               .record = std::make_shared<server::MacRecord>(),
                               .has_birth = true,
                               .birth = made.st_mtim.tv_sec,
                               .staged = true,
                               .data_current = true,
                               .sidecar_current = true});
  }
  s.cache.touched(dir_path);
  FileServerImpl::StagedFile staged;
  staged.file = dir;
  staged.file.parts.push_back(host);
  staged.dir_path = dir_path;
  staged.replaced_host = old != nullptr ? old->host_name : "";
  staged.entry = server::ListedEntry{
      host, old != nullptr ? old->dos_name : s.dos_name_for_new(dir, host), false, false};
  staged.temp_name = temp;
  staged.dos_key = ascii::upper(staged.entry.dos_name());
  staged.long_key = server::long_name_key(host);
  staged.fd = share_fd(fd);
  if (old != nullptr && old->mac().sidecar_state == server::PieceState::kValid) {
    staged.old_sidecar_bytes = old->mac().sidecar_bytes;
    staged.old_sidecar_st = old->mac().sidecar_st;
  }
  s.staging.add(staged);
  EntryView v;
  // The old file's Finder info form goes on with the new one.
  const bool afp_info = old != nullptr && old->mac().afp_info_state == server::PieceState::kValid &&
                        old->mac().metadata_state != server::PieceState::kValid;
  uint8_t code = s.view(staged.file, &v) ? store_new_mac_data(s, v, finder_info, afp_info)
                                         : completion::kHostError;
  if (code != 0) {
    s.discard_incomplete();
    return code;
  }
  reply.be32(s.entry_ids.id_for(staged.file));
  return 0;
}

// 02h: creates a file (or replaces one) with its Finder info and long name
// (Mac Roman); 11h: the same with the file's host name (UTF-8) as the name,
// which it takes as it stands.
uint8_t create_file(FileServerImpl& s, RequestReader& in, ReplyWriter& reply, bool by_host_name) {
  uint8_t volume = in.u8();
  uint32_t dir_id = in.be32();
  uint8_t replace = in.u8();
  uint8_t finder_info[32];
  in.bytes(finder_info, 32);
  std::string name = in.name();
  if (!in.ok()) return completion::kInvalidPath;
  Location dir;
  uint8_t code = locate(s, volume, dir_id, "", &dir);
  if (code != 0) return code;
  if (s.listing(dir, &code) == nullptr) return code;  // a directory, as last seen
  std::string host = name;
  if (by_host_name ? !storable_host_name(host)
                   : !storable_long_name(name, s.private_names_volume(dir.volume), &host)) {
    return completion::kInvalidName;
  }
  if (!(s.directory_rights(dir) & rights::kCreate)) return completion::kNoCreateRights;
  // A file made before and never finished is given up; one finished but not
  // in place yet under this name is put in place first, to be replaced.
  s.discard_incomplete();
  const auto staged =
      by_host_name ? s.staged_by_host_name(dir, host) : s.staged_by_long_name(dir, name);
  if (staged != nullptr && s.commit_staged() != 0) return completion::kHostError;
  const ListedEntry* existing =
      by_host_name ? s.find_by_host_name(dir, host) : s.find_by_long_name(dir, name);
  if (existing == nullptr) return stage_file(s, dir, host, nullptr, finder_info, reply);
  if (existing->directory) return completion::kInvalidName;
  if (replace != 1) return completion::kNoMoreOrExists;
  // A file of this very long name keeps its host name exactly as the
  // client made it (its form of the characters Windows refuses, its Unicode
  // form): Samba matches names byte for byte. Another letter case is another
  // name: the file takes the one it is created with.
  std::string existing_long;
  std::string wanted_long = name;
  if ((!by_host_name || server::host_to_long_name(host, &wanted_long)) &&
      server::host_to_long_name(existing->host_name, &existing_long) &&
      existing_long == wanted_long) {
    host = existing->host_name;
  }
  Location file = dir;
  file.parts.push_back(existing->host_name);
  EntryView old;
  if (!s.view(file, &old) || old.unreadable) return completion::kHostError;
  // A damaged blob is never written over, nor removed: nothing is touched.
  if (old.mac().damaged()) return completion::kHostError;
  return stage_file(s, dir, host, &old, finder_info, reply);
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
  code = s.view_code(where, &v);
  if (code != 0) return code;
  // A file whose Macintosh data cannot be read is not a file without any.
  if (v.unreadable) return completion::kHostError;
  Location parent = where;
  if (!parent.parts.empty()) parent.parts.pop_back();
  reply.be32(s.entry_ids.id_for(where));
  reply.be32(where.parts.empty() ? 0 : s.entry_ids.id_for(parent));
  reply.be16(v.attributes);
  reply.be32(v.directory ? 0 : clamp32(static_cast<uint64_t>(v.st.st_size)));
  reply.be32(v.directory ? 0 : clamp32(v.resource_length));
  reply.be16(v.creation_date);
  reply.be16(0);
  reply.be16(static_cast<uint16_t>(v.last_update >> 16));
  reply.be16(static_cast<uint16_t>(v.last_update));
  reply.be16(static_cast<uint16_t>(v.archived_at >> 16));
  reply.be16(static_cast<uint16_t>(v.archived_at));
  reply.be16(v.last_access_date);
  reply.bytes(v.finder_info, 32);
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
  // A file made anew is written through the descriptor it was made with.
  if (SharedFdRef made = write ? s.lend_staged_fd(v.where) : nullptr) {
    fork->length = static_cast<uint64_t>(v.st.st_size);
    fork->file = make_host_file(std::move(made), true, true, s.identity.connection);
    return 0;
  }
  int fd = open(v.host_path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return completion::kHostError;
  fork->length = static_cast<uint64_t>(v.st.st_size);
  if (!write) {
    // The length of the file opened, whatever happened to it since the look
    // this request took (the file in hand): its bytes are read whole.
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
      close(fd);
      return completion::kHostError;
    }
    if (opened.st_ino != v.st.st_ino || opened.st_size != v.st.st_size ||
        !same_time(opened.st_mtim, v.st.st_mtim) || !same_time(opened.st_ctim, v.st.st_ctim)) {
      s.records.forget(v.host_path);  // changed beside the server: looked at again next time
    }
    fork->length = static_cast<uint64_t>(opened.st_size);
  }
  fork->file = make_host_file(fd, true, write, s.identity.connection);
  return 0;
}

// After a write of a resource stream: a file made anew keeps its record
// as written, any other file's is read again.
server::StreamWritten stream_written(FileServerImpl& s, const std::string& path) {
  return [&s, path](const std::vector<uint8_t>& value) {
    if (KnownRecord* k = s.records.staged(path)) {
      server::take_attribute(&k->edit(), server::kResourceStreamAttribute, value);
    } else {
      s.records.forget(path);
    }
  };
}

// A file without a resource fork reads as an empty one.
uint8_t open_resource_fork_for_reading(FileServerImpl& s, const EntryView& v, OpenedFork* fork) {
  if (v.resource_in_stream) {
    fork->length = v.resource_length;
    fork->file = server::make_stream_resource_fork(v.mac().resource_stream, false, s.mac_paths(v),
                                                   nullptr, s.identity.connection);
    return 0;
  }
  if (s.sidecar_image_to_disk(v.where) != 0) return completion::kHostError;
  const bool has = v.mac().has_resource_entry() && v.resource_length > 0;
  // The "._" file the record was read from, while the file is in hand.
  int fd = has ? s.records.take_hand_sidecar(v.host_path) : -1;
  if (has && fd < 0) fd = open(v.sidecar_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (has && fd < 0) return completion::kHostError;
  fork->length = has ? v.resource_length : 0;
  fork->file = server::make_resource_fork(fd, false, v.mac().sidecar.resource_index,
                                          has ? v.mac().sidecar.resource_offset : 0, fork->length,
                                          s.mac_paths(v), s.identity.connection);
  return 0;
}

// The "._" file is made ready first (Samba's layout, the resource fork last
// so that it grows in place; the placeholder of macOS emptied).
uint8_t open_resource_fork_for_writing(FileServerImpl& s, const EntryView& v,
                                       const Location& parent, OpenedFork* fork) {
  const server::MacPaths paths = s.mac_paths(v);
  if (paths.resource_stream) {
    // The stream's fork as it is (a "._" file's fork stays where it is:
    // the stream is the one the share serves).
    if (v.mac().resource_stream_state != server::PieceState::kAbsent &&
        v.mac().resource_stream_state != server::PieceState::kValid) {
      return completion::kHostError;
    }
    fork->length = v.mac().resource_stream != nullptr ? v.mac().resource_stream->size() : 0;
    fork->file =
        server::make_stream_resource_fork(v.mac().resource_stream, true, paths,
                                          stream_written(s, v.host_path), s.identity.connection);
    return 0;
  }
  server::ResourceTarget target;
  bool directory_changed = false;
  FileServerImpl::StagedFile* staged_file = s.staged_at(v.where);
  if (staged_file != nullptr && staged_file->sidecar_image != nullptr) {
    // Another fork on the image (wherever its bytes are): both write the
    // same bytes.
    fork->length = v.resource_length;
    fork->file = server::make_image_resource_fork(staged_file->sidecar_image, v.resource_length,
                                                  paths, s.identity.connection);
    return 0;
  }
  // A file made anew keeps its record, and its "._" file is an image first.
  KnownRecord* known = s.records.staged(v.host_path);
  const bool staged = staged_file != nullptr && known != nullptr &&
                      v.mac().sidecar_state == server::PieceState::kAbsent &&
                      paths.form == server::StorageForm::kExtendedAttributes;
  if (staged) {
    // In Samba's layout, the fork empty.
    staged_file->sidecar_image =
        std::make_shared<server::SidecarImage>(paths.sidecar_path, server::samba_sidecar_head(0));
    KnownRecord& k = *known;
    server::MacRecord& r = k.edit();
    r.sidecar_state = server::PieceState::kValid;
    r.sidecar = server::new_samba_sidecar();
    k.sidecar_there = true;
    k.sidecar_current = false;
    fork->length = 0;
    fork->file = server::make_image_resource_fork(staged_file->sidecar_image, 0, paths,
                                                  s.identity.connection);
    return 0;
  }
  s.records.forget(v.host_path);
  if (server::open_resource_for_writing(paths, v.mac(), false, &target, &directory_changed) != 0) {
    s.records.forget(v.host_path);
    return completion::kHostError;
  }
  if (directory_changed) s.cache.touched(s.host_path(parent));
  fork->length = target.length;
  fork->file = server::make_resource_fork(target.fd, true, target.entry_index, target.offset,
                                          target.length, paths, s.identity.connection);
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
  code = s.view_code(where, &v);
  if (code != 0) return code;
  if (v.directory) return completion::kInvalidPath;
  if (v.unreadable) return completion::kHostError;
  Location parent = where;
  parent.parts.pop_back();
  uint8_t r = s.directory_rights(parent);
  const bool write = access == 2;
  if (write && !(r & rights::kWrite)) return completion::kNoWriteRights;
  if (!write && !(r & rights::kRead)) return completion::kNoReadRights;
  if (write) {
    s.records.put_down_hand();  // the fork may be written any time after
    // A file made anew's "._" file is looked at again from now on; its data
    // file only once it is written (below).
    if (fork == 1) s.staged_fork_opened(v.host_path, true);
  }
  OpenedFork opened;
  if (fork == 0) {
    code = open_data_fork(s, v, write, &opened);
  } else if (!write) {
    code = open_resource_fork_for_reading(s, v, &opened);
  } else {
    code = open_resource_fork_for_writing(s, v, parent, &opened);
  }
  if (code != 0) return code;
  if (write && fork == 0 && s.records.staged(v.host_path) != nullptr) {
    FileServerImpl* server = &s;
    opened.file = notice_first_write(std::move(opened.file), [server, path = v.host_path] {
      server->staged_fork_opened(path, false);
    });
  }
  uint8_t handle[6];
  opened.file->before_commit = s.commit_hook();
  s.held_forks.hold(fork, access, std::move(opened.file), handle);
  reply.be32(s.entry_ids.id_for(where));
  reply.be32(clamp32(opened.length));
  reply.bytes(handle, 6);
  return 0;
}

// 10h: the host path of a file or directory from its volume's root, and
// whether the long name it shows stands for its host name exactly (else
// that long name is its DOS name, or another form of the name).
uint8_t get_host_path(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  uint8_t volume = in.u8();
  uint32_t id = in.be32();
  if (!in.ok()) return completion::kInvalidPath;
  Location where;
  uint8_t code = locate(s, volume, id, "", &where);
  if (code != 0) return code;
  EntryView v;
  code = s.view_code(where, &v);
  if (code != 0) return code;
  std::string path;
  for (const std::string& part : where.parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  if (path.size() > kMaxHostPath) return completion::kInvalidPath;
  const bool whole = !where.parts.empty() && server::long_name_to_host(v.long_name) == v.host_name;
  reply.u8(whole ? 0x01 : 0x00);
  reply.be16(static_cast<uint16_t>(path.size()));
  reply.bytes(path.data(), path.size());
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
  reply.be32(s.entry_ids.id_for(where));
  return 0;
}

}  // namespace

uint8_t mac_service(FileServerImpl& s, uint8_t subfunction, RequestReader& in, ReplyWriter& reply) {
  switch (subfunction) {
    case 0x02:
      return create_file(s, in, reply, false);
    case 0x05:
      return get_file_info(s, in, reply);
    case 0x08:
      return open_fork(s, in, reply);
    case 0x0C:
      return get_entry_id(s, in, reply);
    case 0x10:
      return get_host_path(s, in, reply);
    case 0x11:
      return create_file(s, in, reply, true);
    default:
      return completion::kUnknownRequest;
  }
}

}  // namespace kestrix
