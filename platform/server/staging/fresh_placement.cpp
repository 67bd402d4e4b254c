#include "platform/server/staging/fresh_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace kestrix::server {
namespace {

// A rename that fails with EEXIST where the name is taken.
int rename_new(int dir_fd, const std::string& from, const std::string& to) {
  return renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE);
}

// Whether a failed rename says the name is taken or that the file system
// cannot rename without replacing: the journal's renames then do it.
bool for_the_journal(int error) {
  return error == EEXIST || error == EINVAL || error == ENOSYS;
}

// Whether anything stands under the name (a look that fails otherwise
// counts as one that found something: nothing is replaced on its word).
bool name_taken(int dir_fd, const std::string& name) {
  struct stat st {};
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace

int place_fresh(int dir_fd, std::span<const CommitStep> steps, std::vector<size_t>* left,
                std::vector<size_t>* taken) {
  int result = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const CommitStep& s = steps[i];
    const std::string temp_sidecar = "._" + s.temp_name;
    const std::string final_sidecar = "._" + s.final_name;
    if (s.has_sidecar && rename_new(dir_fd, temp_sidecar, final_sidecar) != 0) {
      const int error = errno;
      // A "._" file there is the fork of a file made beside the server, or
      // stands alone (the journal replaces it).
      if (error == EEXIST && name_taken(dir_fd, s.final_name)) {
        taken->push_back(i);
      } else if (for_the_journal(error)) {
        left->push_back(i);
      } else {
        result = -1;
      }
      continue;
    }
    if (rename_new(dir_fd, s.temp_name, s.final_name) == 0) continue;
    const int error = errno;
    // Its "._" file back under its temporary name: it is not the fork of a
    // file that took the name since.
    if (s.has_sidecar && rename_new(dir_fd, final_sidecar, temp_sidecar) != 0) {
      result = -1;
      continue;
    }
    if (error == EEXIST) {
      taken->push_back(i);
    } else if (for_the_journal(error)) {
      left->push_back(i);
    } else {
      result = -1;
    }
  }
  return result;
}

}  // namespace kestrix::server
