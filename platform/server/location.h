// A place on one of the server's volumes.
#pragma once

#include <string>
#include <vector>

namespace kestrix {

// A place on a volume: the volume's index and host names from its root.
struct Location {
  int volume = -1;
  std::vector<std::string> parts;
};

}  // namespace kestrix
