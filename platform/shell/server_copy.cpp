// The server file copy: bytes copied between two open files of one server
// connection, by the kernel where it can.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/base/bytes_written.h"
#include "platform/console/host_console.h"
#include "platform/handles/written_digest.h"
#include "platform/shell/shell_state.h"

#ifndef __linux__
#error "the server file copy uses copy_file_range(2)"
#endif

namespace kestrix {
namespace {

constexpr size_t kCopyPiece = 8u << 20;  // a safe point between pieces of a server copy
// Where a digest is taken: hashed behind the copy, the last piece hashed after it.
constexpr size_t kHashedCopyPiece = 4u << 20;
// A copy at least this long is started on its way to the disk at once.
constexpr uint64_t kWriteBehindAtLeast = 1u << 20;

}  // namespace

uint64_t copy_host_bytes(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset,
                         uint64_t count, bool* failed, bool use_kernel) {
  uint64_t copied = 0;
  std::vector<char> buffer;
  while (copied < count) {
    deliver_signals();
    size_t piece = static_cast<size_t>(std::min<uint64_t>(count - copied, kCopyPiece));
    if (use_kernel) {
      loff_t in_pos = static_cast<loff_t>(in_offset + copied);
      loff_t out_pos = static_cast<loff_t>(out_offset + copied);
      ssize_t done = copy_file_range(in_fd, &in_pos, out_fd, &out_pos, piece, 0);
      if (done > 0) {
        copied += static_cast<uint64_t>(done);
        continue;
      }
      if (done == 0) break;  // the source ends here
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF || errno == ETXTBSY) {
        use_kernel = false;
        continue;
      }
      *failed = true;
      break;
    }
    if (buffer.empty()) buffer.resize(1u << 20);
    size_t want = std::min(piece, buffer.size());
    ssize_t got = pread(in_fd, buffer.data(), want, static_cast<off_t>(in_offset + copied));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *failed = true;
      break;
    }
    if (got == 0) break;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
      ssize_t put = pwrite(out_fd, buffer.data() + written, static_cast<size_t>(got) - written,
                           static_cast<off_t>(out_offset + copied + written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      written += static_cast<size_t>(put);
    }
    copied += written;
    if (written < static_cast<size_t>(got)) {
      *failed = true;
      break;
    }
  }
  return copied;
}

namespace {

// Bytes of an open file at an offset: from its host file where it has one,
// else through its own reads (a fork kept in memory).
int64_t read_at(OpenFile* f, uint64_t offset, char* out, size_t count) {
  if (f->host_fd() >= 0) {
    for (;;) {
      const ssize_t n =
          pread(f->host_fd(), out, count, static_cast<off_t>(f->region_offset() + offset));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  if (f->seek(static_cast<int64_t>(offset), 0) < 0) return -1;
  return f->read(out, count);
}

int64_t write_at(OpenFile* f, uint64_t offset, const char* in, size_t count) {
  if (f->host_fd() >= 0) {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pwrite(f->host_fd(), in + done, count - done,
                               static_cast<off_t>(f->region_offset() + offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    note_bytes_written(done);
    return static_cast<int64_t>(done);
  }
  if (f->seek(static_cast<int64_t>(offset), 0) < 0) return -1;
  return f->write(in, count);
}

// A copy where a file has no host file of its own yet (a fork kept in
// memory): piece by piece, each file's position left as it was.
uint64_t copy_through_files(OpenFile* in, uint64_t in_offset, OpenFile* out, uint64_t out_offset,
                            uint64_t count, bool* failed) {
  const int64_t in_at = in->host_fd() < 0 ? in->seek(0, 1) : -1;
  const int64_t out_at = out->host_fd() < 0 ? out->seek(0, 1) : -1;
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(count, 1u << 16)));
  uint64_t copied = 0;
  while (copied < count) {
    deliver_signals();
    if (in->host_fd() >= 0 && out->host_fd() >= 0) {
      // Both are host files now (a "._" image went to the disk on its first
      // large write): the kernel copies the rest.
      const uint64_t rest =
          copy_host_bytes(in->host_fd(), in->region_offset() + in_offset + copied, out->host_fd(),
                          out->region_offset() + out_offset + copied, count - copied, failed);
      note_bytes_written(rest);
      copied += rest;
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count - copied, buffer.size()));
    const int64_t got = read_at(in, in_offset + copied, buffer.data(), want);
    if (got < 0) *failed = true;
    if (got <= 0) break;
    const int64_t put = write_at(out, out_offset + copied, buffer.data(), static_cast<size_t>(got));
    if (put > 0) copied += static_cast<uint64_t>(put);
    if (put != got) {
      *failed = true;
      break;
    }
  }
  if (in_at >= 0) in->seek(in_at, 0);
  if (out_at >= 0) out->seek(out_at, 0);
  return copied;
}

}  // namespace

uint8_t shell_server_file_copy(const uint8_t block[16], uint32_t* copied) {
  deliver_signals();
  if (shell() == nullptr) return kShellNoConnection;
  int source_handle = load_le16(block);
  int destination_handle = load_le16(block + 2);
  uint32_t source_offset = load_le32(block + 4);
  uint32_t destination_offset = load_le32(block + 8);
  uint32_t count = load_le32(block + 12);
  OpenFile* source = shell()->handles.get(source_handle);
  OpenFile* destination = shell()->handles.get(destination_handle);
  if (source == nullptr || destination == nullptr) return kShellBadHandle;
  // Only between files of one server connection.
  if (source->connection == 0 || source->connection != destination->connection) return 0x01;
  if (!source->readable() || !destination->writable()) return 0x05;
  uint64_t want = count;
  if (!source->ends_with_host_file()) {
    // A fork inside a "._" file: no byte past its end is copied.
    int64_t source_size = source->size();
    if (source_size < 0) return 0xFF;
    uint64_t available =
        static_cast<uint64_t>(source_size) > source_offset ? source_size - source_offset : 0;
    want = std::min<uint64_t>(count, available);
  }
  bool failed = false;
  uint64_t done = 0;
  WrittenDigest* digest = destination->written_digest.get();
  if (want > 0 && (source->host_fd() < 0 || destination->host_fd() < 0)) {
    done =
        copy_through_files(source, source_offset, destination, destination_offset, want, &failed);
    if (digest) digest->copied(*destination, destination_offset, done);
  } else {
    // Piece by piece where a digest is taken: each piece is hashed while the
    // next one is copied.
    const uint64_t step = digest ? kHashedCopyPiece : want;
    while (done < want && !failed) {
      const uint64_t piece = std::min<uint64_t>(want - done, step);
      const uint64_t got = copy_host_bytes(
          source->host_fd(), source->region_offset() + source_offset + done, destination->host_fd(),
          destination->region_offset() + destination_offset + done, piece, &failed);
      if (digest) digest->copied(*destination, destination_offset + done, got);
      done += got;
      if (got < piece) break;  // the source ends here, or the disk is full
    }
    note_bytes_written(done);
  }
  if (done > 0 && destination->note_written_to(destination_offset + done) != 0) return 0xFF;
  // A large copy goes to the disk from now on, while the run goes on: the
  // commit's sync then waits for less.
  if (done >= kWriteBehindAtLeast && destination->host_fd() >= 0)
    sync_file_range(destination->host_fd(),
                    static_cast<off_t>(destination->region_offset() + destination_offset),
                    static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
  if (failed && done == 0) return 0xFF;
  // A short count tells the caller that not all was copied (a full disk).
  if (copied != nullptr) *copied = static_cast<uint32_t>(done);
  return 0;
}

}  // namespace kestrix
