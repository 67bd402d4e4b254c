// An open host file for the DOS handle table: a file of a local drive, or
// a server file's data fork.
#pragma once

#include <memory>

#include "platform/base/host_fd.h"
#include "platform/handles/handle_table.h"

namespace kestrix {

// Takes ownership of fd. connection: the server the file lies on (0 for a
// local drive).
std::unique_ptr<OpenFile> make_host_file(int fd, bool readable, bool writable, int connection);
// The same on a descriptor it shares with other holders: closed by the last.
std::unique_ptr<OpenFile> make_host_file(SharedFdRef fd, bool readable, bool writable,
                                         int connection);

}  // namespace kestrix
