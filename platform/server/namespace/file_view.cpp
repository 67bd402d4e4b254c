// The server's view of a file or directory: its names, its Macintosh data
// and the server fields as the rules give them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>
#include <optional>

#include "platform/base/host_status.h"
#include "platform/base/host_time.h"
#include "platform/base/mac_roman.h"
#include "platform/base/packed_time.h"
#include "platform/macstore/resource_stream.h"
#include "platform/server/server_impl.h"

namespace kestrix {

namespace {

// The creation time the file system keeps (statx's birth time), else the
// modification time.
time_t host_creation_time(const std::string& path, const struct stat& st) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    return static_cast<time_t>(sx.stx_btime.tv_sec);
  }
  return st.st_mtim.tv_sec;
}

struct timespec timespec_of(const struct statx_timestamp& t) {
  return {.tv_sec = t.tv_sec, .tv_nsec = t.tv_nsec};
}

// lstat (stat where follow; fstat where the file is open, fd), in the same
// look the birth time where the file system keeps one (*birth, else left as
// it is): 0, or -1 with errno.
int look_with_birth(const std::string& path, int fd, bool follow, struct stat* st,
                    std::optional<time_t>* birth) {
  struct statx sx {};
  const int looked = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                             : statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
                                     STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (looked != 0) return -1;
  *st = {};
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st->st_atim = timespec_of(sx.stx_atime);
  st->st_mtim = timespec_of(sx.stx_mtime);
  st->st_ctim = timespec_of(sx.stx_ctime);
  if (sx.stx_mask & STATX_BTIME) *birth = static_cast<time_t>(sx.stx_btime.tv_sec);
  return 0;
}

// Has a fork changed since the server last set the attributes? From the
// stamp kept then: the data fork's time and length, the resource fork's
// length and (where kept) the "._" file's time.
bool forks_changed(const EntryView& v) {
  if (const server::ServerFields* f = v.mac().server_fields()) {
    if (f->flags & server::ServerFields::kForkWritten) return true;
    const int64_t sidecar_ns = v.mac().sidecar_state == server::PieceState::kAbsent
                                   ? 0
                                   : nanoseconds_of(v.mac().sidecar_st.st_mtim);
    return nanoseconds_of(v.st.st_mtim) != f->data_mtime_ns ||
           static_cast<uint64_t>(v.st.st_size) != f->data_length ||
           v.resource_length != f->resource_length ||
           (f->sidecar_mtime_ns != server::ServerFields::kNotKept &&
            f->sidecar_mtime_ns != sidecar_ns);
  }
  const server::LegacyFields* legacy = v.mac().legacy_fields();
  return (legacy->flags & server::LegacyFields::kForkWritten) ||
         nanoseconds_of(v.st.st_mtim) != legacy->data_mtime_ns ||
         static_cast<uint32_t>(v.st.st_size) != legacy->data_length ||
         static_cast<uint32_t>(v.resource_length) != legacy->resource_length;
}

// The "._" file of a file made anew, looked at after its resource fork was
// opened for writing: the fork grows at its end, and its length with it.
// false when it is not as the server made it.
bool staged_sidecar_looked_at(KnownRecord* k, const std::string& sidecar_path,
                              const server::SidecarImage* image) {
  struct stat now {};
  bool there = true;
  if (image != nullptr && image->in_memory()) {
    // Not on the disk yet: as long as the image, and as old as the "._"
    // file it was found the same as (if it was).
    now.st_mode = S_IFREG | 0644;
    now.st_size = static_cast<off_t>(image->bytes.size());
    if (image->same_as_old) now.st_mtim = image->old_st.st_mtim;
  } else {
    there = lstat(sidecar_path.c_str(), &now) == 0;
  }
  if (there != k->sidecar_there || (!there && errno != ENOENT)) return false;
  if (there) {
    if (!S_ISREG(now.st_mode)) return false;
    server::MacRecord& r = k->edit();
    server::follow_resource_to_size(&r.sidecar, static_cast<uint64_t>(now.st_size));
    r.sidecar_st = now;
    k->sidecar_st = now;
  }
  return true;
}

