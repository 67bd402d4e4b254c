// The workstation file: what the shell knows at start.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrix {

struct ServerConfig {
  std::string name;  // upper case, at most 47 characters
  // Volume name (upper case, at most 15 characters) and its host directory, in file order.
  std::vector<std::pair<std::string, std::string>> volumes;
  bool mac = true;                             // false: answers no Macintosh file services
  std::map<std::string, uint64_t> free_limit;  // volume name -> at most this many free bytes
  // Volumes whose Macintosh data goes into "._" files only, as on a file
  // system without user extended attributes (found by itself otherwise).
  std::set<std::string> sidecar_only;
  // Volumes shared by Samba with fruit:metadata = stream: new files keep
  // their Finder info in the AfpInfo stream attribute.
  std::set<std::string> metadata_stream;
  // Volumes shared by Samba with fruit:resource = stream: the resource fork
  // is the stream attribute user.DosStream.AFP_Resource:$DATA, not a "._" file.
  std::set<std::string> resource_stream;
  // Volumes shared by Samba with fruit:encoding = private: the characters
  // Windows refuses in names are kept as Samba's private-use characters.
  std::set<std::string> private_names;
};

struct DriveConfig {
  bool local = false;
  std::string host_root;  // local drive: the host directory that is its root
  std::string server;     // server drive: server, volume and directory path below the volume
  std::string volume;
  std::string path;
  // Local drive: the free space it reports is capped at this many bytes.
  uint64_t free_limit = UINT64_MAX;
};

struct WorkstationConfig {
  bool has_shell = true;  // shell_version = "none": no shell answers (reads 0.0)
  uint8_t shell_major = 3;
  uint8_t shell_minor = 0;
  std::string user = "SUPERVISOR";
  char current_drive = 'F';
  std::string printer = "brenlow.prn";
  std::vector<ServerConfig> servers;   // connections 1, 2, ... in this order
  std::map<char, DriveConfig> drives;  // 'A' to 'Z'
  std::string origin;                  // the file it came from, or "embedded default"
};

// Finds and reads the workstation file ($KESTRIX_WORKSTATION, else
// $XDG_CONFIG_HOME/kestrix/workstation.toml, else ~/.config/...), or builds
// the embedded default. On failure error names the file and the line.
bool load_workstation(WorkstationConfig* config, std::string* error);
// Parses one workstation text (origin names it in messages).
bool parse_workstation(const std::string& text, const std::string& origin,
                       WorkstationConfig* config, std::string* error);
WorkstationConfig embedded_default_workstation();

}  // namespace kestrix
