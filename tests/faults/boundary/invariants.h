// The invariants every run must keep, faulted or not, checked on the state
// it leaves: the archive log, the archive files, the server's view of the
// tree (the archive bit and the archive date as the server shows them), the
// Macintosh files on the host, and what the run showed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "sweep_harness.h"

namespace boundary {

struct Violation {
  std::string invariant;  // "marks", "log", "report", ...
  std::string detail;
};
using Violations = std::vector<Violation>;

// One entry of a tree directory as the file server shows it.
struct ServerFile {
  std::string dos_name;
  std::string long_name;
  bool directory = false;
  uint8_t attributes = 0;
  uint32_t archived_at = 0;
};

// What a run left, read after it ended.
struct Snapshot {
  bool log_found = false;
  std::string log_bytes;
  e2e::ParsedLog log;
  std::string log_host_name;
  // The other files of the archive directory (host name -> bytes).
  std::map<std::string, std::string> archive_files;
  // Per tree directory ("" or "SUB"): the server's entries and the host names.
  std::map<std::string, std::vector<ServerFile>> listing;
  std::map<std::string, std::vector<std::string>> host_names;
  std::string error;  // a directory that could not be read
};

Snapshot take_snapshot(const Sweep& sweep);

// The log: every whole record readable (a known kind; a file record with
// terminated names, zero reserved bytes, inside a directory group, and an
// archive file as long as its forks); with whole_records also no torn tail.
void check_log(const Snapshot& s, bool whole_records, Violations* out);

// No file marked archived (archive bit clear) without a file record of its
// directory and DOS name with the archive date the server shows, whose
// archive file holds its forks as they are and whose Finder info is its own.
void check_marks(const Sweep& sweep, const Snapshot& s, Violations* out);

// An archive run leaves its source files as they were: forks and Finder info.
void check_source_intact(const Sweep& sweep, Violations* out);

// A restore that replaces an existing file leaves it all old or all new:
// both forks and the Finder info; a file it creates is not there, or whole.
void check_replaced_whole(const Sweep& sweep, Violations* out);

// What a run that did everything leaves, as a list of what is missing
// (empty when everything was done): the summary with every file, every file
// marked (archive) or restored with the archive date of its record
// (restore); for an archive run, a file record of this run (after the first
// log_records_before records) for each file.
std::vector<std::string> missing_work(const Sweep& sweep, const Snapshot& s, const RunOutcome& run,
                                      size_t log_records_before);

// True when the screen holds one of the system's messages that say a file
// or the run failed.
bool failure_reported(const std::string& screen);

// A faulted run showed a failure message, ended with a status other than
// 0, or did everything. A fault that is an answer of the protocol (FFh from
// a scan: no further entry) fails nothing: the check is not made.
void check_report(const Sweep& sweep, const Snapshot& s, const Fault& fault, const RunOutcome& run,
                  size_t log_records_before, Violations* out);

// Is the faulted call's answer one the protocol gives for a normal outcome?
bool fault_is_an_answer(const Fault& fault, const RunOutcome& run);

// A clean rerun after the faulted one ends with status 0, no failure
// message, and everything done.
void check_rerun(const Sweep& sweep, const Snapshot& s, const RunOutcome& run,
                 size_t log_records_before, Violations* out);

// No crash, hang or sanitizer report; the run ended through the exit call.
void check_ended_cleanly(const RunOutcome& run, const char* which, Violations* out);

// No temporary file of the server's ("._._kxnew.*", "._._kxjournal.*",
// "._.kxtmp.*", ...) in the tree or the archive directory, no "._" file
// that is not the sidecar of a file beside it, no name in the tree that the
// tree does not hold.
void check_debris(const Snapshot& s, Violations* out);

// True for the names of the server's temporary files.
bool is_temporary(const std::string& host_name);

// The walk's part of the screen (after the start prompt), one line per
// line, the bells left out, each line indented.
std::string screen_lines(const std::string& screen);

}  // namespace boundary
