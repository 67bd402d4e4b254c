// Resource forks for the DOS handle table: the resource fork's region of a
// sidecar. (A data fork is a plain host file: platform/handles/host_file.h.)
#pragma once

#include <memory>
#include <string>

#include "platform/handles/handle_table.h"
#include "platform/macstore/mac_writes.h"
#include "platform/macstore/sidecar_image.h"

namespace kestrix::server {

// The resource fork entry of a sidecar: bytes [offset, offset + length) of
// fd. A writable fork must be the last entry (entry_index its place in the
// table): writes past its end grow the file and the recorded length in
// place, and the first write marks the file as changed (mark_fork_written).
// fd -1 stands for an empty fork that no sidecar holds (read only).
std::unique_ptr<OpenFile> make_resource_fork(int fd, bool writable, int entry_index,
                                             uint64_t offset, uint64_t length,
                                             const MacPaths& paths, int connection);
// The resource fork of a "._" file in Samba's layout kept as an image (see
// SidecarImage), open for reading and writing: in memory while the image
// is, in the file the image was written out to after that.
std::unique_ptr<OpenFile> make_image_resource_fork(std::shared_ptr<SidecarImage> image,
                                                   uint64_t length, const MacPaths& paths,
                                                   int connection);

}  // namespace kestrix::server
