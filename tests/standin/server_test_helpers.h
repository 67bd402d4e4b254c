// Shared pieces of the file server tests: a temporary volume, a server on it,
// and request buffers laid out by hand.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/server/file_server.h"
#include "platform/server/mac_file_maker.h"
#include "request_codes.h"
#include "shell/mac_services.h"
#include "temp_tree.h"

namespace server_test {

using namespace request_code;

using Bytes = std::vector<uint8_t>;

// A temporary directory for volumes: root / "name" is a path below it.
using TempDir = test_support::TempTree;

using test_support::host_exists;
using test_support::write_host_file;

inline std::string read_host_file(const std::string& path) {
  return test_support::read_host_file(path).value_or("");
}

inline kestrix::ServerIdentity test_identity() {
  kestrix::ServerIdentity id;
  id.connection = 1;
  for (int i = 0; i < 10; ++i) id.address[i] = static_cast<uint8_t>(0xA0 + i);
  id.user = "SUPERVISOR";
  id.user_id = 1;
  id.station = 5;
  return id;
}

inline kestrix::ServerConfig test_config(const std::string& sys_root, bool mac = true) {
  kestrix::ServerConfig c;
  c.name = "FS1";
  c.volumes = {{"SYS", sys_root}};
  c.mac = mac;
  return c;
}

// Finder info with a type and creator.
inline void finder(uint8_t out[32], const char* type, const char* creator, uint16_t flags = 0) {
  for (int i = 0; i < 32; ++i) out[i] = 0;
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(type[i]);
    out[4 + i] = static_cast<uint8_t>(creator[i]);
  }
  out[8] = static_cast<uint8_t>(flags >> 8);
  out[9] = static_cast<uint8_t>(flags);
}

inline void put_mac_file(const std::string& dir, const std::string& name, const std::string& data,
                         const std::string& rsrc, const char* type = "TEXT",
                         const char* creator = "ttxt") {
  uint8_t fi[32];
  finder(fi, type, creator);
  std::string error;
  ASSERT_TRUE(kestrix::write_mac_file(dir, name, data, rsrc, fi, false, &error)) << error;
}

