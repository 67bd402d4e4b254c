// Files that replace nothing put in place without a journal.
//
// A file made where no file and no "._" file stand under the name it takes
// has nothing to lose and nothing to mix with: its "._" file is renamed into
// place first, then the file, each by a rename that replaces nothing. Until
// the second rename the "._" file has no file beside it, which no one serves
// as a file; from the second on the file is there whole, with its fork. A
// run cut off between the two leaves that "._" file alone (and the file
// under its temporary name, which the next look at the directory removes);
// the next restore of the file replaces it as any old "._" file. A file
// made beside the server under the name since is never replaced.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/server/staging/commit_journal.h"

namespace kestrix::server {

// Puts the steps in place in the directory (a file descriptor of it), each
// step one whose file replaces nothing. A step that finds a lone "._" file
// under its name since (or a file system that cannot rename without
// replacing) is left as it was and its position added to *left, for the
// journal, whose rename replaces that "._" file. A step that finds a file
// under its name since (made beside the server) is left as it was too, its
// position added to *taken: nothing of that file is replaced. 0, or -1 with
// errno when a rename failed otherwise (that step's files stay under their
// temporary names).
int place_fresh(int dir_fd, std::span<const CommitStep> steps, std::vector<size_t>* left,
                std::vector<size_t>* taken);

}  // namespace kestrix::server
