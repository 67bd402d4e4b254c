// kestrix recover [VOLUME...]: what runs that ended before they finished
// (killed, or cut off by a power cut) left on the volumes, done with at
// once rather than when a run next reads each directory: every journal that
// still holds is carried out, every other is discarded, and the temporary
// files of ended runs are removed. For a boot-time unit, before the shares
// are served.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kestrix/commands.h"
#include "platform/macstore/temporary_names.h"
#include "platform/server/staging/commit_journal.h"
#include "platform/workstation/workstation.h"

namespace kestrix {
namespace {

struct Totals {
  size_t directories = 0;  // where something was left
  size_t names = 0;        // temporary names found there
  size_t discarded = 0;    // journals not carried out
  bool failed = false;
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Recovers the directory and every directory below it (symbolic links are
// not followed).
void recover_tree(const std::string& path, Totals* totals) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "kestrix: %s: cannot be read\n", path.c_str());
    totals->failed = true;
    return;
  }
  const int list_fd = dup(fd);
  DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (dir == nullptr) {
    if (list_fd >= 0) close(list_fd);
    close(fd);
    std::fprintf(stderr, "kestrix: %s: cannot be read\n", path.c_str());
    totals->failed = true;
    return;
  }
  std::vector<std::string> temporary;
  std::vector<std::string> below;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (server::is_temporary_name(name)) {
      temporary.push_back(name);
      continue;
    }
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) below.push_back(name);
  }
  closedir(dir);
  if (!temporary.empty()) {
    std::vector<server::Discarded> discarded;
    if (server::recover_directory(fd, temporary, &discarded) != 0) {
      std::fprintf(stderr, "kestrix: %s: not everything could be done (tried again next time)\n",
                   path.c_str());
      totals->failed = true;
    }
    for (const server::Discarded& d : discarded) {
      std::printf("discarded %s/%s: %s\n", path.c_str(), d.journal.c_str(), d.reason.c_str());
    }
    ++totals->directories;
    totals->names += temporary.size();
    totals->discarded += discarded.size();
  }
  close(fd);
  for (const std::string& name : below) recover_tree(path + "/" + name, totals);
}

}  // namespace

int command_recover(int argc, char** argv) {
  WorkstationConfig config;
  std::string error;
  if (!load_workstation(&config, &error)) {
    std::fprintf(stderr, "kestrix: %s\n", error.c_str());
    return 1;
  }
  // The volumes asked for, as VOLUME or SERVER/VOLUME (a ":" after it is
  // allowed); none: every volume of every server.
  std::vector<std::string> asked;
  for (int i = 1; i < argc; ++i) {
    std::string v = upper(argv[i]);
    if (!v.empty() && v.back() == ':') v.pop_back();
    asked.push_back(v);
  }
  const auto wanted = [&](const ServerConfig& server, const std::string& volume) {
    for (const std::string& v : asked) {
      if (v == volume || v == server.name + "/" + volume) return true;
    }
    return asked.empty();
  };
  for (size_t i = 0; i < asked.size(); ++i) {
    bool known = false;
    for (const ServerConfig& server : config.servers) {
      for (const auto& volume : server.volumes) {
        known = known || asked[i] == volume.first || asked[i] == server.name + "/" + volume.first;
      }
    }
    if (!known) {
      std::fprintf(stderr, "kestrix: no volume %s\n", argv[i + 1]);
      return 2;
    }
  }
  Totals totals;
  for (const ServerConfig& server : config.servers) {
    for (const auto& [volume, host] : server.volumes) {
      if (wanted(server, volume)) recover_tree(host, &totals);
    }
  }
  std::printf(
      "%zu directories held what ended runs left (%zu temporary names); %zu journals "
      "discarded\n",
      totals.directories, totals.names, totals.discarded);
  return totals.failed ? 1 : 0;
}

}  // namespace kestrix
