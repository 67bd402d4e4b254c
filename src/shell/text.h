// Letter case of the system's 8-bit texts: ASCII a to z only, whatever the
// locale, so that a byte from 80h up never changes.
#pragma once

inline char upcase_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
