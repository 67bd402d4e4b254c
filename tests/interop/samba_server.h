// A private smbd on 127.0.0.1 for the interoperability tests: its own
// configuration, state, lock, cache, pid and log directories and its shares,
// all under one temporary directory, on a free port, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "temp_tree.h"

namespace interop {

// One share: vfs_fruit over streams_xattr with catia.
struct ShareDef {
  std::string name;
  std::string resource = "file";      // fruit:resource: "file" (`._` files) or "stream"
  std::string metadata = "netatalk";  // fruit:metadata: "netatalk" or "stream"
  std::string encoding = "native";    // fruit:encoding: "native" or "private"
};

class SambaServer {
 public:
  SambaServer() = default;
  ~SambaServer();
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  // Starts smbd and waits (bounded) until it answers on its port. False with
  // *why_not set when smbd or smbclient is missing or smbd would not start.
  bool start(const std::vector<ShareDef>& shares, std::string* why_not);
  // SIGTERM, then SIGKILL after a bounded wait; also ends what is left of its
  // process group. Safe to call twice.
  void stop();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // The host directory a share serves.
  std::string share_dir(const std::string& share) const;
  // A configuration for smbclient with directories of its own, so that it
  // never writes below the system's Samba directories.
  std::string client_config() const { return root() + "/client.conf"; }
  const std::string& smbclient() const { return smbclient_; }
  // The last lines smbd logged, for failure messages.
  std::string log_tail() const;

 private:
  const std::string& root() const { return dir_.root(); }
  bool launch(const std::vector<ShareDef>& shares, std::string* why_not);
  void write_config(const std::vector<ShareDef>& shares) const;

  test_support::TempTree dir_;
  std::string smbd_;
  std::string smbclient_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace interop
