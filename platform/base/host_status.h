// Whether two looks at a file (stat) saw it unchanged: the same file, of the
// same kind and length, with the same modification and change times.
#pragma once

#include <sys/stat.h>

#include "platform/base/host_time.h"

namespace kestrix {

inline bool same_status(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

}  // namespace kestrix
