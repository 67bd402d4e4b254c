// Server and shell version check: shell 2.15 or later and a server that
// answers the Macintosh file services.
#pragma once

#include <cstdint>

#include "shell/transport.h"

// Shell call EA01h; a workstation without a shell reads 0.0.
void get_shell_version(uint8_t* major, uint8_t* minor);
// 1 when both pass, 0 otherwise.
int check_server_and_shell(ConnectionId connection);
