// Fuzz target: the workstation file parser (the input is the file's text).
//
// parse_workstation asks the file system whether each host directory it is
// given exists (stat). Here those questions never reach the disk: the link
// wraps stat (-Wl,--wrap=stat) and, while the parser runs, answers every
// path as an existing directory unless it holds "missing", and records it.
// The file's origin is a fake absolute path, so relative host directories
// are taken from /fuzz-origin and the process's current directory is never
// asked for (getcwd is wrapped as well and must not be called then).
//
// Properties: the parser never crashes; a refusal names the origin; an
// accepted file gives a config in which no text holds a NUL and that keeps
// the documented limits: at most 8
// servers with unique upper-case names of 1 to 47 characters without "/",
// "\", ":" or a blank, each with unique upper-case volumes of 1 to 15
// characters and absolute host directories that were checked, free limits
// only for its own volumes; drives A to Z, the current one among them, a
// local drive on a checked absolute root, a server drive on a server and
// volume of the config with a path in upper case that neither starts nor
// ends with "/" nor holds "//" or "\"; a user of 1 to 47 characters.
#include <sys/stat.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_platform.h"
#include "platform/workstation/workstation.h"

namespace {

constexpr char kOrigin[] = "/fuzz-origin/workstation.toml";

bool g_parsing = false;
std::set<std::string> g_asked;  // the paths the parser asked about

}  // namespace

extern "C" int __real_stat(const char* path, struct stat* st);
extern "C" char* __real_getcwd(char* buffer, size_t size);

