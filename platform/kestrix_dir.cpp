/*
 * Refuses every dir request with a message and status 1.
 */
#include <cstdio>

#include "kestrix_commands.h"

namespace kestrix {

int command_dir(int, char**) {
  std::fprintf(stderr, "kestrix dir: not available yet\n");
  return 1;
}

}  // namespace kestrix
