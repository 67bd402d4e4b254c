// Mac Roman <-> UTF-8, and the host form of Macintosh long names.
#pragma once

#include <cstddef>
#include <string>

namespace kestrix::server {

// The longest long name a file shows, in Mac Roman bytes: what the long-name
// field of the file information (and of the archive log) holds.
constexpr size_t kMaxLongName = 32;

// Every Mac Roman byte has a UTF-8 form, so this never fails.
std::string mac_roman_to_utf8(const std::string& mac);
// false when the text is not valid UTF-8 or holds a character Mac Roman lacks.
bool utf8_to_mac_roman(const std::string& utf8, std::string* mac);

// True when the text is valid UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(const std::string& text);

// A long name (Mac Roman) as a host name: UTF-8, with "/" stored as ":".
std::string long_name_to_host(const std::string& mac_long_name);
// The long name a host name stands for; false when it has none (not valid
// UTF-8 or not representable in Mac Roman).
bool host_to_long_name(const std::string& host_name, std::string* mac_long_name);

// Code page 437 (the DOS side's 8-bit names) to UTF-8.
std::string cp437_to_utf8(const std::string& dos);
// UTF-8 to code page 437; a character without a code page 437 form becomes '_'.
std::string utf8_to_cp437(const std::string& utf8);

}  // namespace kestrix::server
