// Files put in place whole: a file made by the server is written under a
// temporary name beside the one it is to take, and becomes visible only when
// it is complete, by renames that a journal makes atomic as a group.
//
// A file and its "._" file are two host files, and no one rename puts both
// in place. So a group of complete files is committed like this: a journal
// naming each file's renames is written in the directory, the volume's file
// system is synced (the temporary files and the journal on stable storage),
// the renames are made, and the journal is removed. A journal found later (a
// run that was killed or lost its power) is carried out again: every step can
// be done twice. Temporary files that no journal names belong to a run that
// ended before it finished them: the next run that opens the directory
// removes them.
//
// Temporary names: platform/server/names/temporary_names.h.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

namespace kestrix::server {

// One file's renames in its directory.
struct CommitStep {
  std::string temp_name;        // the complete file under its temporary name
  std::string final_name;       // the name it takes
  std::string replaced_name;    // the file it replaces under another name ("" for none)
  bool has_sidecar = false;     // its "._" file is "._" + temp_name
  ino_t old_sidecar_inode = 0;  // the "._" file of the file replaced, to remove (0: none)
};

// Carries the steps out in the directory (a file descriptor of it): renames
// the "._" files and the files into place and removes the "._" files that
// the files replaced leave behind. Each step is done only where it was not
// done yet, so a journal can be carried out again. 0, or -1 with errno.
int carry_out(int dir_fd, std::span<const CommitStep> steps);

// Writes a journal of the steps into the directory under a new temporary
// name (returned); the caller syncs the file system before it carries them
// out. 0, or -1 with errno.
int write_journal(int dir_fd, const std::vector<CommitStep>& steps, std::string* name);
// Reads a journal; false when it is no journal of this form (a torn one: its
// steps were never begun, since the file system was synced after it).
bool read_journal(int dir_fd, const std::string& name, std::vector<CommitStep>* steps);

// What a run that ended before it finished left in a directory: carries out
// its journals, then removes its temporary files (not those of runs still
// going on). names: the temporary names found in the directory. 0, or -1
// with errno when something could not be done (it is tried again next time).
int recover_directory(int dir_fd, const std::vector<std::string>& names);

}  // namespace kestrix::server
