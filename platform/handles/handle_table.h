// The DOS handle table: small integers (0 to 4 the standard streams), each
// naming an open host file or a fork region inside a sidecar.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrix {

class WrittenDigest;

// The seek of a file kept as a position and an end (a fork's region, bytes
// in memory): the new position, or -1 (errno EINVAL) before the start or for
// an unknown origin.
int64_t seek_within(uint64_t* position, uint64_t end, int64_t offset, int origin);

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Byte counts, or -1 (errno set) on failure.
  virtual int64_t read(void* buffer, uint64_t count) = 0;
  virtual int64_t write(const void* buffer, uint64_t count) = 0;
  // origin 0 start, 1 current, 2 end; returns the new position or -1.
  virtual int64_t seek(int64_t offset, int origin) = 0;
  virtual int64_t size() = 0;
  // Flushes the file to stable storage: 0 or -1. (DOS commit then flushes
  // its file system too.)
  virtual int commit() = 0;

  // For the server file copy: the host descriptor and where this file's bytes
  // begin inside it (0 for a plain file, the fork's offset in a sidecar).
  virtual int host_fd() const = 0;
  virtual uint64_t region_offset() const = 0;
  // The file's bytes run to the end of the host file (a plain file): a copy
  // from it ends where the host file does, with no need to ask its size.
  virtual bool ends_with_host_file() const { return false; }
  virtual bool readable() const = 0;
  virtual bool writable() const = 0;
  // After bytes were written straight into the region up to end (by the
  // server copy): grow the recorded length when end lies past it.
  virtual int note_written_to(uint64_t end) = 0;

  // The server (connection number 1 to 8) the file lies on; 0 for a local drive.
  int connection = 0;
  // Run by DOS commit before the file is flushed: the server puts in place
  // what it holds back (files made whole under temporary names). 0 or -1.
  std::function<int()> before_commit;
  // Set on a file made empty by DOS create: the digest of what is written.
  std::shared_ptr<WrittenDigest> written_digest;
};

class HandleTable {
 public:
  static constexpr int kFirstFileHandle = 5;
  static constexpr int kMaxHandles = 255;  // handles fit the B400h reply byte
  // The new handle, or -1 when the table is full.
  int add(std::unique_ptr<OpenFile> file);
  OpenFile* get(int handle);
  // false when the handle is not open.
  bool close(int handle);

 private:
  std::vector<std::unique_ptr<OpenFile>> files_;
};

}  // namespace kestrix
