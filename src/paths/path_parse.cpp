// Path parser: [server "/"] [volume or drive letter ":"] path,
// completed from the workstation's state (default server, a drive's volume
// and current directory) and brought to upper case.
#include "paths/path_parse.h"

#include <cstring>
#include <optional>

#include "local/local.h"
#include "shell/services.h"
#include "shell/text.h"
#include "shell/transport.h"

namespace {

constexpr size_t kSpecMax = kPathSize - 1;

// Bounded writer over the path output: refuses to go past its room.
struct PathWriter {
  char* start;
  char* top;  // nothing above this is removed by a dot component
  char* at;
  bool overflow;

  void put(char c) {
    if (static_cast<size_t>(at - start) >= kPathSize - 1) {
      overflow = true;
      return;
    }
    *at++ = c;
  }
  // Removes the last directory written: back over the "/" that ends it and
  // its characters, never above the top.
  void remove_last_directory() {
    if (at == top) return;
    --at;
    while (at > top && at[-1] != '/') --at;
  }
};

// Copies count characters into a place of room bytes; false when they do not fit.
bool copy_part(char* out, size_t room, const char* from, size_t count) {
  if (count >= room) return false;
  std::memcpy(out, from, count);
  out[count] = '\0';
  return true;
}

// Relative path: the drive's current directory, then the text component by
// component with "." and ".." resolved. Returns 0, the DOS error code of the
// current-directory request, or kPathSpecRefused.
uint16_t write_relative(PathWriter& out, uint8_t drive, const char* p) {
  char cwd[kCwdSize] = {};
  int code = local_getcwd(static_cast<uint8_t>(drive + 1), cwd);
  if (code != 0) return static_cast<uint16_t>(code);
  if (cwd[0] != '\0') {
    for (const char* c = cwd; *c != '\0'; ++c) out.put(*c == '\\' ? '/' : *c);
    out.put('/');
  }
  while (*p != '\0') {
    bool dots = p[0] == '.' && (p[1] == '.' || p[1] == '\0' || is_path_separator(p[1]));
    if (dots) {
      ++p;
      while (*p == '.') {
        out.remove_last_directory();
        ++p;
      }
      // A name such as "..abc" is not a DOS name: refused rather than guessed at.
      if (*p != '\0' && !is_path_separator(*p)) return kPathSpecRefused;
      if (*p != '\0') ++p;
      continue;
    }
    while (*p != '\0' && !is_path_separator(*p)) out.put(*p++);
    if (*p != '\0') {
      out.put('/');
      ++p;
    }
  }
  return 0;
}

// What the text's prefix names, and the drive the path lies on.
struct Prefix {
  const char* rest;  // the text after the prefix
  bool have_drive;
  uint8_t drive;                  // 0 = A
  ConnectionId drive_connection;  // 0: no drive letter, or a drive of no server
  bool relative;                  // the path starts at the drive's current directory
};

// A separator at the start of the rest makes it absolute and is stepped
// over; any other rest is relative.
void read_root(Prefix* prefix) {
  if (is_path_separator(*prefix->rest)) {
    ++prefix->rest;
  } else {
    prefix->relative = true;
  }
}

// The text before its first ":": a server part when a separator comes
// first, then nothing (the volume root of the current drive), a drive letter
// or a volume name.
uint16_t read_volume_part(const char* text, const char* colon, char* server, char* volume,
                          Prefix* prefix) {
  const char* p = text;
  const char* separator = text + std::strcspn(text, "/\\");
  if (separator < colon) {
    if (!copy_part(server, kServerNameSize, text, separator - text)) return kPathSpecRefused;
    p = separator + 1;
  }
  prefix->rest = colon + 1;
  if (p == colon) return 0;  // ":path": the volume root of the current drive
  if (colon - p == 1) {
    const char letter = upcase_char(*p);
    // Only A to Z name a drive; the letters after Z belong to the system's own handles.
    if (letter < 'A' || letter > 'Z') return kPathSpecRefused;
    prefix->drive = static_cast<uint8_t>(letter - 'A');
    prefix->have_drive = true;
    get_drive_info(prefix->drive, &prefix->drive_connection, nullptr);
    read_root(prefix);
    return 0;
  }
  const size_t count = colon - p;
  // A volume name holds no separator (it would read as a server part later on).
  if (std::strcspn(p, "/\\") < count) return kPathSpecRefused;
  if (!copy_part(volume, kVolumeNameSize, p, count)) return kPathSpecRefused;
  return 0;
}

// Server, volume or drive letter, and whether the path is relative; a text
// without ":" has no server and no volume part, whatever its separators.
uint16_t read_prefix(const char* text, char* server, char* volume, Prefix* prefix) {
  const char* colon = std::strchr(text, ':');
  if (colon != nullptr) return read_volume_part(text, colon, server, volume, prefix);
  prefix->rest = text;
  read_root(prefix);
  return 0;
}

// What the text left out: the server of the default connection (the drive's
// once it is preferred), the volume of the drive's directory handle, or for
// a local drive no server and the drive letter as volume.
uint16_t fill_server_and_volume(char* server, char* volume, Prefix* prefix, bool* local) {
  if (server[0] == '\0') get_server_name(0, server);
  if (volume[0] != '\0') return 0;
  if (!prefix->have_drive) prefix->drive = static_cast<uint8_t>(local_get_drive());
  DirHandle handle = 0;
  const uint16_t flags = get_drive_info(prefix->drive, nullptr, &handle);
  if ((flags & (kDrivePermanent | kDriveTemporary)) == 0) {
    server[0] = '\0';
    volume[0] = static_cast<char>('A' + prefix->drive);
    volume[1] = '\0';
    *local = true;
    return 0;
  }
  char name[kVolumeNameSize + 1];
  const uint16_t result =
      get_volume_info(handle, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (result != 0) return result;
  // A 16-character volume name has no room in the volume output: refused.
  if (!copy_part(volume, kVolumeNameSize, name, std::strlen(name))) return kPathSpecRefused;
  return 0;
}

// The path below the volume root (after a leading "/" on a local drive):
// an absolute rest copied as written, a relative one resolved against the
// drive's current directory.
uint16_t write_path(const Prefix* prefix, bool local, char* path) {
  PathWriter out{path, path, path, false};
  if (local) {
    out.put('/');
    out.top = out.at;
  }
  uint16_t result = 0;
  const char* p = prefix->rest;
  if (!prefix->relative) {
    if (is_path_separator(*p)) ++p;
    for (; *p != '\0'; ++p) out.put(*p == '\\' ? '/' : *p);
  } else {
    result = write_relative(out, prefix->drive, p);
  }
  *out.at = '\0';
  if (result == 0 && out.overflow) result = kPathSpecRefused;
  return result;
}

}  // namespace

size_t upcase_text(char* text) {
  size_t length = 0;
  for (; text[length] != '\0'; ++length) {
    text[length] = upcase_char(text[length]);
  }
  return length;
}

const char* split_server_prefix(const char* text, char* server) {
  if (server != nullptr) server[0] = '\0';
  if (std::strchr(text, ':') == nullptr) return text;
  size_t at = std::strcspn(text, ":/\\");
  if (text[at] == ':') return text;
  if (server != nullptr) {
    size_t count = at < kServerNameSize - 1 ? at : kServerNameSize - 1;
    std::memcpy(server, text, count);
    server[count] = '\0';
  }
  return text + at + 1;
}

uint16_t parse_path_spec(const char* text, char* server, char* volume, char* path) {
  server[0] = '\0';
  volume[0] = '\0';
  path[0] = '\0';
  if (std::strlen(text) > kSpecMax) return kPathSpecRefused;

  Prefix prefix{};
  uint16_t result = read_prefix(text, server, volume, &prefix);
  if (result != 0) return result;

  // A drive of a server: its connection is preferred while the server and
  // volume are filled in and the current directory is read.
  std::optional<ConnectionScope> scope;
  if (prefix.drive_connection != 0) scope.emplace(prefix.drive_connection);

  bool local = false;
  result = fill_server_and_volume(server, volume, &prefix, &local);
  if (result == 0) result = write_path(&prefix, local, path);
  if (result == 0) {
    upcase_text(server);
    upcase_text(volume);
    upcase_text(path);
  }
  return result;
}
