/*
 * Rewrites the refused bytes of a host name as three-byte private-use characters and tells whether
 * a name holds either form, with one shared test deciding what is refused so that rewriting and
 * checking agree.
 */
#include "platform/server/namespace/private_names.h"

#include <cstdint>
#include <cstring>

namespace kestrix::server {
namespace {

// After the control characters, in the order of their private-use characters.
constexpr char kRefused[] = "\"*:<>?\\|";

void append_utf8_f0xx(std::string* out, uint32_t cp) {
  out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

bool refused(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // strchr also finds the terminating NUL, so without the test before it a NUL byte would count as
  // refused.
  return (byte >= 0x01 && byte <= 0x1F) || (c != '\0' && std::strchr(kRefused, c) != nullptr);
}

}  // namespace

std::string private_use_host_name(const std::string& native_host_name) {
  std::string out;
  out.reserve(native_host_name.size());
  for (char c : native_host_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x01 && byte <= 0x1F) {
      append_utf8_f0xx(&out, 0xF000 + byte);
    } else if (refused(c)) {
      // The position in kRefused is the offset: ':' at 2 gives U+F022, written as EF 80 A2.
      append_utf8_f0xx(&out, 0xF020 + static_cast<uint32_t>(std::strchr(kRefused, c) - kRefused));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool has_private_use_characters(const std::string& host_name) {
  // U+F001 to U+F029 in UTF-8: EF 80 81 to EF 80 A9.
  for (size_t at = host_name.find("\xEF\x80"); at != std::string::npos;
       at = host_name.find("\xEF\x80", at + 1)) {
    // A name that ends right after EF 80 has no third byte to read.
    if (at + 2 < host_name.size()) {
      const auto last = static_cast<unsigned char>(host_name[at + 2]);
      if (last >= 0x81 && last <= 0xA9) return true;
    }
  }
  return false;
}

bool has_characters_windows_refuses(const std::string& host_name) {
  for (char c : host_name)
    if (refused(c)) return true;
  return false;
}

}  // namespace kestrix::server
