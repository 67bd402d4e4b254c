// kestrix log ARCHIVE [DIRECTORY [PATTERN]] [--json]: what an archive
// directory's log holds, in log order, as tar -tvf lists a tar.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/mac_roman.h"
#include "platform/kestrix/archive_command_line.h"
#include "platform/kestrix/commands.h"
#include "platform/kestrix/log_listing.h"
#include "platform/kestrix/text_forms.h"

namespace kestrix {
namespace {

using archive::LogLine;

// DOS names are code page 437 bytes.
std::string dos_text(const std::string& name) {
  return server::cp437_to_utf8(name);
}

// finder_info must point to 32 bytes; the result is 64 lower-case digits without quotes.
std::string finder_hex(const uint8_t* finder_info) {
  std::string hex;
  char byte[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", finder_info[i]);
    hex += byte;
  }
  return hex;
}

// Prints at most one line for a record, by its kind. A text record that holds no date prints
// nothing.
void print_text_line(const LogLine& line, std::FILE* out) {
  const archive::Record& r = *line.record;
  if (r.kind == archive::kTextRecord) {
    const std::string date = archive::date_record_text(r);
    if (!date.empty()) std::fprintf(out, "== run ended %s\n", date.c_str());
    return;
  }
  if (r.kind == archive::kDirectoryRecord) {
    // For a directory record the name is its host path, empty when the names file gives none.
    if (line.name.empty()) {
      std::fprintf(out, "%s\n", r.text.c_str());
    } else {
      std::fprintf(out, "%s  (host path %s)\n", r.text.c_str(), line.name.c_str());
    }
    return;
  }
  const archive::FileFields& f = r.file;
  // The star marks the newest version. The widths must match the header in command_log, whose two
  // leading blanks stand for the mark and the space after it.
  std::fprintf(out, "%c %s %s %s %10u %10u %-10s %-19s %-19s %s %s %s\n", line.newest ? '*' : ' ',
               attribute_flags(f.attributes, false).c_str(), four_chars(f.finder_info).c_str(),
               four_chars(f.finder_info + 4).c_str(), f.data_length, f.rsrc_length,
               packed_date_text(f.creation_date).c_str(), packed_text(f.last_update).c_str(),
               packed_text(f.archived_at).c_str(), padded(dos_text(f.dos_name), 12).c_str(),
               padded(dos_text(f.archive_name), 12).c_str(), line.name.c_str());
}

// The JSON counterpart of print_text_line, with the same choice by kind; "kind" tells the objects
// apart and "offset" comes from the record. Text records without a date are left out here too.
void print_json_line(const LogLine& line, std::FILE* out) {
  const archive::Record& r = *line.record;
  if (r.kind == archive::kTextRecord) {
    const std::string date = archive::date_record_text(r);
    if (!date.empty()) {
      std::fprintf(out, "{\"kind\": \"date\", \"offset\": %u, \"date\": \"%s\"}\n", r.offset,
                   date.c_str());
    }
    return;
  }
  if (r.kind == archive::kDirectoryRecord) {
    std::fprintf(out,
                 "{\"kind\": \"directory\", \"offset\": %u, \"spec\": %s, \"host_path\": %s}\n",
                 r.offset, json_string(r.text).c_str(),
                 line.name.empty() ? "null" : json_string(line.name).c_str());
    return;
  }
  const archive::FileFields& f = r.file;
  // Values without quotes in the format rely on their helpers for quotes or null; only finder_hex
  // returns bare digits and is quoted here. "long_name" is the name in the log itself, while
  // "host_name" may come from the names file, so the two can differ.
  std::fprintf(
      out,
      "{\"kind\": \"file\", \"offset\": %u, \"group\": %s, \"dos_name\": %s, \"long_name\": %s, "
      "\"host_name\": %s, \"type\": %s, \"creator\": %s, \"finder_info\": \"%s\", "
      "\"data_length\": %u, \"rsrc_length\": %u, \"attributes\": %u, "
      "\"extended_attributes\": %u, \"created\": %s, \"modified\": %s, \"accessed\": %s, "
      "\"archived\": %s, \"archive_file\": %s, \"newest\": %s}\n",
      r.offset, json_string(line.group).c_str(), json_string(dos_text(f.dos_name)).c_str(),
      json_string(server::mac_roman_to_utf8(f.long_name)).c_str(), json_string(line.name).c_str(),
      json_code(f.finder_info).c_str(), json_code(f.finder_info + 4).c_str(),
      finder_hex(f.finder_info).c_str(), f.data_length, f.rsrc_length, f.attributes,
      f.extended_attributes, json_packed_date(f.creation_date).c_str(),
      json_packed(f.last_update).c_str(), json_packed_date(f.last_access_date).c_str(),
      json_packed(f.archived_at).c_str(), json_string(dos_text(f.archive_name)).c_str(),
      line.newest ? "true" : "false");
}

}  // namespace

int command_log(int argc, char** argv) {
  ArchiveCommandLine cl;
  // One to three operands: the archive, then a directory, then a pattern.
  if (!parse_archive_command_line(argc, argv, {"--json"}, &cl) || cl.operands.empty() ||
      cl.operands.size() > 3) {
    std::fprintf(stderr, "usage: kestrix log ARCHIVE [DIRECTORY [PATTERN]] [--json]\n");
    return 2;
  }
  OpenedArchive a;
  if (!open_archive(cl, "log", &a)) return 1;
  const bool json = cl.has("--json");
  // The lines point to records inside a.log, so a must outlive them. All records come back, with
  // the unselected ones only flagged, because the newest version is judged over the whole log.
  const std::vector<LogLine> lines = archive::log_lines(a.log, a.names, a.selection);
  if (!json) {
    std::printf("  %-6s %-4s %-4s %10s %10s %-10s %-19s %-19s %-12s %-12s %s\n", "Attr", "Type",
                "Crea", "Data", "Resource", "Created", "Last update", "Archived", "DOS name",
                "Archive file", "Long name");
  }
  size_t files = 0, newest = 0;
  for (const LogLine& line : lines) {
    if (!line.selected) continue;
    if (line.record->kind == archive::kFileRecord) {
      ++files;
      // Three logged versions of one file count as 3 file records and 1 newest.
      newest += line.newest ? 1 : 0;
    }
    (json ? print_json_line : print_text_line)(line, stdout);
  }
  // The header and this count are left out with --json, so that each output line is an object.
  if (!json) {
    std::printf("%zu file record%s, %zu newest (*)\n", files, files == 1 ? "" : "s", newest);
  }
  // Damage is reported after the listing, so the records that were read are shown first; the
  // status is then 1 even though lines were printed.
  return report_archive_damage(a, "log") ? 1 : 0;
}

}  // namespace kestrix
