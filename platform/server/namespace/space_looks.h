// The free and total bytes of each volume's file system. A look is used
// again, less what this process wrote since, while that leaves far more room
// than any figure shows, instead of the file system being asked before
// every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrix {

class SpaceLooks {
 public:
  // Free and total bytes of the volume (by index) whose file system is at
  // root; false (both 0) when the file system cannot be asked.
  bool space(size_t volume, const std::string& root, uint64_t* free, uint64_t* total);

 private:
  struct Look {
    bool taken = false;
    uint64_t free = 0;
    uint64_t total = 0;
    uint64_t written_at = 0;  // bytes_written() when it was taken
    unsigned uses = 0;
  };
  std::vector<Look> looks_;  // by volume index
};

}  // namespace kestrix
