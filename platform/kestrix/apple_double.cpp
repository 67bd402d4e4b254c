// The AppleDouble file of an exported Macintosh file, as macOS writes it.
#include "platform/kestrix/apple_double.h"

#include <cstring>

namespace kestrix::apple_double {
namespace {

constexpr uint32_t kFinderInfoAt = 0x32;
constexpr uint32_t kFinderInfoEntryLength = kResourceAt - kFinderInfoAt;  // 0EB0h
constexpr uint32_t kAttrAt = kFinderInfoAt + 32 + 2;                      // 54h
constexpr uint32_t kAttrHeaderLength = 36;
constexpr uint32_t kPlaceholderLength = 286;

void put_be(std::string* out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    (*out)[at + i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
  }
}

}  // namespace

std::string head(const uint8_t finder_info[32], uint32_t rsrc_length) {
  std::string h(kResourceAt, '\0');
  put_be(&h, 0, 0x00051607, 4);  // AppleDouble
  put_be(&h, 4, 0x00020000, 4);  // version 2
  std::memcpy(h.data() + 8, "Mac OS X        ", 16);
  put_be(&h, 24, 2, 2);
  put_be(&h, 26, 9, 4);  // Finder info
  put_be(&h, 30, kFinderInfoAt, 4);
  put_be(&h, 34, kFinderInfoEntryLength, 4);
  put_be(&h, 38, 2, 4);  // resource fork
  put_be(&h, 42, kResourceAt, 4);
  put_be(&h, 46, rsrc_length == 0 ? kPlaceholderLength : rsrc_length, 4);
  std::memcpy(h.data() + kFinderInfoAt, finder_info, 32);
  // The extended-attribute block, with no attribute: its size runs to the
  // resource fork, its data would start right after its header.
  std::memcpy(h.data() + kAttrAt, "ATTR", 4);
  put_be(&h, kAttrAt + 8, kResourceAt, 4);
  put_be(&h, kAttrAt + 12, kAttrAt + kAttrHeaderLength, 4);
  return h;
}

std::string placeholder_resource_fork() {
  std::string fork(kPlaceholderLength, '\0');
  // Resource header (data at 100h, map at 100h, no data, a map of 1Eh bytes).
  put_be(&fork, 0, 0x100, 4);
  put_be(&fork, 4, 0x100, 4);
  put_be(&fork, 12, 0x1E, 4);
  const char text[] = "This resource fork intentionally left blank   ";
  std::memcpy(fork.data() + 16, text, sizeof text - 1);
  // The map: a copy of the header, then type and name list offsets and no type.
  std::memcpy(fork.data() + 0x100, fork.data(), 16);
  put_be(&fork, 0x118, 0x1C, 2);
  put_be(&fork, 0x11A, 0x1E, 2);
  put_be(&fork, 0x11C, 0xFFFF, 2);
  return fork;
}

}  // namespace kestrix::apple_double
