// The bindery: the server itself and the other servers of the network (type
// 4, with their NET_ADDRESS), and the user logged in (type 1).
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/server/requests/handlers.h"
#include "platform/server/server_impl.h"

namespace kestrix {

using server::ReplyWriter;
using server::RequestReader;

uint8_t bindery_read_property(FileServerImpl& s, RequestReader& in, ReplyWriter& reply) {
  constexpr uint16_t kUser = 1;
  constexpr uint16_t kFileServer = 4;
  uint16_t type = in.be16();
  std::string object = in.name();
  uint8_t segment = in.u8();
  std::string property = in.name();
  if (!in.ok()) return completion::kNoSuchObject;
  uint8_t address[10];
  std::memcpy(address, s.identity.address, sizeof address);
  bool is_server = type == kFileServer && ascii::equal_ignoring_case(object, s.config.name);
  if (type == kFileServer && !is_server) {
    is_server = network_server_address(&s, object, address);
  }
  bool is_user = type == kUser && ascii::equal_ignoring_case(object, s.identity.user);
  if (!is_server && !is_user) return completion::kNoSuchObject;
  if (!is_server || !ascii::equal_ignoring_case(property, "NET_ADDRESS")) {
    return completion::kNoSuchProperty;
  }
  if (segment != 1) return completion::kBadSegment;
  reply.bytes(address, sizeof address);  // network, node
  reply.zeros(128 - sizeof address);     // socket and the rest
  reply.u8(0);                           // no more segments
  reply.u8(0x00);                        // property flags: static item
  return 0;
}

}  // namespace kestrix
