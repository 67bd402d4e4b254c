// kestrix put HOSTDIR LONGNAME [--data FILE|--data-text TEXT] [--rsrc FILE]
//     [--type TTTT] [--creator CCCC] [--flags HEX] [--sidecar-only]
// Makes a Macintosh file in a host directory as a Mac client writes it
// through Samba (everything in the "._" file with --sidecar-only).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/byte_order.h"
#include "platform/base/mac_roman.h"
#include "platform/kestrix/commands.h"
#include "platform/server/mac_file_maker.h"

namespace kestrix {
namespace {

bool read_whole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file inserts nothing, which sets failbit on s but not on in, so it reads as an empty
  // string and counts as success.
  s << in.rdbuf();
  *out = s.str();
  return !in.bad();
}

// Four characters (UTF-8 on the command line, Mac Roman in the Finder info).
bool four_bytes(const char* text, uint8_t out[4]) {
  std::string mac;
  // The length is tested after the conversion, so an accented letter that takes two UTF-8 bytes
  // counts once; out is untouched on failure.
  if (!server::utf8_to_mac_roman(text, &mac) || mac.size() != 4) return false;
  std::memcpy(out, mac.data(), 4);
  return true;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: kestrix put HOSTDIR LONGNAME [--data FILE|--data-text TEXT] [--rsrc FILE]\n"
      "                   [--type TTTT] [--creator CCCC] [--flags HEX] [--sidecar-only]\n");
  return 2;
}

}  // namespace

// Options are parsed and input files read before write_mac_file is called, so a refused option
// leaves nothing half made. A bad command line returns 2, a file that cannot be read or written 1.
// A repeated --type, --creator, --flags or --rsrc replaces the earlier one.
int command_put(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string host_dir = argv[1];
  std::string long_name = argv[2];
  std::string data, resource;
  // Type fills bytes 0-3, creator 4-7 and flags 8-9; what no option sets stays zero.
  uint8_t finder_info[32] = {};
  bool have_data = false;
  bool sidecar_only = false;
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    // Tested first because it takes no value: further down, an option standing last is refused.
    if (option == "--sidecar-only") {
      sidecar_only = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (option == "--data" || option == "--data-text") {
      // A separate flag, not data.empty(), because an empty text or file is a valid data fork.
      if (have_data) {
        std::fprintf(stderr, "kestrix put: give --data or --data-text once\n");
        return 2;
      }
      have_data = true;
      if (option == "--data-text") {
        data = value;
      } else if (!read_whole(value, &data)) {
        std::fprintf(stderr, "kestrix put: cannot read %s\n", value);
        return 1;
      }
    } else if (option == "--rsrc") {
      if (!read_whole(value, &resource)) {
        std::fprintf(stderr, "kestrix put: cannot read %s\n", value);
        return 1;
      }
    } else if (option == "--type" || option == "--creator") {
      if (!four_bytes(value, finder_info + (option == "--type" ? 0 : 4))) {
        std::fprintf(stderr, "kestrix put: %s needs four characters, not \"%s\"\n", option.c_str(),
                     value);
        return 2;
      }
    } else if (option == "--flags") {
      char* end = nullptr;
      unsigned long flags = std::strtoul(value, &end, 16);
      // For an empty value *end is '\0' as well, so without the test of *value it would pass as 0.
      if (*value == '\0' || *end != '\0' || flags > 0xFFFF) {
        std::fprintf(stderr, "kestrix put: --flags needs a hex number up to FFFF, not \"%s\"\n",
                     value);
        return 2;
      }
      // Stored high byte first: --flags 4000 puts 40h in byte 8 and 00h in byte 9.
      store_be16(finder_info + 8, static_cast<uint16_t>(flags));
    } else {
      std::fprintf(stderr, "kestrix put: unknown option %s\n", option.c_str());
      return usage();
    }
  }
  std::string error;
  if (!write_mac_file(host_dir, long_name, data, resource, finder_info, sidecar_only, &error)) {
    std::fprintf(stderr, "kestrix put: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kestrix
