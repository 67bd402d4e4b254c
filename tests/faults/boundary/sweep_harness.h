// The boundary sweep's workstation and runs: a small tree of Macintosh files
// on a temporary workstation, and whole brenlow runs over the real stand-in,
// each in a child process of its own (a crash, a hang or a sanitizer report
// then ends that run only and is reported as such), with at most one fault
// on the recorder.
//
//   boundary::Sweep sweep(boundary::Scenario::kArchive);
//   sweep.prepare();                      // the tree (and for a restore its archive)
//   boundary::RunOutcome faulted = sweep.run(&fault);
//   boundary::RunOutcome rerun = sweep.run(nullptr);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "fake_platform.h"
#include "standin_fixture.h"

namespace boundary {

// archive: the tree archived to the same server (the server copies the forks)
// or to a local drive (the forks pass through the copy buffer); restore: the
// tree archived so, then changed and restored with every file replaced.
enum class Scenario { kArchive, kArchiveLocal, kRestore, kRestoreLocal };

const char* scenario_name(Scenario scenario);
bool is_restore(Scenario scenario);

// One file of the tree: where it lies below SYS:PUBLIC/MAC ("" or "SUB"),
// its host name (the long name) and what it holds; plain files are no
// Macintosh files and are passed over by both walks.
struct TreeFile {
  std::string dir;
  std::string name;
  e2e::MacFile content;
  bool deleted_before_restore = false;  // restore: missing, so it is created anew
};

// The tree as it is archived: eight Macintosh files (both forks, data fork
// only, resource fork only, both empty, a large one, long names with spaces,
// two in a subdirectory) and one plain file.
const std::vector<TreeFile>& tree();
// What a file of the tree holds when a restore begins: other forks and
// Finder info, so that a replaced file is either all old or all new.
e2e::MacFile changed_content(const TreeFile& file);
// The Finder info a restore gives a file archived with this one (bit 0 of
// byte 8 cleared).
e2e::FinderInfo restored_finder(const e2e::FinderInfo& archived);
bool is_mac(const TreeFile& file);
size_t mac_file_count();

// The fault of a faulted run: the nth call of one entry of the platform
// record, counted from the start of the run.
struct Fault {
  PlatformEntry entry = PlatformEntry::kShellRequest;
  FaultKind kind = FaultKind::kFail;
  uint16_t code = 0;
  int nth = 1;
  // A server copy that reports success after copying half of what it was asked.
  bool short_copy = false;
  // The run is killed (SIGKILL) as the call is made: nothing of it or after
  // it is done, and the stand-in leaves the host files as they are.
  bool kill = false;
};

// "dos_write #7 fail 1Dh", "dos_write #3 short", "server_file_copy #2 short copy".
std::string describe(const Fault& fault);
const char* entry_name(PlatformEntry entry);

struct RunOutcome {
  int status = -1;  // the run's exit status; -1 when it returned without exiting
  std::string screen;
  std::string errors;  // the child's standard error (sanitizer reports land here)
  int signal = 0;      // the signal that ended the child (SIGKILL for a kill fault)
  bool timed_out = false;
  bool finished = false;  // the child reported back
  // Calls of each platform entry during the run.
  std::array<int, static_cast<int>(PlatformEntry::kEntryCount)> calls{};
  // What the faulted call was: the request and its path, the file of a DOS
  // call ("" for the entries not traced).
  std::string fault_label;
};

// One workstation: FS1 with volume SYS holding PUBLIC/MAC (the tree) and
// ARCHIVE, drive F on the volume's root and current, local drive C holding
// LOCAL.
class Sweep {
 public:
  explicit Sweep(Scenario scenario);

  // Writes the tree; for a restore, archives it (a clean run) and then
  // changes every file of it (one is removed). False with *error on failure.
  bool prepare(std::string* error);
  // The scenario's run, in a child process, with the fault on the recorder
  // (none when nullptr). Every "Replace existing file" question is answered Y.
  RunOutcome run(const Fault* fault);

  Scenario scenario() const { return scenario_; }
  // Host directory of SYS:PUBLIC/MAC and of the archive directory.
  std::string tree_dir() const;
  std::string archive_dir() const;
  // Host directory of volume SYS, and a scratch directory beside the volumes.
  std::string volume_dir() const;
  std::string scratch_dir() const;
  // The archive directory as brenlow names it, and the directory spec of a
  // tree directory ("" or "SUB").
  std::string archive_spec() const;
  static std::string directory_spec(const std::string& dir);
  const kestrix::WorkstationConfig& config() const { return ws_.config; }

 private:
  std::vector<std::string> arguments(bool archive) const;
  RunOutcome run_in_child(const std::vector<std::string>& arguments, const Fault* fault);

  Scenario scenario_;
  standin_test::TempWorkstation ws_;
};

// The stride of the sweep over n (BRENLOW_SWEEP_STRIDE, else the CI default);
// the first and the last call are always taken.
int sweep_stride();
// 1, 1 + stride, ... and count.
std::vector<int> sweep_points(int count, int stride);

}  // namespace boundary
