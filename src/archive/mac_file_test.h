// Macintosh file test: server system files and Macintosh files.
#pragma once

#include <cstdint>

#include "shell/transport.h"

bool is_server_system_file(const char* name);
// 0 not a Macintosh file, 1 a Macintosh file, other: the failed request's code.
uint16_t is_macintosh_file(ConnectionId connection, DirHandle handle, const char* path);
