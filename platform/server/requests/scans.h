// Scans over a directory's listing (E2h 02h and E3h 0Fh): the listing a
// scan's path names, and 16-bit sequence numbers over directories of any
// size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/server/namespace/directory_cache.h"
#include "platform/server/server_impl.h"

namespace kestrix {

struct ScanTarget {
  Location dir;
  std::string pattern;  // the path's last name ("*" when it ends at the directory)
  server::Listing* listing = nullptr;
};

// The directory a scan's path names, the pattern at its end and the
// directory's listing; a completion code. A scan that starts looks at the
// directory as it is now; one that goes on goes through the listing it began
// with (changes beside the server show at the next scan).
uint8_t scan_target(FileServerImpl& s, uint8_t handle, const std::string& path, bool starts,
                    ScanTarget* scan);

// Scan sequences are 16 bits wide but directories may hold more entries: a
// sequence stands for the listing position nearest to last_at (where the last
// scan of the directory stopped) whose position modulo 65535 is remainder.
size_t scan_position_from_sequence(uint32_t remainder, size_t last_at);

}  // namespace kestrix
