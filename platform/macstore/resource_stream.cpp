/*
 * Serves a resource fork kept in one extended attribute as an open file held in memory. Reads and
 * seeks work on the bytes in bytes_, while each write of at least one byte builds the complete new
 * fork and has store put it in the attribute with its closing NUL. After that store hands the
 * value to the caller's callback and, the first time, marks the file as changed.
 * resource_in_stream makes the choice between this form and the "._" file.
 */
#include "platform/macstore/resource_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/bytes_written.h"

namespace kestrix::server {
namespace {

class StreamResourceFork : public OpenFile {
 public:
  StreamResourceFork(std::vector<uint8_t> bytes, bool writable, MacPaths paths,
                     StreamWritten written)
      : bytes_(std::move(bytes)),
        writable_(writable),
        paths_(std::move(paths)),
        written_(std::move(written)) {}
  int64_t read(void* buffer, uint64_t count) override {
    // Also keeps the subtraction below from wrapping when the position is past the end.
    if (position_ >= bytes_.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - position_));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<int64_t>(n);
  }
  int64_t write(const void* buffer, uint64_t count) override {
    if (!writable_) {
      errno = EBADF;
      return -1;
    }
    if (count == 0) return 0;
    // Checked before the copy is made; the limit leaves one byte of 64 KiB for the NUL.
    if (position_ + count > kMaxResourceStream) {
      too_long(position_ + count);
      errno = E2BIG;
      return -1;
    }
    // Worked on as a copy, so a write that fails leaves bytes_ and position_ as they were.
    std::vector<uint8_t> next = bytes_;
    const size_t end = static_cast<size_t>(position_ + count);
    // A gap is filled with zeros: 4 bytes written at 20 to a fork of 10 make it 24 long, with 10
    // to 19 zero. A write inside the fork does not shorten it.
    if (next.size() < end) next.resize(end, 0);
    std::memcpy(next.data() + position_, buffer, static_cast<size_t>(count));
    if (store(next) != 0) return -1;
    bytes_ = std::move(next);
    note_bytes_written(count);
    position_ = end;
    return static_cast<int64_t>(count);
  }
  int64_t seek(int64_t offset, int origin) override {
    return seek_within(&position_, bytes_.size(), offset, origin);
  }
  int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
  // Each write is in the attribute: it reaches stable storage with the
  // file's inode (the DOS commit's syncfs).
  int commit() override { return 0; }
  int host_fd() const override { return -1; }
  uint64_t region_offset() const override { return 0; }
  bool readable() const override { return true; }
  bool writable() const override { return writable_; }
  // Nothing is written straight into the region (it has no descriptor).
  int note_written_to(uint64_t end) override {
    if (!writable_ || end > bytes_.size()) {
      errno = EBADF;
      return -1;
    }
    return 0;
  }

 private:
  int store(const std::vector<uint8_t>& fork) {
    std::vector<uint8_t> value = fork;
    // The counterpart of resource_stream_bytes, which drops this byte again.
    value.push_back(0);
    if (write_attribute(paths_, kResourceStreamAttribute, value) != 0) {
      // ERANGE and ENOSPC are how file systems say an attribute will not fit.
      if (errno == ERANGE || errno == ENOSPC) errno = E2BIG;
      if (errno == E2BIG) too_long(fork.size());
      return -1;
    }
    // The callback gets the attribute's value, NUL included, not the bare fork.
    if (written_) written_(value);
    if (!marked_) {
      marked_ = true;
      if (mark_fork_written(paths_) != 0) return -1;
    }
    return 0;
  }

  // Said once per fork: the run's own line names the file.
  void too_long(uint64_t length) {
    if (told_) return;
    told_ = true;
    std::fprintf(stderr,
                 "kestrix: a resource fork of %llu bytes or more does not fit in an extended "
                 "attribute of this file system (fruit:resource = stream): the file is not "
                 "written\n",
                 static_cast<unsigned long long>(length));
  }

  std::vector<uint8_t> bytes_;
  bool writable_;
  bool told_ = false;
  uint64_t position_ = 0;
  bool marked_ = false;
  MacPaths paths_;
  StreamWritten written_;
};

}  // namespace

std::vector<uint8_t> resource_stream_bytes(const std::vector<uint8_t>& value) {
  // An empty value has no last byte to drop, and end() - 1 would be invalid on it; a value of just
  // the NUL gives an empty fork too.
  return value.empty() ? value : std::vector<uint8_t>(value.begin(), value.end() - 1);
}

bool resource_in_stream(const MacRecord& r, bool stream_volume) {
  if (r.resource_stream_state != PieceState::kValid) return false;
  const bool in_stream = r.resource_stream != nullptr && !r.resource_stream->empty();
  const bool in_sidecar = r.resource_length() > 0;
  // When both forms hold bytes, or neither does, the volume's setting decides; otherwise the one
  // that holds bytes wins.
  return stream_volume ? in_stream || !in_sidecar : in_stream && !in_sidecar;
}

std::unique_ptr<OpenFile> make_stream_resource_fork(
    std::shared_ptr<const std::vector<uint8_t>> bytes, bool writable, const MacPaths& paths,
    StreamWritten written, int connection) {
  auto file = std::make_unique<StreamResourceFork>(
      bytes != nullptr ? *bytes : std::vector<uint8_t>{}, writable, paths, std::move(written));
  file->connection = connection;
  return file;
}

}  // namespace kestrix::server
