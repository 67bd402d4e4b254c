/*
 * Reads and writes attributes through the l-forms of the Linux calls, which act on a symlink
 * itself; read_xattr gives nullopt on failure of any kind, write_xattr false.
 */
#include "host_xattr.h"

#include <sys/xattr.h>

namespace interop {

std::optional<std::string> read_xattr(const std::string& path, const std::string& name) {
  std::string value(65536, '\0');  // the largest value Linux allows
  ssize_t n = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<size_t>(n));
  return value;
}

bool write_xattr(const std::string& path, const std::string& name, const std::string& value) {
  return lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

}  // namespace interop
