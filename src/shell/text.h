// The system's 8-bit texts: letter case (ASCII a to z only, whatever the
// locale, so that a byte from 80h up never changes) and the one bounded copy.
#pragma once

#include <cstddef>
#include <cstring>

// A text field into a text of room bytes: the bytes before the field's
// first NUL, at most width of them and at most room - 1, then a NUL (a field
// without its NUL, as a reply or a record may hold, is cut at its width).
// Returns the length copied.
inline size_t copy_bounded(char* out, size_t room, const void* field, size_t width) {
  size_t length = strnlen(static_cast<const char*>(field), width);
  if (length > room - 1) length = room - 1;
  std::memcpy(out, field, length);
  out[length] = '\0';
  return length;
}

inline char upcase_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
