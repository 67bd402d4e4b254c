#include "standin_fixture.h"

#include "platform/standin/standin.h"

namespace standin_test {

TempWorkstation::TempWorkstation() : TempTree("brenlow-ws") {
  config.servers.clear();
  config.drives.clear();
  config.current_drive = 'C';
  config.printer = path("printer.prn");
  config.origin = "test workstation";
}

TempWorkstation::~TempWorkstation() {
  stop();
}

kestrix::ServerConfig& TempWorkstation::add_server(const std::string& name,
                                                   std::initializer_list<const char*> volumes) {
  kestrix::ServerConfig server;
  server.name = name;
  for (const char* volume : volumes)
    server.volumes.emplace_back(volume, make_dir(name + "/" + volume));
  // The list holds a copy, so the reference returned must be to the stored element for later
  // changes to reach config.
  config.servers.push_back(server);
  return config.servers.back();
}

std::string TempWorkstation::volume_dir(const std::string& server,
                                        const std::string& volume) const {
  return path(server + "/" + volume);
}

void TempWorkstation::map_server_drive(char letter, const std::string& server,
                                       const std::string& volume, const std::string& dir) {
  kestrix::DriveConfig drive;
  drive.server = server;
  drive.volume = volume;
  drive.path = dir;
  // An empty dir maps the volume's root, which add_server creates.
  if (!dir.empty()) make_dir(server + "/" + volume + "/" + dir);
  config.drives[letter] = drive;
}

void TempWorkstation::map_local_drive(char letter, const std::string& relative_root,
                                      uint64_t free_limit) {
  kestrix::DriveConfig drive;
  drive.local = true;
  drive.host_root = make_dir(relative_root);
  drive.free_limit = free_limit;
  config.drives[letter] = drive;
}

bool TempWorkstation::start(std::string* error) {
  std::string ignored;
  // A caller may pass no error string; the message then goes to a local one.
  if (!kestrix::start_standin_with(config, error != nullptr ? error : &ignored)) return false;
  started_ = true;
  install_platform(kestrix::standin_record());
  return true;
}

void TempWorkstation::stop() {
  // Makes repeated stops harmless: a fixture may stop the workstation itself before this class's
  // destructor does so again. A failed start leaves nothing to stop either.
  if (!started_) return;
  kestrix::stop_standin();
  install_platform(nullptr);
  started_ = false;
}

const Platform* TempWorkstation::record() const {
  return kestrix::standin_record();
}

std::string read_all(const Platform* record, uint16_t handle, uint16_t chunk) {
  std::string out;
  char buffer[64];
  uint16_t done = 0;
  // Keeps each read within the buffer: a chunk of 100 becomes 64. A chunk of 0 reads nothing and
  // gives an empty string, and a read error ends the loop with the bytes gathered so far.
  const uint16_t size = chunk < sizeof buffer ? chunk : sizeof buffer;
  while (record->dos_read(handle, buffer, size, &done) == 0 && done > 0) out.append(buffer, done);
  return out;
}

}  // namespace standin_test