bool attributes_set_by_server(const server::MacRecord& mac) {
  if (const server::ServerFields* f = mac.server_fields()) {
    return (f->flags & server::ServerFields::kAttributesSet) != 0;
  }
  const server::LegacyFields* legacy = mac.legacy_fields();
  return legacy != nullptr && (legacy->flags & server::LegacyFields::kAttributesSet) != 0;
}

// The server fields a view gives: owner, extended attributes, archive date.
void take_server_fields(EntryView* v) {
  if (const server::ServerFields* f = v->mac().server_fields()) {
    v->owner = f->owner;
    v->extended_attributes = f->extended_attributes;
    v->archived_at = f->archived_at;
  } else if (const server::LegacyFields* legacy = v->mac().legacy_fields()) {
    v->owner = legacy->owner;
    v->extended_attributes = legacy->extended_attributes;
    v->archived_at = legacy->archived_at;
  }
}

// A file's attributes with the archive-needed bit as the rule gives it: set
// when DOSATTRIB has it (Samba sets it at every write), when the server never
// set the attributes, and when a fork changed since it last did.
uint8_t file_attributes(const EntryView& v) {
  uint32_t stored = 0;
  v.mac().stored_attributes(&stored);
  const bool needed =
      (stored & kArchiveNeeded) != 0 || !attributes_set_by_server(v.mac()) || forks_changed(v);
  return static_cast<uint8_t>((stored & 0xFF) | (needed ? kArchiveNeeded : 0));
}

}  // namespace

server::MacPaths FileServerImpl::mac_paths(const EntryView& v) const {
  const std::string& volume = config.volumes[static_cast<size_t>(v.where.volume)].first;
  server::MacPaths paths{v.host_path, v.sidecar_path, storage_form(v.where.volume),
                         config.metadata_stream.count(volume) != 0};
  paths.resource_stream = resource_stream_volume(v.where.volume);
  if (const StagedFile* staged = staged_at(v.where)) {
    paths.made_anew = true;
    paths.fd = staged->fd;
  }
  return paths;
}

bool FileServerImpl::resource_stream_volume(int volume) const {
  return storage_form(volume) == server::StorageForm::kExtendedAttributes &&
         config.resource_stream.count(config.volumes[static_cast<size_t>(volume)].first) != 0;
}

bool FileServerImpl::private_names_volume(int volume) const {
  return config.private_names.count(config.volumes[static_cast<size_t>(volume)].first) != 0;
}

bool FileServerImpl::view(const Location& loc, EntryView* out) {
  return view_code(loc, out) == completion::kSuccess;
}

