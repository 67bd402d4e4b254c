// smbclient as a Macintosh SMB client would use a share: the data fork, the
// resource fork as NAME:AFP_Resource, the Finder info in the 60-byte
// NAME:AFP_AfpInfo stream, times, DOS attributes and what allinfo shows.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "samba_server.h"
#include "temp_tree.h"

namespace interop {

// The AfpInfo stream: "AFP\0", version 00 00 01 00, 4 reserved bytes, the
// backup date (4 bytes; Samba answers 80000000h, "never", and drops what is
// written), the Finder info at offset 16, then 12 bytes of ProDOS info.
constexpr size_t kAfpInfoSize = 60;
std::string afp_info(const e2e::FinderInfo& finder);
// The Finder info of an AfpInfo stream; nullopt when it is not one.
std::optional<e2e::FinderInfo> finder_of_afp_info(const std::string& bytes);

// The name a Macintosh SMB client sends for a long name in UTF-8: "/" as ":",
// then the characters Windows forbids (01h..1Fh and " * : < > ? \ |) as the
// private-use characters U+F001..U+F027, as Services for Macintosh mapped them.
std::string mac_client_name(const std::string& long_name);

// What smbclient's allinfo shows of a file.
struct AllInfo {
  time_t create_time = 0;
  time_t access_time = 0;
  time_t write_time = 0;
  time_t change_time = 0;
  uint32_t attributes = 0;                  // DOS attributes; Samba's 80h ("normal") is shown as 0
  std::map<std::string, uint64_t> streams;  // "::$DATA", ":AFP_Resource:$DATA" -> bytes
};

class SmbClient {
 public:
  SmbClient(const SambaServer& server, std::string share);

  // Runs smbclient with these commands (joined with "; "). Remote paths use "\".
  e2e::RunResult run(const std::vector<std::string>& commands) const;

  // Writes a file or one of its streams ("DIR\NAME:AFP_Resource"); false with
  // smbclient's complaint in *error when it fails.
  bool put(const std::string& remote, const std::string& bytes, std::string* error) const;
  std::optional<std::string> get(const std::string& remote, std::string* error) const;
  bool put_finder_info(const std::string& remote, const e2e::FinderInfo& finder,
                       std::string* error) const;
  std::optional<e2e::FinderInfo> finder_info(const std::string& remote, std::string* error) const;
  // Sets the create and write times (the access time to the write time), in UTC.
  bool set_times(const std::string& remote, time_t create, time_t write, std::string* error) const;
  // setmode with "+r", "-a", ...
  bool setmode(const std::string& remote, const std::string& mode, std::string* error) const;
  // Deletes a file (its streams and what Samba keeps beside it with it).
  bool remove(const std::string& remote, std::string* error) const;
  std::optional<AllInfo> allinfo(const std::string& remote, std::string* error) const;
  // The names in a directory ("DIR" or "" for the share's root), without "." and "..".
  std::vector<std::string> list(const std::string& dir, std::string* error) const;

 private:
  // Runs the commands; false with the complaint in *error when any failed.
  bool run_ok(const std::vector<std::string>& commands, e2e::RunResult* result,
              std::string* error) const;

  const SambaServer& server_;
  std::string share_;
  test_support::TempTree scratch_;
};

}  // namespace interop
