// A temporary workstation for tests: a temporary tree (temp_tree.h) with
// volume directories and local drive roots, a WorkstationConfig describing
// them, and the stand-in started in-process on it.
//
//   standin_test::TempWorkstation ws;
//   ws.add_server("FS1", {"SYS", "VOL2"});   // volumes at <root>/FS1/SYS, <root>/FS1/VOL2
//   ws.map_server_drive('F', "FS1", "SYS", "PUBLIC");
//   ws.map_local_drive('C', "c_drive");      // local drive rooted at <root>/c_drive
//   ws.config.current_drive = 'F';
//   ASSERT_TRUE(ws.start());                 // installs the stand-in's platform record
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/workstation/workstation.h"
#include "shell/platform.h"
#include "temp_tree.h"

namespace standin_test {

class TempWorkstation : public test_support::TempTree {
 public:
  TempWorkstation();
  ~TempWorkstation();  // stops the stand-in (if started) before the tree goes

  // Adds a server with volumes rooted at <root>/<server>/<volume> (created).
  // The reference (to set mac or free_limit) holds until the next add_server.
  kestrix::ServerConfig& add_server(const std::string& name,
                                    std::initializer_list<const char*> volumes);
  // Host directory of a volume added with add_server.
  std::string volume_dir(const std::string& server, const std::string& volume) const;
  // A server drive (path below the volume, created when missing).
  void map_server_drive(char letter, const std::string& server, const std::string& volume,
                        const std::string& path = "");
  // A local drive rooted at <root>/<relative_root> (created); free_limit caps its free space.
  void map_local_drive(char letter, const std::string& relative_root,
                       uint64_t free_limit = UINT64_MAX);

  // Starts the stand-in on config and installs its record as the platform.
  bool start(std::string* error = nullptr);
  void stop();
  const Platform* record() const;

  // Starts empty: no servers, no drives; printer <root>/printer.prn.
  kestrix::WorkstationConfig config;

 private:
  bool started_ = false;
};

// Reads a DOS handle of a record to its end, chunk bytes at a time (at most
// 64); what was read.
std::string read_all(const Platform* record, uint16_t handle, uint16_t chunk);

}  // namespace standin_test
