/*
 * Converts names between UTF-8 and two 8-bit character sets, and between host file names and
 * Macintosh long names. Bytes below 80h stand for themselves in both sets; the high half goes
 * through a 128-entry table, indexed on the way to UTF-8 and searched on the way back. UTF-8 input
 * is read by one strict decoder, and the way to Mac Roman adds a step that joins a letter with its
 * combining mark. The two sets treat bad input differently: Mac Roman conversion refuses the whole
 * text, code page 437 conversion puts '_' and goes on.
 */
#include "platform/base/mac_roman.h"

#include <algorithm>

#include <cstdint>

namespace kestrix::server {
namespace {

// Unicode code points of Mac Roman 80h to FFh.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Unicode code points of code page 437 80h to FFh.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are the longest form needed, since the values come from bytes below 80h or from
// 16-bit table entries. U+20AC, for example, becomes E2 82 AC.
void append_utf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string high_table_to_utf8(const std::string& text, const uint16_t* table) {
  std::string out;
  // Twice the length is only an estimate: a character from U+0800 up takes three bytes, and the
  // string then grows by itself.
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    append_utf8(c < 0x80 ? c : table[c - 0x80], &out);
  }
  return out;
}

// Decodes one UTF-8 sequence at *pos; false on a malformed or overlong one.
bool next_code_point(const std::string& s, size_t* pos, uint32_t* cp) {
  // The caller must make sure that *pos lies inside the text, as the first byte is read unchecked.
  // On failure neither *pos nor *cp has changed, which the callers rely on to skip a byte or to
  // leave a bad sequence for the next call.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(*pos);
  int extra = 0;
  uint32_t value = 0;
  uint32_t minimum = 0;
  if (b < 0x80) {
    *cp = b;
    ++*pos;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, value = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, value = b & 0x0F, minimum = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, value = b & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte (80h to BFh) cannot start a sequence, nor can F8h to FFh.
    return false;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (*pos + extra >= s.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    unsigned char c = byte(*pos + i);
    if ((c & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 29h = E9h.
    value = (value << 6) | (c & 0x3F);
  }
  // The minimum catches overlong forms: C1 81 decodes to 41h, which is below 80h and so must be
  // written as one byte.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *pos += extra + 1;
  return true;
}

// One canonical pair and its single character, such as 0041h with 0308h for 00C4h.
struct Composition {
  uint32_t base;
  uint32_t mark;
  uint32_t composed;
};

// The composed characters of Mac Roman and their canonical decompositions,
// sorted by base and mark.
constexpr Composition kCompositions[] = {
    {0x003D, 0x0338, 0x2260}, {0x0041, 0x0300, 0x00C0}, {0x0041, 0x0301, 0x00C1},
    {0x0041, 0x0302, 0x00C2}, {0x0041, 0x0303, 0x00C3}, {0x0041, 0x0308, 0x00C4},
    {0x0041, 0x030A, 0x00C5}, {0x0043, 0x0327, 0x00C7}, {0x0045, 0x0300, 0x00C8},
    {0x0045, 0x0301, 0x00C9}, {0x0045, 0x0302, 0x00CA}, {0x0045, 0x0308, 0x00CB},
    {0x0049, 0x0300, 0x00CC}, {0x0049, 0x0301, 0x00CD}, {0x0049, 0x0302, 0x00CE},
    {0x0049, 0x0308, 0x00CF}, {0x004E, 0x0303, 0x00D1}, {0x004F, 0x0300, 0x00D2},
    {0x004F, 0x0301, 0x00D3}, {0x004F, 0x0302, 0x00D4}, {0x004F, 0x0303, 0x00D5},
    {0x004F, 0x0308, 0x00D6}, {0x0055, 0x0300, 0x00D9}, {0x0055, 0x0301, 0x00DA},
    {0x0055, 0x0302, 0x00DB}, {0x0055, 0x0308, 0x00DC}, {0x0059, 0x0308, 0x0178},
    {0x0061, 0x0300, 0x00E0}, {0x0061, 0x0301, 0x00E1}, {0x0061, 0x0302, 0x00E2},
    {0x0061, 0x0303, 0x00E3}, {0x0061, 0x0308, 0x00E4}, {0x0061, 0x030A, 0x00E5},
    {0x0063, 0x0327, 0x00E7}, {0x0065, 0x0300, 0x00E8}, {0x0065, 0x0301, 0x00E9},
    {0x0065, 0x0302, 0x00EA}, {0x0065, 0x0308, 0x00EB}, {0x0069, 0x0300, 0x00EC},
    {0x0069, 0x0301, 0x00ED}, {0x0069, 0x0302, 0x00EE}, {0x0069, 0x0308, 0x00EF},
    {0x006E, 0x0303, 0x00F1}, {0x006F, 0x0300, 0x00F2}, {0x006F, 0x0301, 0x00F3},
    {0x006F, 0x0302, 0x00F4}, {0x006F, 0x0303, 0x00F5}, {0x006F, 0x0308, 0x00F6},
    {0x0075, 0x0300, 0x00F9}, {0x0075, 0x0301, 0x00FA}, {0x0075, 0x0302, 0x00FB},
    {0x0075, 0x0308, 0x00FC}, {0x0079, 0x0308, 0x00FF},
};

uint32_t composed(uint32_t base, uint32_t mark) {
  for (const Composition& c : kCompositions) {
    if (c.base == base && c.mark == mark) return c.composed;
  }
  // 0 can mean "no such pair" because no entry composes to it.
  return 0;
}

// The next code point at *pos, a base letter and its combining mark taken
// together as their composed character where Mac Roman has one: names
// stored decomposed (as macOS writes them) read as the same name.
bool next_composed_code_point(const std::string& s, size_t* pos, uint32_t* cp) {
  if (!next_code_point(s, pos, cp)) return false;
  // Every base in the table is ASCII, so another character, or one at the end of the text, needs
  // no look ahead.
  if (*cp >= 0x80 || *pos >= s.size()) return true;
  size_t after = *pos;
  uint32_t mark = 0;
  // The look ahead moves its own position. If what follows is malformed or does not combine, *pos
  // stays before it and the next call meets it by itself.
  if (next_code_point(s, &after, &mark)) {
    if (uint32_t c = composed(*cp, mark)) {
      *cp = c;
      *pos = after;
    }
  }
  return true;
}

// The 8-bit code of a code point in a table of the high half; -1 when it has none.
int code_point_to_byte(uint32_t cp, const uint16_t* table) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i) {
    // The index gives the byte: U+00E9 is entry 14 of the Mac Roman table, hence 8Eh.
    if (table[i] == cp) return 0x80 + i;
  }
  return -1;
}

}  // namespace

std::string mac_roman_to_utf8(const std::string& mac) {
  return high_table_to_utf8(mac, kMacRomanHigh);
}

std::string cp437_to_utf8(const std::string& dos) {
  return high_table_to_utf8(dos, kCp437High);
}

bool is_valid_utf8(const std::string& text) {
  size_t pos = 0;
  uint32_t cp = 0;
  while (pos < text.size()) {
    if (!next_code_point(text, &pos, &cp)) return false;
  }
  return true;
}

// *mac is set only on success. An "e" followed by U+0301 gives the one byte 8Eh, while a mark that
// joins with nothing has no Mac Roman byte and fails the text.
bool utf8_to_mac_roman(const std::string& utf8, std::string* mac) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = 0;
    if (!next_composed_code_point(utf8, &pos, &cp)) return false;
    const int byte = code_point_to_byte(cp, kMacRomanHigh);
    if (byte < 0) return false;
    out.push_back(static_cast<char>(byte));
  }
  *mac = out;
  return true;
}

