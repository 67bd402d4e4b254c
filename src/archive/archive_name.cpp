// The archive naming rule: the DOS name when it is free in the archive
// directory, else a numbered name.
#include "archive/archive_name.h"

#include <cstdio>

#include "archive/checksum_file.h"
#include "archive/names_file.h"
#include "local/local.h"
#include "shell/text.h"

namespace {

constexpr size_t kDosNameMax = 12;
constexpr size_t kNumberedBaseMax = 8;

// The archive file path for a name; false when it would not fit.
bool archive_path_for(const PathSpec& archive, const char* name, char* path, size_t path_size) {
  return join_texts(path, path_size, {archive.volume, ":", archive.directory, "/", name});
}

bool same_name(const char* name, const char* reserved_name) {
  for (; *name != '\0' && *reserved_name != '\0'; ++name, ++reserved_name) {
    if (upcase_char(*name) != upcase_char(*reserved_name)) return false;
  }
  return *name == *reserved_name;
}

// The names and sums files' names are theirs even before they are made.
bool reserved(const char* name) {
  return same_name(name, kNamesFileName) || same_name(name, kSumFileName);
}

// A name is taken when a file of that name can be opened for writing.
bool name_taken(const char* path) {
  const int probe = local_open(path, kOpenWrite);
  if (probe < 0) return false;
  local_close(probe);
  return true;
}

}  // namespace

bool choose_archive_name(const PathSpec& archive, const char* dos_name, char* name, char* path,
                         size_t path_size) {
  copy_bounded(name, kDosNameMax + 1, dos_name, kDosNameMax);
  if (!archive_path_for(archive, name, path, path_size)) return false;
  if (!reserved(name) && !name_taken(path)) return true;
  // The numbered names keep the part before the first ".", at most eight
  // characters, so that "%s.%03d" always fits a DOS name.
  char base[kNumberedBaseMax + 1];
  size_t length = 0;
  while (length < kNumberedBaseMax && dos_name[length] != '\0' && dos_name[length] != '.') {
    base[length] = dos_name[length];
    ++length;
  }
  base[length] = '\0';
  for (int k = 0; k <= 999; ++k) {
    std::snprintf(name, kDosNameMax + 1, "%s.%03d", base, k);
    if (!archive_path_for(archive, name, path, path_size)) return false;
    if (!name_taken(path)) return true;
  }
  return false;
}
