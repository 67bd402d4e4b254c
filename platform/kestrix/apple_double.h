// The AppleDouble "._NAME" file that macOS's own tar puts before a file's
// data: version 2, filler "Mac OS X", two entries: the Finder info (9) at
// 32h, 0EB0h bytes (the 32 bytes of Finder info, 2 bytes of padding and an
// empty extended-attribute block "ATTR"), then the resource fork (2) at
// 0EE2h. A file without a resource fork gets the 286-byte placeholder fork
// macOS writes ("This resource fork intentionally left blank"), which macOS
// reads as no resource fork.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix::apple_double {

constexpr uint32_t kResourceAt = 0x0EE2;

// The bytes before the resource fork, for a fork of rsrc_length bytes.
std::string head(const uint8_t finder_info[32], uint32_t rsrc_length);
// The placeholder fork of a file without one.
std::string placeholder_resource_fork();

}  // namespace kestrix::apple_double
