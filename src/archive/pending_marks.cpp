// Marks of archived files kept until their archive files and log records are
// on stable storage. The list is fixed in size: nothing is allocated per file.
#include "archive/pending_marks.h"

#include <cstring>

#include "archive/checksum_file.h"
#include "archive/log.h"
#include "archive/names_file.h"
#include "frontend/console.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/services.h"

namespace {

PendingMark pending[kPendingMarkCapacity];
int pending_count = 0;
uint64_t pending_bytes = 0;

}  // namespace

RunStep add_pending_mark(RunState& run, const PendingMark* mark) {
  pending[pending_count] = *mark;
  ++pending_count;
  pending_bytes += mark->fork_bytes;
  if (pending_count >= kPendingMarkCapacity || pending_bytes >= kCommitGroupBytes) {
    return flush_pending_marks(run);
  }
  return RunStep::kGoesOn;
}

int pending_mark_count() {
  return pending_count;
}

RunStep flush_pending_marks(RunState& run) {
  if (pending_count == 0 && !log_records_kept()) return RunStep::kGoesOn;
  const int count = pending_count;
  // Emptied first: a fault on the way that ends the run comes back here and
  // must find nothing left to do.
  pending_count = 0;
  pending_bytes = 0;
  if (run.log_handle < 0) {
    drop_kept_names_entries();
    drop_kept_sum_entries();
    drop_kept_log_records(run);
    return RunStep::kGoesOn;
  }
  // The archive files and their sums on stable storage first (the sums
  // written, then one commit of the file system they share with the log),
  // so that no record on the disk names one that is not, or one without its
  // sum. Without it nothing more is written or marked: the files stay
  // "needs archiving" and are archived again by the next run (which cuts
  // the sums that name no record), and the run fails.
  if (ends_run(write_kept_sum_entries(run))) return RunStep::kEndsRunTold;
  if (count > 0 && local_commit(run.log_handle) != 0) {
    drop_kept_names_entries();
    drop_kept_sum_entries();
    drop_kept_log_records(run);
    put_message(run, kMsgWriteError, kLogName);
    // Their records never reach the log: they are not archived.
    run.totals.files_processed -= static_cast<uint32_t>(count);
    run.totals.files_not_processed += static_cast<uint32_t>(count);
    run.run_failed = 1;
    return RunStep::kGoesOn;
  }
  // Then the names beside the records, then the records; a mark waits for
  // the commit of both.
  if (ends_run(write_kept_names_entries(run)) || ends_run(write_kept_log_records(run))) {
    return RunStep::kEndsRunTold;
  }
  if (count == 0) return RunStep::kGoesOn;
  if (local_commit(run.log_handle) != 0) {
    put_message(run, kMsgWriteError, kLogName);
    run.run_failed = 1;
    return RunStep::kGoesOn;
  }
  ConnectionScope scope = ConnectionScope::held_only();
  for (int i = 0; i < count; ++i) {
    const PendingMark& mark = pending[i];
    set_preferred_connection(mark.connection);
    // A file left unmarked is archived again by the next run; the run that
    // could not mark it says so.
    if (set_file_info(0, mark.path, 0x06, mark.attributes, mark.extended_attributes,
                      mark.creation_date, mark.last_access_date, mark.last_update, mark.archived_at,
                      mark.owner_id) != 0) {
      put_message(run, kMsgWriteError, mark.path);
      run.run_failed = 1;
    }
  }
  return RunStep::kGoesOn;
}
