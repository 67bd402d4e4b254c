// Looking at a file: server system files and Macintosh files.
#pragma once

#include <cstdint>

#include "shell/mac_services.h"
#include "shell/transport.h"

bool is_server_system_file(const char* name);

// What the test read of a file: its volume number, entry id and Macintosh
// information (complete when all three requests answered).
struct MacFileLook {
  bool complete;
  uint8_t volume_number;
  EntryId entry;
  MacFileInfo info;
};

// 0 not a Macintosh file, 1 a Macintosh file, other: the failed request's
// code. look (optional) receives what was read, so that a caller need not
// ask again.
uint16_t is_macintosh_file(ConnectionId connection, DirHandle handle, const char* path,
                           MacFileLook* look = nullptr);
