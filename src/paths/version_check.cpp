// Server and shell version check: shell 2.15 or later, and a server that
// answers the Macintosh file services for the volume SYS.
#include "paths/version_check.h"

#include "shell/mac_services.h"
#include "shell/platform.h"

void get_shell_version(uint8_t* major, uint8_t* minor) {
  uint8_t reply[40] = {};
  uint8_t got_major = 0;  // stays 0.0 where no shell answers
  uint8_t got_minor = 0;
  platform->get_shell_version(reply, &got_major, &got_minor);
  if (major != nullptr) *major = got_major;
  if (minor != nullptr) *minor = got_minor;
}

int check_server_and_shell(ConnectionId connection) {
  uint8_t major = 0;
  uint8_t minor = 0;
  get_shell_version(&major, &minor);
  EntryId entry;
  if (mac_get_entry_id(connection, 0, "SYS:", &entry) != 0) return 0;
  if (major > 2) return 1;
  return major == 2 && minor >= 15 ? 1 : 0;
}
