// kestrix dir PATH: the Macintosh view of a server directory (DOS name, long
// name, type and creator, fork lengths, attributes, dates).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/base/ascii.h"
#include "platform/base/mac_roman.h"
#include "platform/base/packed_time.h"
#include "platform/kestrix/commands.h"
#include "platform/kestrix/directory_listing.h"
#include "platform/kestrix/text_forms.h"
#include "platform/server/file_server.h"

namespace kestrix {
namespace {

// path below a volume, "/" between names, without leading or trailing "/".
std::string join_path(const std::string& base, const std::string& rest) {
  // Both kinds of separator are accepted from the user; from here on only "/" is looked for.
  std::string r = rest;
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  // A leading "/" throws base away: with a drive mapped to public, "f:/mac" means mac, while
  // "f:mac" means public/mac. One slash is dropped.
  if (!r.empty() && r.front() == '/') return r.substr(1);  // from the volume root
  if (base.empty()) return r;
  // Nothing typed after the drive ("f:") means the drive's own directory.
  if (r.empty()) return base;
  return base + "/" + r;
}

// Finds a server by name, ignoring case; the first match wins. The pointer refers into
// config.servers, so it lasts only as long as config is left unchanged. *index is written only on
// a match.
const ServerConfig* server_by_name(const WorkstationConfig& config, const std::string& name,
                                   size_t* index) {
  for (size_t i = 0; i < config.servers.size(); ++i) {
    if (ascii::equal_ignoring_case(config.servers[i].name, name)) {
      *index = i;
      return &config.servers[i];
    }
  }
  return nullptr;
}

// Follows a drive letter to its mapping and then to the index of the server it names. *drive is
// set only on success and points into config.drives; every false return has put a reason in
// *error.
bool server_of_drive(const WorkstationConfig& config, char letter, size_t* index,
                     const DriveConfig** drive, std::string* error) {
  auto it = config.drives.find(letter);
  if (it == config.drives.end()) {
    *error = std::string("drive ") + letter + ": is not mapped";
    return false;
  }
  // A local drive has no server to list from, so it is refused before its server name is looked
  // up.
  if (it->second.local) {
    *error = std::string("drive ") + letter + ": is a local drive, not a server drive";
    return false;
  }
  if (server_by_name(config, it->second.server, index) == nullptr) {
    *error = "no server " + it->second.server;
    return false;
  }
  *drive = &it->second;
  return true;
}

// ---- JSON lines ----

std::string json_time(time_t t) {
  // The quotes are part of the result, so callers insert it with a bare %s and a failed conversion
  // comes out as the JSON word null instead of a string.
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return "null";
  char text[32];
  std::strftime(text, sizeof text, "\"%Y-%m-%d %H:%M:%S\"", &local);
  return text;
}

// Zero stands for no time and gives null, as does a packed value that cannot be converted.
std::string json_packed_time(uint32_t packed) {
  if (packed == 0) return "null";
  time_t t = server::time_from_packed(packed);
  return t == -1 ? "null" : json_time(t);
}

// Writes one object on one line. Type and creator are the first and second four bytes of the
// Finder info, which is also given whole in hex. The "unreadable" key appears only when it is
// true.
void print_json_entry(const DirectoryEntry& e, std::FILE* out) {
  std::string hex;
  // Two hex digits and the terminating null.
  char byte[3];
  for (uint8_t b : e.finder_info) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  std::fprintf(
      out,
      "{\"dos_name\": %s, \"long_name\": %s, \"host_name\": %s, \"type\": %s, \"creator\": %s, "
      "\"finder_info\": \"%s\", \"data_length\": %llu, \"rsrc_length\": %llu, "
      "\"attributes\": %u, \"extended_attributes\": %u, \"owner\": %u, "
      "\"created\": %s, \"modified\": %s, \"accessed\": %s, \"archived\": %s, "
      "\"directory\": %s%s}\n",
      json_string(e.dos_name).c_str(), json_string(server::mac_roman_to_utf8(e.long_name)).c_str(),
      json_string(e.host_name).c_str(), json_code(e.finder_info).c_str(),
      json_code(e.finder_info + 4).c_str(), hex.c_str(),
      static_cast<unsigned long long>(e.data_fork_length),
      static_cast<unsigned long long>(e.resource_fork_length), e.attributes, e.extended_attributes,
      e.owner, json_time(e.created).c_str(), json_time(e.modified).c_str(),
      json_time(e.accessed).c_str(), json_packed_time(e.archived_at).c_str(),
      e.directory ? "true" : "false", e.unreadable ? ", \"unreadable\": true" : "");
}

}  // namespace

// The place of the first colon decides the form. At index 1 it follows a drive letter (f:mac),
// further on it follows a volume with or without a server (sys:public/mac, fs1/sys:public/mac),
// and without one the path is relative to the current drive. A one-letter name before the colon is
// thus read as a drive. The two results are written only on success.
bool resolve_listing_path(const WorkstationConfig& config, const std::string& path,
                          size_t* server_index, std::string* volume_path, std::string* error) {
  std::string rest = path;
  size_t colon = rest.find(':');
  size_t index = 0;
  std::string volume;
  std::string below;
  if (colon == 1) {
    // A drive letter.
    const DriveConfig* drive = nullptr;
    // The drive map is searched by exact key, so the letter is brought to upper case first.
    char letter = static_cast<char>(ascii::upper(rest.substr(0, 1))[0]);
    if (!server_of_drive(config, letter, &index, &drive, error)) return false;
    volume = drive->volume;
    below = join_path(drive->path, rest.substr(2));
  } else if (colon != std::string::npos) {
    std::string head = rest.substr(0, colon);
    size_t slash = head.find_last_of("/\\");
    // The last separator before the colon splits server from volume: "fs1/sys" gives server fs1
    // and volume SYS. Only the server is looked up here, not the volume on it.
    if (slash != std::string::npos) {
      if (server_by_name(config, head.substr(0, slash), &index) == nullptr) {
        *error = "not attached to server " + ascii::upper(head.substr(0, slash));
        return false;
      }
      volume = ascii::upper(head.substr(slash + 1));
    } else {
      volume = ascii::upper(head);
      // The server of the current drive, else the first one that has the volume.
      const DriveConfig* drive = nullptr;
      std::string ignored;
      // A current drive that is unmapped or local is no error here, because the search over all
      // servers can still find the volume; its message is dropped.
      bool found = server_of_drive(config, config.current_drive, &index, &drive, &ignored);
      bool has = false;
      if (found) {
        for (const auto& v : config.servers[index].volumes) has = has || v.first == volume;
      }
      // Also reached when the current drive gave no server. found is reset so that it now means
      // that some server has the volume.
      if (!has) {
        found = false;
        // Servers are tried in configuration order and the first with the volume wins, since the
        // outer loop stops once found is set.
        for (size_t i = 0; i < config.servers.size() && !found; ++i) {
          for (const auto& v : config.servers[i].volumes) {
            if (v.first == volume) {
              index = i;
              found = true;
            }
          }
        }
      }
      if (!found) {
        *error = "no server has volume " + volume;
        return false;
      }
    }
    // After a volume name the path counts from the volume root whatever the current drive's path
    // is. "sys:public/mac" ends as "SYS:public/mac", and "sys:" alone as "SYS:".
    below = join_path("", "/" + rest.substr(colon + 1));
  } else {
    // Relative to the current drive.
    const DriveConfig* drive = nullptr;
    // Without a colon there is nothing else to go by, so the current drive must be mapped to a
    // known server.
    if (!server_of_drive(config, config.current_drive, &index, &drive, error)) return false;
    volume = drive->volume;
    below = join_path(drive->path, rest);
  }
  *server_index = index;
  *volume_path = volume + ":" + below;
  return true;
}

// Builds a file server for this one listing and reads all entries before printing, so a failed
// listing writes nothing to out. server_index must be a valid index into config.servers, as
// resolve_listing_path returns it; it is not checked here.
bool print_directory(const WorkstationConfig& config, size_t server_index,
                     const std::string& volume_path, bool json, std::FILE* out,
                     std::string* error) {
  const ServerConfig& sc = config.servers[server_index];
  ServerIdentity identity;
  // Connections are numbered from 1, so the first configured server is connection 1.
  identity.connection = static_cast<uint8_t>(server_index + 1);
  identity.user = config.user;
  identity.user_id = 1;
  FileServer server(sc, identity);
  std::vector<DirectoryEntry> entries;
  if (!server.list_directory(volume_path, &entries, error)) return false;
  // No header or count in this form: every line is an object, and an empty directory prints
  // nothing.
  if (json) {
    for (const DirectoryEntry& e : entries) print_json_entry(e, out);
    return true;
  }
  std::fprintf(out, "Directory of %s/%s\n\n", sc.name.c_str(), ascii::upper(volume_path).c_str());
  // The widths here must match those of the entry lines below, or the columns no longer line up.
  std::fprintf(out, "%s  %s  %-4s %-4s  %10s  %10s  %-6s  %-19s  %s\n",
               padded("DOS name", 12).c_str(), padded("Long name", 32).c_str(), "Type", "Crea",
               "Data", "Resource", "Attr", "Last update", "Last archived");
  size_t files = 0, directories = 0;
  for (const DirectoryEntry& e : entries) {
    std::string long_name = server::mac_roman_to_utf8(e.long_name);
    // Directories show <DIR> for the data length and leave type, creator, resource length and
    // archive date blank.
    std::string data = e.directory ? "<DIR>" : std::to_string(e.data_fork_length);
    std::string rsrc = e.directory ? "" : std::to_string(e.resource_fork_length);
    // snprintf cuts a line that would not fit instead of writing past the buffer.
    char line[512];
    std::snprintf(line, sizeof line, "%s  %s  %s %s  %10s  %10s  %-6s  %-19s  %s",
                  padded(e.dos_name, 12).c_str(), padded(long_name, 32).c_str(),
                  e.directory ? "    " : four_chars(e.finder_info).c_str(),
                  e.directory ? "    " : four_chars(e.finder_info + 4).c_str(), data.c_str(),
                  rsrc.c_str(), attribute_flags(e.attributes, e.directory).c_str(),
                  packed_text(e.last_update).c_str(),
                  e.directory ? "" : packed_text(e.archived_at).c_str());
    // Trailing blanks from empty last columns are trimmed before the unreadable note is added, so
    // the note follows the last visible text.
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (e.unreadable) text += "  (Macintosh data unreadable)";
    std::fprintf(out, "%s\n", text.c_str());
    (e.directory ? directories : files) += 1;
  }
  std::fprintf(out, "\n%zu file%s, %zu director%s\n", files, files == 1 ? "" : "s", directories,
               directories == 1 ? "y" : "ies");
  return true;
}

int command_dir(int argc, char** argv) {
  // The option is recognized only in front of the path.
  const bool json = argc == 3 && std::strcmp(argv[1], "--json") == 0;
  if (json) {
    // After the shift argv[1] is the path in both forms.
    --argc;
    ++argv;
  }
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: kestrix dir [--json] PATH   (for example sys:public/mac or f:mac)\n");
    return 2;
  }
  WorkstationConfig config;
  std::string error;
  if (!load_workstation(&config, &error)) {
    std::fprintf(stderr, "kestrix: %s\n", error.c_str());
    return 1;
  }
  size_t server_index = 0;
  std::string volume_path;
  // The order matters: print_directory uses the index and path that resolve_listing_path sets, and
  // is skipped when that fails, so error keeps the first reason.
  if (!resolve_listing_path(config, argv[1], &server_index, &volume_path, &error) ||
      !print_directory(config, server_index, volume_path, json, stdout, &error)) {
    std::fprintf(stderr, "kestrix dir %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kestrix
