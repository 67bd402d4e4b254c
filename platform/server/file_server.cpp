// The file server: the network of servers, directory handles for the drive
// tables, forks handed to the DOS handle table, and the Macintosh view of a
// directory.
#include "platform/server/file_server.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/server/server_impl.h"
#include "platform/server/volume_form_check.h"

namespace kestrix {

namespace {

// Guards network(). Allocated once and never freed, so a server destroyed during static
// destruction can still lock it.
std::mutex& network_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
// Never destroyed, so that a server destroyed at any point of the process's
// exit still finds it.
std::vector<const FileServerImpl*>& network() {
  static auto* servers = new std::vector<const FileServerImpl*>;
  return *servers;
}

}  // namespace

// Takes a server that is fully built, because other servers may read its config and identity as
// soon as it is on the list.
void join_network(const FileServerImpl* server) {
  std::lock_guard<std::mutex> lock(network_mutex());
  network().push_back(server);
}

// Waits while a lookup runs, so once it returns no lookup can still be using this server. A server
// not on the list changes nothing.
void leave_network(const FileServerImpl* server) {
  std::lock_guard<std::mutex> lock(network_mutex());
  auto& servers = network();
  servers.erase(std::remove(servers.begin(), servers.end(), server), servers.end());
}

bool network_server_address(const FileServerImpl* asking, const std::string& name,
                            uint8_t address[10]) {
  std::lock_guard<std::mutex> lock(network_mutex());
  for (const FileServerImpl* s : network()) {
    // The asking server is skipped by pointer, so it never finds itself, yet another server of the
    // same name is found. The first to join wins where names repeat, and address is left untouched
    // when none match. The copy is made under the lock, while s cannot leave.
    if (s != asking && ascii::equal_ignoring_case(s->config.name, name)) {
      std::memcpy(address, s->identity.address, 10);
      return true;
    }
  }
  return false;
}

FileServer::FileServer(const ServerConfig& config, const ServerIdentity& identity)
    : impl_(std::make_unique<FileServerImpl>(config, identity)) {
  join_network(impl_.get());
}
FileServer::~FileServer() {
  // Files complete are put in place; one not finished is given up.
  impl_->commit_staged();
  impl_->discard_incomplete();
  // Done before impl_ is destroyed, which happens after this body, so the list keeps no pointer to
  // a dead server.
  leave_network(impl_.get());
}

const ServerConfig& FileServer::config() const {
  return impl_->config;
}
const ServerIdentity& FileServer::identity() const {
  return impl_->identity;
}

std::unique_ptr<OpenFile> FileServer::take_open_fork(const uint8_t server_handle[6], uint8_t access,
                                                     uint16_t* error) {
  return impl_->held_forks.take(server_handle, access, error);
}

uint8_t FileServer::alloc_handle(const std::string& volume_path, bool permanent) {
  Location dir;
  if (impl_->resolve_directory(0, volume_path, &dir) != 0) return 0;
  return impl_->handles.allocate(dir, permanent, 0);
}

bool FileServer::handle_directory(uint8_t handle, std::string* volume, std::string* path) const {
  if (!impl_->handles.allocated(handle)) return false;
  const Location& dir = impl_->handles.directory(handle);
  // Either output may be null when the caller does not want it.
  if (volume) *volume = impl_->config.volumes[static_cast<size_t>(dir.volume)].first;
  if (path) *path = impl_->dos_path(dir);
  return true;
}

bool FileServer::set_handle_directory(uint8_t handle, const std::string& volume,
                                      const std::string& path) {
  if (!impl_->handles.allocated(handle)) return false;
  Location dir;
  // Resolved before the handle is touched, so a bad path leaves it at its old directory. Volume
  // PUBLIC and path A/B are resolved as PUBLIC:A/B.
  if (impl_->resolve_directory(0, volume + ":" + path, &dir) != 0) return false;
  impl_->handles.set_directory(handle, dir);
  return true;
}

uint64_t FileServer::free_bytes(const std::string& volume) {
  int index = impl_->volume_index(volume);
  return index < 0 ? 0 : impl_->volume_free_bytes(index);
}

bool FileServer::volume_space(const std::string& volume, uint64_t* free, uint64_t* total) {
  *free = 0;
  *total = 0;
  int index = impl_->volume_index(volume);
  if (index < 0) return false;
  return impl_->volume_space(index, free, total);
}

int FileServer::commit_created_files() {
  return impl_->commit_staged();
}

std::string FileServer::storage_form(const std::string& volume) const {
  int index = impl_->volume_index(volume);
  return index < 0 ? "" : server::storage_form_name(impl_->storage_form(index));
}

std::string FileServer::share_form(const std::string& volume) const {
  const int index = impl_->volume_index(volume);
  if (index < 0) return "";
  // The sets below are searched by the name as configured, not as the caller gave it. A volume in
  // neither set and without private names gives "file", "netatalk" and "native".
  const std::string& name = impl_->config.volumes[static_cast<size_t>(index)].first;
  return std::string("fruit:resource = ") +
         (impl_->config.resource_stream.count(name) != 0 ? "stream" : "file") +
         ", fruit:metadata = " +
         (impl_->config.metadata_stream.count(name) != 0 ? "stream" : "netatalk") +
         ", fruit:encoding = " + (impl_->private_names_volume(index) ? "private" : "native");
}

std::vector<std::string> FileServer::form_mismatches(const std::string& volume) const {
  const int index = impl_->volume_index(volume);
  if (index < 0) return {};
  server::VolumeFormSettings settings;
  settings.resource_stream = impl_->resource_stream_volume(index);
  settings.private_names = impl_->private_names_volume(index);
  return server::volume_form_mismatches(impl_->config.volumes[static_cast<size_t>(index)].second,
                                        settings);
}

// Resolves the directory, takes the names from its listing, then asks view() about each one. Both
// failure returns come before entries is cleared, so the caller's old list survives them.
bool FileServer::list_directory(const std::string& volume_path,
                                std::vector<DirectoryEntry>* entries, std::string* error) {
  Location dir;
  uint8_t code = impl_->resolve_directory(0, volume_path, &dir);
  if (code != 0) {
    if (error) {
      *error = code == completion::kNoSuchVolume ? "no such volume" : "no such directory";
    }
    return false;
  }
  server::Listing* listing = impl_->listing(dir);
  if (listing == nullptr) {
    if (error) *error = "the directory cannot be read";
    return false;
  }
  // The names are copied out first, so the loop below keeps no reference into the listing while
  // view() runs.
  std::vector<std::string> names;
  listing->merge_added();
  for (const server::ListedEntry& e : listing->entries) names.push_back(e.host_name);
  entries->clear();
  for (const std::string& name : names) {
    // The entry's own place is the directory's with one more name: parts {A} and name B give {A,
    // B}.
    Location where = dir;
    where.parts.push_back(name);
    EntryView v;
    // An entry that view() cannot describe is left out without failing the call, so the result may
    // be shorter than the listing.
    if (!impl_->view(where, &v)) continue;
    DirectoryEntry d;
    d.dos_name = v.dos_name;
    d.long_name = v.long_name;
    d.host_name = v.host_name;
    d.directory = v.directory;
    d.unreadable = v.unreadable;
    std::copy_n(v.finder_info, 32, d.finder_info);
    // A directory's st_size is the host's own bookkeeping, not a data fork, so 0 is shown.
    d.data_fork_length = v.directory ? 0 : static_cast<uint64_t>(v.st.st_size);
    d.resource_fork_length = v.resource_length;
    d.attributes = v.attributes;
    d.extended_attributes = v.extended_attributes;
    d.owner = v.owner;
    d.created = v.creation_time;
    d.modified = v.st.st_mtim.tv_sec;
    d.accessed = v.st.st_atim.tv_sec;
    d.last_update = v.last_update;
    d.archived_at = v.archived_at;
    entries->push_back(std::move(d));
  }
  return true;
}

}  // namespace kestrix