extern "C" int __wrap_stat(const char* path, struct stat* st) {
  if (!g_parsing) return __real_stat(path, st);
  g_asked.insert(path);
  if (std::strstr(path, "missing") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFDIR | 0755;
  return 0;
}

extern "C" char* __wrap_getcwd(char* buffer, size_t size) {
  if (g_parsing) fuzz::broken("an absolute origin never asks for the current directory", "");
  return __real_getcwd(buffer, size);
}

namespace {

// A finite float too large for 64 bits anywhere in the text's tables.
bool holds_huge_float(const toml::node& node) {
  if (const auto* value = node.as_floating_point()) {
    const double v = value->get();
    return std::isfinite(v) && std::fabs(v) >= 9.2e18;
  }
  bool found = false;
  if (const toml::table* table = node.as_table()) {
    table->for_each([&](const toml::key&, const toml::node& child) {
      found = found || holds_huge_float(child);
    });
  } else if (const toml::array* array = node.as_array()) {
    for (const toml::node& child : *array) found = found || holds_huge_float(child);
  }
  return found;
}

bool huge_float_in(const std::string& text) {
  try {
    return holds_huge_float(toml::parse(text));
  } catch (const toml::parse_error&) {
    return false;
  }
}

bool has_lower(const std::string& text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool checked_host_directory(const std::string& path) {
  return !path.empty() && path[0] == '/' && g_asked.count(path) != 0;
}

void no_nul(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos) {
    fuzz::broken("no name, path or host directory holds a NUL (the shell and the host stop there)",
                 std::string(what) + " " + fuzz::quoted(text));
  }
}

void check_config(const kestrix::WorkstationConfig& config) {
  no_nul(config.user, "user");
  no_nul(config.printer, "printer");
  for (const kestrix::ServerConfig& server : config.servers) {
    no_nul(server.name, "server");
    for (const auto& [volume, host] : server.volumes) {
      no_nul(volume, "volume");
      no_nul(host, "host directory");
    }
  }
  for (const auto& [letter, drive] : config.drives) {
    no_nul(drive.host_root, "local drive root");
    no_nul(drive.server + "/" + drive.volume + ":" + drive.path, "server drive");
  }
  if (config.origin != kOrigin) fuzz::broken("the config names its origin", config.origin);
  if (config.servers.size() > 8) fuzz::broken("at most 8 servers", "");
  std::set<std::string> server_names;
  for (const kestrix::ServerConfig& server : config.servers) {
    const std::string& n = server.name;
    if (n.empty() || n.size() > 47 || has_lower(n) ||
        n.find_first_of("/\\: ") != std::string::npos || !server_names.insert(n).second) {
      fuzz::broken("server names are unique, upper case, 1 to 47 characters without /\\: or blank",
                   fuzz::quoted(n));
    }
    if (server.volumes.empty()) fuzz::broken("a server has a volume", fuzz::quoted(n));
    std::set<std::string> volume_names;
    for (const auto& [volume, host] : server.volumes) {
      if (volume.empty() || volume.size() > 15 || has_lower(volume) ||
          volume.find_first_of("/\\: ") != std::string::npos ||
          !volume_names.insert(volume).second) {
        fuzz::broken(
            "volume names are unique, upper case, 1 to 15 characters without /\\: or blank",
            fuzz::quoted(volume));
      }
      if (!checked_host_directory(host)) {
        fuzz::broken("a volume's host directory is absolute and was checked", fuzz::quoted(host));
      }
    }
    for (const auto& limit : server.free_limit) {
      if (volume_names.count(limit.first) == 0) {
        fuzz::broken("free limits name the server's own volumes", fuzz::quoted(limit.first));
      }
    }
  }
  if (config.drives.find(config.current_drive) == config.drives.end()) {
    fuzz::broken("the current drive is mapped", std::string(1, config.current_drive));
  }
  for (const auto& [letter, drive] : config.drives) {
    if (letter < 'A' || letter > 'Z') fuzz::broken("drives are A to Z", std::string(1, letter));
    if (drive.local) {
      if (!checked_host_directory(drive.host_root)) {
        fuzz::broken("a local drive's root is absolute and was checked",
                     fuzz::quoted(drive.host_root));
      }
      continue;
    }
    bool found = false;
    for (const kestrix::ServerConfig& server : config.servers) {
      if (server.name != drive.server) continue;
      for (const auto& volume : server.volumes) found = found || volume.first == drive.volume;
    }
    if (!found) {
      fuzz::broken("a server drive is on a server and volume of the config",
                   fuzz::quoted(drive.server) + " " + fuzz::quoted(drive.volume));
    }
    const std::string& p = drive.path;
    if (has_lower(p) || (!p.empty() && (p.front() == '/' || p.back() == '/')) ||
        p.find("//") != std::string::npos || p.find('\\') != std::string::npos) {
      fuzz::broken("a drive's path is upper case with single inner \"/\" only", fuzz::quoted(p));
    }
  }
  if (config.user.empty() || config.user.size() > 47 || has_lower(config.user)) {
    fuzz::broken("the user is 1 to 47 characters, upper case", fuzz::quoted(config.user));
  }
  if (config.printer.empty()) fuzz::broken("the printer is named", "");
  if (!config.has_shell && (config.shell_major != 0 || config.shell_minor != 0)) {
    fuzz::broken("no shell reads as version 0.0", "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Known: a NUL written as an escape is accepted in every text, a host
  // directory checked up to it (crashes/workstation/nul-in-*.toml).
  if ((text.find("\\u0000") != std::string::npos ||
       text.find("\\U00000000") != std::string::npos) &&
      fuzz::skip_known_finding()) {
    return 0;
  }
  // Known: a size written as a float beyond 64 bits is converted to an
  // integer before it is compared, undefined behaviour
  // (crashes/workstation/float-free-limit.toml).
  if (fuzz::skip_known_finding() && huge_float_in(text)) return 0;
  kestrix::WorkstationConfig config;
  std::string error;
  g_asked.clear();
  g_parsing = true;
  const bool accepted = kestrix::parse_workstation(text, kOrigin, &config, &error);
  g_parsing = false;
  if (!accepted) {
    if (error.compare(0, sizeof kOrigin - 1, kOrigin) != 0) {
      fuzz::broken("a refusal names the workstation file", fuzz::quoted(error));
    }
    return 0;
  }
  check_config(config);
  return 0;
}
