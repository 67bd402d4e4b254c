// Kept listings of local directories. A local drive has no 8.3 names of its
// own, unlike a server volume: a DOS name is the host name itself (code page
// 437 for UTF-8), found without regard to ASCII letter case through a
// listing kept per directory and read again when the directory changes.
#pragma once

#include <string>

namespace kestrix::dos {

// "root/name", with no second "/" after a root that ends in one.
std::string join_host(const std::string& root, const std::string& name);

// The host name of a DOS name in the host directory dir of a drive rooted
// at root; "" when it is not there, or is a link that leads out of the drive.
std::string find_host_name(const std::string& root, const std::string& dir,
                           const std::string& dos_name);
// After our own create or delete: the listing stays, updated in place.
void note_created(const std::string& dir, const std::string& host_name);
void note_deleted(const std::string& dir, const std::string& host_name);

}  // namespace kestrix::dos
