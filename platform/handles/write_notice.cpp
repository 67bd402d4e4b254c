/*
 * Wraps an open file and forwards its calls, running a callback ahead of the first write or
 * note_written_to. After that one run the wrapper only forwards.
 */
#include "platform/handles/write_notice.h"

#include <utility>

namespace kestrix {
namespace {

class WriteNotice : public OpenFile {
 public:
  WriteNotice(std::unique_ptr<OpenFile> file, std::function<void()> notice)
      : file_(std::move(file)), notice_(std::move(notice)) {
    // These are plain fields that callers read from the outer object, so forwarding calls would
    // not carry them. The commit hook is moved, leaving the inner file without one, while both
    // objects point to the same digest.
    connection = file_->connection;
    before_commit = std::move(file_->before_commit);
    written_digest = file_->written_digest;
  }
  int64_t read(void* buffer, uint64_t count) override { return file_->read(buffer, count); }
  int64_t write(const void* buffer, uint64_t count) override {
    // Comes before the write, so the callback has run even if the write then fails.
    notice();
    return file_->write(buffer, count);
  }
  int64_t seek(int64_t offset, int origin) override { return file_->seek(offset, origin); }
  int64_t size() override { return file_->size(); }
  int commit() override { return file_->commit(); }
  int host_fd() const override { return file_->host_fd(); }
  uint64_t region_offset() const override { return file_->region_offset(); }
  bool ends_with_host_file() const override { return file_->ends_with_host_file(); }
  bool readable() const override { return file_->readable(); }
  bool writable() const override { return file_->writable(); }
  int note_written_to(uint64_t end) override {
    notice();
    return file_->note_written_to(end);
  }

 private:
  void notice() {
    if (!notice_) return;
    // The callback is taken out and the member cleared before the call, so a write made from
    // inside the callback does not start it again.
    std::function<void()> once = std::move(notice_);
    notice_ = nullptr;
    once();
  }
  std::unique_ptr<OpenFile> file_;
  std::function<void()> notice_;
};

}  // namespace

// The file must not be null, as the constructor reads its fields.
std::unique_ptr<OpenFile> notice_first_write(std::unique_ptr<OpenFile> file,
                                             std::function<void()> before_first_write) {
  return std::make_unique<WriteNotice>(std::move(file), std::move(before_first_write));
}

}  // namespace kestrix
