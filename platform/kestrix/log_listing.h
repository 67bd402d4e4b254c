// The log as the helper's archive commands see it: each record in log
// order with the group it belongs to, the whole name of each file and
// directory (from the names file where an entry is bound to the record),
// which record is the newest version of its file, and which are selected.
#pragma once

#include <string>
#include <vector>

#include "platform/kestrix/archive_reader.h"

namespace kestrix::archive {

struct Selection {
  std::string spec;     // a directory spec, with those below it; "" for all
  std::string pattern;  // a DOS name pattern; "" for all
};

struct LogLine {
  const Record* record = nullptr;
  // A file record: its group's spec ("" when it follows no directory
  // record) and the host path the names file gives for it ("" for none).
  std::string group;
  std::string group_host_path;
  // A file: the names file's host name, else the long name in UTF-8 (the
  // host form, "/" as ":", in host_form). A directory: its host path or "".
  std::string name;
  std::string host_form;
  bool named_by_entry = false;
  bool newest = false;    // no later record of the log is the same file
  bool selected = false;  // the selection takes it (text records always)
};

// A date record's text ("MM/DD/YYYY HH:MM:SS") as "YYYY-MM-DD HH:MM:SS",
// or "" when the text record is no date record.
std::string date_record_text(const Record& record);

std::vector<LogLine> log_lines(const Log& log, const Names& names, const Selection& selection);

// The restore's rule: the directory itself and those below it ("/" after
// it; a volume root takes every group of its volume).
bool group_selected(const std::string& spec, const std::string& requested);

}  // namespace kestrix::archive
