// The command line and the opening of an archive, for kestrix log, verify
// and export.
#include "platform/kestrix/archive_command_line.h"

#include <cstdio>

namespace kestrix {

// Turns the arguments of an archive command into flags and operands, opens the archive they name,
// and words the damage found in it. Parsing comes first, and the caller must see that there is an
// operand, since open_archive takes operand 0 without a check. open_archive stops at the first
// thing that cannot be found or read, but a damaged log or names file still opens: the damage
// stays in the OpenedArchive, and report_archive_damage turns it into lines on standard error.
bool parse_archive_command_line(int argc, char** argv, const std::set<std::string>& allowed,
                                ArchiveCommandLine* cl) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The size test leaves a bare "--" as an operand; an argument with a single dash is one too.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      if (allowed.count(arg) == 0) return false;
      cl->flags.insert(arg);
    } else {
      cl->operands.push_back(arg);
    }
  }
  return true;
}

bool open_archive(const ArchiveCommandLine& cl, const char* command, OpenedArchive* a,
                  size_t selection_from) {
  const std::string& where = cl.operands[0];
  std::string error;
  auto fail = [&](const std::string& text) {
    std::fprintf(stderr, "kestrix %s %s: %s\n", command, where.c_str(), text.c_str());
    return false;
  };
  if (!archive::find_archive(where, &a->place, &error)) return fail(error);
  // find_archive succeeds on a directory without a log, so the lack of one is refused here; a
  // missing names file is let through below and leaves names as kAbsent.
  if (a->place.log_path.empty()) {
    return fail(std::string("no ") + archive::kLogName + " in " + a->place.host_dir);
  }
  if (!archive::read_log(a->place.log_path, &a->log, &error)) return fail(error);
  if (!a->place.names_path.empty() && !archive::read_names(a->place.names_path, &a->names, &error))
    return fail(error);
  if (cl.operands.size() > selection_from) {
    const std::string& directory = cl.operands[selection_from];
    WorkstationConfig config;
    const size_t colon = directory.find(':');
    // "sys:public" names its volume and needs no configuration; the workstation is loaded only for
    // a path with no colon or with a drive letter ("f:public", colon at 1).
    const bool needs_workstation = colon == std::string::npos || colon == 1;
    if (needs_workstation && !load_workstation(&config, &error)) return fail(error);
    if (!archive::directory_spec_of(config, directory, &a->selection.spec, &error))
      return fail(error);
  }
  if (cl.operands.size() > selection_from + 1)
    a->selection.pattern = cl.operands[selection_from + 1];
  return true;
}

std::string log_damage_text(const archive::Log& log) {
  char text[160];
  switch (log.damage) {
    case archive::LogDamage::kNone:
      return "";
    case archive::LogDamage::kEmpty:
      return std::string(archive::kLogName) + ": the log is empty";
    case archive::LogDamage::kUnknownKind:
      std::snprintf(text, sizeof text, "%s: a record of unknown kind %02Xh at byte %u",
                    archive::kLogName, log.damage_kind, log.damage_at);
      return text;
    case archive::LogDamage::kFileBeforeGroup:
      std::snprintf(text, sizeof text, "%s: a file record before any directory record at byte %u",
                    archive::kLogName, log.damage_at);
      return text;
    case archive::LogDamage::kTorn:
      // In a log of 300 bytes the torn record begins at 256, so 44 bytes are told.
      std::snprintf(text, sizeof text,
                    "%s: a torn last record at byte %u (%u bytes; an archive run ended while "
                    "writing it)",
                    archive::kLogName, log.damage_at, log.length - log.damage_at);
      return text;
  }
  return "";
}

std::string names_damage_text(const archive::Names& names) {
  return side_file_damage_text(names.state, archive::kNamesName, "names", names.problem_at);
}

bool report_archive_damage(const OpenedArchive& a, const char* command) {
  bool any = false;
  for (const std::string& text : {log_damage_text(a.log), names_damage_text(a.names)}) {
    if (text.empty()) continue;
    std::fprintf(stderr, "kestrix %s: %s\n", command, text.c_str());
    any = true;
  }
  return any;
}

}  // namespace kestrix
