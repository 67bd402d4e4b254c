// Wildcard matching of DOS names. The server's file and directory scans
// select names by the same rule (dos_pattern_match in
// platform/server/names/dos_names.cpp), so that a pattern restores the files
// it archived; a change here is made there too.
//
// '?' matches one character other than '.', or nothing at a '.' or at the
// end of the name. '.' matches a '.', or nothing at the end of a name that
// has no '.' ("*." and "NAME.*" select "NAME", "*." does not select
// "NAME.TXT"). '*' matches any run, dots included. The high-bit forms
// AAh, BFh and AEh are a '*' that stops at the first dot, a '?' as above and
// a '.' that matches nothing at the end of any name. ASCII letters compare
// without regard to case, every other byte exactly.
#include "restore/name_match.h"

#include <cstdint>

namespace {

constexpr uint8_t kStar = 0x2A;
constexpr uint8_t kDotBoundStar = 0xAA;
constexpr uint8_t kQuestion = 0x3F;
constexpr uint8_t kDotBoundQuestion = 0xBF;
constexpr uint8_t kDot = 0x2E;
constexpr uint8_t kDotBoundDot = 0xAE;

uint8_t folded(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool is_star(uint8_t c) {
  return c == kStar || c == kDotBoundStar;
}

int match_from(const uint8_t* p, const uint8_t* s, bool dotless);

// A run of stars stands for the name characters from s up to some k; the
// candidates are tried from the longest down. A run with one plain star is
// plain.
int match_star(const uint8_t* p, const uint8_t* s, bool dotless) {
  bool plain = false;
  while (is_star(*p)) {
    if (*p == kStar) plain = true;
    ++p;
  }
  const uint8_t* e = s;
  while (*e != 0) {
    if (!plain && *e == kDot) break;
    ++e;
  }
  const bool any_start =
      *p == kQuestion || *p == kDotBoundQuestion || *p == kDot || *p == kDotBoundDot;
  for (const uint8_t* k = e;; --k) {
    if (any_start || folded(*k) == folded(*p)) {
      if (match_from(p, k, dotless)) return 1;
    }
    if (k == s) break;
  }
  return 0;
}

// dotless: the whole name has no '.'.
int match_from(const uint8_t* p, const uint8_t* s, bool dotless) {
  for (;;) {
    if (is_star(*p)) return match_star(p, s, dotless);
    if (*p == kQuestion || *p == kDotBoundQuestion) {
      if (*s != 0 && *s != kDot) ++s;
      ++p;
      continue;
    }
    if (*p == kDot || *p == kDotBoundDot) {
      if (*s == kDot) {
        ++s;
      } else if (*s != 0 || (*p == kDot && !dotless)) {
        return 0;
      }
      ++p;
      continue;
    }
    if (folded(*p) != folded(*s)) return 0;
    if (*p == 0) return 1;
    ++p;
    ++s;
  }
}

}  // namespace

int match_name(const char* pattern, const char* name) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name);
  bool dotless = true;
  for (const uint8_t* c = s; *c != 0; ++c) {
    if (*c == kDot) dotless = false;
  }
  return match_from(reinterpret_cast<const uint8_t*>(pattern), s, dotless);
}
