// Files put in place whole: a file made by the server is written under a
// temporary name beside the one it is to take, and becomes visible only when
// it is complete, by renames that a journal makes atomic as a group.
//
// A file and its "._" file are two host files, and no one rename puts both
// in place. So a group of complete files is committed like this: the
// volume's file system is synced (the temporary files, their "._" files and
// attributes on stable storage), a journal naming each file's renames and
// what each file is (device, inode, length) is written in the directory and
// synced with the directory, the renames are made, and the journal is
// removed. A journal found later (a run that was killed or lost its power) is
// carried out again, every step can be done twice, but only where every file
// it names is still the one it recorded, under its temporary name or already
// under its own, and no file it replaces changed since it was written;
// otherwise it is discarded and the newer files kept. Temporary files that no
// journal names belong to a run that ended before it finished them: the next
// run that opens the directory removes them.
//
// A file that replaces nothing needs no journal: fresh_placement.h.
// Temporary names: platform/macstore/temporary_names.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrix::server {

// What a host file is: where it lies, and its length and time of its last
// write when it was recorded (ino 0: no file). The time of the last write,
// not of the last change: a link or a rename of the file changes nothing it
// holds.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

// One file's renames in its directory.
struct CommitStep {
  std::string temp_name;        // the complete file under its temporary name
  std::string final_name;       // the name it takes
  std::string replaced_name;    // the file it replaces under another name ("" for none)
  bool has_sidecar = false;     // its "._" file is "._" + temp_name
  ino_t old_sidecar_inode = 0;  // the "._" file of the file replaced, to remove (0: none)
  FileIdentity file;            // the complete file
  FileIdentity sidecar;         // its "._" file (where has_sidecar)
  FileIdentity replaced;        // the file under the name it takes first, as it was (ino 0: none)
};

// Records in each step what its files are now (the caller has made them
// durable). 0, or -1 with errno.
int record_identities(int dir_fd, std::vector<CommitStep>* steps);

// Carries the steps out in the directory (a file descriptor of it): renames
// the "._" files and the files into place and removes the "._" files that
// the files replaced leave behind. Each step is done only where it was not
// done yet, so a journal can be carried out again. 0, or -1 with errno.
int carry_out(int dir_fd, std::span<const CommitStep> steps);

// Writes a journal of the steps into the directory under a new temporary
// name (returned) and puts it and its name on stable storage. 0, or -1 with
// errno (nothing of it left).
int write_journal(int dir_fd, const std::vector<CommitStep>& steps, std::string* name);
// Reads a journal; false when it is no journal of this form (a torn one: its
// steps were never begun, since it was synced before them; or one of an
// earlier version, which records no identities).
bool read_journal(int dir_fd, const std::string& name, std::vector<CommitStep>* steps);
// Whether the journal's steps may be carried out: every file it names is
// there as recorded (under its temporary name, or under the name it takes
// when its step was done), and the file each step not yet done replaces is
// the one recorded. "" when so; else what does not hold, for the report.
std::string journal_holds(int dir_fd, const std::vector<CommitStep>& steps);

// What recovery did with a journal it did not carry out.
struct Discarded {
  std::string journal;  // its name
  std::string reason;   // what did not hold, or "torn"
};

// What a run that ended before it finished left in a directory: carries out
// its journals that hold, discards the others, then removes its temporary
// files (not those of runs still going on). names: the temporary names found
// in the directory. discarded: the journals not carried out (may be null).
// 0, or -1 with errno when something could not be done (it is tried again
// next time).
int recover_directory(int dir_fd, const std::vector<std::string>& names,
                      std::vector<Discarded>* discarded = nullptr);

}  // namespace kestrix::server
