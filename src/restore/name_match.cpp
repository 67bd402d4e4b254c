// Wildcard matching of DOS names. '*', '?' and '.' come in two forms: the
// plain byte, which matches across dots, and the byte with its high bit set,
// which stops at the name's first dot (the way DOS reads an extension).
#include "restore/name_match.h"

#include <cstdint>

namespace {

constexpr uint8_t kStar = 0x2A;
constexpr uint8_t kQuestion = 0x3F;
constexpr uint8_t kDot = 0x2E;
constexpr uint8_t kDotBoundQuestion = 0xBF;
constexpr uint8_t kDotBoundDot = 0xAE;

int match_from(const uint8_t* p, const uint8_t* s);

// A run of stars stands for the name characters from s up to some k; the
// candidates are tried from the longest down.
int match_star(const uint8_t* p, const uint8_t* s) {
  bool plain = false;
  while ((*p & 0x7F) == kStar) {
    if (*p == kStar) plain = true;
    ++p;
  }
  const uint8_t* e = s;
  while (*e != 0) {
    if (!plain && *e == kDot) break;
    ++e;
  }
  const uint8_t pc = *p & 0x7F;
  for (const uint8_t* k = e;; --k) {
    if ((*k & 0x7F) == pc || pc == kQuestion || pc == kDot) {
      if (match_from(p, k)) return 1;
    }
    if (k == s) break;
  }
  return 0;
}

int match_from(const uint8_t* p, const uint8_t* s) {
  for (;;) {
    const uint8_t pc = *p & 0x7F;
    if (pc == kStar) return match_star(p, s);
    const uint8_t sc = *s & 0x7F;
    if (pc == kQuestion) {
      if (*p == kDotBoundQuestion && (sc == 0 || sc == kDot)) {
        ++p;
        continue;
      }
      if (sc == 0) return 0;
      ++p;
      ++s;
      continue;
    }
    if (*p == kDotBoundDot && sc == 0) {
      ++p;
      continue;
    }
    if (pc != sc) return 0;
    if (pc == 0) return 1;
    ++p;
    ++s;
  }
}

}  // namespace

int match_name(const char* pattern, const char* name) {
  return match_from(reinterpret_cast<const uint8_t*>(pattern),
                    reinterpret_cast<const uint8_t*>(name));
}
