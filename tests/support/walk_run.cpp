/*
 * Translates the plain settings in `faults` into recorder faults before a run, and reads the
 * recorder's log back as a sequence of commits and marks after it. run_main rebuilds the fault
 * list each time, so a changed setting counts from the next run and faults a test put on the
 * recorder by hand are dropped. The base run_main then clears the record but keeps these faults,
 * which act only while walking() holds.
 */
#include "walk_run.h"

#include <utility>

#include "fake_platform.h"
#include "frontend/run_driver.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "platform/dos/dos.h"
#include "request_codes.h"

namespace standin_test {

namespace {

using namespace request_code;
using namespace completion_code;

// Asked at each call, when there may be no run yet; a negative log handle means the log isn't
// open, so calls before and after the walk go through untouched.
bool walking() {
  return stoppable_run() != nullptr && stoppable_run()->log_handle >= 0;
}

}  // namespace

WalkRun::WalkRun(Walk walk)
    : InProcessRun(/*local_drive=*/walk == Walk::kArchive, /*default_key=*/'N'), walk_(walk) {}

int WalkRun::run_main(std::vector<std::string> arguments, const std::string& keys) {
  put_faults_on_the_recorder();
  return InProcessRun::run_main(std::move(arguments), " " + keys);
}

void WalkRun::put_faults_on_the_recorder() const {
  RecordingPlatform& r = recording();
  r.faults.clear();
  r.armed = walking;
  // The handle of the run's directory, read as the walk's requests are made.
  uint8_t (*written_to)() = walk_ == Walk::kArchive
                                ? [] { return stoppable_run()->archive_dir_handle; }
                                : [] { return stoppable_run()->source_dir_handle; };
  // The reference points into the recorder's fault vector and the next added fault may move it, so
  // each block below finishes narrowing its fault before adding another. The nth of 0 takes every
  // match until a caller changes it.
  auto shell = [&r](uint8_t service, uint8_t subfunction, uint16_t code) -> CallFault& {
    CallFault& f = r.fail_call(PlatformEntry::kShellRequest, 0, code);
    f.service = service;
    f.subfunction = subfunction;
    return f;
  };
  if (faults.rights_fail) shell(kDirectoryService, kEffectiveRights, kNoSuchVolume);
  if (faults.no_rights) {
    CallFault& f = shell(kDirectoryService, kEffectiveRights, 0);
    f.kind = FaultKind::kAnswer;
    f.reply = {0x00};
    f.reply_at = 2;
  }
  if (faults.connection_info_fails) shell(kFileService, kConnectionInfo, kNoSuchObject);
  if (faults.volume_info_fails)
    shell(kDirectoryService, kVolumeInfo, kNoSuchVolume).dir_handle = written_to;
  if (faults.free_blocks >= 0) {
    // 300 free blocks, for example, become 01 2C in reply bytes 6 and 7.
    CallFault& f = shell(kDirectoryService, kVolumeInfo, 0);
    f.dir_handle = written_to;
    f.kind = FaultKind::kAnswer;
    // The free blocks field, big-endian, after the capacity word and two counts.
    f.reply = {static_cast<uint8_t>(faults.free_blocks >> 8),
               static_cast<uint8_t>(faults.free_blocks)};
    f.reply_at = 6;
  }
  if (faults.fail_service != 0) {
    shell(faults.fail_service, faults.fail_subfunction, faults.fail_code).nth = faults.fail_at;
  }
  if (faults.fail_mac != 0) {
    CallFault& f = r.fail_call(PlatformEntry::kServerFunction, faults.fail_at, faults.fail_code);
    // A fail_fork of -1 leaves the fork unnarrowed, so requests for either fork match.
    f.service = kMacFunction;
    f.subfunction = faults.fail_mac;
    f.fork = faults.fail_fork;
  }
  if (faults.free_space_fails) r.fail_call(PlatformEntry::kDosFreeSpace, 0);
  // Zero is a real answer here, a full disk, so -1 stands for unset. Ten clusters of 2 sectors of
  // 512 bytes give 10240 bytes free; the total is the largest 16-bit value, so it can't be below
  // the free count.
  if (faults.free_clusters >= 0) {
    CallFault& f = r.fail_call(PlatformEntry::kDosFreeSpace, 0, 0, FaultKind::kAnswer);
    f.free_space[0] = faults.cluster_sectors;
    f.free_space[1] = static_cast<uint16_t>(faults.free_clusters);
    f.free_space[2] = faults.sector_bytes;
    f.free_space[3] = 0xFFFF;
  }
  if (faults.fail_server_copy_at != 0)
    r.fail_call(PlatformEntry::kServerFileCopy, faults.fail_server_copy_at, kServerCopyFailed);
  if (faults.stop_at_copy != 0)
    r.fail_call(PlatformEntry::kServerFileCopy, faults.stop_at_copy, 0, FaultKind::kStop);
  if (faults.commit_fails)
    r.fail_call(PlatformEntry::kDosCommit, 0, kestrix::dos_error::kAccessDenied);
  if (faults.commit_fails_at != 0)
    r.fail_call(PlatformEntry::kDosCommit, faults.commit_fails_at,
                kestrix::dos_error::kAccessDenied);
  if (!faults.fail_open.empty()) {
    // Opens of the same path with another access still go through.
    CallFault& f = r.fail_call(PlatformEntry::kDosOpen, 0, kestrix::dos_error::kFileNotFound);
    f.path = faults.fail_open;
    f.access = kOpenRead;
  }
  if (faults.fail_create)
    r.fail_call(PlatformEntry::kDosCreate, 0, kestrix::dos_error::kAccessDenied);
}

// The order list names the calls and the request list holds their bytes, so the two are walked in
// step. For the order shell, commit, server function, the commit uses no request and the server
// function reads request 1. An entry that records a request but is absent from the test below
// would shift every later match.
std::vector<std::string> WalkRun::commits_and_marks() const {
  const RecordingPlatform& r = recording();
  std::vector<std::string> events;
  size_t request = 0;  // the recorded request of the call at hand
  for (PlatformEntry entry : r.order) {
    if (entry == PlatformEntry::kDosCommit) events.push_back("commit");
    const bool requests =
        entry == PlatformEntry::kShellRequest || entry == PlatformEntry::kServerFunction ||
        entry == PlatformEntry::kHandleFromServerHandle || entry == PlatformEntry::kServerFileCopy;
    if (!requests) continue;
    // The index advances for each request, whether or not it turns out to be a mark.
    const RecordedRequest& q = r.requests.at(request++);
    // Bytes 0 and 1 are the length word, so a request must be longer than two bytes to have a
    // subfunction.
    if (q.kind == RequestKind::kShell && q.code == kFileService && q.request.size() > 2 &&
        q.request[2] == kSetFileInfo) {
      events.push_back("mark");
    }
  }
  return events;
}

}  // namespace standin_test
