// An open file that runs a function once, at its first write (before a
// write through it, or as the server copy tells it of the bytes it put
// straight into its host file), and is the file it wraps in every other way.
#pragma once

#include <functional>
#include <memory>

#include "platform/handles/handle_table.h"

namespace kestrix {

// The wrapped file's connection, commit hook and digest go on with it.
std::unique_ptr<OpenFile> notice_first_write(std::unique_ptr<OpenFile> file,
                                             std::function<void()> before_first_write);

}  // namespace kestrix
