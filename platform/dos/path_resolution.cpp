/*
 * Turns a DOS name into a Target and then into a usable path. resolve splits the name at its first
 * colon, picks the drive or server volume, and gathers the parts as text; for a local drive this
 * does not touch the host's directories. server_path then joins the parts of a server target,
 * while resolve_local walks those of a local one through the host file system. A nonzero code from
 * resolve can leave the target partly filled.
 */
#include "platform/dos/path_resolution.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/dos/dos.h"
#include "platform/dos/local_listings.h"
#include "platform/shell/shell_state.h"

namespace kestrix::dos {
namespace {

// The unsigned type matters: where char is signed, code page 437 letters from 0x80 up would be
// negative and fail the test against 0x20.
bool valid_component(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      return false;
  return true;
}

void add_components(std::string_view text, std::vector<Part>* parts, bool* bad) {
  // Separators plus one is the most parts the text can give, so the vector grows at most once
  // here.
  size_t most = 1;
  for (char c : text) most += c == '/' || c == '\\';
  parts->reserve(parts->size() + most);
  size_t start = 0;
  // Runs one step past the end so that the last part is closed as if a separator followed.
  // "A\..\B//C" leaves B and C: ".." takes A away and the empty part is skipped.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
    const std::string_view part = text.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts->empty()) parts->pop_back();  // never above the root
    } else {
      // The flag stays set even if a later ".." removes the bad part, so the whole name is still
      // refused.
      if (!valid_component(part)) *bad = true;
      parts->push_back({std::string(part), false});
    }
  }
}

bool starts_with_separator(std::string_view text) {
  return !text.empty() && (text[0] == '/' || text[0] == '\\');
}

std::vector<Part> split_server_dir(const std::string& dir) {
  std::vector<Part> parts;
  bool bad = false;
  add_components(dir, &parts, &bad);
  return parts;
}

}  // namespace

uint16_t resolve(const char* name, Target* target) {
  ShellState* state = shell();
  if (state == nullptr || name == nullptr) return dos_error::kPathNotFound;
  const std::string_view text = name;
  size_t colon = text.find(':');
  std::string_view rest = text;
  int drive = state->current_drive;
  bool by_volume = false;
  if (colon != std::string::npos) {
    if (colon == 0) return dos_error::kPathNotFound;
    std::string_view prefix = text.substr(0, colon);
    rest = text.substr(colon + 1);
    if (prefix.size() == 1) {
      unsigned char letter = static_cast<unsigned char>(ascii::upper(prefix[0]));
      // "c:" gives 'C' - 'A' = 2. The range check must come before the number is used as an index
      // into drives.
      drive = static_cast<int>(letter) - 'A';
      if (drive < 0 || drive >= kDrives) return dos_error::kInvalidDrive;
    } else {
      by_volume = true;
      size_t slash = prefix.find_first_of("/\\");
      uint8_t connection = 0;
      // In "srv/sys:dir" the server is SRV, the volume SYS and the rest "dir". No current
      // directory is put before the rest of a volume name.
      if (slash != std::string::npos) {
        connection = connection_of_server(ascii::upper(prefix.substr(0, slash)));
        prefix = prefix.substr(slash + 1);
      } else {
        connection = state->preferred != 0 ? state->preferred : default_connection();
      }
      if (server_on(connection) == nullptr || prefix.empty()) return dos_error::kPathNotFound;
      target->local = false;
      target->drive = -1;
      target->connection = connection;
      target->volume = ascii::upper(prefix);
    }
  }
  bool bad = false;
  if (!by_volume) {
    const DriveState& drive_state = state->drives[drive];
    target->drive = drive;
    if (drive_state.flags == kDriveUnused) return dos_error::kInvalidDrive;
    if (drive_state.flags & kDriveLocal) {
      target->local = true;
      target->root = drive_state.host_root;
      // The current directory goes in ahead of the typed parts, so a ".." in the name can climb
      // out of it. Its parts are marked as host names, and resolve_local takes them without a
      // lookup.
      if (!starts_with_separator(rest))
        for (auto& part : drive_state.cwd) target->parts.push_back({part, true});
    } else {
      FileServer* server = server_on(drive_state.connection);
      std::string volume, dir;
      if (server == nullptr || !server->handle_directory(drive_state.handle, &volume, &dir))
        return dos_error::kPathNotFound;
      target->local = false;
      target->connection = drive_state.connection;
      target->volume = volume;
      if (!starts_with_separator(rest)) target->parts = split_server_dir(dir);
    }
  }
  add_components(rest, &target->parts, &bad);
  if (bad) return dos_error::kPathNotFound;
  if (!target->local) {
    // Checked after ".." has been worked out, so "._x\..\y" passes as plain y.
    for (auto& part : target->parts)
      if (part.name.size() >= 2 && part.name[0] == '.' && part.name[1] == '_')
        return dos_error::kFileNotFound;  // sidecars are never files of their own
  }
  return 0;
}

std::string server_path(const Target& target) {
  std::string path;
  for (auto& part : target.parts) {
    if (!path.empty()) path += '/';
    path += part.name;
  }
  return path;
}

// A missing last part is no error: the result is 0 with *last empty, and *resolved is one shorter
// than the parts. On an error *dir, *last and *dos_last are left as they were, while *resolved
// holds the directories passed so far.
uint16_t resolve_local(const Target& target, std::string* dir, std::string* last,
                       std::string* dos_last, std::vector<std::string>* resolved) {
  std::string path = target.root;
  resolved->clear();
  for (size_t i = 0; i < target.parts.size(); ++i) {
    const Part& part = target.parts[i];
    bool final_part = i + 1 == target.parts.size();
    std::string host = part.host ? part.name : find_host_name(target.root, path, part.name);
    if (final_part) {
      *dir = path;
      *last = host;
      *dos_last = part.name;
      if (!host.empty()) resolved->push_back(host);
      return 0;
    }
    if (host.empty()) return dos_error::kPathNotFound;
    path = join_host(path, host);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos_error::kPathNotFound;
    resolved->push_back(host);
  }
  *dir = path;
  // With no parts the target is the drive's root itself: *dir is the root and both names are
  // empty.
  last->clear();
  dos_last->clear();
  return 0;
}

}  // namespace kestrix::dos
