// Path parser: [server "/"] [volume or drive letter ":"] path.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kServerNameSize = 48;  // 47 characters and the NUL
constexpr size_t kVolumeNameSize = 16;  // 15 characters
constexpr size_t kPathSize = 128;       // 127 characters
constexpr size_t kPatternSize = 48;     // 47 characters

// The result of a path the parser refuses: longer than 127
// characters, a server, volume or path beyond its room, a one-character
// volume that is not a letter A to Z, or a relative name such as "..abc".
constexpr uint16_t kPathSpecRefused = 0x100;

// server: 48 bytes, volume: 16 bytes, path: 128 bytes, all required.
// Returns 0, or the DOS error code of the current-directory request, or the
// completion code of the volume information request.
uint16_t parse_path_spec(const char* text, char* server, char* volume, char* path);
// Returns the text after a server prefix (or the whole text); server (48
// bytes) is optional.
const char* split_server_prefix(const char* text, char* server);
// "/" and "\" are the same separator everywhere in a path.
inline bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}
// a-z to A-Z in place; returns the text's length.
size_t upcase_text(char* text);
