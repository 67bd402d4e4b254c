// Restore walk: recreates the files of the log's groups for a directory.
#pragma once

#include <cstdint>

void restore_walk(const char* requested_directory);
// Length byte and characters; 0, or 1 (nothing written) for 254 or more characters.
int make_length_prefixed(uint8_t* out, const char* text);
