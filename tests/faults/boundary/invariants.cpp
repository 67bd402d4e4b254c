/*
 * Reads the state a run left behind and judges it against the rules a faulted or clean run has to
 * keep. take_snapshot gathers the host names, archive files, parsed log and server listing into
 * one Snapshot, and the check_* functions compare that, the live host tree and the run's outcome
 * with the expected tree. They append what they find to a Violations list and return nothing, so a
 * caller can run several in a row. A snapshot has to be taken after the run it describes and
 * before the next one. missing_work holds the definition of a complete run that both check_report
 * and check_rerun use.
 */
#include "invariants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/server/file_server.h"

namespace boundary {

namespace {

// What the system says when a file, a directory or the run failed or was
// refused. A run that ends the program early says so too ("Malloc error"
// comes without the abnormal termination line).
const char* const kFailureMessages[] = {
    "Can't open file",
    "Can't create file",
    "File write error",
    "File read error",
    "File skipped due to lack of space",
    "There is no disk space left",
    "Server file copy to file",
    "were not processed",
    "Insuffucient rights",
    "is too long to be backed up",
    " not found",
    "Not attached to server",
    "required",
    "Local source drive not allowed",
    "The destination path spec cannot have a file spec",
    "Abnormal termination",
    "Malloc error",
};

// The empty string stands for the root of the tree. take_snapshot scans these directories by name
// and does not descend from one into another, so a directory added to the tree has to be listed
// here as well to be checked.
const char* const kTreeDirs[] = {"", "SUB"};

// The server's temporary files: a file being restored, its "._" file, a
// journal of renames, a sidecar being rewritten (and the form earlier
// versions used).
const char* const kTemporaryPrefixes[] = {"._._kxnew.", "._._._kxnew.", "._._kxjournal.",
                                          "._._kxtmp.", "._.kxtmp."};

std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 7Fh can be.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string host_dir(const Sweep& sweep, const std::string& dir) {
  return dir.empty() ? sweep.tree_dir() : sweep.tree_dir() + "/" + dir;
}

// One file record of the log with the directory spec of its group.
struct GroupedRecord {
  // missing_work compares this with the record count before the run: with 12 earlier records,
  // index 12 is the first that belongs to the run.
  size_t index = 0;  // in the log's records
  std::string spec;
  // Points into the ParsedLog given to file_records, so that log has to outlive the records and
  // stay unmodified.
  const e2e::LogFileRecord* file = nullptr;
};

// A directory record opens a group that lasts until a record that is neither a directory nor a
// file. A file record outside a group gets an empty spec instead of the last directory seen, so
// that it cannot pass for a file of that directory.
std::vector<GroupedRecord> file_records(const e2e::ParsedLog& log) {
  std::vector<GroupedRecord> records;
  std::string spec;
  bool in_group = false;
  for (size_t i = 0; i < log.records.size(); ++i) {
    const e2e::LogEntry& e = log.records[i];
    if (e.kind == e2e::kDirectoryRecord) {
      spec = e.text;
      in_group = true;
    } else if (e.kind == e2e::kFileRecord) {
      GroupedRecord r;
      r.index = i;
      r.spec = in_group ? spec : "";
      r.file = &e.file;
      records.push_back(r);
    } else {
      in_group = false;
    }
  }
  return records;
}

// Names are compared without regard to case, as the log and the host may spell them differently.
// The result points into the snapshot and is null when there is no such file.
const std::string* archive_file(const Snapshot& s, const std::string& archive_name) {
  for (const auto& [name, bytes] : s.archive_files) {
    if (upper(name) == upper(archive_name)) return &bytes;
  }
  return nullptr;
}

const ServerFile* entry_named(const Snapshot& s, const std::string& dir,
                              const std::string& long_name) {
  auto it = s.listing.find(dir);
  if (it == s.listing.end()) return nullptr;
  for (const ServerFile& f : it->second) {
    if (f.long_name == long_name) return &f;
  }
  return nullptr;
}

// Leaves with_sidecar out of the comparison: two files with equal forks and Finder info count as
// the same however they are stored.
bool same_file(const e2e::MacFile& a, const e2e::MacFile& b) {
  return a.data == b.data && a.resource == b.resource && a.finder == b.finder;
}

// Prints the first ten bytes, eight as characters (a dot for an unprintable one) and two in hex.
// same_file compares the whole Finder info, so a difference further on would not show in this
// text.
std::string finder_text(const e2e::FinderInfo& finder) {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    const unsigned char c = finder[i];
    if (i < 8) {
      text += std::isprint(c) ? static_cast<char>(c) : '.';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", c);
      text += (i == 8 ? " " : "") + std::string(hex);
    }
  }
  return text;
}

// "data 3000, resource 1000, finder TEXTttxt 0100" of a file as found.
std::string shape(const e2e::MacFile& f) {
  return "data " + std::to_string(f.data.size()) + ", resource " +
         std::to_string(f.resource.size()) + ", finder " + finder_text(f.finder);
}

// The wording differs between the two kinds of run and is searched for literally. The text before
// the number and the newline after it keep a count of 4 from matching a line that says 14.
std::string summary_line(bool restore, size_t files) {
  return restore ? "Brenlow complete, " + std::to_string(files) + " files restored\n"
                 : "Brenlow completed, " + std::to_string(files) + " files archived\n";
}

// Copies a host tree with the extended attributes of every file and
// directory (where the server keeps Macintosh data and its own fields).
bool copy_attributes(const std::string& from, const std::string& to, std::string* why) {
  // The times too: the server tells a file changed since it was archived by them.
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) {
    *why = from + ": " + std::strerror(errno);
    return false;
  }
  // Access time first, then modification time, the order utimensat expects. They are taken before
  // the copy work and set as its last step.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  std::vector<char> names(65536);
  const ssize_t length = llistxattr(from.c_str(), names.data(), names.size());
  if (length < 0) {
    if (errno == ENOTSUP) return true;
    *why = from + ": " + std::strerror(errno);
    return false;
  }
  // A value that does not fit makes lgetxattr fail instead of being cut short, so an oversized one
  // is reported as an error and not copied in part.
  std::vector<char> value(1 << 20);
  // The list is a run of NUL-terminated names. For "user.a" and "user.b" the length is 14 and the
  // loop stops at offsets 0 and 7; the added 1 steps over the terminator.
  for (ssize_t at = 0; at < length;
       at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    const ssize_t size = lgetxattr(from.c_str(), name, value.data(), value.size());
    if (size < 0 || lsetxattr(to.c_str(), name, value.data(), static_cast<size_t>(size), 0) != 0) {
      *why = from + " " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  if (utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    *why = to + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Recurses into subdirectories and stops at the first failure, leaving a partial copy behind. The
// caller has to pass an empty why, because the error handling below tests it to see which step
// failed.
bool copy_with_attributes(const std::string& from, const std::string& to, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  if (ec) {
    *why = to + ": " + ec.message();
    return false;
  }
  // If the directory cannot be opened, the iterator equals the end, the loop body does not run and
  // ec still holds the error for the test after the loop.
  for (const auto& item : std::filesystem::directory_iterator(from, ec)) {
    const std::string target = to + "/" + item.path().filename().string();
    if (item.is_directory()) {
      if (!copy_with_attributes(item.path().string(), target, why)) return false;
      continue;
    }
    std::filesystem::copy_file(item.path(), target, ec);
    // copy_attributes fills why itself when it fails, so an empty why here means that copy_file
    // failed and ec has the reason.
    if (ec || !copy_attributes(item.path().string(), target, why)) {
      if (why->empty()) *why = target + ": " + ec.message();
      return false;
    }
  }
  if (ec) {
    *why = from + ": " + ec.message();
    return false;
  }
  // The directory's own attributes and times once its files are in.
  return copy_attributes(from, to, why);
}

}  // namespace

// Problems met on the way are added to s.error and the snapshot is still returned, possibly
// incomplete. If the volume cannot be copied the listing stays empty and check_marks has nothing
// to look at, so callers have to examine the error too.
Snapshot take_snapshot(const Sweep& sweep) {
  Snapshot s;
  // The host names first, as the run left them: a server that lists a
  // directory finishes or removes what an ended run left there.
  std::error_code ec;
  for (const char* dir : kTreeDirs) {
    for (const auto& item : std::filesystem::directory_iterator(host_dir(sweep, dir), ec)) {
      s.host_names[dir].push_back(item.path().filename().string());
    }
    // Directory iteration has no defined order; sorting makes the order of the reported names
    // repeatable.
    std::sort(s.host_names[dir].begin(), s.host_names[dir].end());
  }
  for (const auto& item : std::filesystem::directory_iterator(sweep.archive_dir(), ec)) {
    const std::string name = item.path().filename().string();
    auto bytes = test_support::read_host_file(item.path().string());
    if (upper(name) == "BRENLOW.LOG") {
      s.log_found = true;
      s.log_host_name = name;
      s.log_bytes = bytes ? *bytes : "";
    } else {
      // A file that cannot be read is kept with empty contents. It still counts as present, and
      // check_log then reports a size mismatch if its record gives a length above zero.
      s.archive_files[name] = bytes ? *bytes : "";
    }
  }
  if (ec) s.error += "archive directory: " + ec.message() + "\n";
  s.log = e2e::parse_log(s.log_bytes);

  // The server's view (archive bits and dates) is read from a copy of the
  // volume, so that the state the rerun starts from is the run's own.
  std::string why;
  const std::string copy = sweep.scratch_dir() + "/SYS";
  // A sweep case takes two snapshots of one Sweep, so the copy from the first has to go: copy_file
  // refuses to overwrite an existing target.
  std::filesystem::remove_all(copy, ec);
  if (!copy_with_attributes(sweep.volume_dir(), copy, &why)) {
    s.error += "copy of the volume: " + why + "\n";
    return s;
  }
  // This is a copy of the configuration, so pointing SYS at the scratch volume below does not
  // change the one later runs use.
  kestrix::ServerConfig config = sweep.config().servers.at(0);
  for (auto& [volume, path] : config.volumes) {
    if (volume == "SYS") path = copy;
  }
  kestrix::ServerIdentity identity;
  identity.connection = 1;
  identity.address[3] = 1;
  identity.user = sweep.config().user;
  identity.user_id = 1;
  identity.station = 1;
  kestrix::FileServer server(config, identity);
  for (const char* dir : kTreeDirs) {
    std::vector<kestrix::DirectoryEntry> entries;
    const std::string spec = Sweep::directory_spec(dir);
    // A directory that cannot be listed is noted and the others are still read.
    if (!server.list_directory(spec, &entries, &why)) {
      s.error += spec + ": " + why + "\n";
      continue;
    }
    for (const kestrix::DirectoryEntry& e : entries) {
      ServerFile f;
      f.dos_name = e.dos_name;
      f.long_name = e.long_name;
      f.directory = e.directory;
      f.attributes = e.attributes;
      f.archived_at = e.archived_at;
      s.listing[dir].push_back(f);
    }
  }
  return s;
}

// whole_records is false after a faulted run, where a cut-off last record is tolerated, and true
// after a clean one. The complete records are checked in both cases, and a missing log is no
// violation here.
void check_log(const Snapshot& s, bool whole_records, Violations* out) {
  if (!s.log_found) return;
  if (whole_records && !s.log.tail.empty()) {
    out->push_back({"log", "the log is " + std::to_string(s.log_bytes.size()) +
                               " bytes, not a multiple of 128 (a torn last record of " +
                               std::to_string(s.log.tail.size()) + " bytes)"});
  }
  bool in_group = false;
  for (size_t i = 0; i < s.log.records.size(); ++i) {
    const e2e::LogEntry& e = s.log.records[i];
    const std::string at = "record " + std::to_string(i) + ": ";
    if (e.kind == e2e::kDirectoryRecord) {
      in_group = true;
      if (e.text.empty()) out->push_back({"log", at + "a directory record without a directory"});
      continue;
    }
    if (e.kind == e2e::kTextRecord) {
      in_group = false;
      continue;
    }
    if (e.kind != e2e::kFileRecord) {
      char kind[8];
      std::snprintf(kind, sizeof kind, "%02Xh", e.kind);
      out->push_back({"log", at + "unknown kind " + kind});
      continue;
    }
    const e2e::LogFileRecord& f = e.file;
    if (!in_group) out->push_back({"log", at + f.dos_name + " outside any directory group"});
    // The fields of such a record cannot be relied on, so the archive file lookup and the length
    // comparison are skipped for it.
    if (!f.fields_terminated || !f.reserved_zero || f.dos_name.empty() || f.archive_name.empty()) {
      out->push_back({"log", at + "file record " + f.dos_name + " unreadable"});
      continue;
    }
    const std::string* bytes = archive_file(s, f.archive_name);
    // Widened before adding so that the sum is formed in size_t. An archive file holds both forks,
    // so 3000 data bytes and 1000 resource bytes require a file of 4000.
    const size_t length = size_t{f.data_fork_length} + f.resource_fork_length;
    if (bytes == nullptr) {
      out->push_back({"log", at + f.dos_name + " names archive file " + f.archive_name +
                                 ", which is not there"});
    } else if (bytes->size() != length) {
      out->push_back({"log", at + f.dos_name + ": archive file " + f.archive_name + " holds " +
                                 std::to_string(bytes->size()) + " bytes, the record says " +
                                 std::to_string(length)});
    }
  }
}

// A cleared archive-needed bit is a promise that the file can be restored, and this demands the
// evidence: a log record with the same directory, name and date, and an archive file with the
// present contents. The reverse is not required; a file that was archived but not yet marked
// passes.
void check_marks(const Sweep& sweep, const Snapshot& s, Violations* out) {
  const std::vector<GroupedRecord> records = file_records(s.log);
  for (const auto& [dir, entries] : s.listing) {
    for (const ServerFile& entry : entries) {
      if (entry.directory || (entry.attributes & e2e::kArchiveNeeded) != 0) continue;
      const std::string spec = Sweep::directory_spec(dir);
      const std::string what = spec + "/" + entry.dos_name + " (\"" + entry.long_name +
                               "\") is marked archived on " + hex8(entry.archived_at);
      const GroupedRecord* record = nullptr;
      // There is no break, so the last matching record wins. The date is part of the match, which
      // keeps a record of an earlier archiving from vouching for a newer mark.
      for (const GroupedRecord& r : records) {
        if (r.spec == spec && r.file->dos_name == entry.dos_name &&
            r.file->archived_at == entry.archived_at) {
          record = &r;
        }
      }
      if (record == nullptr) {
        out->push_back({"marks", what + " but the log has no record of it with that date"});
        continue;
      }
      // The forks come from the run's own volume, while the entry being checked came from the
      // server's view of the copy.
      auto forks = e2e::read_mac_file(host_dir(sweep, dir), entry.long_name);
      if (!forks) {
        out->push_back({"marks", what + " but its forks cannot be read"});
        continue;
      }
      // The archive file is the data fork followed directly by the resource fork. The recorded
      // lengths are compared one by one as well, since a split recorded as 2900 and 1100 instead
      // of 3000 and 1000 gives the same total and would pass check_log.
      const std::string* archived = archive_file(s, record->file->archive_name);
      if (archived == nullptr) {
        out->push_back({"marks", what + " but its archive file " + record->file->archive_name +
                                     " is not there"});
      } else if (*archived != forks->data + forks->resource ||
                 record->file->data_fork_length != forks->data.size() ||
                 record->file->resource_fork_length != forks->resource.size()) {
        out->push_back({"marks", what + " but its archive file " + record->file->archive_name +
                                     " (" + std::to_string(archived->size()) +
                                     " bytes) does not hold its forks (" + shape(*forks) + ")"});
      }
      // Finder info is kept in the log record and not in the archive file, so it needs its own
      // comparison and can add a second violation for the same file.
      if (record->file->finder != forks->finder) {
        out->push_back({"marks", what + " but its record has Finder info " +
                                     finder_text(record->file->finder) + ", the file " +
                                     finder_text(forks->finder)});
      }
    }
  }
}

// A Macintosh file has to keep both forks and its Finder info. For a plain file the data is
// compared, and a sidecar that has appeared beside it counts as a change.
void check_source_intact(const Sweep& sweep, Violations* out) {
  for (const TreeFile& f : tree()) {
    auto now = e2e::read_mac_file(host_dir(sweep, f.dir), f.name);
    const std::string where = Sweep::directory_spec(f.dir) + " \"" + f.name + "\"";
    if (!now) {
      out->push_back({"source", where + " is gone or unreadable"});
    } else if (!is_mac(f) ? now->data != f.content.data || now->with_sidecar
                          : !same_file(*now, f.content)) {
      out->push_back(
          {"source", where + " changed: now " + shape(*now) + ", was " + shape(f.content)});
    }
  }
}

// Accepts two states for a file that existed before the restore, entirely old or entirely new, so
// new data with the old resource fork is a violation. Which of the two it is does not matter here;
// missing_work is what insists on the new one.
void check_replaced_whole(const Sweep& sweep, Violations* out) {
  for (const TreeFile& f : tree()) {
    if (!is_mac(f)) continue;
    const e2e::MacFile old_content = changed_content(f);
    e2e::MacFile new_content = f.content;
    new_content.finder = restored_finder(f.content.finder);
    const std::string where = Sweep::directory_spec(f.dir) + " \"" + f.name + "\"";
    if (f.deleted_before_restore) {
      // A file created anew is not there, or there whole.
      const std::string path = host_dir(sweep, f.dir) + "/" + f.name;
      // Absent means that neither the file nor its "._" companion exists. A companion left alone
      // goes on to the test for a whole file.
      if (!std::filesystem::exists(path) &&
          !std::filesystem::exists(host_dir(sweep, f.dir) + "/._" + f.name))
        continue;
      auto now = e2e::read_mac_file(host_dir(sweep, f.dir), f.name);
      if (!now || !same_file(*now, new_content)) {
        out->push_back({"replace", where + " was created, yet is not whole (" + shape(new_content) +
                                       "): " + (now ? shape(*now) : "unreadable")});
      }
      continue;
    }
    auto now = e2e::read_mac_file(host_dir(sweep, f.dir), f.name);
    if (!now) {
      out->push_back({"replace", where + " is gone or unreadable (it existed before the run)"});
    } else if (!same_file(*now, old_content) && !same_file(*now, new_content)) {
      out->push_back({"replace", where + " is neither old (" + shape(old_content) + ") nor new (" +
                                     shape(new_content) + "): " + shape(*now)});
    }
  }
}

// An empty result means the run did everything. log_records_before is the number of log records
// present before the run and matters for archive runs, where a record has to be at or past that
// index to count as this run's work.
std::vector<std::string> missing_work(const Sweep& sweep, const Snapshot& s, const RunOutcome& run,
                                      size_t log_records_before) {
  std::vector<std::string> missing;
  if (run.status != 0) missing.push_back("exit status " + std::to_string(run.status));
  const bool restore = is_restore(sweep.scenario());
  const std::vector<GroupedRecord> records = file_records(s.log);
  // A file whose Macintosh information could not be read is taken for a
  // Macintosh file and archived: the plain file may be among those archived.
  size_t files = mac_file_count();
  // If PLAIN.TXT has a record from this run, the summary has to say one more than
  // mac_file_count(). Records of earlier runs are left out by the index, as the summary counts a
  // single run.
  for (const GroupedRecord& r : records) {
    if (!restore && r.index >= log_records_before && r.file->long_name == "PLAIN.TXT") ++files;
  }
  const std::string summary = summary_line(restore, files);
  if (run.screen.find(summary) == std::string::npos)
    missing.push_back("no \"" + summary.substr(0, summary.size() - 1) + "\"");
  for (const TreeFile& f : tree()) {
    if (!is_mac(f)) continue;
    const std::string spec = Sweep::directory_spec(f.dir);
    const std::string where = spec + " \"" + f.name + "\"";
    const ServerFile* entry = entry_named(s, f.dir, f.name);
    if (entry == nullptr) {
      missing.push_back(where + " not on the server");
      continue;
    }
    if (!restore) {
      if ((entry->attributes & e2e::kArchiveNeeded) != 0) {
        missing.push_back(where + " not marked archived");
        continue;
      }
      // A mark and a record from an earlier run are not enough: an archive run is expected to take
      // each Macintosh file again and to leave a new record whose date equals the mark on the
      // server.
      bool recorded = false;
      for (const GroupedRecord& r : records) {
        recorded = recorded || (r.index >= log_records_before && r.spec == spec &&
                                r.file->dos_name == entry->dos_name &&
                                r.file->archived_at == entry->archived_at);
      }
      if (!recorded) missing.push_back(where + " has no record of this run");
      continue;
    }
    e2e::MacFile new_content = f.content;
    new_content.finder = restored_finder(f.content.finder);
    auto now = e2e::read_mac_file(host_dir(sweep, f.dir), f.name);
    if (!now || !same_file(*now, new_content)) {
      missing.push_back(where + " not restored: " + (now ? shape(*now) : "unreadable") +
                        ", archived " + shape(new_content));
      continue;
    }
    // The last record for the file is used, as a log can hold several. Without a record there is
    // no date to compare and the contents alone decide.
    const GroupedRecord* record = nullptr;
    for (const GroupedRecord& r : records) {
      if (r.spec == spec && r.file->long_name == f.name) record = &r;
    }
    if (record != nullptr && entry->archived_at != record->file->archived_at) {
      missing.push_back(where + " restored without its archive date (" + hex8(entry->archived_at) +
                        ", archived " + hex8(record->file->archived_at) + ")");
    }
  }
  return missing;
}

// A case-sensitive search of the whole screen for the listed texts. A failure message absent from
// that list is treated as silence, and check_report may then raise a violation for a run that did
// speak up.
bool failure_reported(const std::string& screen) {
  for (const char* message : kFailureMessages) {
    if (screen.find(message) != std::string::npos) return true;
  }
  return false;
}

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
  return text;
}

}  // namespace

// FFh on a scan request is also the normal reply for no more files, so the run cannot tell the
// fault from the end of a directory and no message can be expected of it. A1h on the same request
// is not excused.
bool fault_is_an_answer(const Fault& fault, const RunOutcome& run) {
  return fault.entry == PlatformEntry::kShellRequest && !fault.short_copy &&
         fault.kind == FaultKind::kFail && fault.code == 0xFF &&
         run.fault_label.find(" scan ") != std::string::npos;
}

// A run may leave work undone as long as it says so, by a failure message or a nonzero exit
// status. Only a finished run that claims success goes on to missing_work; one that did not finish
// is left to check_ended_cleanly.
void check_report(const Sweep& sweep, const Snapshot& s, const Fault& fault, const RunOutcome& run,
                  size_t log_records_before, Violations* out) {
  if (fault_is_an_answer(fault, run)) return;
  if (!run.finished || run.status != 0 || failure_reported(run.screen)) return;
  const std::vector<std::string> missing = missing_work(sweep, s, run, log_records_before);
  if (!missing.empty()) {
    out->push_back(
        {"report", "no failure message, yet not everything was done: " + joined(missing)});
  }
}

// Stricter than check_report: with no fault in the way, a failure message is a violation even if
// all the work was done.
void check_rerun(const Sweep& sweep, const Snapshot& s, const RunOutcome& run,
                 size_t log_records_before, Violations* out) {
  if (!run.finished) return;
  std::vector<std::string> missing = missing_work(sweep, s, run, log_records_before);
  if (failure_reported(run.screen)) missing.insert(missing.begin(), "a failure message");
  if (!missing.empty()) {
    out->push_back({"rerun", "the clean rerun did not complete: " + joined(missing) +
                                 "\n  rerun screen:\n" + screen_lines(run.screen)});
  }
}

// Adds at most one violation for how the run ended, with the time limit tested first so that a
// hang is named as such even if a signal is recorded too. Sanitizer output is looked for
// separately and can add another.
void check_ended_cleanly(const RunOutcome& run, const char* which, Violations* out) {
  const std::string prefix = std::string(which) + ": ";
  if (run.timed_out) {
    out->push_back({"crash", prefix + "no end within the time limit (a hang)"});
  } else if (run.signal != 0) {
    out->push_back({"crash", prefix + "ended by signal " + std::to_string(run.signal) + " (" +
                                 strsignal(run.signal) + ")"});
  } else if (!run.finished) {
    out->push_back({"crash", prefix + "did not report back"});
  } else if (run.status < 0) {
    out->push_back({"crash", prefix + "returned without ending through the exit call"});
  }
  if (run.errors.find("Sanitizer") != std::string::npos ||
      run.errors.find("runtime error:") != std::string::npos) {
    out->push_back({"crash", prefix + "sanitizer report:\n" + run.errors});
  }
}

bool is_temporary(const std::string& host_name) {
  for (const char* prefix : kTemporaryPrefixes) {
    // Searching backwards from position 0 can match only at the start of the name, which makes
    // this a prefix test.
    if (host_name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void check_debris(const Snapshot& s, Violations* out) {
  for (const auto& [dir, names] : s.host_names) {
    const std::string spec = Sweep::directory_spec(dir);
    for (const std::string& name : names) {
      // This test has to come before the one for "._", because the temporary prefixes start with
      // those characters too. In the other order "._._kxnew.1" would be reported as the companion
      // of a missing "._kxnew.1".
      if (is_temporary(name)) {
        out->push_back({"temporary", spec + ": temporary file \"" + name + "\" left"});
        continue;
      }
      if (name.rfind("._", 0) == 0) {
        // The companion of "Notes" is "._Notes", so dropping two characters gives the name that
        // has to exist in the same directory.
        const std::string owner = name.substr(2);
        if (std::find(names.begin(), names.end(), owner) == names.end()) {
          out->push_back({"debris", spec + ": \"" + name + "\" belongs to no file"});
        }
        continue;
      }
      bool expected = dir.empty() && name == "SUB";
      for (const TreeFile& f : tree()) expected = expected || (f.dir == dir && f.name == name);
      if (!expected) out->push_back({"debris", spec + ": \"" + name + "\" is no file of the tree"});
    }
  }
  // An archive file whose log record could not be written stays behind
  // unnamed (the next run takes another name); only temporary files count.
  for (const auto& [name, bytes] : s.archive_files) {
    if (is_temporary(name)) {
      out->push_back({"temporary", "archive directory: temporary file \"" + name + "\" left"});
    }
  }
}

// Drops everything up to the start prompt, or keeps the whole screen if the run ended before
// showing it. Bell characters are removed so that test output does not beep.
std::string screen_lines(const std::string& screen) {
  static const std::string kStart = "Press any key to begin...\n\n";
  const size_t from = screen.find(kStart);
  std::string walk = from == std::string::npos ? screen : screen.substr(from + kStart.size());
  std::string lines;
  size_t at = 0;
  while (at < walk.size()) {
    size_t end = walk.find('\n', at);
    // A last line without a newline is still shown. Moving past the newline below means that "a\n"
    // gives one line and not a second, empty one.
    if (end == std::string::npos) end = walk.size();
    std::string line = walk.substr(at, end - at);
    line.erase(std::remove(line.begin(), line.end(), '\a'), line.end());
    lines += "    | " + line + "\n";
    at = end + 1;
  }
  return lines;
}

}  // namespace boundary
