// Open files on local drives: host files for the DOS handle table.
#pragma once

#include <memory>

#include "platform/handles/handle_table.h"

namespace kestrix::dos {

// Takes ownership of fd.
std::unique_ptr<OpenFile> make_local_file(int fd, bool readable, bool writable);

}  // namespace kestrix::dos
