// CRC-32 (the IEEE polynomial, as zlib and PNG have it): the check of the
// names file's entries and of the log records they belong to.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_of(const void* bytes, size_t length);
