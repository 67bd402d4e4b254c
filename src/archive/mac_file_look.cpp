// Which files the archive walk takes: not the server's own files, and only
// files whose Macintosh information shows a Macintosh file.
#include "archive/mac_file_look.h"

#include <cstring>

#include "paths/path_parse.h"
#include "shell/mac_services.h"
#include "shell/services.h"
#include "shell/text.h"

namespace {

const char* const kServerSystemFiles[] = {
    "net$spl.que", "net$msg.sys", "net$bind.sys", "net$bval.que", "dirstamp.sys",
};

// Letters are compared before the end test, so a true result at a '\0' means both strings ended
// there. Neither string is read past its terminator, even when count is larger.
bool equal_ignoring_case(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (upcase_char(a[i]) != upcase_char(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

uint16_t examine(ConnectionId connection, DirHandle handle, const char* path, MacFileLook* look) {
  char volume[17] = {};  // the size of the volume information's name
  if (handle != 0) {
    const uint16_t code =
        get_volume_info(handle, volume, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (code != 0) return code;
    volume[sizeof volume - 1] = '\0';
  } else {
    char server[kServerNameSize] = {};
    char parsed_volume[kVolumeNameSize] = {};
    char parsed_path[kPathSize] = {};
    const uint16_t code = parse_path_spec(path, server, parsed_volume, parsed_path);
    if (code != 0) return code;
    if (server[0] == '\0') return 0;  // a local drive holds no Macintosh files
    // The copy takes the whole parsed buffer, terminator included, so kVolumeNameSize must not
    // exceed the 17 bytes of volume.
    std::memcpy(volume, parsed_volume, sizeof parsed_volume);
  }

  uint8_t volume_number = 0;
  uint16_t code = get_volume_number(volume, &volume_number);
  if (code != 0) return code;

  EntryId entry = {};
  code = mac_get_entry_id(connection, handle, path, &entry);
  if (code != 0) return code;

  static const uint8_t kEmptyName[1] = {0};
  MacFileInfo info = {};
  code =
      mac_get_file_info(connection, volume_number, &entry, 0xFFFF, kEmptyName, sizeof info, &info);
  if (code != 0) return code;
  // Filled before the tests below, so a caller gets the data for a result of 0 as well as 1. A
  // failed request or a local path returns earlier and leaves complete false.
  if (look != nullptr) *look = MacFileLook{true, volume_number, entry, info};

  if (info.resource_fork_length > 0) return 1;
  // Both names are ended by force before strcmp reads them. The copy in look was taken earlier and
  // keeps the bytes as they came.
  info.long_name[sizeof info.long_name - 1] = '\0';
  info.short_name[sizeof info.short_name - 1] = '\0';
  if (std::strcmp(info.long_name, info.short_name) != 0) return 1;
  // Bytes 4 to 7 of the Finder information are compared with "MDOS" in either case. This has to
  // come before the loop over all the bytes, which would take those nonzero letters for a sign of
  // a Macintosh file.
  const char* creator = reinterpret_cast<const char*>(info.finder_info + 4);
  bool is_mdos = true;
  for (int i = 0; i < 4; ++i) {
    if (upcase_char(creator[i]) != "MDOS"[i]) is_mdos = false;
  }
  if (is_mdos) return 0;
  for (uint8_t byte : info.finder_info) {
    if (byte != 0) return 1;
  }
  return 0;
}

}  // namespace

bool is_server_system_file(const char* name) {
  for (const char* system_name : kServerSystemFiles) {
    // The count takes in the terminator, so "net$spl.que1" does not match "net$spl.que".
    if (equal_ignoring_case(name, system_name, std::strlen(system_name) + 1)) return true;
  }
  return false;
}

uint16_t is_macintosh_file(ConnectionId connection, DirHandle handle, const char* path,
                           MacFileLook* look) {
  // Cleared first, so a look reused from an earlier file cannot pass for this one's when a request
  // fails.
  if (look != nullptr) look->complete = false;
  ConnectionScope scope(connection);
  return examine(connection, handle, path, look);
}
