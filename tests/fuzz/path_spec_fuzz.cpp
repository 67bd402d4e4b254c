// Fuzz target: the parser of typed paths (parse_path_spec), on a typed text and on what
// the workstation answers while it parses.
//
// Input: a 132-byte head that sets the workstation, then the text (up to its
// first NUL).
//   byte 0      the current drive, modulo 26 (0 = A; DOS knows no other)
//   byte 1      the drive flags every drive answers (01h, 02h server drive; 80h local)
//   byte 2      the connection every drive is mapped to
//   byte 3      bit 0 the current-directory request fails, bit 1 the volume
//               information request fails
//   bytes 4-51  the server name table entry of every connection (48 bytes as stored)
//   bytes 52-67 the volume name field of the volume information reply
//   bytes 68-131 the current directory DOS answers (64 bytes as stored)
//
// Properties, with each output in a place of exactly its size (so that the
// address sanitizer sees a byte written past it):
// - every output ends in a NUL inside its place, also on failure: server
//   at most 47 characters, volume 15, path 127;
// - on success nothing is lower case, the path holds no "\", and a local
//   drive is one letter A to Z, no server and a path starting "/";
// - the text is not changed and the preferred connection is set back;
// - split_server_prefix gives a part of the text and a server name of at
//   most 47 characters.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_platform.h"
#include "paths/path_parse.h"

namespace {

constexpr size_t kHeadSize = 132;
constexpr uint8_t kCwdFails = 0x01;
constexpr uint8_t kVolumeInfoFails = 0x02;

struct Workstation {
  uint8_t current_drive = 0;
  uint8_t drive_flags = 0;
  uint8_t drive_connections[32] = {};
  uint8_t server_names[8 * 48] = {};
  uint8_t volume_name[16] = {};
  char cwd[64] = {};
  uint8_t failures = 0;
  uint8_t preferred = 1;
};

Workstation ws;

const Platform& workstation_platform() {
  static const Platform record = [] {
    Platform p = fuzz::refusing_platform();
    p.set_preferred_connection = [](uint8_t c) { ws.preferred = c; };
    p.get_preferred_connection = []() -> uint8_t { return ws.preferred; };
    p.get_directory_info = [](uint16_t, uint8_t* handle) -> uint8_t {
      *handle = 9;
      return ws.drive_flags;
    };
    p.drive_connection_table = []() -> const uint8_t* { return ws.drive_connections; };
    p.server_name_table = []() -> const uint8_t* { return ws.server_names; };
    p.dos_get_drive = []() -> uint8_t { return ws.current_drive; };
    p.dos_getcwd = [](uint8_t, char* buffer) -> uint16_t {
      if (ws.failures & kCwdFails) return 15;
      std::memcpy(buffer, ws.cwd, sizeof ws.cwd);
      return 0;
    };
    p.shell_request = [](uint8_t service, const uint8_t* request, uint8_t* reply) -> uint8_t {
      if (service != 0xE2 || request[2] != 0x15) {
        fuzz::broken("the parser asks only for volume information", std::to_string(request[2]));
      }
      if (ws.failures & kVolumeInfoFails) return 0x98;
      std::memset(reply + 2, 0, 28);
      std::memcpy(reply + 12, ws.volume_name, sizeof ws.volume_name);
      return 0;
    };
    return p;
  }();
  return record;
}

// The output's text, or a broken property when it has no NUL in its place.
std::string ended(const char* place, size_t size, const char* what) {
  const size_t length = strnlen(place, size);
  if (length == size) fuzz::broken(what, fuzz::quoted(place, size));
  return std::string(place, length);
}

bool has_lower(const std::string& text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// Whether the text lies on a local drive: no volume name typed (a volume
// part of two or more characters before the first ":", after a server part)
// and the drives are not server drives.
bool local_drive(const std::string& text) {
  if (ws.drive_flags & 0x03) return false;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return true;
  const size_t separator = text.find_first_of("/\\");
  const size_t volume_at = separator < colon ? separator + 1 : 0;
  return colon - volume_at < 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeadSize) return 0;
  ws = Workstation{};
  ws.current_drive = data[0] % 26;
  ws.drive_flags = data[1];
  std::memset(ws.drive_connections, data[2], sizeof ws.drive_connections);
  ws.failures = data[3];
  for (int i = 0; i < 8; ++i) std::memcpy(ws.server_names + 48 * i, data + 4, 48);
  std::memcpy(ws.volume_name, data + 52, 16);
  std::memcpy(ws.cwd, data + 68, 64);
  const std::string text(
      reinterpret_cast<const char*>(data + kHeadSize),
      strnlen(reinterpret_cast<const char*>(data + kHeadSize), size - kHeadSize));

  install_platform(&workstation_platform());
  const std::unique_ptr<char[]> typed(new char[text.size() + 1]);
  std::memcpy(typed.get(), text.c_str(), text.size() + 1);
  const std::unique_ptr<char[]> server(new char[kServerNameSize]);
  const std::unique_ptr<char[]> volume(new char[kVolumeNameSize]);
  const std::unique_ptr<char[]> path(new char[kPathSize]);
  std::memset(server.get(), 'x', kServerNameSize);
  std::memset(volume.get(), 'x', kVolumeNameSize);
  std::memset(path.get(), 'x', kPathSize);

  const uint8_t preferred_before = ws.preferred;
  const uint16_t result = parse_path_spec(typed.get(), server.get(), volume.get(), path.get());

  const std::string s = ended(server.get(), kServerNameSize, "the server ends inside 48 bytes");
  const std::string v = ended(volume.get(), kVolumeNameSize, "the volume ends inside 16 bytes");
  const std::string p = ended(path.get(), kPathSize, "the path ends inside 128 bytes");
  if (std::strcmp(typed.get(), text.c_str()) != 0) fuzz::broken("the text is not changed", "");
  if (ws.preferred != preferred_before) {
    fuzz::broken("the preferred connection is set back", std::to_string(ws.preferred));
  }
  if (result == 0) {
    const std::string all = fuzz::quoted(s) + " " + fuzz::quoted(v) + " " + fuzz::quoted(p);
    if (has_lower(s) || has_lower(v) || has_lower(p)) fuzz::broken("outputs are upper case", all);
    if (p.find('\\') != std::string::npos) fuzz::broken("the path separator is /", all);
    if (local_drive(text) &&
        (v.size() != 1 || v[0] < 'A' || v[0] > 'Z' || !s.empty() || p.empty() || p[0] != '/')) {
      fuzz::broken("a local drive is a letter, no server and a path from /", all);
    }
  }

  char prefix_server[kServerNameSize];
  const char* rest = split_server_prefix(typed.get(), prefix_server);
  if (rest < typed.get() || rest > typed.get() + text.size()) {
    fuzz::broken("split_server_prefix gives a part of the text", fuzz::quoted(text));
  }
  ended(prefix_server, kServerNameSize, "a split server name ends inside 48 bytes");
  return 0;
}
