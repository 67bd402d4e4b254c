// Restore walk.
#include "restore/restore_walk.h"

void restore_walk(const char*) {}
int make_length_prefixed(uint8_t*, const char*) {
  return 1;
}
