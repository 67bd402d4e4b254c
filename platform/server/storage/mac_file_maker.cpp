/*
 * Creates a Macintosh file on the host as two files: the data under the converted long name, then
 * a sidecar with the Finder info, the Mac Roman name and the resource fork. Every check of the
 * name comes before the first open, so a refused name leaves the directory untouched.
 */
#include "platform/server/storage/mac_file_maker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/server/names/directory_cache.h"
#include "platform/server/names/mac_roman.h"
#include "platform/server/storage/appledouble.h"

namespace kestrix {

bool write_mac_file(const std::string& host_dir, const std::string& long_name_utf8,
                    const std::string& data, const std::string& resource,
                    const uint8_t finder_info[32], std::string* error) {
  // Returns false so that each failing path can report and leave in one statement; error may be
  // null.
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string mac;
  if (!server::utf8_to_mac_roman(long_name_utf8, &mac)) {
    return fail("the long name is not representable in Mac Roman");
  }
  // Counted after conversion, where a character is one byte: an accented letter takes two bytes in
  // UTF-8 but one here.
  if (mac.empty() || mac.size() > 31) return fail("a long name has 1 to 31 characters");
  if (mac.find(':') != std::string::npos || mac.find('\0') != std::string::npos) {
    return fail("a long name cannot hold \":\"");
  }
  std::string host_name = server::long_name_to_host(mac);
  if (host_name == "." || host_name == ".." || server::is_hidden_host_name(host_name)) {
    return fail("the long name cannot be used as a host name");
  }
  std::string path = host_dir + "/" + host_name;
  // An existing file is emptied and rewritten, but a symbolic link under that name makes the open
  // fail.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close may change errno before the message is built.
      int saved = errno;
      close(fd);
      return fail(path + ": " + std::strerror(saved));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the sidecar waits for this result.
  if (close(fd) != 0) return fail(path + ": " + std::strerror(errno));
  std::vector<uint8_t> sidecar = server::build_sidecar(finder_info, mac, resource);
  std::string sidecar_path = server::sidecar_path_for(host_dir, host_name);
  if (server::write_file_replacing(sidecar_path, sidecar) != 0) {
    return fail(sidecar_path + ": " + std::strerror(errno));
  }
  return true;
}

}  // namespace kestrix
