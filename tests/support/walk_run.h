// Whole archive and restore runs in this process (inprocess_run.h) with the
// faults and figures a walk meets: set in `faults` before a run, put on the
// recorder as the run begins, acting only while the walk runs (while the log
// is open).
//
//   class ArchiveRun : public standin_test::WalkRun {
//    protected:
//     ArchiveRun() : WalkRun(standin_test::Walk::kArchive) {}
//   };
//   ...
//   faults.free_blocks = 4;
//   EXPECT_EQ(run_main({"sys:public/mac", "to", "sys:archive"}), 1);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inprocess_run.h"
#include "request_codes.h"

namespace standin_test {

struct WalkFaults {
  // Volume information of the directory the walk writes to (the archive
  // directory, or the directory restored to) fails, or answers this many
  // free blocks.
  bool volume_info_fails = false;
  int free_blocks = -1;
  // Local free space fails, or answers free_clusters clusters of
  // cluster_sectors sectors of sector_bytes bytes.
  bool free_space_fails = false;
  int free_clusters = -1;
  uint16_t cluster_sectors = 1;
  uint16_t sector_bytes = 1;
  bool rights_fail = false;            // effective rights: the request fails
  bool no_rights = false;              // effective rights: none of them
  bool connection_info_fails = false;  // connection information (the owner of a restored file)
  int fail_server_copy_at = 0;         // the nth server copy of the run fails (1 = the first)
  int stop_at_copy = 0;  // the nth server copy comes with a stop (the break answered yes)
  bool commit_fails = false;
  int commit_fails_at = 0;  // only that commit (1 = the first) fails
  // One request that fails: a shell request (service, subfunction), a
  // Macintosh service (subfunction, and for a fork open the fork), a DOS open
  // for reading of a path, every create.
  uint8_t fail_service = 0, fail_subfunction = 0;
  uint8_t fail_mac = 0;
  int fail_fork = -1;
  // The shell or Macintosh request above fails with this code, on its nth
  // matching call only (1 = the first; 0: every call).
  uint8_t fail_code = completion_code::kInvalidPath;
  int fail_at = 0;
  std::string fail_open;
  bool fail_create = false;
};

enum class Walk { kArchive, kRestore };

class WalkRun : public InProcessRun {
 protected:
  // An archive walk gets the local drive C as well; every question past the
  // given keys answers no.
  explicit WalkRun(Walk walk);

  // Runs brenlow with the arguments, the faults on the recorder; the start
  // prompt's key comes before keys. The exit status.
  int run_main(std::vector<std::string> arguments, const std::string& keys = "");

  // "commit" (of the log) and "mark" (a set_file_info) in the order the last
  // run made them.
  std::vector<std::string> commits_and_marks() const;

  WalkFaults faults;

 private:
  void put_faults_on_the_recorder() const;
  const Walk walk_;
};

}  // namespace standin_test
