/*
 * Supplies a platform record whose entries do next to nothing, so that a fuzz target replaces the
 * few it needs and runs the system without touching files or servers. It also holds the helpers
 * with which a target reports a broken property: the detail is made printable with quoted and
 * passed to broken, which aborts.
 */
#include "fuzz_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

Platform refusing_platform() {
  // The braces set the entries to null first, so one that is added to Platform and forgotten here
  // is a null pointer and not a random one.
  Platform p{};
  p.shell_request = [](uint8_t, const uint8_t*, uint8_t*) -> uint8_t { return 0xFF; };
  p.server_function = [](uint8_t, const uint8_t*, uint16_t, uint8_t*, uint16_t) -> uint8_t {
    return 0xFF;
  };
  p.set_preferred_connection = [](uint8_t) {};
  p.get_preferred_connection = []() -> uint8_t { return 1; };
  p.get_default_connection = []() -> uint8_t { return 1; };
  p.get_connection_number = []() -> uint8_t { return 1; };
  p.get_directory_info = [](uint16_t, uint8_t*) -> uint8_t { return 0; };
  // One block of 8 * 48 = 384 zero bytes serves the three tables. It is static so that the
  // pointers stay valid after this function returns and the lambdas can use it without a capture.
  static const uint8_t kZeros[8 * 48] = {};
  p.drive_connection_table = []() -> const uint8_t* { return kZeros; };
  p.connection_table = []() -> const uint8_t* { return kZeros; };
  p.server_name_table = []() -> const uint8_t* { return kZeros; };
  p.handle_from_server_handle = [](const uint8_t*, uint8_t*) -> uint16_t { return 0xFF; };
  p.server_file_copy = [](const uint8_t*, uint32_t*) -> uint8_t { return 0xFF; };
  p.get_shell_version = [](uint8_t*, uint8_t*, uint8_t*) {};
  // These are DOS error codes: 2 file not found, 3 path not found, 6 invalid handle, 15 invalid
  // drive. The output parameters are left unwritten, so a caller must look at the code first.
  p.dos_open = [](const char*, uint8_t, uint16_t*) -> uint16_t { return 2; };
  p.dos_create = [](const char*, uint16_t, uint16_t*) -> uint16_t { return 3; };
  p.dos_close = [](uint16_t) -> uint16_t { return 6; };
  p.dos_read = [](uint16_t, void*, uint16_t, uint16_t*) -> uint16_t { return 6; };
  p.dos_write = [](uint16_t, const void*, uint16_t, uint16_t*) -> uint16_t { return 6; };
  p.dos_seek = [](uint16_t, uint32_t, uint8_t, uint32_t*) -> uint16_t { return 6; };
  p.dos_delete = [](const char*) -> uint16_t { return 2; };
  p.dos_commit = [](uint16_t) -> uint16_t { return 6; };
  p.dos_chdir = [](const char*) -> uint16_t { return 3; };
  p.dos_getcwd = [](uint8_t, char*) -> uint16_t { return 15; };
  p.dos_get_drive = []() -> uint8_t { return 5; };
  p.dos_set_drive = [](uint8_t) -> uint8_t { return 26; };
  // Date and time are fixed, so the same input gives the same run.
  p.dos_get_date = [](uint16_t* y, uint8_t* mo, uint8_t* d, uint8_t* wd) {
    *y = 1991;
    *mo = 7;
    *d = 3;
    *wd = 3;
  };
  p.dos_get_time = [](uint8_t* h, uint8_t* mi, uint8_t* s, uint8_t* hs) {
    *h = 14;
    *mi = 5;
    *s = 8;
    *hs = 0;
  };
  // FFFFh in place of the sectors per cluster is how DOS reports an invalid drive; the other
  // outputs stay unwritten.
  p.dos_free_space = [](uint8_t, uint16_t* spc, uint16_t*, uint16_t*, uint16_t*) { *spc = 0xFFFF; };
  p.dos_allocate = [](uint32_t) -> void* { return nullptr; };
  p.dos_release = [](void*) {};
  p.dos_exit = [](uint8_t status) { throw RunEnded{status}; };
  p.console_write = [](const char*, size_t) {};
  p.printer_write = [](const char*, size_t) {};
  p.read_key = []() -> uint8_t { return 'N'; };
  p.set_signal_handler = [](int, SignalHandler) {};
  p.file_digest = [](uint16_t, uint8_t* digest) -> uint16_t {
    for (int i = 0; i < 16; ++i) digest[i] = 0;
    return 0;
  };
  return p;
}

void broken(const char* property, const std::string& detail) {
  std::fprintf(stderr, "\nbroken property: %s\n  %s\n", property, detail.c_str());
  std::abort();
}

bool skip_known_finding() {
  // The environment is read once, on the first call; a later change of the variable has no effect.
  static const bool report = [] {
    const char* value = std::getenv("FUZZ_KNOWN_FINDINGS");
    return value != nullptr && std::strcmp(value, "report") == 0;
  }();
  return !report;
}

std::string quoted(const void* bytes, size_t length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    // Quotes and backslashes are escaped like unprintable bytes, so the output can be read back
    // without doubt: the bytes 41h 22h 0Ah become "A\x22\x0A".
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
      out += static_cast<char>(p[i]);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", p[i]);
      out += escape;
    }
  }
  return out + "\"";
}

std::string quoted(const std::string& text) {
  return quoted(text.data(), text.size());
}

}  // namespace fuzz
