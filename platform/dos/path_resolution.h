// DOS names resolved to their place. A name is "volume:path" (the server of
// the preferred, else the default connection), "X:path" (a drive) or a bare
// path (the current drive). Server names go to that connection's FileServer;
// local drives are host directories, looked up name by name without regard
// to letter case, and never left through "..".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::dos {

struct Part {
  std::string name;
  bool host = false;  // a host name already (from a local drive's current directory)
};

struct Target {
  bool local = false;
  int drive = -1;  // the drive the name lies on; -1 for a volume name
  // Server: the connection, volume and the names below the volume.
  uint8_t connection = 0;
  std::string volume;
  // Local: the drive's host root; parts below it.
  std::string root;
  std::vector<Part> parts;
};

// The place a DOS name stands for; a DOS error code.
uint16_t resolve(const char* name, Target* target);
// The names below a server volume, "/" between them.
std::string server_path(const Target& target);
// Resolves a local target: every part but the last must be a directory.
// *dir receives the host directory holding the last part, *last the host name
// of the last part ("" when it does not exist; *dos_last then has its DOS name),
// and *resolved the host names of every part.
uint16_t resolve_local(const Target& target, std::string* dir, std::string* last,
                       std::string* dos_last, std::vector<std::string>* resolved);

}  // namespace kestrix::dos
