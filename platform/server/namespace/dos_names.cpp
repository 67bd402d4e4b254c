#include "platform/server/namespace/dos_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/base/ascii.h"

namespace kestrix::server {
namespace {

bool is_dos_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '`':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

uint32_t fnv1a(const std::string& text, unsigned attempt) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  for (int i = 0; i < 4; ++i) {
    h ^= (attempt >> (8 * i)) & 0xFF;
    h *= 16777619u;
  }
  return h;
}

// The wildcard rule of the restore's matcher (match_name in
// src/restore/name_match.cpp), written again here: a pattern selects the
// same names on both sides. '*' any run; '?' one character other than '.',
// or nothing at a '.' or the end; '.' a '.'; AAh a run without '.', BFh as
// '?', AEh a '.' or nothing at the end. ASCII letters ignore case; other
// bytes compare exactly.
constexpr unsigned char kStar = 0x2A, kDotBoundStar = 0xAA;
constexpr unsigned char kQuestion = 0x3F, kDotBoundQuestion = 0xBF;
constexpr unsigned char kDot = 0x2E, kDotBoundDot = 0xAE;

bool is_star(unsigned char c) {
  return c == kStar || c == kDotBoundStar;
}

bool match_from(const unsigned char* p, const unsigned char* n) {
  for (;;) {
    if (is_star(*p)) {
      // A run of stars, plain when one of them is; the longest candidate first.
      bool plain = false;
      for (; is_star(*p); ++p) plain = plain || *p == kStar;
      const unsigned char* e = n;
      while (*e != 0 && (plain || *e != kDot)) ++e;
      for (const unsigned char* k = e;; --k) {
        if (match_from(p, k)) return true;
        if (k == n) return false;
      }
    }
    if (*p == kQuestion || *p == kDotBoundQuestion) {
      if (*n != 0 && *n != kDot) ++n;
      ++p;
      continue;
    }
    if (*p == kDotBoundDot && *n == 0) {
      ++p;
      continue;
    }
    if (*p == kDotBoundDot
            ? *n != kDot
            : ascii::upper(static_cast<char>(*p)) != ascii::upper(static_cast<char>(*n)))
      return false;
    if (*p == 0) return true;
    ++p;
    ++n;
  }
}

}  // namespace

bool is_dos_name(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
  for (char c : base) {
    if (!is_dos_char(static_cast<unsigned char>(ascii::upper(c)))) return false;
  }
  for (char c : ext) {
    if (!is_dos_char(static_cast<unsigned char>(ascii::upper(c)))) return false;
  }
  return true;
}

std::string natural_dos_name(const std::string& host_name) {
  return is_dos_name(host_name) ? ascii::upper(host_name) : std::string();
}

std::string derived_dos_name(const std::string& long_name, unsigned attempt) {
  // Four hex digits first; every 16 attempts one more digit and one base
  // character less, so that even a directory of millions of names that share
  // their first characters finds free names (eight digits: 2^32 of them).
  const unsigned digits = 4 + std::min(attempt / 16, 4u);
  const size_t base_length = 8 - digits;
  size_t dot = long_name.rfind('.');
  if (dot == 0) dot = std::string::npos;  // ".profile": all base
  std::string base_part = dot == std::string::npos ? long_name : long_name.substr(0, dot);
  std::string ext_part = dot == std::string::npos ? "" : long_name.substr(dot + 1);
  std::string base;
  for (char c : base_part) {
    char u = ascii::upper(c);
    if (is_dos_char(static_cast<unsigned char>(u)) && base.size() < base_length) base.push_back(u);
  }
  std::string ext;
  for (char c : ext_part) {
    char u = ascii::upper(c);
    if (is_dos_char(static_cast<unsigned char>(u)) && ext.size() < 3) ext.push_back(u);
  }
  uint32_t hash = fnv1a(long_name, attempt);
  if (digits < 8) hash &= (1u << (4 * digits)) - 1;
  char hex[12];
  std::snprintf(hex, sizeof hex, "%0*X", static_cast<int>(digits), hash);
  std::string name = base + hex;
  if (!ext.empty()) name += "." + ext;
  return name;
}

bool dos_pattern_match(const std::string& pattern, const std::string& name) {
  const auto* p = reinterpret_cast<const unsigned char*>(pattern.c_str());
  if (match_from(p, reinterpret_cast<const unsigned char*>(name.c_str()))) return true;
  // A name without an extension also matches as if it ended in ".".
  if (name.find('.') != std::string::npos) return false;
  const std::string dotted = name + ".";
  return match_from(p, reinterpret_cast<const unsigned char*>(dotted.c_str()));
}

}  // namespace kestrix::server
