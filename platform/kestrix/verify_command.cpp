// kestrix verify ARCHIVE [--data]: whether an archive directory can be
// trusted: its log whole, every file record's archive file there with the
// length its forks add up to, the names file whole and bound to the log,
// the sums file whole and holding an entry for every file record, and no
// archive file that no record names. With --data every archive file is also
// read whole and its XXH3-128 digest compared with its sum entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/kestrix/archive_command_line.h"
#include "platform/kestrix/commands.h"
#include "platform/kestrix/sum_reader.h"

namespace kestrix {
namespace {

struct Problems {
  size_t count = 0;
  void add(const std::string& text) {
    std::printf("%s\n", text.c_str());
    ++count;
  }
};

// A name the archive walk can have given: a DOS name, no path in it.
bool plain_archive_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

// The names file's entries each bound to the record at its offset: of its
// kind, with its CRC.
void check_names(const archive::Log& log, const archive::Names& names, Problems* problems) {
  const std::string damage = names_damage_text(names);
  if (!damage.empty()) problems->add(damage);
  for (const archive::NamesEntry& e : names.entries) {
    const uint64_t index = e.log_offset / archive::kRecordSize;
    const archive::Record* r = nullptr;
    if (e.log_offset % archive::kRecordSize == 0 && index < log.records.size()) {
      r = &log.records[index];
    }
    const uint8_t kind =
        e.kind == archive::kNamesFile ? archive::kFileRecord : archive::kDirectoryRecord;
    const char* what = e.kind == archive::kNamesFile ? "file" : "directory";
    char text[256];
    if (e.kind != archive::kNamesFile && e.kind != archive::kNamesDirectory) {
      std::snprintf(text, sizeof text, "%s: the entry at byte %u is of unknown kind %02Xh",
                    archive::kNamesName, e.at, e.kind);
    } else if (r == nullptr) {
      std::snprintf(text, sizeof text,
                    "%s: the entry at byte %u names log byte %llu, where the log has no record",
                    archive::kNamesName, e.at, static_cast<unsigned long long>(e.log_offset));
    } else if (r->kind != kind) {
      std::snprintf(text, sizeof text,
                    "%s: the entry at byte %u names a %s record at log byte %llu, which is not one",
                    archive::kNamesName, e.at, what, static_cast<unsigned long long>(e.log_offset));
    } else if (r->crc != e.record_crc) {
      std::snprintf(text, sizeof text,
                    "%s: the entry at byte %u does not match the record at log byte %llu "
                    "(its CRC differs)",
                    archive::kNamesName, e.at, static_cast<unsigned long long>(e.log_offset));
    } else {
      continue;
    }
    problems->add(text);
  }
}

// One line about a sums file that is not whole, or "".
std::string sums_damage_text(const archive::Sums& sums) {
  return side_file_damage_text(sums.state, archive::kSumName, "sums", sums.problem_at);
}

// The sums file's entries each bound to a file record at its offset, with
// its CRC.
void check_sums(const archive::Log& log, const archive::Sums& sums, Problems* problems) {
  const std::string damage = sums_damage_text(sums);
  if (!damage.empty()) problems->add(damage);
  for (const archive::SumEntry& e : sums.entries) {
    const uint64_t index = e.log_offset / archive::kRecordSize;
    const archive::Record* r = nullptr;
    if (e.log_offset % archive::kRecordSize == 0 && index < log.records.size()) {
      r = &log.records[index];
    }
    char text[256];
    if (r == nullptr) {
      std::snprintf(text, sizeof text,
                    "%s: the entry at byte %u names log byte %llu, where the log has no record",
                    archive::kSumName, e.at, static_cast<unsigned long long>(e.log_offset));
    } else if (r->kind != archive::kFileRecord) {
      std::snprintf(text, sizeof text,
                    "%s: the entry at byte %u names log byte %llu, which is no file record",
                    archive::kSumName, e.at, static_cast<unsigned long long>(e.log_offset));
    } else if (r->crc != e.record_crc) {
      std::snprintf(text, sizeof text,
                    "%s: the entry at byte %u does not match the record at log byte %llu "
                    "(its CRC differs)",
                    archive::kSumName, e.at, static_cast<unsigned long long>(e.log_offset));
    } else {
      continue;
    }
    problems->add(text);
  }
}

// An archive file to read with --data, and what its digest must be.
struct ToRead {
  std::string path;
  std::string name;
  uint32_t record_at = 0;
  const archive::SumEntry* sum = nullptr;  // nullptr: read only
  std::string failure;                     // filled by the reading
  bool differs = false;
  uint64_t bytes = 0;
};

// Reads every file on a few threads (a disk serves several reads at once
// better than one); the results stay in the list's order.
void read_all(std::vector<ToRead>* files) {
  const unsigned threads =
      std::max(1u, std::min<unsigned>(4, static_cast<unsigned>(files->size())));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files->size(); i = next++) {
      ToRead& f = (*files)[i];
      uint8_t digest[16];
      f.failure = archive::digest_of_host_file(f.path, digest, &f.bytes);
      f.differs = f.failure.empty() && f.sum != nullptr &&
                  std::memcmp(digest, f.sum->digest, sizeof digest) != 0;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace

int command_verify(int argc, char** argv) {
  ArchiveCommandLine cl;
  if (!parse_archive_command_line(argc, argv, {"--data"}, &cl) || cl.operands.size() != 1) {
    std::fprintf(stderr, "usage: kestrix verify ARCHIVE [--data]\n");
    return 2;
  }
  OpenedArchive a;
  if (!open_archive(cl, "verify", &a)) return 1;
  Problems problems;
  const std::string damage = log_damage_text(a.log);
  if (!damage.empty()) problems.add(damage);
  check_names(a.log, a.names, &problems);
  archive::Sums sums;
  auto sum_file = a.place.files.find(ascii::upper(archive::kSumName));
  if (sum_file != a.place.files.end()) {
    std::string error;
    if (!archive::read_sums(a.place.host_dir + "/" + sum_file->second, &sums, &error)) {
      problems.add(std::string(archive::kSumName) + ": cannot be read: " + error);
    }
    check_sums(a.log, sums, &problems);
  } else {
    // Told once: an archive made before sums were kept is not damaged.
    std::printf(
        "%s: none (an archive made before sums were kept: no file's contents can be "
        "compared)\n",
        archive::kSumName);
  }

  // Every file record's archive file, there and as long as its forks.
  std::set<std::string> named;
  std::vector<ToRead> to_read;
  size_t file_records = 0;
  for (const archive::Record& r : a.log.records) {
    if (r.kind != archive::kFileRecord) continue;
    ++file_records;
    const archive::FileFields& f = r.file;
    const std::string key = ascii::upper(f.archive_name);
    char text[256];
    auto it = plain_archive_name(f.archive_name) ? a.place.files.find(key) : a.place.files.end();
    if (it == a.place.files.end()) {
      std::snprintf(text, sizeof text, "%s: missing (the file record at log byte %u)",
                    f.archive_name.c_str(), r.offset);
      problems.add(text);
      continue;
    }
    named.insert(key);
    const archive::SumEntry* sum = archive::sum_entry_at(sums, r.offset);
    if (sum != nullptr && sum->record_crc != r.crc) sum = nullptr;
    if (sum == nullptr && sums.state != archive::SumsState::kAbsent) {
      std::snprintf(text, sizeof text, "%s: no sum entry (the file record at log byte %u)",
                    f.archive_name.c_str(), r.offset);
      problems.add(text);
    }
    const std::string path = a.place.host_dir + "/" + it->second;
    struct stat st {};
    const uint64_t expected = uint64_t{f.data_length} + f.rsrc_length;
    if (stat(path.c_str(), &st) != 0) {
      std::snprintf(text, sizeof text,
                    "%s: cannot be looked at: %s (the file record at log byte %u)",
                    f.archive_name.c_str(), std::strerror(errno), r.offset);
      problems.add(text);
    } else if (static_cast<uint64_t>(st.st_size) != expected) {
      std::snprintf(text, sizeof text,
                    "%s: %llu bytes, the record's forks add up to %llu (%u + %u; the file record "
                    "at log byte %u)",
                    f.archive_name.c_str(), static_cast<unsigned long long>(st.st_size),
                    static_cast<unsigned long long>(expected), f.data_length, f.rsrc_length,
                    r.offset);
      problems.add(text);
    } else {
      to_read.push_back({path, f.archive_name, r.offset, sum, "", false, 0});
    }
  }
  for (const std::string& name : a.log.later_archive_names) named.insert(ascii::upper(name));

  // Files no record names: neither the log, the names file nor an archive file.
  for (const auto& [key, host] : a.place.files) {
    if (named.count(key) != 0 || key == ascii::upper(archive::kLogName) ||
        key == ascii::upper(archive::kNamesName) || key == ascii::upper(archive::kSumName)) {
      continue;
    }
    problems.add(host + ": an orphan (no file record names it)");
  }

  uint64_t bytes_read = 0;
  size_t compared = 0;
  if (cl.has("--data")) {
    read_all(&to_read);
    for (const ToRead& f : to_read) {
      bytes_read += f.bytes;
      char text[256];
      if (!f.failure.empty()) {
        std::snprintf(text, sizeof text, "%s: read error: %s (the file record at log byte %u)",
                      f.name.c_str(), f.failure.c_str(), f.record_at);
        problems.add(text);
        continue;
      }
      if (f.sum == nullptr) continue;
      ++compared;
      if (f.differs) {
        std::snprintf(text, sizeof text,
                      "%s: checksum differs (its bytes are not those archived; the file record "
                      "at log byte %u)",
                      f.name.c_str(), f.record_at);
        problems.add(text);
      }
    }
  }

  std::printf("%s: %zu file record%s, %zu problem%s", a.place.host_dir.c_str(), file_records,
              file_records == 1 ? "" : "s", problems.count, problems.count == 1 ? "" : "s");
  if (cl.has("--data")) {
    std::printf("; %llu bytes of archive files read, %zu checksum%s compared",
                static_cast<unsigned long long>(bytes_read), compared, compared == 1 ? "" : "s");
  }
  std::printf("\n");
  return problems.count == 0 ? 0 : 1;
}

}  // namespace kestrix
