/*
 * Presents the resource fork inside a sidecar as an open file, with fork position 0 mapped to
 * offset_ in the container. The bytes sit behind a descriptor or in a shared SidecarImage, and the
 * methods ask in_memory() at each use because the image can move to its file while the fork is
 * open. A write stores its bytes first; note_written_to then records a longer length in the entry
 * table and marks the file as changed once.
 */
#include "platform/macstore/fork_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/byte_order.h"
#include "platform/base/bytes_written.h"
#include "platform/macstore/mac_writes.h"

namespace kestrix::server {
namespace {

class ResourceFork : public OpenFile {
 public:
  ResourceFork(int fd, bool writable, int entry_index, uint64_t offset, uint64_t length,
               MacPaths paths, std::shared_ptr<SidecarImage> image)
      : fd_(fd),
        writable_(writable),
        entry_index_(entry_index),
        offset_(offset),
        length_(length),
        paths_(std::move(paths)),
        image_(std::move(image)) {}
  // Only fd_ is owned here; an image's descriptor is left to the image, and fd_ is -1 in that
  // case.
  ~ResourceFork() override {
    if (fd_ >= 0) close(fd_);
  }
  int64_t read(void* buffer, uint64_t count) override {
    // An empty fork opened with fd -1 returns here, so pread never sees that descriptor.
    if (position_ >= length_ || count == 0) return 0;
    uint64_t n = std::min(count, length_ - position_);
    if (in_memory()) {
      const uint64_t at = offset_ + position_;
      // The image may end before the recorded fork length does, or even before this position, so
      // the count is cut to the bytes that exist and the subtraction runs only when at lies
      // inside.
      n = at < image_->bytes.size() ? std::min<uint64_t>(n, image_->bytes.size() - at) : 0;
      if (n > 0) std::memcpy(buffer, image_->bytes.data() + at, static_cast<size_t>(n));
      position_ += n;
      return static_cast<int64_t>(n);
    }
    for (;;) {
      ssize_t got = pread(fd(), buffer, n, static_cast<off_t>(offset_ + position_));
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) position_ += static_cast<uint64_t>(got);
      return got;
    }
  }
  int64_t write(const void* buffer, uint64_t count) override {
    if (!writable_) {
      errno = EBADF;
      return -1;
    }
    // Offset and length are 32-bit fields, so the region has to end by FFFFFFFFh: a fork at offset
    // 100 can reach 4294967195 bytes.
    if (position_ + count > 0xFFFFFFFFull - offset_) {
      errno = EFBIG;
      return -1;
    }
    // An image that would grow past its most goes to the disk first.
    if (in_memory() && offset_ + position_ + count > SidecarImage::kMost &&
        image_->write_out() != 0) {
      return -1;
    }
    ssize_t put;
    // Asked again because write_out may just have moved the image to its file; the bytes then go
    // through fd().
    if (in_memory()) {
      image_->put(buffer, static_cast<size_t>(count), offset_ + position_);
      put = static_cast<ssize_t>(count);
    } else {
      do {
        put = pwrite(fd(), buffer, count, static_cast<off_t>(offset_ + position_));
      } while (put < 0 && errno == EINTR);
      if (put < 0) return -1;
    }
    note_bytes_written(static_cast<uint64_t>(put));
    position_ += static_cast<uint64_t>(put);
    // The length is recorded after the bytes are stored, so a failed pwrite leaves the table's
    // length as it was.
    if (note_written_to(position_) != 0) return -1;
    return put;
  }
  int64_t seek(int64_t offset, int origin) override {
    return seek_within(&position_, length_, offset, origin);
  }
  int64_t size() override { return static_cast<int64_t>(length_); }
  // An image in memory reaches stable storage when its file is put in place.
  int commit() override { return fd() >= 0 ? fsync(fd()) : 0; }
  int host_fd() const override { return fd(); }
  uint64_t region_offset() const override { return offset_; }
  bool readable() const override { return true; }
  bool writable() const override { return writable_; }
  // end counts from the start of the fork, not of the container. The length only grows here: an
  // end within length_ leaves the table alone, but the first call still marks the file as changed.
  int note_written_to(uint64_t end) override {
    if (!writable_) {
      errno = EBADF;
      return -1;
    }
    if (end > length_) {
      if (end > 0xFFFFFFFFull - offset_) {
        errno = EFBIG;
        return -1;
      }
      if (in_memory()) {
        // The image reaches to the fork's new end, whatever was put there.
        uint8_t b[4];
        store_be32(b, static_cast<uint32_t>(end));
        image_->put(b, 4, resource_length_field(entry_index_));
        if (offset_ + end > image_->bytes.size()) {
          image_->bytes.resize(static_cast<size_t>(offset_ + end), 0);
        }
      } else if (set_resource_length(fd(), entry_index_, static_cast<uint32_t>(end)) != 0) {
        return -1;
      }
      length_ = end;
    }
    if (!marked_) {
      marked_ = true;
      if (mark_fork_written(paths_) != 0) return -1;
    }
    return 0;
  }

 private:
  // Looked up on each use, since an image can gain a descriptor when it is written out.
  int fd() const { return image_ != nullptr ? image_->fd : fd_; }
  bool in_memory() const { return image_ != nullptr && image_->in_memory(); }

  int fd_;
  bool writable_;
  int entry_index_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t position_ = 0;
  bool marked_ = false;
  MacPaths paths_;
  std::shared_ptr<SidecarImage> image_;
};

}  // namespace

std::unique_ptr<OpenFile> make_resource_fork(int fd, bool writable, int entry_index,
                                             uint64_t offset, uint64_t length,
                                             const MacPaths& paths, int connection) {
  auto file =
      std::make_unique<ResourceFork>(fd, writable, entry_index, offset, length, paths, nullptr);
  file->connection = connection;
  return file;
}

std::unique_ptr<OpenFile> make_image_resource_fork(std::shared_ptr<SidecarImage> image,
                                                   uint64_t length, const MacPaths& paths,
                                                   int connection) {
  // The fork starts right after the fixed head of Samba's layout, so its offset and table index
  // are constants and only the length comes from the caller.
  auto file =
      std::make_unique<ResourceFork>(-1, true, static_cast<int>(kSambaSidecarResourceEntryIndex),
                                     kSambaSidecarHeadLength, length, paths, std::move(image));
  file->connection = connection;
  return file;
}

}  // namespace kestrix::server
