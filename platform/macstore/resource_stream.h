// The resource fork as Samba keeps it with fruit:resource = stream: the
// stream attribute user.DosStream.AFP_Resource:$DATA, the fork's bytes and
// the NUL that Samba's stream attributes carry after them. The whole fork is
// one extended attribute, so it can be no longer than the file system's
// largest one (at most 64 KiB on Linux, about 4 KiB on ext4).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/handles/handle_table.h"
#include "platform/macstore/mac_writes.h"

namespace kestrix::server {

constexpr char kResourceStreamAttribute[] = "user.DosStream.AFP_Resource:$DATA";
// The longest fork an extended attribute can hold anywhere (its NUL after it).
constexpr uint64_t kMaxResourceStream = 65535;

// The fork's bytes of an attribute's value as Samba reads them: all but the
// last byte (the NUL).
std::vector<uint8_t> resource_stream_bytes(const std::vector<uint8_t>& value);

// Whether the file's resource fork is the one in its stream attribute rather
// than the one in its "._" file. A volume set for streams takes the stream
// unless only the "._" file holds a fork, any other the "._" file unless
// only the stream does: a fork in either form is never taken for none.
bool resource_in_stream(const MacRecord& r, bool stream_volume);

// Called after each write of the attribute with the value written.
using StreamWritten = std::function<void(const std::vector<uint8_t>& value)>;

// The resource fork of a stream attribute as an open file. Read only: over
// the bytes as read. Writable: starts from those bytes, and every write
// writes the whole attribute again (a fork is small), so that a fork that
// will not fit fails at the write that makes it too long (E2BIG, ENOSPC),
// and the first one marks the file as changed (mark_fork_written).
std::unique_ptr<OpenFile> make_stream_resource_fork(
    std::shared_ptr<const std::vector<uint8_t>> bytes, bool writable, const MacPaths& paths,
    StreamWritten written, int connection);

}  // namespace kestrix::server
