// The one run state of the process.
#include "frontend/run_state.h"

RunState run;

void reset_run_state() {
  run = RunState{};
  run.abort_flag = 0;
  run.log_handle = -1;
}
