// Volumes on host directories: paths resolved name by name against the DOS
// names of the entries, rights and free space.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/base/host_time.h"
#include "platform/base/mac_roman.h"
#include "platform/base/packed_time.h"
#include "platform/server/namespace/dos_names.h"
#include "platform/server/server_impl.h"

namespace kestrix {

using server::ListedEntry;
using server::Listing;

FileServerImpl::FileServerImpl(const ServerConfig& c, const ServerIdentity& i)
    : config(c), identity(i) {
  for (const auto& [name, root] : config.volumes) {
    storage_forms.push_back(config.sidecar_only.count(name) != 0
                                ? server::StorageForm::kSidecarOnly
                                : server::probe_storage_form(root));
  }
}

int FileServerImpl::volume_index(std::string_view name) const {
  for (size_t i = 0; i < config.volumes.size(); ++i) {
    if (ascii::equal_ignoring_case(config.volumes[i].first, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string FileServerImpl::host_path(const Location& loc) const {
  const std::string& root = config.volumes[static_cast<size_t>(loc.volume)].second;
  size_t length = root.size();
  for (const std::string& part : loc.parts) length += 1 + part.size();
  std::string path;
  path.reserve(length);
  path += root;
  for (const std::string& part : loc.parts) {
    path += '/';
    path += part;
  }
  return path;
}

const std::string& FileServerImpl::dir_host_path(const Location& dir) const {
  if (const std::string* kept = dir_paths.find(dir)) return *kept;
  return dir_paths.keep(dir, host_path(dir));
}

void FileServerImpl::split_names(std::string_view text, std::vector<std::string>* names) {
  size_t count = 1;
  for (char c : text) count += c == '/' || c == '\\';
  names->clear();
  names->reserve(count);
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      names->emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

uint8_t FileServerImpl::split_request_path(uint8_t handle, const std::string& path, Location* base,
                                           std::vector<std::string>* names) const {
  if (path.find('\0') != std::string::npos) return completion::kInvalidPath;
  size_t colon = path.find(':');
  std::string_view rest = path;
  if (colon != std::string::npos) {
    std::string_view volume = rest.substr(0, colon);
    size_t slash = volume.find_last_of("/\\");
    if (slash != std::string::npos) {
      if (!ascii::equal_ignoring_case(volume.substr(0, slash), config.name)) {
        return completion::kInvalidPath;
      }
      volume = volume.substr(slash + 1);
    }
    int index = volume_index(volume);
    if (index < 0) return completion::kNoSuchVolume;
    base->volume = index;
    base->parts.clear();
    rest = rest.substr(colon + 1);
  } else {
    if (!handles.allocated(handle)) return completion::kBadDirectoryHandle;
    *base = handles.directory(handle);
  }
  split_names(rest, names);
  return completion::kSuccess;
}

namespace {

// One step of a walk: "." and empty names stay, ".." climbs (the root stays
// the root). False for a name to look up.
bool step_in_place(Location* loc, const std::string& name) {
  if (name.empty() || name == ".") return true;
  if (name != "..") return false;
  if (!loc->parts.empty()) loc->parts.pop_back();
  return true;
}

}  // namespace

bool FileServerImpl::walk_known(Location* loc, const std::vector<std::string>& names, size_t count,
                                std::string* reached_path) {
  std::string& path = *reached_path;  // kept as the walk goes down
  path = host_path(*loc);
  loc->parts.reserve(loc->parts.size() + count);
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    const std::string& name = names[i];
    if (step_in_place(loc, name)) {
      path = host_path(*loc);
      continue;
    }
    Listing* l = cache.known(path);
    const ListedEntry* e = l != nullptr ? l->find_dos(name) : nullptr;
    if (e == nullptr || !e->directory) return false;
    loc->parts.push_back(e->host_name);
    path += '/';
    path += e->host_name;
  }
  // The one look of this request at the directory reached: it is there.
  const struct stat* st = cache.status(path);
  return st != nullptr && S_ISDIR(st->st_mode);
}

uint8_t FileServerImpl::walk(Location* loc, const std::vector<std::string>& names, size_t count) {
  // The directories above the last one are taken as last listed; a name
  // missing there, or a last directory that is gone, walks again looking at
  // each directory on the way.
  // The listings that led a walk through the cache somewhere lead there
  // again while none of them changed: the walk is taken as kept, and the
  // directory reached looked at as walk_known does.
  const uint64_t state = cache.changes();
  if (const RecentWalks::Walk* kept = walks.find(state, *loc, names, count)) {
    const struct stat* st = cache.status(kept->reached_path);
    if (st != nullptr && S_ISDIR(st->st_mode)) {
      *loc = kept->reached;
      return completion::kSuccess;
    }
  } else {
    Location known = *loc;
    std::string path;
    if (walk_known(&known, names, count, &path)) {
      if (cache.changes() == state) walks.keep(state, *loc, names, count, known, std::move(path));
      *loc = std::move(known);
      return completion::kSuccess;
    }
  }
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    const std::string& name = names[i];
    if (step_in_place(loc, name)) continue;
    uint8_t code = 0;
    cache.look_again(host_path(*loc));
    Listing* l = listing(*loc, &code);
    if (l == nullptr) return code;
    const ListedEntry* e = l->find_dos(name);
    if (e == nullptr || !e->directory) return completion::kInvalidPath;
    loc->parts.push_back(e->host_name);
  }
  return completion::kSuccess;
}

uint8_t FileServerImpl::resolve_directory(uint8_t handle, const std::string& path, Location* dir) {
  Location base;
  std::vector<std::string> names;
  uint8_t code = split_request_path(handle, path, &base, &names);
  if (code != 0) return code;
  code = walk(&base, names, names.size());
  if (code != 0) return code;
  if (listing(base, &code) == nullptr) return code;
  *dir = base;
  return completion::kSuccess;
}

uint8_t FileServerImpl::resolve_parent(uint8_t handle, const std::string& path, Location* dir,
                                       std::string* last) {
  Location base;
  std::vector<std::string> names;
  uint8_t code = split_request_path(handle, path, &base, &names);
  if (code != 0) return code;
  std::string tail = names.back();
  code = walk(&base, names, names.size() - 1);
  if (code != 0) return code;
  const bool ends_at_directory = tail.empty() || tail == "." || tail == "..";
  if (ends_at_directory) {
    // The path ends at a directory: all of its entries.
    std::vector<std::string> one{tail};
    code = walk(&base, one, 1);
    if (code != 0) return code;
  }
  *dir = base;
  *last = ends_at_directory ? std::string(1, '*') : tail;
  return completion::kSuccess;
}

uint8_t FileServerImpl::resolve_entry(uint8_t handle, const std::string& path, Location* entry) {
  Location dir;
  std::string last;
  uint8_t code = resolve_parent(handle, path, &dir, &last);
  if (code != 0) return code;
  if (last == "*") {
    *entry = dir;
    return completion::kSuccess;
  }
  // A file made anew that is not in place yet is found by its DOS name too.
  if (const StagedFile* f = staged_by_dos_name(dir, last)) {
    *entry = f->file;
    return completion::kSuccess;
  }
  const ListedEntry* e = find_in_listing(
      dir, [&](const Listing& l) { return l.find_dos(last); }, &code);
  if (e == nullptr) return code != 0 ? code : completion::kInvalidPath;
  dir.parts.push_back(e->host_name);
  *entry = dir;
  return completion::kSuccess;
}

const ListedEntry* FileServerImpl::find_in_listing(
    const Location& dir, const std::function<const ListedEntry*(const Listing&)>& find,
    uint8_t* code) {
  *code = completion::kSuccess;
  // Looked up in the listing as last seen; a miss looks at the directory
  // again, since another program may have made the entry since (the look
  // a request took just before for the directory as it is now serves).
  for (int look = 0; look < 2; ++look) {
    if (look == 1) {
      if (cache.take_look_for_miss(host_path(dir))) return nullptr;
      cache.look_again(host_path(dir));
    }
    Listing* l = listing(dir, code);
    if (l == nullptr) return nullptr;
    if (const ListedEntry* e = find(*l)) return e;
  }
  return nullptr;
}

const ListedEntry* FileServerImpl::listed(const Location& loc, uint8_t* code) {
  uint8_t unused = 0;
  if (code == nullptr) code = &unused;
  *code = 0;
  if (loc.parts.empty()) return nullptr;
  Location parent = loc;
  parent.parts.pop_back();
  return find_in_listing(
      parent, [&](const Listing& l) { return l.find_host(loc.parts.back()); }, code);
}

std::string FileServerImpl::dos_path(const Location& loc) {
  std::string path;
  Location walkpos{loc.volume, {}};
  for (const std::string& part : loc.parts) {
    Listing* l = listing(walkpos);
    const ListedEntry* e = l ? l->find_host(part) : nullptr;
    if (!path.empty()) path += "/";
    path += e ? e->dos_name() : ascii::upper(part);
    walkpos.parts.push_back(part);
  }
  return path;
}

namespace {

// The process's user and groups, as the host checks permissions for it. They
// do not change while the program runs: asked once.
struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

const Credentials& credentials() {
  static const Credentials c = [] {
    Credentials k;
    k.uid = geteuid();
    k.gid = getegid();
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i) k.groups.push_back(groups[i]);
    return k;
  }();
  return c;
}

}  // namespace

uint8_t FileServerImpl::directory_rights(const Location& dir) {
  const struct stat* st = cache.status(dir_host_path(dir));
  if (st == nullptr || !S_ISDIR(st->st_mode)) return 0;
  // The mode bits of the class the process belongs to; root gets no override,
  // so that a directory without rights shows as such to every user.
  const Credentials& me = credentials();
  mode_t bits;
  if (me.uid == st->st_uid) {
    bits = (st->st_mode >> 6) & 7;
  } else {
    bool in_group = me.gid == st->st_gid;
    for (gid_t g : me.groups) {
      if (g == st->st_gid) in_group = true;
    }
    bits = in_group ? (st->st_mode >> 3) & 7 : st->st_mode & 7;
  }
  uint8_t r = 0;
  const bool search = bits & 1;
  if ((bits & 4) && search) r |= rights::kRead | rights::kOpen | rights::kSearch;
  if ((bits & 2) && search)
    r |= rights::kWrite | rights::kCreate | rights::kErase | rights::kModify;
  return r;
}

const ListedEntry* FileServerImpl::find_by_long_name(const Location& dir,
                                                     const std::string& long_name) {
  // A file made anew that is not in place yet is the one of that name.
  if (const StagedFile* f = staged_by_long_name(dir, long_name)) return &f->entry;
  const std::string host_name = server::long_name_to_host(long_name);
  uint8_t code = 0;
  return find_in_listing(
      dir,
      [&](const Listing& l) {
        const ListedEntry* e = l.find_host(host_name);
        // Else the same name in another letter case or Unicode form.
        if (e == nullptr) e = l.find_long_name(long_name);
        // Else the file that shows this name because it has no long name
        // of its own that fits (it shows its DOS name).
        if (e == nullptr) {
          e = l.find_dos(long_name);
          if (e != nullptr && server::shown_long_name(*e) != long_name) e = nullptr;
        }
        return e;
      },
      &code);
}

const ListedEntry* FileServerImpl::find_by_host_name(const Location& dir,
                                                     const std::string& host_name) {
  if (const StagedFile* f = staged_by_host_name(dir, host_name)) return &f->entry;
  const std::string key = server::long_name_key(host_name);
  uint8_t code = 0;
  return find_in_listing(
      dir,
      [&](const Listing& l) {
        const ListedEntry* e = l.find_host(host_name);
        if (e != nullptr) return e;
        // Else the same name in another letter case or Unicode form.
        return l.find_long_key(key);
      },
      &code);
}

uint64_t FileServerImpl::volume_free_bytes(int volume) const {
  uint64_t free = 0, total = 0;
  volume_space(volume, &free, &total);
  return free;
}

bool FileServerImpl::volume_space(int volume, uint64_t* free, uint64_t* total) const {
  const bool got = space_looks.space(
      static_cast<size_t>(volume), config.volumes[static_cast<size_t>(volume)].second, free, total);
  *free = cap_free_bytes(volume, *free);
  return got;
}

uint64_t FileServerImpl::cap_free_bytes(int volume, uint64_t free) const {
  auto limit = config.free_limit.find(config.volumes[static_cast<size_t>(volume)].first);
  if (limit != config.free_limit.end()) free = std::min(free, limit->second);
  return free;
}

}  // namespace kestrix
