/*
 * Makes a Macintosh file on the host from data, a resource fork and Finder info. write_mac_file()
 * checks the name, writes the data fork, has write_resource() fill or remove the "._" file, then
 * stores the Finder info and the DOS attributes. The order matters: the later steps work from
 * records read after the earlier ones have run. A failure partway returns false and leaves the
 * pieces already written.
 */
#include "platform/server/mac_file_maker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/base/host_time.h"
#include "platform/base/mac_roman.h"
#include "platform/macstore/mac_writes.h"
#include "platform/server/namespace/directory_cache.h"

namespace kestrix {
namespace {

// Loops because pwrite may write only part: of 10 bytes with 4 written, the next call sends 6 from
// offset + 4. An empty string returns true without a call.
bool write_whole(int fd, const std::string& bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The resource fork into the "._" file; none where there is no fork and the
// volume keeps Finder info in extended attributes.
bool write_resource(const server::MacPaths& paths, const std::string& resource,
                    std::string* error) {
  server::MacRecord r = server::read_mac_record(paths.path, paths.sidecar_path, paths.form, true);
  if (resource.empty() && paths.form == server::StorageForm::kExtendedAttributes) {
    // A missing "._" file counts as success, since it was to be removed anyway.
    if (unlink(paths.sidecar_path.c_str()) != 0 && errno != ENOENT) {
      *error = paths.sidecar_path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (r.sidecar_state == server::PieceState::kValid && !r.sidecar.samba_layout() &&
      paths.form == server::StorageForm::kExtendedAttributes) {
    // Whatever was there before is not this file's: made anew.
    unlink(paths.sidecar_path.c_str());
    // Read again because r described the file just removed.
    r = server::read_mac_record(paths.path, paths.sidecar_path, paths.form, true);
  }
  server::ResourceTarget target;
  if (server::open_resource_for_writing(paths, r, true, &target, nullptr) != 0) {
    *error = paths.sidecar_path + ": " + std::strerror(errno);
    return false;
  }
  // The length is stored only once all the bytes are written.
  bool ok = write_whole(target.fd, resource, target.offset) &&
            server::set_resource_length(target.fd, target.entry_index,
                                        static_cast<uint32_t>(resource.size())) == 0;
  int saved = errno;
  // close() stands first so that it runs even when ok is already false.
  ok = close(target.fd) == 0 && ok;
  if (!ok) {
    *error = paths.sidecar_path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace

bool write_mac_file(const std::string& host_dir, const std::string& long_name_utf8,
                    const std::string& data, const std::string& resource,
                    const uint8_t finder_info[32], bool sidecar_only, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string mac;
  if (!server::utf8_to_mac_roman(long_name_utf8, &mac)) {
    return fail("the long name is not representable in Mac Roman");
  }
  // Counted in Mac Roman, one byte per character, so a letter that takes two bytes in UTF-8 counts
  // once.
  if (mac.empty() || mac.size() > server::kMaxLongName) {
    return fail("a long name has 1 to 32 characters");
  }
  if (mac.find(':') != std::string::npos || mac.find('\0') != std::string::npos) {
    return fail("a long name cannot hold \":\"");
  }
  std::string host_name = server::long_name_to_host(mac);
  // Checked on the converted name, since that is what becomes a path component.
  if (host_name == "." || host_name == ".." || server::is_hidden_host_name(host_name)) {
    return fail("the long name cannot be used as a host name");
  }
  server::MacPaths paths;
  paths.path = host_dir + "/" + host_name;
  paths.sidecar_path = server::sidecar_path_for(host_dir, host_name);
  paths.form =
      sidecar_only ? server::StorageForm::kSidecarOnly : server::probe_storage_form(host_dir);
  // O_TRUNC empties an existing file; O_NOFOLLOW makes the open fail where the name is a symbolic
  // link.
  int fd = open(paths.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(paths.path + ": " + std::strerror(errno));
  const bool written = write_whole(fd, data, 0);
  int saved = errno;
  // close() is checked too, since some file systems report a write error only then; saved keeps
  // the error of a failed write, which close() could overwrite.
  if (close(fd) != 0 || !written)
    return fail(paths.path + ": " + std::strerror(written ? errno : saved));
  std::string why;
  if (!write_resource(paths, resource, &why)) return fail(why);

  // The Finder info, and DOSATTRIB as for a file just written: archive
  // needed, created now.
  const time_t now = time(nullptr);
  server::FileDates dates;
  dates.created = dates.modified = dates.accessed = apple_seconds(now);
  // False only with extended attributes and an empty resource, where write_resource() has left no
  // "._" file.
  const bool sidecar_there = paths.form == server::StorageForm::kSidecarOnly || !resource.empty();
  server::MacRecord r =
      server::read_mac_record(paths.path, paths.sidecar_path, paths.form, sidecar_there);
  if (server::store_finder_info(paths, r, finder_info, dates) != 0) {
    return fail(paths.path + ": " + std::strerror(errno));
  }
  // Read again because the record above dates from before store_finder_info() ran.
  r = server::read_mac_record(paths.path, paths.sidecar_path, paths.form, sidecar_there);
  server::DosAttrib dos;
  dos.has_attributes = true;
  dos.attributes = 0x20;
  dos.has_create_time = true;
  dos.create_time = server::nttime_from_unix(now);
  if (server::store_server_state(paths, r, dos, server::ServerFields{}, false) != 0) {
    return fail(paths.path + ": " + std::strerror(errno));
  }
  return true;
}

}  // namespace kestrix
