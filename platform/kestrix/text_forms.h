// How the helper writes fields for people and for programs: JSON strings,
// type and creator codes, attribute letters, packed dates.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

// A UTF-8 text as a JSON string (quotes, backslashes and control
// characters escaped).
std::string json_string(const std::string& utf8);
// Four Mac Roman characters (type or creator) for a column: blanks when all
// zero, control characters as ".".
std::string four_chars(const uint8_t* p);
// The same as a JSON string, every byte as it is.
std::string json_code(const uint8_t* p);
// "RHSDAX" with "-" for each attribute that is not set.
std::string attribute_flags(uint8_t attributes, bool directory);
// A packed date and time as "YYYY-MM-DD HH:MM:SS", "never" for 0.
std::string packed_text(uint32_t packed);
// A packed date as "YYYY-MM-DD", "never" for 0.
std::string packed_date_text(uint16_t packed);
// The same as JSON: a string, or null for 0.
std::string json_packed(uint32_t packed);
std::string json_packed_date(uint16_t packed);
// The display width of a UTF-8 text, and the text padded to a width.
size_t display_width(const std::string& s);
std::string padded(const std::string& s, size_t width);

}  // namespace kestrix
