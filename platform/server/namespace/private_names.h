// Names in Samba's private-use form (fruit:encoding = private, Samba's
// default): the characters Windows refuses in names, which Mac clients send
// as private-use characters, stay those characters on the disk: 01h to 1Fh
// as U+F001 to U+F01F, then " * : < > ? \ | as U+F020 to U+F027 (":" being
// a Macintosh "/"). Reading takes either form (host_to_long_name).
#pragma once

#include <string>

namespace kestrix::server {

// A host name in the native form (long_name_to_host) in the private-use one.
std::string private_use_host_name(const std::string& native_host_name);
// Whether a host name holds any of those private-use characters.
bool has_private_use_characters(const std::string& host_name);
// Whether a host name holds any of the characters they stand for.
bool has_characters_windows_refuses(const std::string& host_name);

}  // namespace kestrix::server
