// The workstation file: finding it, reading it (TOML) and checking it.
#include "platform/workstation/workstation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/ascii.h"

namespace kestrix {
namespace {

// Turns a TOML workstation file into a checked WorkstationConfig, or supplies built-in settings
// when no file is found. load_workstation picks the path and reads the text; parse_workstation
// then reads servers before drives, because drives are matched against the servers already read.
// The readers share a Checker, which resolves relative host paths and keeps the first refusal, and
// a false result passes up through the callers. Server, volume and user names and drive letters
// are upper-cased while reading, so later comparisons can be exact. The caller's configuration is
// replaced only after the checks have passed.
constexpr size_t kMaxServers = 8;
// One less than the 48 bytes each connection has in the shell's server_name_table.
constexpr size_t kMaxServerName = 47;
constexpr size_t kMaxVolumeName = 15;

std::string current_directory() {
  char buffer[4096];
  // getcwd fails when the directory has been removed or its path does not fit the buffer; the root
  // then stands in, so callers get an absolute path either way.
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

bool is_directory(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
  // examined counts as no directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Collects the first refusal with the file and line it concerns.
struct Checker {
  // The file name as given to parse_workstation; it begins each message.
  std::string origin;
  std::string base_dir;  // relative host directories are taken from here
  // May be nullptr when the caller wants no text; the refusal is still recorded in failed.
  std::string* error;
  bool failed = false;

  // Returns false in every case, so a reader can record the refusal and leave with a single return
  // statement.
  bool fail(const toml::source_region& where, const std::string& message) {
    // A later refusal must not overwrite the first one, which is nearest to the cause.
    if (failed) return false;
    failed = true;
    if (error != nullptr) {
      std::ostringstream out;
      out << origin;
      if (where.begin.line != 0) out << ":" << where.begin.line;
      out << ": " << message;
      *error = out.str();
    }
    return false;
  }

  std::string host_path(const std::string& path) const {
    // Absolute paths stay as they are, and an empty one stays empty so that it does not turn into
    // the base directory itself.
    if (path.empty() || path[0] == '/') return path;
    if (base_dir.empty()) return path;
    return base_dir + "/" + path;
  }
};

// "10M", "60000", "4K", "2G" or an integer value; false when malformed.
bool parse_size(const toml::node& node, uint64_t* bytes) {
  // A bare TOML number is a count of bytes. Negative values are refused before the cast, which
  // would turn them into huge sizes.
  if (auto integer = node.value<int64_t>()) {
    if (*integer < 0) return false;
    *bytes = static_cast<uint64_t>(*integer);
    return true;
  }
  auto text = node.value<std::string>();
  if (!text || text->empty()) return false;
  const std::string& s = *text;
  size_t digits = 0;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
  // A suffix alone, such as "M", has no number to multiply, and a sign or a leading blank ends up
  // here too.
  if (digits == 0) return false;
  uint64_t multiplier = 1;
  // Exactly one character may follow the digits. "10M" has 2 digits and size 3, so the suffix is
  // at index 2 and the result is 10 * 1048576 = 10485760; "10MB" matches neither branch and is
  // refused.
  if (digits + 1 == s.size()) {
    switch (ascii::upper(s[digits])) {
      case 'K':
        multiplier = 1024ull;
        break;
      case 'M':
        multiplier = 1024ull * 1024;
        break;
      case 'G':
        multiplier = 1024ull * 1024 * 1024;
        break;
      default:
        return false;
    }
  } else if (digits != s.size()) {
    return false;
  }
  if (digits > 15) return false;
  *bytes = std::strtoull(s.substr(0, digits).c_str(), nullptr, 10) * multiplier;
  return true;
}

bool parse_shell_version(const std::string& text, WorkstationConfig* config) {
  // Here "none" is a valid answer, not an error: it clears has_shell and zeroes both numbers.
  if (text == "none") {
    config->has_shell = false;
    config->shell_major = 0;
    config->shell_minor = 0;
    return true;
  }
  size_t dot = text.find('.');
  // Both sides of the dot need text, so ".5", "3." and "3" are refused.
  if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size()) return false;
  // Accepts one to three digits up to 255, what a uint8_t can hold. The length limit also keeps
  // atoi within range. In "1.2.3" the second part is "2.3", whose dot is not a digit, so it is
  // refused.
  auto number = [](const std::string& part, uint8_t* out) {
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    int value = std::atoi(part.c_str());
    if (value > 255) return false;
    *out = static_cast<uint8_t>(value);
    return true;
  };
  // Parsed into locals first, so a bad minor number leaves config unchanged. The parts are
  // separate integers, not a decimal fraction: "2.15" gives 2 and 15, "2.5" gives 2 and 5.
  uint8_t major = 0, minor = 0;
  if (!number(text.substr(0, dot), &major) || !number(text.substr(dot + 1), &minor)) return false;
  config->has_shell = true;
  config->shell_major = major;
  config->shell_minor = minor;
  return true;
}

// Normalises a directory path below a volume: "/" between names, upper case,
// no leading or trailing separator.
std::string volume_path(const std::string& text) {
  std::string out;
  for (char c : text) {
    char d = (c == '\\') ? '/' : c;
    // Drops a separator at the start or directly after another one. "\public\\bin/" becomes
    // "PUBLIC/BIN/" here, and the loop below removes the last separator.
    if (d == '/' && (out.empty() || out.back() == '/')) continue;
    out += ascii::upper(d);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// A table's entries in the order the file wrote them (toml++ keeps them sorted).
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table) {
  std::vector<std::pair<std::string, const toml::node*>> entries;
  // The entries point at nodes inside the table, so the table must outlive the returned vector.
  for (auto&& [key, value] : table) entries.emplace_back(std::string(key.str()), &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    // Inline tables put several entries on one line, so the column decides there: { SYS = "/a",
    // DATA = "/b" } gives SYS first, although sorted keys would give DATA first.
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

// volume_forms = { SYS = { resource = "stream", metadata = "stream", encoding = "private" } }:
// each volume's three fruit settings as its share's smb.conf has them. A
// setting left out is Samba's default, as in smb.conf: resource "file",
// encoding "private"; metadata "netatalk" unless metadata_stream names it.
bool read_volume_forms(const toml::node& value, Checker* check, ServerConfig* server) {
  // as_table gives nullptr for a value of another type, which is how a wrong type is noticed here
  // and in the readers below.
  const toml::table* forms = value.as_table();
  if (forms == nullptr)
    return check->fail(value.source(),
                       "volume_forms must be a table such as { SYS = { resource = \"stream\" } }");
  for (auto&& [vkey, vnode] : *forms) {
    const std::string volume = ascii::upper(std::string(vkey.str()));
    const toml::table* form = vnode.as_table();
    if (form == nullptr)
      return check->fail(vnode.source(), "volume_forms: " + volume +
                                             " must be a table of resource, metadata and encoding");
    // Each setting's two values: the one that leaves the volume out of its
    // list, and the one that puts it in.
    struct Setting {
      // The key as written in the file, matched exactly and in lower case.
      const char* key;
      const char* usual;
      const char* other;
      // Points at a set inside the server being read, so an insert or erase below changes the
      // server directly.
      std::set<std::string>* list;
    } settings[] = {{"resource", "file", "stream", &server->resource_stream},
                    {"metadata", "netatalk", "stream", &server->metadata_stream},
                    {"encoding", "native", "private", &server->private_names}};
    // Done even for an empty form, so a volume named here is in at least one list unless its
    // encoding is "native", and read_servers can then check that the server has it.
    server->private_names.insert(volume);  // Samba's default, unless the volume says otherwise
    for (auto&& [skey, svalue] : *form) {
      const std::string key(skey.str());
      Setting* setting = nullptr;
      for (Setting& s : settings)
        if (key == s.key) setting = &s;
      // An unknown key is refused rather than skipped, so a misspelt setting cannot silently leave
      // the default in force.
      if (setting == nullptr)
        return check->fail(svalue.source(), "volume_forms: unknown key \"" + key + "\" for " +
                                                volume + " (resource, metadata, encoding)");
      auto text = svalue.value<std::string>();
      if (text && *text == setting->other) {
        setting->list->insert(volume);
      } else if (text && *text == setting->usual) {
        // Erasing matters for sets that may already hold the volume: private_names from the insert
        // above, and metadata_stream from the server's own list, which sorts before volume_forms
        // and so has been read by now. An explicit "netatalk" therefore overrides that list, while
        // leaving metadata out keeps it.
        setting->list->erase(volume);
      } else {
        return check->fail(svalue.source(), "volume_forms: " + volume + " " + key + " must be \"" +
                                                setting->usual + "\" or \"" + setting->other +
                                                "\"");
      }
    }
  }
  return true;
}

bool read_servers(const toml::array& servers, Checker* check, WorkstationConfig* config) {
  // The shell has a fixed array of eight server slots, so the limit has to agree with
  // kConnections.
  if (servers.size() > kMaxServers)
    return check->fail(servers.source(), "more than 8 servers (a workstation has 8 connections)");
  for (const toml::node& node : servers) {
    const toml::table* table = node.as_table();
    if (table == nullptr)
      return check->fail(node.source(), "each [[servers]] entry must be a table");
    ServerConfig server;
    // Keys may come in any order, so what is required is checked after the loop over them.
    bool have_volumes = false;
    for (auto&& [key, value] : *table) {
      std::string name(key.str());
      if (name == "name") {
        auto text = value.value<std::string>();
        if (!text || text->empty())
          return check->fail(value.source(), "server name must be a non-empty string");
        if (text->size() > kMaxServerName)
          return check->fail(value.source(),
                             "server name \"" + *text + "\" is longer than 47 characters");
        // These characters separate the parts of a drive mapping such as "SERVER/VOLUME:path"; a
        // name holding one could not be taken apart again in read_drives.
        if (text->find_first_of("/\\: ") != std::string::npos)
          return check->fail(value.source(), "server name \"" + *text +
                                                 "\" may not hold '/', '\\', ':' or a blank");
        server.name = ascii::upper(*text);
      } else if (name == "volumes") {
        const toml::table* volumes = value.as_table();
        if (volumes == nullptr)
          return check->fail(value.source(), "volumes must be a table such as { SYS = \"/dir\" }");
        // Taken in file order because server.volumes is a vector that keeps the order of
        // insertion.
        for (auto&& [vkey_text, vnode] : in_file_order(*volumes)) {
          const toml::node& vvalue = *vnode;
          std::string volume = ascii::upper(vkey_text);
          if (volume.empty() || volume.size() > kMaxVolumeName)
            return check->fail(vvalue.source(), "volume name \"" + volume +
                                                    "\" is empty or longer than 15 characters");
          if (volume.find_first_of("/\\: ") != std::string::npos)
            return check->fail(vvalue.source(), "volume name \"" + volume +
                                                    "\" may not hold '/', '\\', ':' or a blank");
          auto dir = vvalue.value<std::string>();
          if (!dir || dir->empty())
            return check->fail(vvalue.source(), "volume " + volume + " needs a host directory");
          // A relative directory is resolved before the check, so the message shows the full path
          // that was tried.
          std::string host = check->host_path(*dir);
          if (!is_directory(host))
            return check->fail(vvalue.source(), "volume " + volume + ": host directory \"" + host +
                                                    "\" does not exist");
          // TOML sees "sys" and "SYS" as two keys, but both become SYS here, so the duplicate has
          // to be caught by hand.
          for (auto& existing : server.volumes)
            if (existing.first == volume)
              return check->fail(vvalue.source(), "volume " + volume + " appears twice");
          server.volumes.emplace_back(volume, host);
        }
        have_volumes = true;
      } else if (name == "mac") {
        auto flag = value.value<bool>();
        // value<bool>() also converts integers, so is_boolean is what refuses mac = 1.
        if (!flag || !value.is_boolean())
          return check->fail(value.source(), "mac must be true or false");
        server.mac = *flag;
      } else if (name == "free_limit") {
        const toml::table* limits = value.as_table();
        if (limits == nullptr)
          return check->fail(value.source(),
                             "free_limit must be a table such as { SYS = \"10M\" }");
        for (auto&& [lkey, lvalue] : *limits) {
          uint64_t bytes = 0;
          if (!parse_size(lvalue, &bytes))
            return check->fail(lvalue.source(),
                               "free_limit: a size is bytes or a number with K, M or G");
          // Stored without asking whether the volume exists: free_limit sorts before volumes,
          // which has not been read yet. The check follows after the loop.
          server.free_limit[ascii::upper(std::string(lkey.str()))] = bytes;
        }
      } else if (name == "sidecar_only" || name == "metadata_stream") {
        // Both keys have the same form, a list of volume names, and differ only in the set they
        // fill.
        std::set<std::string>* volumes =
            name == "sidecar_only" ? &server.sidecar_only : &server.metadata_stream;
        const toml::array* list = value.as_array();
        if (list == nullptr)
          return check->fail(value.source(), name + " must be a list of volumes such as [\"SYS\"]");
        for (auto&& item : *list) {
          auto volume = item.value<std::string>();
          if (!volume) return check->fail(item.source(), name + ": a volume is a name");
          volumes->insert(ascii::upper(*volume));
        }
      } else if (name == "volume_forms") {
        // The refusal is already recorded in check, so only the result is passed on.
        if (!read_volume_forms(value, check, &server)) return false;
      } else {
        return check->fail(value.source(), "unknown key \"" + name + "\" in [[servers]]");
      }
    }
    if (server.name.empty()) return check->fail(node.source(), "a server needs a name");
    // Catches both a missing volumes key and an empty volumes table.
    if (!have_volumes || server.volumes.empty())
      return check->fail(node.source(), "server " + server.name + " needs at least one volume");
    // The volumes are complete at this point, so each name in a limit or a list can be compared
    // with them, and a misspelt volume is refused instead of having no effect.
    for (auto& [volume, bytes] : server.free_limit) {
      bool known = false;
      for (auto& v : server.volumes) known = known || v.first == volume;
      if (!known)
        return check->fail(table->source(), "free_limit names volume " + volume + " that server " +
                                                server.name + " does not have");
    }
    // Pairs each set with the key to name in the message. Two sets are filled from volume_forms,
    // so they share its name.
    const std::pair<const std::set<std::string>*, const char*> lists[] = {
        {&server.sidecar_only, "sidecar_only"},
        {&server.metadata_stream, "metadata_stream"},
        {&server.resource_stream, "volume_forms"},
        {&server.private_names, "volume_forms"}};
    for (const auto& [list, key] : lists) {
      for (auto& volume : *list) {
        bool known = false;
        for (auto& v : server.volumes) known = known || v.first == volume;
        if (!known)
          return check->fail(table->source(), std::string(key) + " names volume " + volume +
                                                  " that server " + server.name + " does not have");
      }
    }
    // Compared in upper case, so "fs1" and "FS1" clash. Drives and connections look servers up by
    // name, which must therefore be unique.
    for (auto& existing : config->servers)
      if (existing.name == server.name)
        return check->fail(node.source(), "server " + server.name + " appears twice");
    config->servers.push_back(std::move(server));
  }
  return true;
}

// The match is exact, so pass the name in upper case. The pointer refers into config.servers and
// holds only while that vector is not changed.
const ServerConfig* find_server(const WorkstationConfig& config, const std::string& name) {
  for (auto& server : config.servers)
    if (server.name == name) return &server;
  return nullptr;
}

// Expects the volume in upper case, as read_servers stores it.
bool has_volume(const ServerConfig& server, const std::string& volume) {
  for (auto& v : server.volumes)
    if (v.first == volume) return true;
  return false;
}

bool read_local_drive(const std::string& root, const toml::node& where, Checker* check,
                      DriveConfig* drive) {
  drive->local = true;
  // Relative roots are taken from the workstation file's directory, as volume directories are, and
  // not from wherever the program was started.
  drive->host_root = check->host_path(root);
  if (!is_directory(drive->host_root))
    return check->fail(where.source(),
                       "local drive root \"" + drive->host_root + "\" does not exist");
  return true;
}

bool read_drives(const toml::table& drives, Checker* check, WorkstationConfig* config) {
  for (auto&& [key, value] : drives) {
    std::string letter_text = ascii::upper(std::string(key.str()));
    // After this, "f", "F" and "F:" all stand for the same letter.
    if (letter_text.size() == 2 && letter_text[1] == ':') letter_text.pop_back();  // "F:" too
    if (letter_text.size() != 1 || letter_text[0] < 'A' || letter_text[0] > 'Z')
      return check->fail(value.source(),
                         "drive letter \"" + std::string(key.str()) + "\" is not A to Z");
    char letter = letter_text[0];
    DriveConfig drive;
    // The table form is for local drives: it takes a root and an optional free_limit, and a server
    // mapping has to be written as a string.
    if (const toml::table* table = value.as_table()) {
      std::string root;
      for (auto&& [dkey, dvalue] : *table) {
        std::string name(dkey.str());
        if (name == "root") {
          auto text = dvalue.value<std::string>();
          if (!text || text->empty())
            return check->fail(dvalue.source(), "drive " + letter_text + ": root must be a string");
          root = *text;
        } else if (name == "free_limit") {
          // Written straight into the drive; if the key is absent, DriveConfig's own default
          // stays.
          if (!parse_size(dvalue, &drive.free_limit))
            return check->fail(dvalue.source(),
                               "free_limit: a size is bytes or a number with K, M or G");
        } else {
          return check->fail(dvalue.source(),
                             "unknown key \"" + name + "\" for drive " + letter_text);
        }
      }
      // Tested after the loop, because free_limit may be given without a root.
      if (root.empty())
        return check->fail(value.source(), "drive " + letter_text + " needs a root");
      if (!read_local_drive(root, value, check, &drive)) return false;
    } else if (auto text = value.value<std::string>()) {
      const std::string& s = *text;
      size_t colon = s.find(':');
      // A colon marks a server drive unless the text starts with '/' or '.', so host paths that
      // hold a colon can still be written. "SYS:PUBLIC" is a server drive; "/data/a:b", "./a:b"
      // and plain "data" are local.
      bool server_drive = !s.empty() && s[0] != '/' && s[0] != '.' && colon != std::string::npos;
      if (!server_drive) {
        // An empty string counts as not a server drive and would otherwise go on to host_path as a
        // root.
        if (s.empty()) return check->fail(value.source(), "drive " + letter_text + " is empty");
        if (!read_local_drive(s, value, check, &drive)) return false;
      } else {
        std::string head = s.substr(0, colon);
        // The server and volume may be parted by either slash. "FS1/SYS:PUBLIC" has the head
        // "FS1/SYS" with the slash at 3, giving server FS1, volume SYS and path PUBLIC.
        size_t slash = head.find_first_of("/\\");
        if (slash == std::string::npos) {
          // "VOLUME:path": the first server that has that volume.
          drive.volume = ascii::upper(head);
          // Servers are searched in the order they were read, so when two have a volume of the
          // same name, the earlier one wins; name the server to reach the other.
          for (auto& server : config->servers)
            if (has_volume(server, drive.volume)) {
              drive.server = server.name;
              break;
            }
          if (drive.server.empty())
            return check->fail(value.source(),
                               "drive " + letter_text + ": no server has volume " + drive.volume);
        } else {
          drive.server = ascii::upper(head.substr(0, slash));
          drive.volume = ascii::upper(head.substr(slash + 1));
        }
        // Cuts at the first colon and tidies the rest; "SYS:" gives an empty path, the top of the
        // volume.
        drive.path = volume_path(s.substr(colon + 1));
        // The short form has just found its server, so this lookup and the volume check matter for
        // the form that names the server.
        const ServerConfig* server = find_server(*config, drive.server);
        if (server == nullptr)
          return check->fail(value.source(),
                             "drive " + letter_text + " names unknown server " + drive.server);
        if (!has_volume(*server, drive.volume))
          return check->fail(value.source(), "drive " + letter_text + ": server " + drive.server +
                                                 " has no volume " + drive.volume);
      }
    } else {
      return check->fail(value.source(), "drive " + letter_text +
                                             " must be \"SERVER/VOLUME:path\", a host "
                                             "directory, or { root = ..., free_limit = ... }");
    }
    config->drives[letter] = std::move(drive);
  }
  return true;
}

}  // namespace

WorkstationConfig embedded_default_workstation() {
  WorkstationConfig config;
  ServerConfig server;
  server.name = "FS1";
  // The directory is taken when this function runs, so SYS is wherever the program was started.
  server.volumes.emplace_back("SYS", current_directory());
  config.servers.push_back(server);
  DriveConfig f;
  f.server = "FS1";
  f.volume = "SYS";
  // No path is set, so F starts with DriveConfig's default path.
  config.drives['F'] = f;
  DriveConfig c;
  c.local = true;
  c.host_root = "/";
  config.drives['C'] = c;
  // Must be one of the letters mapped above, a rule parse_workstation enforces for files but which
  // is not checked here.
  config.current_drive = 'F';
  config.origin = "embedded default";
  return config;
}

bool parse_workstation(const std::string& text, const std::string& origin,
                       WorkstationConfig* config, std::string* error) {
  Checker check{origin, "", error};
  size_t slash = origin.rfind('/');
  // For a file directly in the root the slash is at 0, and one character is kept so the base is
  // "/" and not empty.
  if (slash != std::string::npos) check.base_dir = origin.substr(0, slash == 0 ? 1 : slash);
  // Makes the base absolute: "conf/ws.toml" read from "/home" gives "/home/conf", and a bare
  // "ws.toml" gives "/home".
  if (check.base_dir.empty() || check.base_dir[0] != '/') {
    std::string cwd = current_directory();
    check.base_dir = check.base_dir.empty() ? cwd : cwd + "/" + check.base_dir;
  }

  toml::table root;
  try {
    root = toml::parse(text, origin);
  } catch (const toml::parse_error& failure) {
    return check.fail(failure.source(), std::string(failure.description()));
  }

  // Filled separately and moved to the caller at the end, so a refused file leaves the caller's
  // configuration as it was.
  WorkstationConfig result;
  // A file describes the whole set of servers and drives, so any that WorkstationConfig starts
  // with are dropped.
  result.servers.clear();
  result.drives.clear();
  result.origin = origin;
  // Servers first: drives refer to them, whatever the order in the file.
  if (const toml::node* servers = root.get("servers")) {
    const toml::array* list = servers->as_array();
    if (list == nullptr)
      return check.fail(servers->source(), "servers must be written as [[servers]] tables");
    if (!read_servers(*list, &check, &result)) return false;
  }
  // Remembers where current_drive was written for the check after the loop; the node belongs to
  // root, which lives until the return.
  const toml::node* current = nullptr;
  for (auto&& [key, value] : root) {
    std::string name(key.str());
    // Already read above; without this it would be refused as an unknown key.
    if (name == "servers") continue;
    if (name == "shell_version") {
      auto version = value.value<std::string>();
      if (!version || !value.is_string() || !parse_shell_version(*version, &result))
        return check.fail(value.source(),
                          "shell_version must be \"MAJOR.MINOR\" (such as \"3.0\" or \"2.15\") "
                          "or \"none\"");
    } else if (name == "user") {
      auto user = value.value<std::string>();
      if (!user || !value.is_string() || user->empty() || user->size() > 47)
        return check.fail(value.source(), "user must be a name of 1 to 47 characters");
      result.user = ascii::upper(*user);
    } else if (name == "current_drive") {
      auto drive = value.value<std::string>();
      // A value that is not a string becomes an empty letter, which the length test below refuses.
      std::string letter = drive ? ascii::upper(*drive) : "";
      if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
      if (!value.is_string() || letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
        return check.fail(value.source(), "current_drive must be a drive letter A to Z");
      result.current_drive = letter[0];
      // Whether the letter is mapped cannot be told yet, because the drives table may not have
      // been read.
      current = &value;
    } else if (name == "printer") {
      auto printer = value.value<std::string>();
      if (!printer || !value.is_string() || printer->empty())
        return check.fail(value.source(), "printer must be a file or device name");
      result.printer = *printer;
    } else if (name == "drives") {
      const toml::table* drives = value.as_table();
      if (drives == nullptr) return check.fail(value.source(), "drives must be a table");
      if (!read_drives(*drives, &check, &result)) return false;
    } else {
      return check.fail(value.source(), "unknown key \"" + name + "\"");
    }
  }
  // Applies to the default letter as well as a written one. A file without any drives, even an
  // empty one, is therefore refused here.
  if (result.drives.find(result.current_drive) == result.drives.end()) {
    toml::source_region where{};  // no line when the key is not in the file
    if (current != nullptr) where = current->source();
    return check.fail(
        where, std::string("current drive ") + result.current_drive + " is not mapped in [drives]");
  }
  *config = std::move(result);
  return true;
}

bool load_workstation(WorkstationConfig* config, std::string* error) {
  std::string path;
  bool must_exist = false;
  const char* explicit_file = std::getenv("KESTRIX_WORKSTATION");
  // A variable set to an empty string counts as unset. A file named this way has to be readable:
  // there is no falling back to the built-in settings.
  if (explicit_file != nullptr && explicit_file[0] != '\0') {
    path = explicit_file;
    must_exist = true;
  } else {
    // HOME is used when XDG_CONFIG_HOME is unset or empty, not when the file is missing below it;
    // in that case the built-in settings apply.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] != '\0')
      path = std::string(xdg) + "/kestrix/workstation.toml";
    else if (home != nullptr && home[0] != '\0')
      path = std::string(home) + "/.config/kestrix/workstation.toml";
    // Tests that the file exists, not that it can be read. A file without read permission keeps
    // its path and fails below with a message, instead of being passed over for the defaults.
    if (!path.empty() && access(path.c_str(), F_OK) != 0) path.clear();
  }
  if (path.empty() && !must_exist) {
    *config = embedded_default_workstation();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  // Opening a directory as a stream can succeed on some systems, so it is ruled out separately.
  if (!in || is_directory(path)) {
    if (error != nullptr)
      *error =
          path + ": cannot read the workstation file: " + std::strerror(errno ? errno : ENOENT);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The path serves as origin too, so messages name this file and relative directories are taken
  // from where it lies.
  return parse_workstation(text.str(), path, config, error);
}

}  // namespace kestrix
