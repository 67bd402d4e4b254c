// Groups, whole names, newest versions and the selection of a log.
#include "platform/kestrix/log_listing.h"

#include <cstdio>
#include <unordered_map>

#include "platform/base/ascii.h"
#include "platform/base/mac_roman.h"
#include "platform/server/namespace/dos_names.h"

namespace kestrix::archive {

std::string date_record_text(const Record& record) {
  const std::string& t = record.text;
  unsigned month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  // Both tests are needed. The %c must find nothing left, so exactly six conversions count:
  // "3/7/1994 9:05:02abc" also has 19 characters but fills tail and is refused. "03/07/1994
  // 09:05:02" gives "1994-03-07 09:05:02".
  if (t.size() != 19 || std::sscanf(t.c_str(), "%2u/%2u/%4u %2u:%2u:%2u%c", &month, &day, &year,
                                    &hour, &minute, &second, &tail) != 6) {
    return "";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute,
                second);
  return text;
}

// A plain prefix test would take too much: for SYS:PUBLIC, SYS:PUBLIC/MAC is taken but SYS:PUBLICX
// is not. Case counts.
bool group_selected(const std::string& spec, const std::string& requested) {
  if (spec.compare(0, requested.size(), requested) != 0) return false;
  if (spec.size() == requested.size()) return true;
  // After a volume root no "/" follows, so SYS: takes SYS:PUBLIC through its final colon.
  return spec[requested.size()] == '/' || (!requested.empty() && requested.back() == ':');
}

// The first pass carries the group in hand from each directory record to the files after it; the
// second finds the newest versions.
std::vector<LogLine> log_lines(const Log& log, const Names& names, const Selection& selection) {
  std::vector<LogLine> lines;
  lines.reserve(log.records.size());
  std::string group;
  std::string group_host_path;
  bool group_taken = false;
  for (const Record& r : log.records) {
    LogLine line;
    // Points into log.records, so the log must stay alive and unchanged while the lines are used.
    line.record = &r;
    const NamesEntry* entry = r.kind == kTextRecord ? nullptr : entry_for(names, r);
    if (r.kind == kDirectoryRecord) {
      group = r.text;
      group_host_path = entry != nullptr ? entry->text : "";
      // The empty spec is tested apart, since group_selected would not take every group for it.
      group_taken = selection.spec.empty() || group_selected(group, selection.spec);
      line.name = group_host_path;
      line.selected = group_taken;
    } else if (r.kind == kFileRecord) {
      line.group = group;
      line.group_host_path = group_host_path;
      line.named_by_entry = entry != nullptr;
      line.name = entry != nullptr ? entry->text : server::mac_roman_to_utf8(r.file.long_name);
      line.host_form = entry != nullptr ? entry->text : server::long_name_to_host(r.file.long_name);
      // The pattern is matched against the DOS name, not the long name.
      line.selected =
          group_taken && (selection.pattern.empty() ||
                          server::dos_pattern_match(selection.pattern, r.file.dos_name));
    } else {
      // A text record ends the group in hand.
      group.clear();
      group_host_path.clear();
      // Files that follow without a new directory record are taken only if no directory was asked
      // for.
      group_taken = selection.spec.empty();
      line.selected = true;
    }
    lines.push_back(std::move(line));
  }
  // The newest version: the last record of the same name in the same directory.
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].record->kind != kFileRecord) continue;
    // Later records overwrite earlier ones, leaving the last index for each key. The null byte
    // keeps group and name from running together, and upper case makes ReadMe and README one file.
    last[lines[i].group + '\0' + ascii::upper(lines[i].host_form)] = i;
  }
  for (const auto& [key, i] : last) lines[i].newest = true;
  return lines;
}

}  // namespace kestrix::archive
