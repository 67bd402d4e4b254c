// Path parser: [server "/"] [volume or drive letter ":"] path,
// completed from the workstation's state (default server, a drive's volume
// and current directory) and brought to upper case.
#include "paths/path_spec.h"

#include <cstring>

#include "local/local.h"
#include "shell/services.h"
#include "shell/text.h"
#include "shell/transport.h"

namespace {

constexpr size_t kSpecMax = kPathSize - 1;
constexpr size_t kCwdSize = 64;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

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
    bool dots = p[0] == '.' && (p[1] == '.' || p[1] == '\0' || is_separator(p[1]));
    if (dots) {
      ++p;
      while (*p == '.') {
        out.remove_last_directory();
        ++p;
      }
      // A name such as "..abc" is not a DOS name: refused rather than guessed at.
      if (*p != '\0' && !is_separator(*p)) return kPathSpecRefused;
      if (*p != '\0') ++p;
      continue;
    }
    while (*p != '\0' && !is_separator(*p)) out.put(*p++);
    if (*p != '\0') {
      out.put('/');
      ++p;
    }
  }
  return 0;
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

  ConnectionId drive_connection = 0;
  bool relative = false;
  bool have_drive = false;
  uint8_t drive = 0;

  const char* colon = std::strchr(text, ':');
  const char* p = text;
  if (colon == nullptr) {
    if (is_separator(*p)) {
      ++p;
    } else {
      relative = true;
    }
  } else {
    const char* separator = text + std::strcspn(text, "/\\");
    if (separator < colon) {
      if (!copy_part(server, kServerNameSize, text, separator - text)) return kPathSpecRefused;
      p = separator + 1;
    }
    if (p == colon) {
      p = colon + 1;  // ":path": the volume root of the current drive
    } else if (colon - p == 1) {
      const char letter = upcase_char(*p);
      // Only A to Z name a drive; the letters after Z belong to the system's own handles.
      if (letter < 'A' || letter > 'Z') return kPathSpecRefused;
      drive = static_cast<uint8_t>(letter - 'A');
      have_drive = true;
      get_drive_info(drive, &drive_connection, nullptr);
      p = colon + 1;
      if (is_separator(*p)) {
        ++p;
      } else {
        relative = true;
      }
    } else {
      size_t count = colon - p;
      // A volume name holds no separator (it would read as a server part later on).
      if (std::strcspn(p, "/\\") < count) return kPathSpecRefused;
      if (!copy_part(volume, kVolumeNameSize, p, count)) return kPathSpecRefused;
      p = colon + 1;
    }
  }

  ConnectionId saved = 0;
  bool switched = drive_connection != 0;
  if (switched) {
    saved = get_preferred_connection();
    set_preferred_connection(drive_connection);
  }

  uint16_t result = 0;
  bool local = false;
  if (server[0] == '\0') get_server_name(0, server);
  if (volume[0] == '\0') {
    if (!have_drive) drive = static_cast<uint8_t>(local_get_drive());
    DirHandle handle = 0;
    uint16_t flags = get_drive_info(drive, nullptr, &handle);
    if (flags & (kDrivePermanent | kDriveTemporary)) {
      char name[kVolumeNameSize + 1];
      result = get_volume_info(handle, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      // A 16-character volume name has no room in the volume output: refused.
      if (result == 0 && !copy_part(volume, kVolumeNameSize, name, std::strlen(name))) {
        result = kPathSpecRefused;
      }
    } else {
      server[0] = '\0';
      volume[0] = static_cast<char>('A' + drive);
      volume[1] = '\0';
      local = true;
    }
  }

  if (result == 0) {
    PathWriter out{path, path, path, false};
    if (local) {
      out.put('/');
      out.top = out.at;
    }
    if (!relative) {
      if (is_separator(*p)) ++p;
      for (; *p != '\0'; ++p) out.put(*p == '\\' ? '/' : *p);
    } else {
      result = write_relative(out, drive, p);
    }
    *out.at = '\0';
    if (result == 0 && out.overflow) result = kPathSpecRefused;
    if (result == 0) {
      upcase_text(server);
      upcase_text(volume);
      upcase_text(path);
    }
  }

  if (switched) set_preferred_connection(saved);
  return result;
}
