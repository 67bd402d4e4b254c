#include "standin_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/standin/standin.h"

namespace standin_test {

namespace fs = std::filesystem;

TempWorkstation::TempWorkstation() {
  char pattern[] = "/tmp/brenlow-ws-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  config.servers.clear();
  config.drives.clear();
  config.current_drive = 'C';
  config.printer = root_ + "/printer.prn";
  config.origin = "test workstation";
}

TempWorkstation::~TempWorkstation() {
  stop();
  std::error_code ignored;
  // Make everything writable again (tests may chmod) before removing.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string TempWorkstation::path(const std::string& relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + relative;
}

std::string TempWorkstation::make_dir(const std::string& relative) {
  std::string full = path(relative);
  fs::create_directories(full);
  return full;
}

std::string TempWorkstation::write_file(const std::string& relative, const std::string& bytes) {
  std::string full = path(relative);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << bytes;
  return full;
}

std::string TempWorkstation::read_file(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempWorkstation::exists(const std::string& relative) const {
  struct stat st;
  return lstat(path(relative).c_str(), &st) == 0;
}

kestrix::ServerConfig& TempWorkstation::add_server(const std::string& name,
                                                   std::initializer_list<const char*> volumes) {
  kestrix::ServerConfig server;
  server.name = name;
  for (const char* volume : volumes)
    server.volumes.emplace_back(volume, make_dir(name + "/" + volume));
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

std::string TempWorkstation::write_workstation_file(const std::string& text,
                                                    const std::string& name) {
  return write_file(name, text);
}

bool TempWorkstation::start(std::string* error) {
  std::string ignored;
  if (!kestrix::start_standin_with(config, error != nullptr ? error : &ignored)) return false;
  started_ = true;
  install_platform(kestrix::standin_record());
  return true;
}

void TempWorkstation::stop() {
  if (!started_) return;
  kestrix::stop_standin();
  install_platform(nullptr);
  started_ = false;
}

const Platform* TempWorkstation::record() const {
  return kestrix::standin_record();
}

}  // namespace standin_test
