// DOS calls on names of this server: open, create, delete, directory test.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/mac_roman.h"
#include "platform/handles/host_file.h"
#include "platform/server/namespace/dos_names.h"
#include "platform/server/server_impl.h"

namespace kestrix {

using server::ListedEntry;
using server::Listing;

namespace {

// Carries out DOS calls on host files and answers with DOS error numbers, 0 for success, in place
// of the completion codes that the request handlers return. Open, create and delete take the same
// path: walk to the parent directory, look the last name up in its listing, check the rights held
// there, then act on the host file under its host name. Create and delete report their change to
// the listing cache only once the host call has succeeded. The caller's file pointer is set on
// success alone.
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kFileExists = 80;

// The directory of a DOS path and its last name.
uint16_t locate(FileServerImpl* s, const std::string& volume, const std::string& path,
                Location* dir, std::string* last) {
  int index = s->volume_index(volume);
  if (index < 0) return kPathNotFound;
  if (path.find(':') != std::string::npos) return kPathNotFound;
  if (path.find('\0') != std::string::npos) return kPathNotFound;
  // The path starts at the volume's root, with a "/" before it or not.
  Location base{index, {}};
  std::vector<std::string> names;
  FileServerImpl::split_names(path, &names);
  // Only the names before the last are walked, so the last one need not exist, as create requires.
  // For "A/B/C.TXT" the walk covers A and B, and C.TXT is handed back in *last.
  if (s->walk(&base, names, names.size() - 1) != 0) return kPathNotFound;
  *dir = std::move(base);
  *last = std::move(names.back());
  return 0;
}

// The entry of a DOS name in dir (looked for again in the directory as it
// is now when the listing as last seen has none); nullptr with *code.
const ListedEntry* find_dos_name(FileServerImpl* s, const Location& dir, const std::string& name,
                                 uint16_t* code) {
  uint8_t found = 0;
  const ListedEntry* e = s->find_in_listing(
      dir, [&](const Listing& l) { return l.find_dos(name); }, &found);
  // A zero code with no entry means the directory was searched and lacks the name (2); any other
  // code means the directory itself failed (3).
  if (e == nullptr) *code = found == 0 ? kFileNotFound : kPathNotFound;
  return e;
}

}  // namespace

uint16_t FileServer::dos_open(const std::string& volume, const std::string& path, uint8_t access,
                              std::unique_ptr<OpenFile>* file) {
  // Access is 0 to read, 1 to write, 2 for both. This check also keeps the index into kFlags
  // within its three elements.
  if (access > 2) return kInvalidAccess;
  Location dir;
  std::string name;
  uint16_t code = locate(impl_.get(), volume, path, &dir, &name);
  if (code != 0) return code;
  const ListedEntry* e = find_dos_name(impl_.get(), dir, name, &code);
  if (e == nullptr) return code;
  if (e->directory) return kAccessDenied;
  uint8_t r = impl_->directory_rights(dir);
  // Access 2 passes through both tests, so it needs the write right and the read right; 0 and 1
  // need just their own.
  if (access != 0 && !(r & rights::kWrite)) return kAccessDenied;
  if (access != 1 && !(r & rights::kRead)) return kAccessDenied;
  static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  if (access != 0) impl_->records.put_down_hand();  // the file may be written any time after
  std::string host = impl_->host_path(dir) + "/" + e->host_name;
  // With O_NOFOLLOW a symbolic link as the last name fails to open, and that comes back as access
  // denied.
  int fd = open(host.c_str(), kFlags[access] | O_NOFOLLOW | O_CLOEXEC);
  // The listing may still hold a file that has since been removed from the host, hence the
  // separate answer for ENOENT.
  if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
  *file = make_host_file(fd, access != 1, access != 0, impl_->identity.connection);
  (*file)->before_commit = impl_->commit_hook();
  return 0;
}

uint16_t FileServer::dos_create(const std::string& volume, const std::string& path,
                                std::unique_ptr<OpenFile>* file) {
  Location dir;
  std::string name;
  uint16_t code = locate(impl_.get(), volume, path, &dir, &name);
  if (code != 0) return code;
  // Stored under its natural name (the DOS name in upper case).
  const std::string dos_name = server::natural_dos_name(name);
  if (dos_name.empty()) return kPathNotFound;
  Listing* listing = impl_->listing(dir);
  if (listing == nullptr) return kPathNotFound;
  // This looks only at the listing as last seen; O_EXCL below catches a file that appeared on the
  // host since then.
  if (listing->find_dos(name) != nullptr) return kFileExists;
  if (!(impl_->directory_rights(dir) & rights::kCreate)) return kAccessDenied;
  std::string host_name = server::cp437_to_utf8(dos_name);
  std::string dir_path = impl_->host_path(dir);
  std::string host = dir_path + "/" + host_name;
  impl_->records.put_down_hand();
  // O_EXCL makes the existence test and the creation one step, so a file already there is neither
  // opened nor truncated.
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno != EEXIST) return kAccessDenied;
    // Made beside the server since its listing was read: the listing is read again.
    impl_->cache.read_again(dir_path);
    return kFileExists;
  }
  // The last argument marks the new entry as a file, not a directory.
  impl_->cache.added(dir_path, host_name, false);
  *file = make_host_file(fd, true, true, impl_->identity.connection);
  (*file)->before_commit = impl_->commit_hook();
  return 0;
}

uint16_t FileServer::dos_delete(const std::string& volume, const std::string& path) {
  Location dir;
  std::string name;
  uint16_t code = locate(impl_.get(), volume, path, &dir, &name);
  if (code != 0) return code;
  std::string dir_path = impl_->host_path(dir);
  const ListedEntry* e = find_dos_name(impl_.get(), dir, name, &code);
  if (e == nullptr) return code;
  if (e->directory) return kAccessDenied;
  if (!(impl_->directory_rights(dir) & rights::kErase)) return kAccessDenied;
  // Copied because the name is still needed while the entry is being removed from the cache.
  std::string host_name = e->host_name;
  if (unlink((dir_path + "/" + host_name).c_str()) != 0) {
    return errno == ENOENT ? kFileNotFound : kAccessDenied;
  }
  const std::string sidecar = server::sidecar_path_for(dir_path, host_name);
  impl_->records.forget(dir_path + "/" + host_name);
  // The result is ignored: the file itself is already gone, and it may have had no sidecar.
  unlink(sidecar.c_str());
  impl_->cache.removed(dir_path, host_name);
  return 0;
}

uint16_t FileServer::dos_directory_exists(const std::string& volume, const std::string& path) {
  int index = impl_->volume_index(volume);
  if (index < 0) return kPathNotFound;
  Location dir;
  std::string p = path;
  // An empty path becomes "/", the volume's root. With volume SYS, "PUBLIC" is resolved as
  // "SYS:/PUBLIC".
  if (p.empty() || (p.front() != '/' && p.front() != '\\')) p = "/" + p;
  if (path.find(':') != std::string::npos) return kPathNotFound;
  if (impl_->resolve_directory(0, impl_->config.volumes[static_cast<size_t>(index)].first + ":" + p,
                               &dir) != 0) {
    return kPathNotFound;
  }
  return 0;
}

}  // namespace kestrix