// Builds request bytes from pieces: numbers given as bytes, texts as characters.
class Req {
 public:
  Req& b(std::initializer_list<int> bytes) {
    for (int v : bytes) body_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Req& s(const std::string& text) {
    body_.insert(body_.end(), text.begin(), text.end());
    return *this;
  }
  // Length byte and characters.
  Req& name(const std::string& text) {
    body_.push_back(static_cast<uint8_t>(text.size()));
    return s(text);
  }
  Req& be32(uint32_t v) {
    return b({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
  }
  Req& zeros(size_t n) {
    body_.insert(body_.end(), n, 0);
    return *this;
  }
  Req& raw(const uint8_t* p, size_t n) {
    body_.insert(body_.end(), p, p + n);
    return *this;
  }
  // E2h/E3h framing: little-endian length word first.
  Bytes shell() const {
    Bytes out{static_cast<uint8_t>(body_.size() & 0xFF), static_cast<uint8_t>(body_.size() >> 8)};
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }
  // Function 23h framing: big-endian length word first.
  Bytes mac() const {
    Bytes out{static_cast<uint8_t>(body_.size() >> 8), static_cast<uint8_t>(body_.size() & 0xFF)};
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }

 private:
  Bytes body_;
};

struct ShellReply {
  uint8_t code = 0;
  Bytes bytes;  // the reply fields after the capacity word
};

inline ShellReply shell(kestrix::FileServer& server, uint8_t service, const Bytes& request,
                        uint16_t capacity) {
  Bytes reply(2 + capacity + 16, 0xEE);
  reply[0] = static_cast<uint8_t>(capacity & 0xFF);
  reply[1] = static_cast<uint8_t>(capacity >> 8);
  ShellReply r;
  r.code = server.shell_request(service, request.data(), reply.data());
  r.bytes.assign(reply.begin() + 2, reply.begin() + 2 + capacity);
  // Nothing is written past the capacity.
  for (size_t i = 2 + capacity; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0xEE) << "byte " << i;
  return r;
}

inline ShellReply mac(kestrix::FileServer& server, const Bytes& request, uint16_t reply_length) {
  Bytes reply(reply_length + 16, 0xEE);
  ShellReply r;
  r.code = server.mac_request(request.data(), static_cast<uint16_t>(request.size()), reply.data(),
                              reply_length);
  r.bytes.assign(reply.begin(), reply.begin() + reply_length);
  for (size_t i = reply_length; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0xEE) << "byte " << i;
  return r;
}

inline uint32_t be32_at(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
inline uint16_t be16_at(const Bytes& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::string text_at(const Bytes& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = at; i < at + width && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

// The entry id of a path ("SYS:PUBLIC/MAC/FILE") through mac_get_entry_id.
inline uint32_t entry_id(kestrix::FileServer& server, const std::string& path) {
  ShellReply r = mac(server, Req().b({kMacEntryId, 0x00}).name(path).mac(), 4);
  EXPECT_EQ(r.code, 0) << path;
  return r.code == 0 ? be32_at(r.bytes, 0) : 0;
}

// mac_get_file_info of an entry, every field asked for; the reply's 118 bytes.
inline ShellReply mac_file_info(kestrix::FileServer& server, uint32_t id) {
  return mac(server, Req().b({kMacFileInfo, 0x00}).be32(id).b({0xFF, 0xFF, 0x00}).mac(),
             kMacFileInfoReplyLength);
}

// mac_open_fork of a fork of an entry with an access; the reply's 14 bytes.
inline ShellReply open_fork(kestrix::FileServer& server, uint32_t id, uint8_t fork,
                            uint8_t access) {
  return mac(server, Req().b({kMacOpenFork, 0x00}).be32(id).b({fork, access, 0x00}).mac(), 14);
}

// A set_file_info of a path (hidden and system files too) with these
// attributes and last update, every other field zero.
inline Bytes set_info_request(const std::string& path, uint8_t attributes, uint32_t update = 0) {
  return Req()
      .b({kSetFileInfo, attributes, 0x00})
      .zeros(4 + 2 + 2)
      .be32(update)
      .zeros(4 + 4 + 56)
      .b({0x00, 0x06})
      .name(path)
      .shell();
}

// A scan_file_info for a path from the start; the reply's fields.
inline ShellReply scan_file(kestrix::FileServer& server, const std::string& path,
                            uint8_t seq_hi = 0xFF, uint8_t seq_lo = 0xFF, uint8_t search = 0) {
  return shell(server, kFileService,
               Req().b({kScanFileInfo, seq_hi, seq_lo, 0x00, search}).name(path).shell(), 94);
}

// The last steps of a restore for a file made by mac_create_file (its entry
// id): its attributes set on the DOS name the server gave it, which makes it
// complete, then the commit that puts it in place. The path of the file.
inline std::string finish_created(kestrix::FileServer& server, const std::string& dir_spec,
                                  uint32_t created, uint8_t attributes = 0x00) {
  ShellReply info = mac_file_info(server, created);
  EXPECT_EQ(info.code, 0);
  const std::string path = dir_spec + "/" + text_at(info.bytes, 100, 12);
  EXPECT_EQ(shell(server, kFileService, set_info_request(path, attributes), 0).code, 0) << path;
  EXPECT_EQ(server.commit_created_files(), 0);
  return path;
}

// How many descriptors the process holds open.
inline size_t open_descriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // not the one reading the list
}

// A file made anew by mac_create_file in the volume's root (replace: the
// request's flag), its resource fork open for writing (null when a request
// failed, which the test is told of).
struct MadeAnew {
  uint32_t id = 0;
  std::unique_ptr<kestrix::OpenFile> fork;
};

inline MadeAnew make_anew(kestrix::FileServer& server, const std::string& name,
                          uint8_t replace = 0x01) {
  const uint32_t dir = entry_id(server, "SYS:");
  MadeAnew made;
  ShellReply created = mac(
      server, Req().b({kMacCreateFile, 0x00}).be32(dir).b({replace}).zeros(32).name(name).mac(), 4);
  EXPECT_EQ(created.code, 0) << name;
  made.id = be32_at(created.bytes, 0);
  ShellReply open =
      mac(server, Req().b({kMacOpenFork, 0x00}).be32(dir).b({0x01, 0x02}).name(name).mac(), 14);
  EXPECT_EQ(open.code, 0) << name;
  uint16_t error = 0;
  if (open.code == 0) made.fork = server.take_open_fork(open.bytes.data() + 8, 2, &error);
  EXPECT_NE(made.fork, nullptr) << name;
  return made;
}

}  // namespace server_test
