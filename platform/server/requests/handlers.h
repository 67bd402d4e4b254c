// The file server's request handlers: service E2h (directories), service
// E3h (files, connections, the bindery) and function 23h (Macintosh files).
// Each reads the fields after the subfunction and lays out the reply; the
// result is the completion code.
#pragma once

#include <cstdint>

#include "platform/server/requests/codec.h"
#include "platform/server/server_impl.h"

namespace kestrix {

uint8_t directory_service(FileServerImpl& s, uint8_t subfunction, server::RequestReader& in,
                          server::ReplyWriter& reply);
uint8_t file_service(FileServerImpl& s, uint8_t subfunction, server::RequestReader& in,
                     server::ReplyWriter& reply);
uint8_t mac_service(FileServerImpl& s, uint8_t subfunction, server::RequestReader& in,
                    server::ReplyWriter& reply);
// E3h 3Dh: read_property_value.
uint8_t bindery_read_property(FileServerImpl& s, server::RequestReader& in,
                              server::ReplyWriter& reply);

}  // namespace kestrix
