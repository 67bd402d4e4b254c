/*
 * Finds the listing a scan request runs over and turns its 16-bit sequence back into a listing
 * position.
 */
#include "platform/server/requests/scans.h"

namespace kestrix {

uint8_t scan_target(FileServerImpl& s, uint8_t handle, const std::string& path, bool starts,
                    ScanTarget* scan) {
  uint8_t code = s.resolve_parent(handle, path, &scan->dir, &scan->pattern);
  if (code != 0) return code;
  // Must come before listing(), so that a new scan does not get the old look.
  if (starts) s.cache.look_again(s.host_path(scan->dir));
  scan->listing = s.listing(scan->dir, &code);
  if (scan->listing == nullptr) return code;
  scan->listing->merge_added();
  return completion::kSuccess;
}

size_t scan_position_from_sequence(uint32_t remainder, size_t last_at) {
  constexpr size_t kModulus = 65535;
  size_t base = last_at - last_at % kModulus;
  size_t best = base + remainder;
  const auto distance = [&](size_t p) { return p > last_at ? p - last_at : last_at - p; };
  // In the first block nothing lies before base, and the subtraction would wrap.
  if (base >= kModulus && distance(base - kModulus + remainder) < distance(best)) {
    best = base - kModulus + remainder;
  }
  // With last_at 65530 and remainder 2, position 2 is 65528 away and 65537 only 7, so 65537 is
  // taken.
  if (distance(base + kModulus + remainder) < distance(best)) best = base + kModulus + remainder;
  return best;
}

}  // namespace kestrix
