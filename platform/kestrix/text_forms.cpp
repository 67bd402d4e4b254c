// The helper's text forms of fields.
#include "platform/kestrix/text_forms.h"

#include <cstdio>

#include "platform/base/mac_roman.h"
#include "platform/base/packed_time.h"

namespace kestrix {

std::string json_string(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// Only four zero bytes give blanks; 'T', 'E', 0, 0 gives "TE..". The result is UTF-8 and can be
// longer than four bytes.
std::string four_chars(const uint8_t* p) {
  bool all_zero = true;
  for (int i = 0; i < 4; ++i) all_zero = all_zero && p[i] == 0;
  if (all_zero) return "    ";
  std::string mac;
  for (int i = 0; i < 4; ++i)
    mac.push_back(p[i] < 0x20 || p[i] == 0x7F ? '.' : static_cast<char>(p[i]));
  return server::mac_roman_to_utf8(mac);
}

std::string json_code(const uint8_t* p) {
  return json_string(server::mac_roman_to_utf8(std::string(reinterpret_cast<const char*>(p), 4)));
}

// The D comes from the argument and not from bit 10h of a, which is not looked at. A file with 21h
// gives "R---A-".
std::string attribute_flags(uint8_t a, bool directory) {
  std::string f = "------";
  if (a & 0x01) f[0] = 'R';
  if (a & 0x02) f[1] = 'H';
  if (a & 0x04) f[2] = 'S';
  if (directory) f[3] = 'D';
  if (a & 0x20) f[4] = 'A';
  if (a & 0x80) f[5] = 'X';
  return f;
}

// Zero is caught before unpacking, since it means no date was set.
std::string packed_text(uint32_t packed) {
  if (packed == 0) return "never";
  const server::PackedFields f = server::unpack_packed(packed);
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return text;
}

std::string packed_date_text(uint16_t packed) {
  if (packed == 0) return "never";
  const server::PackedFields f = server::unpack_packed_date(packed);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", f.year, f.month, f.day);
  return text;
}

std::string json_packed(uint32_t packed) {
  return packed == 0 ? "null" : "\"" + packed_text(packed) + "\"";
}

std::string json_packed_date(uint16_t packed) {
  return packed == 0 ? "null" : "\"" + packed_date_text(packed) + "\"";
}

// Counts the bytes that do not continue a UTF-8 character, so a two-byte "é" counts as 1.
size_t display_width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Text already wide enough is returned uncut; the test also keeps the unsigned width - w from
// wrapping round.
std::string padded(const std::string& s, size_t width) {
  size_t w = display_width(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

}  // namespace kestrix
