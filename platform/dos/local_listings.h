// Kept listings of local directories. A local drive has no 8.3 names of its
// own, unlike a server volume: a DOS name is the host name itself (code page
// 437 for UTF-8), found without regard to ASCII letter case through a
// listing kept per directory and read again when the directory changes.
// This is not the server's directory cache (server/namespace/directory_cache.h)
// and shares nothing with it on purpose: here a listing is only folded name
// to host name (and which are links, kept inside the drive), looked at again
// at every lookup as DOS does; the server's gives every entry a DOS name
// chosen among the whole directory's, long names and scan positions, keeps
// the temporary files found for recovery, and is trusted until a request
// needs a fresh look. One structure for both would give each the other's
// looks at the host.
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
