// Marks of archived files kept until their archive files and log records are
// on stable storage. The list is fixed in size: nothing is allocated per file.
#include <cstring>

#include "archive/archive_walk.h"
#include "archive/log.h"
#include "frontend/console.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/services.h"

namespace {

PendingMark pending[kPendingMarkCapacity];
int pending_count = 0;

}  // namespace

void add_pending_mark(const PendingMark* mark) {
  pending[pending_count] = *mark;
  ++pending_count;
  if (pending_count >= kPendingMarkCapacity) flush_pending_marks();
}

int pending_mark_count() {
  return pending_count;
}

void flush_pending_marks() {
  if (pending_count == 0) return;
  const int count = pending_count;
  // Emptied first: a fault on the way that ends the run comes back here and
  // must find nothing left to do.
  pending_count = 0;
  // The log and the archive files share the archive directory; one commit of
  // the log brings the log and that file system to stable storage. Without
  // it nothing is marked: the files stay "needs archiving" and are archived
  // again by the next run, and the run, whose log may not hold them, fails.
  if (run.log_handle < 0) return;
  if (local_commit(run.log_handle) != 0) {
    put_message(kMsgWriteError, kLogName);
    run.run_failed = 1;
    return;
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
      put_message(kMsgWriteError, mark.path);
      run.run_failed = 1;
    }
  }
}
