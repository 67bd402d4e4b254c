// Scans over a directory's listing (E2h 02h and E3h 0Fh): 16-bit sequence
// numbers over directories of any size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrix {

// Scan sequences are 16 bits wide but directories may hold more entries: a
// sequence stands for the listing position nearest to last_at (where the last
// scan of the directory stopped) whose position modulo 65535 is remainder.
size_t scan_position_from_sequence(uint32_t remainder, size_t last_at);

}  // namespace kestrix
