// Fault sweep at the platform boundary: for an archive and a restore run of a
// small tree (to the same server, and to a local drive), the nth call of each
// platform entry that can fail is failed, for every n from 1 to the number of
// calls that entry gets in a clean run; after the faulted run and after a
// clean rerun the invariants (invariants.h) are checked.
//
// BRENLOW_SWEEP_STRIDE=k takes n = 1, 1 + k, 1 + 2k, ... and the last call
// (default 4); BRENLOW_SWEEP_STRIDE=1 is the full sweep.
// BRENLOW_SWEEP_REPORT=file appends one tab-separated line per violation.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "invariants.h"
#include "platform/dos/dos.h"
#include "sweep_harness.h"

namespace boundary {

// Scenarios as test output names them.
void PrintTo(Scenario scenario, std::ostream* os) {
  *os << scenario_name(scenario);
}

}  // namespace boundary

namespace {

using boundary::Fault;
using boundary::RunOutcome;
using boundary::Scenario;
using boundary::Snapshot;
using boundary::Sweep;
using boundary::Violations;
namespace dos_error = kestrix::dos_error;

// One way an entry fails: its kind and the code it answers.
struct Variant {
  PlatformEntry entry;
  FaultKind kind;
  uint16_t code;
  const char* tag;  // for the test name
  bool short_copy = false;
  bool kill = false;
};

// Codes as the platform gives them: FFh (no more files, a file of that name
// exists, failure) and A1h (the host refused) for the server's requests; the
// DOS errors for the DOS calls; "nothing" for the entries that have no error
// code (no memory, no free-space figures, no shell version, no connection).
// Not failed: the entries that cannot fail (tables, date, time, release,
// exit, signal handlers) and the console and printer, whose loss no run can
// tell.
const Variant kVariants[] = {
    {PlatformEntry::kShellRequest, FaultKind::kFail, 0xFF, "FF"},
    {PlatformEntry::kShellRequest, FaultKind::kFail, 0xA1, "A1"},
    {PlatformEntry::kServerFunction, FaultKind::kFail, 0xFF, "FF"},
    {PlatformEntry::kServerFunction, FaultKind::kFail, 0xA1, "A1"},
    {PlatformEntry::kHandleFromServerHandle, FaultKind::kFail, dos_error::kTooManyOpenFiles, "04"},
    {PlatformEntry::kServerFileCopy, FaultKind::kFail, 0xFF, "FF"},
    {PlatformEntry::kServerFileCopy, FaultKind::kFail, 0, "short", true},
    {PlatformEntry::kDosOpen, FaultKind::kFail, dos_error::kAccessDenied, "05"},
    {PlatformEntry::kDosOpen, FaultKind::kFail, dos_error::kFileNotFound, "02"},
    {PlatformEntry::kDosCreate, FaultKind::kFail, dos_error::kAccessDenied, "05"},
    {PlatformEntry::kDosClose, FaultKind::kFail, dos_error::kWriteFault, "1D"},
    {PlatformEntry::kDosRead, FaultKind::kFail, dos_error::kAccessDenied, "05"},
    {PlatformEntry::kDosRead, FaultKind::kFail, 0x1E, "1E"},  // read fault
    {PlatformEntry::kDosWrite, FaultKind::kFail, dos_error::kWriteFault, "1D"},
    {PlatformEntry::kDosWrite, FaultKind::kShortWrite, 0, "short"},
    {PlatformEntry::kDosSeek, FaultKind::kFail, dos_error::kSeekError, "19"},
    {PlatformEntry::kDosDelete, FaultKind::kFail, dos_error::kAccessDenied, "05"},
    {PlatformEntry::kDosCommit, FaultKind::kFail, dos_error::kWriteFault, "1D"},
    {PlatformEntry::kFileDigest, FaultKind::kFail, 0x1E, "1E"},  // read fault
    {PlatformEntry::kDosChdir, FaultKind::kFail, dos_error::kPathNotFound, "03"},
    {PlatformEntry::kDosGetcwd, FaultKind::kFail, dos_error::kInvalidDrive, "0F"},
    {PlatformEntry::kDosFreeSpace, FaultKind::kFail, 0, "none"},
    {PlatformEntry::kDosAllocate, FaultKind::kFail, 0, "none"},
    {PlatformEntry::kGetDirectoryInfo, FaultKind::kFail, 0, "unused"},
    {PlatformEntry::kGetShellVersion, FaultKind::kFail, 0, "none"},
    {PlatformEntry::kSetPreferredConnection, FaultKind::kFail, 0, "ignored"},
    {PlatformEntry::kGetPreferredConnection, FaultKind::kFail, 0, "none"},
    {PlatformEntry::kGetDefaultConnection, FaultKind::kFail, 0, "none"},
    {PlatformEntry::kGetConnectionNumber, FaultKind::kFail, 0, "none"},
    {PlatformEntry::kDosSetDrive, FaultKind::kFail, 0, "none"},
    {PlatformEntry::kReadKey, FaultKind::kFail, 0, "none"},  // a key that is no answer
    // The run killed at the call: what the next run finds of one that ended
    // anywhere (files being written, renames journalled, marks pending).
    {PlatformEntry::kShellRequest, FaultKind::kFail, 0, "kill", false, true},
    {PlatformEntry::kServerFunction, FaultKind::kFail, 0, "kill", false, true},
    {PlatformEntry::kServerFileCopy, FaultKind::kFail, 0, "kill", false, true},
    {PlatformEntry::kDosCreate, FaultKind::kFail, 0, "kill", false, true},
    {PlatformEntry::kDosWrite, FaultKind::kFail, 0, "kill", false, true},
    {PlatformEntry::kDosClose, FaultKind::kFail, 0, "kill", false, true},
    {PlatformEntry::kDosCommit, FaultKind::kFail, 0, "kill", false, true},
};

// What the sweep finds that the system does on purpose: shown in the test's
// output, not failed. Each names the entry, a part of the faulted call's
// label, the invariant and the scenarios (archive runs, restore runs or both).
struct KnownFinding {
  PlatformEntry entry;
  const char* label_part;
  const char* invariant;
  bool archive;
  bool restore;
  const char* why;
};

const KnownFinding kKnownFindings[] = {
    {PlatformEntry::kShellRequest, "temporary handle SYS:PUBLIC/MAC", "report", true, true,
     "the probe of the source directory: a failure other than a directory I/O error (A1h) "
     "reads as no such directory, so the last part of the path is taken as a file pattern in "
     "SYS:PUBLIC (no file matches \"MAC\")"},
    {PlatformEntry::kGetDefaultConnection, "", "report", true, false,
     "no default connection: the source path has no server, reads as one on a local drive, and "
     "the Macintosh file test passes the file over without a message"},
};

const KnownFinding* known_finding(Scenario scenario, const Fault& fault, const RunOutcome& run,
                                  const boundary::Violation& v) {
  const bool restore = boundary::is_restore(scenario);
  for (const KnownFinding& k : kKnownFindings) {
    if (k.entry == fault.entry && v.invariant == k.invariant && (restore ? k.restore : k.archive) &&
        run.fault_label.find(k.label_part) != std::string::npos) {
      return &k;
    }
  }
  return nullptr;
}

const Scenario kScenarios[] = {Scenario::kArchive, Scenario::kArchiveLocal, Scenario::kRestore,
                               Scenario::kRestoreLocal};

struct Param {
  Scenario scenario;
  Variant variant;
};

// The parameters as test output names them (not as bytes).
void PrintTo(const Param& p, std::ostream* os) {
  *os << boundary::scenario_name(p.scenario) << " " << boundary::entry_name(p.variant.entry) << " "
      << p.variant.tag;
}

std::vector<Param> all_params() {
  std::vector<Param> params;
  for (Scenario s : kScenarios) {
    for (const Variant& v : kVariants) params.push_back({s, v});
  }
  return params;
}

std::string param_name(const testing::TestParamInfo<Param>& info) {
  std::string name = std::string(boundary::scenario_name(info.param.scenario)) + "_" +
                     boundary::entry_name(info.param.variant.entry) + "_" + info.param.variant.tag;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

void add_phase(const char* phase, Violations* from, Violations* to) {
  for (boundary::Violation& v : *from) {
    v.detail = std::string(phase) + ": " + v.detail;
    to->push_back(v);
  }
  from->clear();
}

// The faulted run and the clean rerun of one case, and every invariant after each.
Violations sweep_case(Scenario scenario, const Fault& fault, RunOutcome* faulted) {
  Violations found;
  Violations v;
  Sweep sweep(scenario);
  std::string error;
  if (!sweep.prepare(&error)) {
    found.push_back({"setup", error});
    return found;
  }
  const bool restore = boundary::is_restore(scenario);

  *faulted = sweep.run(&fault);
  if (!fault.kill) boundary::check_ended_cleanly(*faulted, "the faulted run", &v);
  if (fault.kill && faulted->signal != SIGKILL) {
    v.push_back({"setup", "the run was not killed at the call"});
  }
  const Snapshot after = boundary::take_snapshot(sweep);
  if (!after.error.empty()) v.push_back({"setup", after.error});
  boundary::check_log(after, false, &v);
  boundary::check_marks(sweep, after, &v);
  if (restore) {
    boundary::check_replaced_whole(sweep, &v);
  } else {
    boundary::check_source_intact(sweep, &v);
  }
  // An archive run starts on an empty log; a restore's log is not its own.
  if (!fault.kill) boundary::check_report(sweep, after, fault, *faulted, 0, &v);
  add_phase("after the faulted run", &v, &found);

  const RunOutcome rerun = sweep.run(nullptr);
  boundary::check_ended_cleanly(rerun, "the rerun", &v);
  const Snapshot last = boundary::take_snapshot(sweep);
  if (!last.error.empty()) v.push_back({"setup", last.error});
  boundary::check_log(last, true, &v);
  boundary::check_marks(sweep, last, &v);
  if (!restore) boundary::check_source_intact(sweep, &v);
  boundary::check_rerun(sweep, last, rerun, restore ? 0 : after.log.records.size(), &v);
  boundary::check_debris(last, &v);
  add_phase("after the rerun", &v, &found);
  return found;
}

// One line per violation, for the findings: scenario, fault, status,
// invariant, detail, screen (lines joined with " / ").
void append_report(const std::string& scenario, const std::string& fault, const RunOutcome& run,
                   const Violations& found) {
  const char* path = std::getenv("BRENLOW_SWEEP_REPORT");
  if (path == nullptr || *path == '\0' || found.empty()) return;
  std::string screen = boundary::screen_lines(run.screen);
  std::string flat;
  for (char c : screen)
    flat += c == '\n' ? std::string(" / ") : std::string(1, c == '\t' ? ' ' : c);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (const boundary::Violation& v : found) {
    std::string detail = v.detail;
    for (char& c : detail) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    const std::string line = scenario + "\t" + fault + "\t" + std::to_string(run.status) + "\t" +
                             v.invariant + "\t" + detail + "\t" + flat + "\n";
    if (write(fd, line.data(), line.size()) < 0) break;
  }
  close(fd);
}

class BoundarySweep : public testing::TestWithParam<Param> {};

TEST_P(BoundarySweep, EveryCallFailedInTurn) {
  const Param& p = GetParam();
  Sweep counting(p.scenario);
  std::string error;
  ASSERT_TRUE(counting.prepare(&error)) << error;
  const RunOutcome clean = counting.run(nullptr);
  ASSERT_TRUE(clean.finished) << clean.errors;
  ASSERT_EQ(clean.status, 0) << clean.screen;
  const int count = clean.calls[static_cast<int>(p.variant.entry)];
  if (count == 0) GTEST_SKIP() << boundary::entry_name(p.variant.entry) << " is never called";

  const std::string scenario = boundary::scenario_name(p.scenario);
  const std::vector<int> points = boundary::sweep_points(count, boundary::sweep_stride());
  std::printf("%s %s %s: %zu of %d calls faulted\n", scenario.c_str(),
              boundary::entry_name(p.variant.entry), p.variant.tag, points.size(), count);
  for (int n : points) {
    Fault fault;
    fault.entry = p.variant.entry;
    fault.kind = p.variant.kind;
    fault.code = p.variant.code;
    fault.short_copy = p.variant.short_copy;
    fault.kill = p.variant.kill;
    fault.nth = n;
    RunOutcome faulted;
    Violations found = sweep_case(p.scenario, fault, &faulted);
    const std::string what = boundary::describe(fault) + " of " + std::to_string(count) + " (" +
                             faulted.fault_label + ")";
    append_report(scenario, what, faulted, found);
    Violations unknown;
    for (const boundary::Violation& v : found) {
      const KnownFinding* known = known_finding(p.scenario, fault, faulted, v);
      if (known == nullptr) {
        unknown.push_back(v);
      } else {
        std::printf("known: %s / %s: [%s] %s\n", scenario.c_str(), what.c_str(),
                    v.invariant.c_str(), known->why);
      }
    }
    found = unknown;
    if (found.empty()) continue;
    std::string text =
        scenario + " / " + what + ", exit status " + std::to_string(faulted.status) + ":\n";
    for (const boundary::Violation& v : found) text += "  [" + v.invariant + "] " + v.detail + "\n";
    text += "  faulted run screen:\n" + boundary::screen_lines(faulted.screen);
    if (!faulted.errors.empty()) text += "  standard error:\n" + faulted.errors;
    ADD_FAILURE() << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, BoundarySweep, testing::ValuesIn(all_params()), param_name);

// The clean run of each scenario keeps every invariant and does everything:
// the sweep's checks hold where nothing fails.
class CleanRun : public testing::TestWithParam<Scenario> {};

TEST_P(CleanRun, KeepsEveryInvariant) {
  Sweep sweep(GetParam());
  std::string error;
  ASSERT_TRUE(sweep.prepare(&error)) << error;
  if (boundary::is_restore(GetParam())) {
    // Before the restore every file is the changed one.
    Violations before;
    boundary::check_replaced_whole(sweep, &before);
    EXPECT_TRUE(before.empty()) << before.front().detail;
  }
  for (const char* which : {"first run", "second run"}) {
    SCOPED_TRACE(which);
    const Snapshot before = boundary::take_snapshot(sweep);
    const RunOutcome run = sweep.run(nullptr);
    const Snapshot s = boundary::take_snapshot(sweep);
    Violations v;
    boundary::check_ended_cleanly(run, which, &v);
    boundary::check_log(s, true, &v);
    boundary::check_marks(sweep, s, &v);
    boundary::check_debris(s, &v);
    boundary::check_rerun(sweep, s, run,
                          boundary::is_restore(GetParam()) ? 0 : before.log.records.size(), &v);
    if (!boundary::is_restore(GetParam())) boundary::check_source_intact(sweep, &v);
    std::string text;
    for (const boundary::Violation& x : v) text += "[" + x.invariant + "] " + x.detail + "\n";
    EXPECT_TRUE(v.empty()) << text << boundary::screen_lines(run.screen);
  }
}

std::string scenario_test_name(const testing::TestParamInfo<Scenario>& info) {
  std::string name = boundary::scenario_name(info.param);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CleanRun, testing::ValuesIn(kScenarios), scenario_test_name);

}  // namespace
