// The system's 8-bit texts: letter case (ASCII a to z only, whatever the
// locale, so that a byte from 80h up never changes), the one bounded copy
// and the joining of texts into one.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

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

// The texts one after another into a text of room bytes, then a NUL; false
// (out holding as much as fits) when they do not fit. The paths and lines
// made for every file take this instead of a formatted print.
inline bool join_texts(char* out, size_t room, std::initializer_list<const char*> texts) {
  size_t at = 0;
  for (const char* t : texts) {
    const size_t length = std::strlen(t);
    if (length >= room - at) {
      std::memcpy(out + at, t, room - 1 - at);
      out[room - 1] = '\0';
      return false;
    }
    std::memcpy(out + at, t, length);
    at += length;
  }
  out[at] = '\0';
  return true;
}
