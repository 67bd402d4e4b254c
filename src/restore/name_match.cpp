// Wildcard matching of DOS names. The server's file and directory scans
// select names by the same rule (dos_pattern_match in
// platform/server/namespace/dos_names.cpp), so that a pattern restores the files
// it archived; a change here is made there too.
//
// '*' matches any run of characters, dots included; '?' one character other
// than '.', or nothing at a '.' or at the end; '.' a '.'. The high-bit forms
// are a star that stops at the first dot (AAh), the same '?' (BFh) and a
// '.' that also matches nothing at the end of the name (AEh). A name
// without a '.' also matches as if it ended in one, so that "*." and
// "NAME.*" select "NAME" (and "*." no name with an extension). ASCII
// letters compare without regard to case, every other byte exactly.
#include "restore/name_match.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t kStar = 0x2A;
constexpr uint8_t kDotBoundStar = 0xAA;
constexpr uint8_t kQuestion = 0x3F;
constexpr uint8_t kDotBoundQuestion = 0xBF;
constexpr uint8_t kDot = 0x2E;
constexpr uint8_t kDotBoundDot = 0xAE;

// The name, with a '.' after its last character when dotted.
struct Name {
  const uint8_t* text;
  size_t length;
  bool dotted;
};

// The name's character at i; 0 at its end.
uint8_t at(const Name& n, size_t i) {
  if (i < n.length) return n.text[i];
  return i == n.length && n.dotted ? kDot : 0;
}

uint8_t folded(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool is_star(uint8_t c) {
  return c == kStar || c == kDotBoundStar;
}

int match_from(const uint8_t* p, const Name& n, size_t s);

// A run of stars stands for the name characters from s up to some k; the
// candidates are tried from the longest down. A run with one plain star is
// plain.
int match_star(const uint8_t* p, const Name& n, size_t s) {
  bool plain = false;
  while (is_star(*p)) {
    if (*p == kStar) plain = true;
    ++p;
  }
  size_t e = s;
  while (at(n, e) != 0 && (plain || at(n, e) != kDot)) ++e;
  const bool any_start =
      *p == kQuestion || *p == kDotBoundQuestion || *p == kDot || *p == kDotBoundDot;
  for (size_t k = e;; --k) {
    if (any_start || folded(at(n, k)) == folded(*p)) {
      if (match_from(p, n, k)) return 1;
    }
    if (k == s) break;
  }
  return 0;
}

int match_from(const uint8_t* p, const Name& n, size_t s) {
  for (;;) {
    if (is_star(*p)) return match_star(p, n, s);
    const uint8_t sc = at(n, s);
    if (*p == kQuestion || *p == kDotBoundQuestion) {
      if (sc != 0 && sc != kDot) ++s;
      ++p;
      continue;
    }
    if (*p == kDotBoundDot && sc == 0) {
      ++p;
      continue;
    }
    if (*p == kDotBoundDot) {
      if (sc != kDot) return 0;
    } else if (folded(*p) != folded(sc)) {
      return 0;
    }
    if (*p == 0) return 1;
    ++p;
    ++s;
  }
}

}  // namespace

int match_name(const char* pattern, const char* name) {
  const auto* p = reinterpret_cast<const uint8_t*>(pattern);
  Name n{reinterpret_cast<const uint8_t*>(name), std::strlen(name), false};
  if (match_from(p, n, 0)) return 1;
  if (std::memchr(name, kDot, n.length) != nullptr) return 0;
  n.dotted = true;
  return match_from(p, n, 0);
}
