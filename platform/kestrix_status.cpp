// kestrix status: what the workstation shell knows.
#include <cstdio>

#include "kestrix_commands.h"

namespace kestrix {

int command_status(int, char**) {
  return 0;
}

}  // namespace kestrix
