// kestrix verify ARCHIVE [--data]: whether an archive directory can be
// trusted: its log whole, every file record's archive file there with the
// length its forks add up to, the names file whole and bound to the log,
// and no archive file that no record names. With --data every archive file
// is also read whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/kestrix/archive_command_line.h"
#include "platform/kestrix/commands.h"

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

// Reads a file whole; "" when it reads, else what went wrong.
std::string read_through(const std::string& path, uint64_t* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  static std::vector<char> buffer(1 << 20);
  std::string failure;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = std::strerror(errno);
    if (got <= 0) break;
    *bytes += static_cast<uint64_t>(got);
  }
  close(fd);
  return failure;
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

  // Every file record's archive file, there and as long as its forks.
  std::set<std::string> named;
  std::vector<std::string> to_read;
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
      to_read.push_back(path);
    }
  }
  for (const std::string& name : a.log.later_archive_names) named.insert(ascii::upper(name));

  // Files no record names: neither the log, the names file nor an archive file.
  for (const auto& [key, host] : a.place.files) {
    if (named.count(key) != 0 || key == ascii::upper(archive::kLogName) ||
        key == ascii::upper(archive::kNamesName)) {
      continue;
    }
    problems.add(host + ": an orphan (no file record names it)");
  }

  uint64_t bytes_read = 0;
  if (cl.has("--data")) {
    for (const std::string& path : to_read) {
      const std::string failure = read_through(path, &bytes_read);
      if (!failure.empty())
        problems.add(path.substr(a.place.host_dir.size() + 1) + ": read error: " + failure);
    }
  }

  std::printf("%s: %zu file record%s, %zu problem%s", a.place.host_dir.c_str(), file_records,
              file_records == 1 ? "" : "s", problems.count, problems.count == 1 ? "" : "s");
  if (cl.has("--data")) {
    std::printf(
        "; %llu bytes of archive files read (no checksums are kept yet: the data was "
        "read, not compared)",
        static_cast<unsigned long long>(bytes_read));
  }
  std::printf("\n");
  return problems.count == 0 ? 0 : 1;
}

}  // namespace kestrix
