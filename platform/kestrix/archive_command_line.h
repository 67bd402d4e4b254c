// What the helper's archive commands (log, verify, export) share: their
// command line, the archive directory opened with its log and names file,
// and how a log or names file that is not whole is told.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/kestrix/archive_place.h"
#include "platform/kestrix/archive_reader.h"
#include "platform/kestrix/log_listing.h"

namespace kestrix {

struct ArchiveCommandLine {
  std::vector<std::string> operands;  // ARCHIVE, then the others in order
  std::set<std::string> flags;
  bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

// Operands and the flags allowed (anything else that starts with "--" is
// refused); false on a flag not allowed.
bool parse_archive_command_line(int argc, char** argv, const std::set<std::string>& allowed,
                                ArchiveCommandLine* cl);

struct OpenedArchive {
  archive::ArchivePlace place;
  archive::Log log;
  archive::Names names;
  archive::Selection selection;
};

// Finds the archive (operand 0), reads its log and names file, and takes
// operands 1 and 2 as the directory and the pattern of the selection. What
// fails is told on standard error, after "kestrix COMMAND ARCHIVE: ".
bool open_archive(const ArchiveCommandLine& cl, const char* command, OpenedArchive* a,
                  size_t selection_from = 1);

// One line about a log that is not whole, or "" when it is.
std::string log_damage_text(const archive::Log& log);
// One line about a names file that is not whole (or no names file), or "".
std::string names_damage_text(const archive::Names& names);

// One line about a file kept beside the log (the names file, the sums file)
// that is not whole, or "" when it is whole or absent.
template <typename State>
std::string side_file_damage_text(State state, const char* file, const char* what, uint32_t at) {
  switch (state) {
    case State::kAbsent:
    case State::kWhole:
      return "";
    case State::kForeign:
      return std::string(file) + ": not a " + what + " file (its header is not there)";
    case State::kDamaged:
      return std::string(file) + ": damaged at byte " + std::to_string(at);
    case State::kTornEnd:
      return std::string(file) + ": a torn last entry at byte " + std::to_string(at) +
             " (an archive run ended while writing it)";
  }
  return "";
}

// Tells on standard error what is not whole; true when something is not.
bool report_archive_damage(const OpenedArchive& a, const char* command);

}  // namespace kestrix
