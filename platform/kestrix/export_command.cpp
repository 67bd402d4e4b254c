// kestrix export ARCHIVE OUT.tar [DIRECTORY [PATTERN]]: the newest version
// of each selected file as a pax tar that macOS's tar and Archive Utility
// extract with both forks and the Finder info: for each file its "._NAME"
// AppleDouble member (as macOS's own tar writes it) before its data, under
// its directory's host path and its whole long name, with its last update
// as its modification time. Only the archive files and the log are read.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/packed_time.h"
#include "platform/kestrix/apple_double.h"
#include "platform/kestrix/archive_command_line.h"
#include "platform/kestrix/commands.h"

namespace kestrix {
namespace {

// A name that stays one name: the log and the names file are outside input.
bool safe_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The directory of a group in the tar: the host path the names file keeps
// for it, else its directory spec's path (DOS names); "" for a volume root. False
// when a name in it would leave the tree.
bool member_directory(const archive::LogLine& line, std::string* dir) {
  std::string path = line.group_host_path;
  if (path.empty()) {
    const size_t colon = line.group.find(':');
    path = colon == std::string::npos ? line.group : line.group.substr(colon + 1);
  }
  std::string out, name;
  for (char c : path + "/") {
    if (c != '/' && c != '\\') {
      name.push_back(c);
      continue;
    }
    if (name.empty()) continue;
    if (!safe_name(name)) return false;
    out += name + "/";
    name.clear();
  }
  *dir = out;
  return true;
}

time_t local_time_of(uint32_t packed) {
  if (packed == 0) return 0;
  const time_t when = server::time_from_packed(packed);
  return when == -1 ? 0 : when;
}

class TarWriter {
 public:
  explicit TarWriter(const std::string& out) : a_(archive_write_new()) {
    // Names are UTF-8: libarchive writes them as the pax "path" record only
    // under a UTF-8 character type (under "C" it has no form for them).
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    archive_write_set_format_pax_restricted(a_);
    ok_ = archive_write_open_filename(a_, out == "-" ? nullptr : out.c_str()) == ARCHIVE_OK;
  }
  ~TarWriter() { archive_write_free(a_); }
  bool opened() const { return ok_; }
  std::string error() { return archive_error_string(a_) ? archive_error_string(a_) : "?"; }
  bool close() { return archive_write_close(a_) == ARCHIVE_OK; }

  bool begin(const std::string& path, int64_t size, time_t mtime) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, path.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, size);
    archive_entry_set_mtime(e, mtime, 0);
    archive_entry_set_uid(e, getuid());
    archive_entry_set_gid(e, getgid());
    const int status = archive_write_header(a_, e);
    archive_entry_free(e);
    return status == ARCHIVE_OK;
  }
  bool data(const void* bytes, size_t length) {
    return length == 0 || archive_write_data(a_, bytes, length) == static_cast<la_ssize_t>(length);
  }

 private:
  struct archive* a_;
  bool ok_ = false;
};

// length bytes of fd from offset into the member in hand; "" or what failed.
std::string copy_range(int fd, uint64_t offset, uint64_t length, TarWriter* tar) {
  static std::vector<char> buffer(1 << 20);
  while (length > 0) {
    const size_t want = length < buffer.size() ? static_cast<size_t>(length) : buffer.size();
    const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return "shorter than its forks";
    if (!tar->data(buffer.data(), static_cast<size_t>(got))) return "tar write: " + tar->error();
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }
  return "";
}

bool has_finder_info(const uint8_t* finder_info) {
  for (int i = 0; i < 32; ++i) {
    if (finder_info[i] != 0) return true;
  }
  return false;
}

}  // namespace

int command_export(int argc, char** argv) {
  ArchiveCommandLine cl;
  if (!parse_archive_command_line(argc, argv, {}, &cl) || cl.operands.size() < 2 ||
      cl.operands.size() > 4) {
    std::fprintf(stderr, "usage: kestrix export ARCHIVE OUT.tar [DIRECTORY [PATTERN]]\n");
    return 2;
  }
  OpenedArchive a;
  if (!open_archive(cl, "export", &a, 2)) return 1;
  bool failed = report_archive_damage(a, "export");
  const std::string& out = cl.operands[1];
  TarWriter tar(out);
  if (!tar.opened()) {
    std::fprintf(stderr, "kestrix export: %s: %s\n", out.c_str(), tar.error().c_str());
    return 1;
  }
  size_t exported = 0;
  for (const archive::LogLine& line : archive::log_lines(a.log, a.names, a.selection)) {
    if (line.record->kind != archive::kFileRecord || !line.selected || !line.newest) continue;
    const archive::FileFields& f = line.record->file;
    auto problem = [&](const std::string& text) {
      std::fprintf(stderr, "kestrix export: %s (%s): %s\n", line.name.c_str(),
                   f.archive_name.c_str(), text.c_str());
      failed = true;
    };
    std::string dir;
    if (!member_directory(line, &dir) || !safe_name(line.host_form)) {
      problem("its name or directory would leave the tree; not exported");
      continue;
    }
    auto it = a.place.files.find(ascii::upper(f.archive_name));
    if (f.archive_name.find('/') != std::string::npos || it == a.place.files.end()) {
      problem("its archive file is missing; not exported");
      continue;
    }
    const std::string path = a.place.host_dir + "/" + it->second;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      problem(std::string("cannot be opened: ") + std::strerror(errno));
      continue;
    }
    const time_t mtime = local_time_of(f.last_update);
    std::string failure;
    if (f.rsrc_length > 0 || has_finder_info(f.finder_info)) {
      const std::string head = apple_double::head(f.finder_info, f.rsrc_length);
      const std::string blank = f.rsrc_length == 0 ? apple_double::placeholder_resource_fork() : "";
      const int64_t size = static_cast<int64_t>(head.size() + blank.size()) + f.rsrc_length;
      if (!tar.begin(dir + "._" + line.host_form, size, mtime) ||
          !tar.data(head.data(), head.size()) || !tar.data(blank.data(), blank.size())) {
        failure = "tar write: " + tar.error();
      } else {
        failure = copy_range(fd, f.data_length, f.rsrc_length, &tar);
      }
    }
    if (failure.empty()) {
      if (!tar.begin(dir + line.host_form, f.data_length, mtime)) {
        failure = "tar write: " + tar.error();
      } else {
        failure = copy_range(fd, 0, f.data_length, &tar);
      }
    }
    close(fd);
    if (!failure.empty()) {
      // A member begun cannot be taken back: the tar is not to be trusted.
      problem(failure);
      tar.close();
      return 1;
    }
    ++exported;
  }
  if (!tar.close()) {
    std::fprintf(stderr, "kestrix export: %s: %s\n", out.c_str(), tar.error().c_str());
    return 1;
  }
  if (out != "-") {
    std::printf("%s: %zu file%s exported\n", out.c_str(), exported, exported == 1 ? "" : "s");
  }
  return failed ? 1 : 0;
}

}  // namespace kestrix
