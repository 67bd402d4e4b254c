// Fuzz target: the names the server reads from the host and makes for it.
//
// Input: byte 0 chooses the check (its value modulo 4), the rest is the name.
//   0  a host name: a long name host_to_long_name gives back maps to a host
//      name that maps back to the same long name;
//   1  a long name (Mac Roman bytes, ":" read as "/"): its host name, and
//      that name in Samba's private-use form, map back to it; and Mac Roman
//      and code page 437 texts come back from UTF-8 unchanged;
//   2  the first 4 bytes are an attempt number, the rest a long name: the
//      derived DOS name is a valid 8.3 name by is_dos_name, upper case, and
//      the same each time;
//   3  a DOS pattern (at most 255 bytes, what a request can carry), a NUL
//      and a name (at most 12 bytes: the server matches DOS names only): the
//      match ends (the fuzzer's timeout catches one that runs away; the
//      matcher backtracks, so a long name could make it run for hours), "*"
//      and "*.*" match every name, and a name without wildcards matches
//      itself in either case.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_platform.h"
#include "platform/base/ascii.h"
#include "platform/base/mac_roman.h"
#include "platform/server/namespace/dos_names.h"
#include "platform/server/namespace/private_names.h"

using namespace kestrix::server;

namespace {

void host_name(const std::string& host) {
  std::string long_name;
  if (!host_to_long_name(host, &long_name)) return;
  const std::string host_again = long_name_to_host(long_name);
  std::string long_again;
  if (!host_to_long_name(host_again, &long_again) || long_again != long_name) {
    fuzz::broken("a long name read from a host name maps to a host name that reads back as it",
                 fuzz::quoted(host) + " -> " + fuzz::quoted(long_name) + " -> " +
                     fuzz::quoted(host_again) + " -> " + fuzz::quoted(long_again));
  }
}

void long_name(std::string mac) {
  for (char& c : mac) {
    if (c == ':') c = '/';  // a long name holds "/", never ":"
  }
  const std::string host = long_name_to_host(mac);
  std::string back;
  if (!host_to_long_name(host, &back) || back != mac) {
    fuzz::broken("a long name's host name reads back as the long name",
                 fuzz::quoted(mac) + " -> " + fuzz::quoted(host) + " -> " + fuzz::quoted(back));
  }
  const std::string private_host = private_use_host_name(host);
  if (!host_to_long_name(private_host, &back) || back != mac) {
    fuzz::broken(
        "a long name's private-use host name reads back as the long name",
        fuzz::quoted(mac) + " -> " + fuzz::quoted(private_host) + " -> " + fuzz::quoted(back));
  }
  std::string roman;
  if (!utf8_to_mac_roman(mac_roman_to_utf8(mac), &roman) || roman != mac) {
    fuzz::broken("Mac Roman comes back from UTF-8", fuzz::quoted(mac));
  }
  if (utf8_to_cp437(cp437_to_utf8(mac)) != mac) {
    fuzz::broken("code page 437 comes back from UTF-8", fuzz::quoted(mac));
  }
}

void derived_name(const std::string& input) {
  if (input.size() < 4) return;
  unsigned attempt = 0;
  std::memcpy(&attempt, input.data(), 4);
  const std::string name = input.substr(4);
  const std::string dos = derived_dos_name(name, attempt);
  if (!is_dos_name(dos) || kestrix::ascii::upper(dos) != dos || dos.size() > 12) {
    fuzz::broken(
        "a derived DOS name is a valid upper-case 8.3 name",
        fuzz::quoted(name) + " attempt " + std::to_string(attempt) + " -> " + fuzz::quoted(dos));
  }
  if (derived_dos_name(name, attempt) != dos)
    fuzz::broken("a derived name is the same each time", "");
}

void pattern_match(const std::string& input) {
  const size_t nul = input.find('\0');
  if (nul == std::string::npos) return;
  const std::string pattern = input.substr(0, std::min<size_t>(nul, 255));
  const std::string name = input.substr(nul + 1, strnlen(input.c_str() + nul + 1, 12));
  dos_pattern_match(pattern, name);
  if (!dos_pattern_match("*", name) || !dos_pattern_match("*.*", name)) {
    fuzz::broken("* and *.* match every name", fuzz::quoted(name));
  }
  if (name.find_first_of("*?\xAA\xBF\xAE") == std::string::npos &&
      (!dos_pattern_match(name, name) || !dos_pattern_match(kestrix::ascii::upper(name), name))) {
    fuzz::broken("a name matches itself in either case", fuzz::quoted(name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      host_name(rest);
      break;
    case 1:
      long_name(rest);
      break;
    case 2:
      derived_name(rest);
      break;
    default:
      pattern_match(rest);
      break;
  }
  return 0;
}
