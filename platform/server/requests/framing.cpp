// Request framing: the length word and subfunction of E2h, E3h and 23h
// requests, the handler each goes to, and the reply cut to the capacity the
// caller gave.
#include <algorithm>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/server/file_server.h"
#include "platform/server/requests/codec.h"
#include "platform/server/requests/handlers.h"
#include "platform/server/server_impl.h"

namespace kestrix {
namespace {

// A reply's bytes, in the room the last reply of this thread left: a request
// made while another is answered takes room of its own.
struct ReplyBuffer {
  ReplyBuffer() : bytes(std::move(spare())) { bytes.clear(); }
  ~ReplyBuffer() { spare() = std::move(bytes); }
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  static std::vector<uint8_t>& spare() {
    thread_local std::vector<uint8_t> room;
    return room;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

uint8_t FileServer::shell_request(uint8_t service, const uint8_t* request, uint8_t* reply) {
  if (request == nullptr || reply == nullptr) return completion::kInvalidPath;
  size_t length = load_le16(request);
  size_t capacity = load_le16(reply);
  if (length < 1) return completion::kUnknownRequest;
  server::RequestReader in(request + 3, length - 1);
  ReplyBuffer out;
  server::ReplyWriter writer(&out.bytes);
  uint8_t code;
  if (service == 0xE2) {
    code = directory_service(*impl_, request[2], in, writer);
  } else if (service == 0xE3) {
    code = file_service(*impl_, request[2], in, writer);
  } else {
    code = completion::kUnknownRequest;
  }
  // The reply never runs past the capacity the caller gave.
  if (code == 0) std::copy_n(out.bytes.begin(), std::min(out.bytes.size(), capacity), reply + 2);
  return code;
}

uint8_t FileServer::mac_request(const uint8_t* request, uint16_t request_length, uint8_t* reply,
                                uint16_t reply_length) {
  if (!impl_->config.mac) return completion::kNoMacServices;
  if (request == nullptr || request_length < 3) return completion::kInvalidPath;
  size_t count = load_be16(request);
  if (count < 1 || count + 2 > request_length) return completion::kInvalidPath;
  server::RequestReader in(request + 3, count - 1);
  ReplyBuffer out;
  server::ReplyWriter writer(&out.bytes);
  uint8_t code = mac_service(*impl_, request[2], in, writer);
  if (code == 0 && reply != nullptr) {
    std::copy_n(out.bytes.begin(), std::min<size_t>(out.bytes.size(), reply_length), reply);
  }
  return code;
}

}  // namespace kestrix
