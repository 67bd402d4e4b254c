/*
 * Holds the pointer to the platform record in force, null until install_platform stores one; the
 * record is not copied, so it must outlive its use.
 */
#include "shell/platform.h"

const Platform* platform = nullptr;

void install_platform(const Platform* record) {
  platform = record;
}
