// Finding an archive directory on the host and the files in it.
#include "platform/kestrix/archive_place.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/kestrix/archive_reader.h"
#include "platform/kestrix/directory_listing.h"
#include "platform/server/file_server.h"

namespace kestrix::archive {
namespace {

// Turns the text given for an archive into a host directory and lists the regular files in it.
// find_archive tells workstation paths from host paths; a workstation path starts at a local
// drive's root or a server volume's directory and is walked one name at a time, each name matched
// to a host subdirectory whatever its letter case. directory_spec_of does no such walk: it
// rewrites a path into the upper-case form that log records hold.
bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> split_names(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  // The added "/" ends the last name, so it is pushed like the others: "public//mac/." gives
  // "public" and "mac". A ".." is kept and left to the callers.
  for (char c : path + "/") {
    if (c == '/' || c == '\\') {
      if (!name.empty() && name != ".") names.push_back(name);
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  return names;
}

// The host name of a subdirectory of dir that the name stands for: the same
// name, else the same in another letter case.
std::string host_subdirectory(const std::string& dir, const std::string& name) {
  // Going up is answered like a name that was not found, so this step does not leave dir.
  if (name == "..") return "";
  // The exact name goes first, so "Mac" and "MAC" side by side can both be reached; otherwise the
  // first match in readdir order is taken.
  if (is_directory(dir + "/" + name)) return name;
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (ascii::equal_ignoring_case(e->d_name, name) && is_directory(dir + "/" + e->d_name)) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

// A server path's host directory: each DOS name by its host name, else by
// the server's listing (a long host name shows by a DOS name it gave).
bool server_host_dir(const WorkstationConfig& config, size_t server_index,
                     const std::string& volume_path, std::string* host_dir, std::string* error) {
  const ServerConfig& sc = config.servers[server_index];
  const size_t colon = volume_path.find(':');
  const std::string volume = volume_path.substr(0, colon);
  std::string dir;
  for (const auto& v : sc.volumes) {
    if (v.first == volume) dir = v.second;
  }
  // Reached with dir empty when no volume has exactly this name, letter case included, or when its
  // directory is empty.
  if (dir.empty()) {
    *error = "no volume " + volume + " on " + sc.name;
    return false;
  }
  std::string below = volume + ":";
  for (const std::string& name : split_names(volume_path.substr(colon + 1))) {
    std::string host = host_subdirectory(dir, name);
    if (host.empty()) {
      std::vector<DirectoryEntry> entries;
      ServerIdentity identity;
      identity.connection = static_cast<uint8_t>(server_index + 1);
      identity.user = config.user;
      identity.user_id = 1;
      FileServer server(sc, identity);
      std::string ignored;
      // The listing is asked for by the volume path walked so far, not by the host path in dir. If
      // it fails, host stays empty and the path ends as "no directory".
      if (server.list_directory(below, &entries, &ignored)) {
        for (const DirectoryEntry& e : entries) {
          if (e.directory && ascii::equal_ignoring_case(e.dos_name, name)) host = e.host_name;
        }
      }
    }
    if (host.empty()) {
      *error = "no directory " + volume_path;
      return false;
    }
    dir += "/" + host;
    // Moves in step with dir, or the next listing would be of the wrong directory: "SYS:", then
    // "SYS:PUBLIC", then "SYS:PUBLIC/MAC", with no slash after the colon.
    below += (below.back() == ':' ? "" : "/") + ascii::upper(name);
  }
  *host_dir = dir;
  return true;
}

bool local_host_dir(const DriveConfig& drive, const std::string& path, std::string* host_dir,
                    std::string* error) {
  std::string dir = drive.host_root;
  for (const std::string& name : split_names(path)) {
    const std::string host = host_subdirectory(dir, name);
    if (host.empty()) {
      *error = "no directory " + name + " in " + dir;
      return false;
    }
    // A drive root of "/" already ends in a slash; "backup" below it gives "/backup", not
    // "//backup".
    dir += (dir.back() == '/' ? "" : "/") + host;
  }
  *host_dir = dir;
  return true;
}

bool workstation_host_dir(const std::string& text, std::string* host_dir, std::string* error) {
  WorkstationConfig config;
  if (!load_workstation(&config, error)) return false;
  // Only a letter set up as a local drive is handled here; other letters go on to
  // resolve_listing_path with the server paths.
  if (text.size() >= 2 && text[1] == ':') {
    auto it = config.drives.find(ascii::upper(text[0]));
    if (it != config.drives.end() && it->second.local) {
      return local_host_dir(it->second, text.substr(2), host_dir, error);
    }
  }
  size_t server_index = 0;
  std::string volume_path;
  return resolve_listing_path(config, text, &server_index, &volume_path, error) &&
         server_host_dir(config, server_index, volume_path, host_dir, error);
}

}  // namespace

bool find_archive(const std::string& text, ArchivePlace* place, std::string* error) {
  *place = ArchivePlace{};
  // A workstation path: "[server/]volume:path" or "X:path"; a host path
  // begins with "/" or "." or has more than one name before its first ":".
  const size_t colon = text.find(':');
  // "sys:archive" and "fs1/sys:archive" pass, with no slash or one before the colon; "a/b/c:d" has
  // two and is a host path. The colon test comes first, so text[0] is not read from an empty text.
  const bool workstation_path =
      colon != std::string::npos && text[0] != '/' && text[0] != '.' &&
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), '/') <= 1;
  if (workstation_path) {
    if (!workstation_host_dir(text, &place->host_dir, error)) return false;
  } else {
    place->host_dir = text;
  }
  DIR* d = opendir(place->host_dir.c_str());
  if (d == nullptr) {
    *error = place->host_dir + ": " + std::strerror(errno);
    return false;
  }
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    bool regular = e->d_type == DT_REG;
    // Some file systems give no type in readdir. lstat does not follow a symbolic link, so links
    // are left out here just as DT_LNK is above.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = lstat((place->host_dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    // emplace keeps the first of two names that differ only in letter case; the later one is not
    // listed.
    if (regular) place->files.emplace(ascii::upper(name), name);
  }
  closedir(d);
  auto path_of = [&](const char* name) {
    auto it = place->files.find(ascii::upper(name));
    return it == place->files.end() ? std::string() : place->host_dir + "/" + it->second;
  };
  place->log_path = path_of(kLogName);
  place->names_path = path_of(kNamesName);
  return true;
}

bool directory_spec_of(const WorkstationConfig& config, const std::string& path, std::string* spec,
                       std::string* error) {
  // A volume's name (after a server's, when one is given) needs no
  // workstation; a drive letter or a relative path does.
  std::string volume_path = path;
  const size_t colon = path.find(':');
  if (colon == std::string::npos || colon == 1) {
    size_t server_index = 0;
    if (!resolve_listing_path(config, path, &server_index, &volume_path, error)) return false;
  } else {
    // In "fs1/sys:public/mac" the last slash before the colon is at 3, so "sys:public/mac" is kept
    // and the spec becomes "SYS:PUBLIC/MAC".
    const size_t slash = path.find_last_of("/\\", colon);
    if (slash != std::string::npos) volume_path = path.substr(slash + 1);
  }
  const size_t at = volume_path.find(':');
  std::string out = ascii::upper(volume_path.substr(0, at + 1));
  bool first = true;
  for (const std::string& name : split_names(volume_path.substr(at + 1))) {
    out += (first ? "" : "/") + ascii::upper(name);
    first = false;
  }
  *spec = out;
  return true;
}

}  // namespace kestrix::archive
