#include "server/file_server.h"

namespace kestrix {

class FileServerImpl {
 public:
  ServerConfig config;
  ServerIdentity identity;
};

FileServer::FileServer(const ServerConfig& config, const ServerIdentity& identity)
    : impl_(std::make_unique<FileServerImpl>()) {
  impl_->config = config;
  impl_->identity = identity;
}
FileServer::~FileServer() = default;
const ServerConfig& FileServer::config() const {
  return impl_->config;
}
const ServerIdentity& FileServer::identity() const {
  return impl_->identity;
}
uint8_t FileServer::shell_request(uint8_t, const uint8_t*, uint8_t*) {
  return 0xFF;
}
uint8_t FileServer::mac_request(const uint8_t*, uint16_t, uint8_t*, uint16_t) {
  return 0xFF;
}
std::unique_ptr<OpenFile> FileServer::take_open_fork(const uint8_t[6], uint8_t, uint16_t* error) {
  *error = 6;
  return nullptr;
}
uint8_t FileServer::alloc_handle(const std::string&, bool) {
  return 0;
}
bool FileServer::handle_directory(uint8_t, std::string*, std::string*) const {
  return false;
}
bool FileServer::set_handle_directory(uint8_t, const std::string&, const std::string&) {
  return false;
}
uint16_t FileServer::dos_open(const std::string&, const std::string&, uint8_t,
                              std::unique_ptr<OpenFile>*) {
  return 2;
}
uint16_t FileServer::dos_create(const std::string&, const std::string&,
                                std::unique_ptr<OpenFile>*) {
  return 3;
}
uint16_t FileServer::dos_delete(const std::string&, const std::string&) {
  return 2;
}
uint16_t FileServer::dos_directory_exists(const std::string&, const std::string&) {
  return 3;
}
uint64_t FileServer::free_bytes(const std::string&) {
  return 0;
}
bool FileServer::list_directory(const std::string&, std::vector<DirectoryEntry>*,
                                std::string* error) {
  *error = "not ready";
  return false;
}

}  // namespace kestrix
