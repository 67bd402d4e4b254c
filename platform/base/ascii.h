// ASCII letter case, the same in every locale: only the letters a to z
// change; every other byte (of UTF-8, code page 437 or Mac Roman text) stays
// as it is.
#pragma once

#include <string>
#include <string_view>

namespace kestrix::ascii {

constexpr char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace kestrix::ascii
