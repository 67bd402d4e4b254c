/*
 * Refuses every put request with a message and status 1.
 */
#include <cstdio>

#include "kestrix_commands.h"

namespace kestrix {

int command_put(int, char**) {
  std::fprintf(stderr, "kestrix put: not available yet\n");
  return 1;
}

}  // namespace kestrix