std::string utf8_to_cp437(const std::string& utf8) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = 0;
    if (!next_code_point(utf8, &pos, &cp)) {
      out.push_back('_');
      // The decoder did not move, so the step past the bad byte is made here, or the loop would
      // not end. A cut-off E2 82 thus gives two '_'.
      ++pos;
      continue;
    }
    const int byte = code_point_to_byte(cp, kCp437High);
    out.push_back(byte < 0 ? '_' : static_cast<char>(byte));
  }
  return out;
}

std::string long_name_to_host(const std::string& mac_long_name) {
  std::string swapped = mac_long_name;
  bool ascii = true;
  for (char& c : swapped) {
    // A host name cannot hold "/", the path separator. The swap comes before the conversion, while
    // each character is still one byte.
    if (c == '/') c = ':';
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  return ascii ? swapped : mac_roman_to_utf8(swapped);  // ASCII is its own UTF-8
}

namespace {

// The characters Windows forbids in names, as macOS and Samba store them in
// the private-use range (the mapping of Services for Macintosh): U+F001 to
// U+F01F the control characters, then " * / < > ? \ | and a trailing blank
// and period.
constexpr char kPrivateUseAscii[] = "\"*/<>?\\| .";

std::string private_use_to_ascii(const std::string& host_name) {
  // EF 80 begins the UTF-8 form of U+F000 to U+F03F, which covers all the characters mapped below;
  // a name without it is returned as it is.
  if (host_name.find("\xEF\x80") == std::string::npos) return host_name;
  std::string out;
  size_t pos = 0;
  while (pos < host_name.size()) {
    size_t start = pos;
    uint32_t cp = 0;
    // The caller's conversion to Mac Roman meets the same malformed bytes and fails there.
    if (!next_code_point(host_name, &pos, &cp)) return host_name;  // refused later
    if (cp >= 0xF001 && cp <= 0xF01F) {
      out.push_back(static_cast<char>(cp - 0xF000));
    } else if (cp >= 0xF020 && cp <= 0xF029) {
      // The string's order is the mapping: U+F022 is index 2, "/".
      out.push_back(kPrivateUseAscii[cp - 0xF020]);
    } else {
      out.append(host_name, start, pos - start);
    }
  }
  return out;
}

}  // namespace

bool host_to_long_name(const std::string& host_name, std::string* mac_long_name) {
  std::string mac;
  const bool ascii = std::all_of(host_name.begin(), host_name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    mac = host_name;  // ASCII alone is its own Mac Roman form
  } else if (!utf8_to_mac_roman(private_use_to_ascii(host_name), &mac)) {
    return false;
  }
  for (char& c : mac) {
    // The reverse of the swap in long_name_to_host. A "/" that came from U+F022 is already in
    // place, so both host forms give the same long name.
    if (c == ':') c = '/';
  }
  *mac_long_name = mac;
  return true;
}

}  // namespace kestrix::server