uint8_t FileServerImpl::view_code(const Location& loc, EntryView* out) {
  // A file made anew is its temporary file until it is in place.
  const StagedFile* staged_file = staged_at(loc);
  const ViewInHand& kept = view_in_hand;
  if (staged_file == nullptr && kept.kept && kept.view.where.volume == loc.volume &&
      kept.view.where.parts == loc.parts && records.in_hand(kept.view.host_path) &&
      records.hand().at == kept.hand_at && cache.changes() == kept.listings_at) {
    *out = kept.view;
    return completion::kSuccess;
  }
  EntryView v;
  v.where = loc;
  v.host_path = staged_file != nullptr ? staged_file->dir_path + "/" + staged_file->temp_name
                                       : host_path(loc);
  // A file made anew changes only through this server: its record is as
  // the server's writes left it, and its files are looked at only once a
  // fork of theirs was opened for writing (it may be written any time after).
  KnownRecord* own = staged_file != nullptr ? records.staged(v.host_path) : nullptr;
  // The volume's own directory may be reached through a link; nothing below it is.
  int got = 0;
  std::optional<time_t> birth;  // from the look taken here, if one is
  if (own != nullptr && own->data_current) {
    v.st = own->data_st;
  } else if (own == nullptr && !loc.parts.empty() && records.in_hand(v.host_path)) {
    v.st = records.hand().data_st;
  } else {
    // A file made anew through the descriptor the server holds.
    const int fd = own != nullptr && staged_file->fd != nullptr ? staged_file->fd->get() : -1;
    got = look_with_birth(v.host_path, fd, loc.parts.empty(), &v.st, &birth);
    if (got == 0 && own != nullptr) own->data_st = v.st;
  }
  // Gone, or there but not to be looked at (which is no answer that it is gone).
  if (got != 0)
    return errno == ENOENT || errno == ENOTDIR ? completion::kInvalidPath : completion::kHostError;
  if (loc.parts.empty()) {
    v.directory = true;
    v.dos_name = config.volumes[static_cast<size_t>(loc.volume)].first;
    v.long_name = v.dos_name;
  } else {
    // The view's own location, its last name taken off for the while, is the
    // parent's for both the listing's lookup and the "._" path (no copy).
    Location& parent = v.where;
    std::string last = std::move(parent.parts.back());
    parent.parts.pop_back();
    uint8_t code = completion::kInvalidPath;
    const server::ListedEntry* e =
        staged_file != nullptr
            ? &staged_file->entry
            : find_in_listing(
                  parent, [&](const server::Listing& l) { return l.find_host(last); }, &code);
    if (e != nullptr) {
      v.host_name = e->host_name;
      v.dos_name = e->dos_name();
      v.directory = e->directory;
      v.sidecar_path = server::sidecar_path_for(
          dir_host_path(parent), staged_file != nullptr ? staged_file->temp_name : e->host_name);
      v.long_name = server::shown_long_name(*e);
    }
    parent.parts.push_back(std::move(last));
    if (e == nullptr) return code != 0 ? code : completion::kInvalidPath;
  }
  if (!v.directory && !S_ISREG(v.st.st_mode)) return completion::kInvalidPath;
  if (v.directory && !S_ISDIR(v.st.st_mode)) return completion::kInvalidPath;

  v.last_update = packed_times.of(v.st.st_mtim.tv_sec);
  v.last_access_date = server::packed_date_of(packed_times.of(v.st.st_atim.tv_sec));
  if (v.directory) {
    v.attributes = 0x10;
    v.creation_time = birth ? *birth : host_creation_time(v.host_path, v.st);
    v.creation_date = server::packed_date_of(v.last_update);
    *out = std::move(v);
    return completion::kSuccess;
  }
  const server::SidecarImage* image =
      staged_file != nullptr ? staged_file->sidecar_image.get() : nullptr;
  if (own != nullptr && !own->sidecar_current &&
      !staged_sidecar_looked_at(own, v.sidecar_path, image)) {
    records.forget(v.host_path);  // read whole, as any other file's
    own = nullptr;
  }
  // A record read from the disk reads the "._" file there.
  if (own == nullptr && image != nullptr && sidecar_image_to_disk(loc) != 0) {
    return completion::kHostError;
  }
  v.record = own != nullptr
                 ? own->record
                 : records.record(v.host_path, v.sidecar_path, storage_form(loc.volume), v.st);
  v.unreadable = v.mac().unreadable();
  v.mac().finder_info(v.finder_info);
  v.resource_in_stream = server::resource_in_stream(v.mac(), resource_stream_volume(loc.volume));
  v.resource_length =
      v.resource_in_stream ? v.mac().resource_stream->size() : v.mac().resource_length();
  time_t created = 0;
  if (!v.mac().creation_time(&created)) {
    // The file system's birth time, asked once while the record is kept.
    KnownRecord* known = records.known(v.host_path);
    if (known != nullptr && known->has_birth) {
      created = known->birth;
    } else {
      created = birth ? *birth : host_creation_time(v.host_path, v.st);
      if (known != nullptr) {
        known->birth = created;
        known->has_birth = true;
      }
    }
  }
  v.creation_time = created;
  v.creation_date = server::packed_date_of(packed_times.of(created));
  take_server_fields(&v);
  v.attributes = file_attributes(v);
  if (staged_file == nullptr && records.in_hand(v.host_path)) {
    view_in_hand = ViewInHand{true, v, records.hand().at, cache.changes()};
  }
  *out = std::move(v);
  return completion::kSuccess;
}

}  // namespace kestrix
